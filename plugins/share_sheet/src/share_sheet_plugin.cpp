#include "share_sheet/share_sheet_plugin.h"

#include <QClipboard>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDebug>
#include <QDesktopServices>
#include <QFileInfo>
#include <QGuiApplication>
#include <QUrl>

#include "share_sheet/share_sheet.h"

namespace share_sheet {
namespace {

class ShareSheet : public ShareSheetFacility {
 public:
  ShareOutcome shareFiles(const QStringList& paths, const QString&, const QString&) override {
    QStringList uris;
    for (const QString& path : paths) {
      if (QFileInfo::exists(path)) uris << QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()).toString();
    }
    if (uris.isEmpty()) return ShareOutcome::failed;
    auto bus = QDBusConnection::sessionBus();
    if (bus.isConnected()) {
      QDBusMessage call = QDBusMessage::createMethodCall("org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                                         "org.freedesktop.FileManager1", "ShowItems");
      call << uris << QString();
      // Asynchronous: the answer is not awaited, so a slow file manager never blocks the studio.
      if (bus.send(call) && bus.interface() &&
          bus.interface()->isServiceRegistered("org.freedesktop.FileManager1").value()) {
        return ShareOutcome::revealedInFileManager;
      }
    }
    const QUrl folder = QUrl::fromLocalFile(QFileInfo(paths.first()).absolutePath());
    return QDesktopServices::openUrl(folder) ? ShareOutcome::openedFolder : ShareOutcome::failed;
  }

  ShareOutcome shareText(const QString& text) override {
    auto* clipboard = QGuiApplication::clipboard();
    if (!clipboard) return ShareOutcome::failed;
    clipboard->setText(text);
    return ShareOutcome::copiedToClipboard;
  }
};

}  // namespace
}  // namespace share_sheet

void ShareSheetPluginRegister(engine::PluginRegistrar* registrar) {
  registrar->publish(share_sheet::ShareSheetFacility::kFacilityName, std::make_shared<share_sheet::ShareSheet>());
}
