#include "platform/file_manager.h"

#include <memory>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDebug>
#include <QFileInfo>
#include <QProcess>
#include <QUrl>

#include <qcoro/qcoroprocess.h>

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

// Hands `folder` to the desktop's opener and tells whether it is shown: false when the opener cannot be started
// or exits with a failure, true when it exits cleanly or is still running at the verdict time.
QCoro::Task<bool> openFolder(QString folder) {
  auto opener = std::make_unique<QProcess>();
  opener->setProcessChannelMode(QProcess::ForwardedChannels);  // what it says goes to the studio's log
  opener->setStandardInputFile(QProcess::nullDevice());
  const QStringList arguments{folder};
  const bool started =
      co_await qCoro(opener.get()).start(QStringLiteral("xdg-open"), arguments, QIODevice::ReadOnly, kOpenerVerdictTime);
  if (!started) {
    qInfo().noquote() << "[files] the opener xdg-open could not be started:" << opener->errorString();
    co_return false;
  }
  if (opener->state() != QProcess::NotRunning) co_await qCoro(opener.get()).waitForFinished(kOpenerVerdictTime);
  if (opener->state() != QProcess::NotRunning) {
    // It stays while the window it started is open, which shows the folder. It runs on by itself and frees
    // itself when it ends; one still running when the studio quits is left to run, as a detached one would be.
    QProcess* stays = opener.release();
    QObject::connect(stays, &QProcess::finished, stays, &QObject::deleteLater);
    co_return true;
  }
  const bool ok = opener->exitStatus() == QProcess::NormalExit && opener->exitCode() == 0;
  if (!ok) qInfo().noquote() << "[files] the opener could not show" << folder << "- exit" << opener->exitCode();
  co_return ok;
}

}  // namespace

QCoro::Task<RevealOutcome> revealFiles(QStringList paths) {
  QStringList existing;
  for (const QString& path : paths) {
    if (QFileInfo::exists(path)) existing << QFileInfo(path).absoluteFilePath();
  }
  if (existing.isEmpty()) co_return RevealOutcome::failed;
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (bus.isConnected() && fileManagerOn(bus)) {
    QStringList uris;
    for (const QString& path : existing) uris << QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded);
    QDBusMessage call = QDBusMessage::createMethodCall(kService, QStringLiteral("/org/freedesktop/FileManager1"),
                                                       kService, QStringLiteral("ShowItems"));
    call << uris << QString();
    // Sent without waiting for the answer: a slow file manager never holds the studio.
    if (bus.send(call)) co_return RevealOutcome::shownInFileManager;
  }
  const QString folder = QFileInfo(existing.first()).absolutePath();
  const bool opened = co_await openFolder(folder);
  if (opened) co_return RevealOutcome::openedFolder;
  qInfo().noquote() << "[files] no file manager and no opener could show" << existing.first();
  co_return RevealOutcome::failed;
}

}  // namespace platform
