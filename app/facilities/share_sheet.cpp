#include "app/facilities/share_sheet.h"

#include <QClipboard>
#include <QGuiApplication>

#include "app/core/engine_access.h"
#include "engine/engine.h"
#include "platform/file_manager.h"

namespace app {
namespace {

std::shared_ptr<share_sheet::ShareSheetFacility> plugin() {
  engine::Engine* engine = hostEngine();
  if (!engine) return nullptr;
  return engine->facility<share_sheet::ShareSheetFacility>(share_sheet::ShareSheetFacility::kFacilityName);
}

}  // namespace

QCoro::Task<share_sheet::ShareOutcome> EngineShareSheet::shareFiles(QStringList paths, QString mimeType,
                                                                    QString text) {
  if (auto facility = plugin()) co_return co_await facility->shareFiles(paths, mimeType, text);
  switch (co_await platform::revealFiles(paths)) {
    case platform::RevealOutcome::shownInFileManager: co_return share_sheet::ShareOutcome::revealedInFileManager;
    case platform::RevealOutcome::openedFolder: co_return share_sheet::ShareOutcome::openedFolder;
    case platform::RevealOutcome::failed: break;
  }
  co_return share_sheet::ShareOutcome::failed;
}

QCoro::Task<share_sheet::ShareOutcome> EngineShareSheet::shareTypedFiles(std::vector<share_sheet::SharedFile> files,
                                                                         QString text) {
  if (auto facility = plugin()) co_return co_await facility->shareTypedFiles(files, text);
  co_return co_await ShareSheet::shareTypedFiles(files, text);
}

share_sheet::ShareOutcome EngineShareSheet::shareText(const QString& text) {
  if (auto facility = plugin()) return facility->shareText(text);
  if (QClipboard* clipboard = QGuiApplication::clipboard()) {
    clipboard->setText(text);
    return share_sheet::ShareOutcome::copiedToClipboard;
  }
  return share_sheet::ShareOutcome::failed;
}

}  // namespace app
