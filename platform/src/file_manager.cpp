#include "platform/file_manager.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDebug>
#include <QDesktopServices>
#include <QFileInfo>
#include <QUrl>

namespace platform {
namespace {

const QString kService = QStringLiteral("org.freedesktop.FileManager1");

// The file manager runs, or the bus can start it for the call.
bool fileManagerOn(QDBusConnection& bus) {
  QDBusConnectionInterface* daemon = bus.interface();
  if (!daemon) return false;
  if (daemon->isServiceRegistered(kService).value()) return true;
  return daemon->activatableServiceNames().value().contains(kService);
}

}  // namespace

RevealOutcome revealFiles(const QStringList& paths) {
  QStringList existing;
  for (const QString& path : paths) {
    if (QFileInfo::exists(path)) existing << QFileInfo(path).absoluteFilePath();
  }
  if (existing.isEmpty()) return RevealOutcome::failed;
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (bus.isConnected() && fileManagerOn(bus)) {
    QStringList uris;
    for (const QString& path : existing) uris << QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded);
    QDBusMessage call = QDBusMessage::createMethodCall(kService, QStringLiteral("/org/freedesktop/FileManager1"),
                                                       kService, QStringLiteral("ShowItems"));
    call << uris << QString();
    // Sent without waiting for the answer: a slow file manager never holds the studio.
    if (bus.send(call)) return RevealOutcome::shownInFileManager;
  }
  const QUrl folder = QUrl::fromLocalFile(QFileInfo(existing.first()).absolutePath());
  if (QDesktopServices::openUrl(folder)) return RevealOutcome::openedFolder;
  qInfo().noquote() << "[files] no file manager and no opener could show" << existing.first();
  return RevealOutcome::failed;
}

}  // namespace platform
