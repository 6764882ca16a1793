/*
 * Implements sharing on the desktop by handing files to the platform's file manager helper and
 * lone texts to the clipboard. Typed files arrive through the base class, which reduces them to a
 * shareFiles call.
 */
#include "share_sheet/share_sheet_plugin.h"

#include <QClipboard>
#include <QGuiApplication>

#include "platform/file_manager.h"
#include "share_sheet/share_sheet.h"

namespace share_sheet {
namespace {

class ShareSheet : public ShareSheetFacility {
 public:
  // The MIME type and the text are unnamed because revealing files uses neither; a text given with
  // files is not put on the clipboard.
  QCoro::Task<ShareOutcome> shareFiles(QStringList paths, QString, QString, LateFailure onLateFailure) override {
    const platform::RevealOutcome revealed = co_await platform::revealFiles(std::move(paths), std::move(onLateFailure));
    switch (revealed) {
      case platform::RevealOutcome::shownInFileManager: co_return ShareOutcome::revealedInFileManager;
      case platform::RevealOutcome::openedFolder: co_return ShareOutcome::openedFolder;
      // Leaves the switch for the shared failure return below.
      case platform::RevealOutcome::failed: break;
    }
    co_return ShareOutcome::failed;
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
