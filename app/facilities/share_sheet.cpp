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

share_sheet::ShareOutcome EngineShareSheet::shareFiles(const QStringList& paths, const QString& mimeType,
                                                       const QString& text) {
  if (auto facility = plugin()) return facility->shareFiles(paths, mimeType, text);
  switch (platform::revealFiles(paths)) {
    case platform::RevealOutcome::shownInFileManager: return share_sheet::ShareOutcome::revealedInFileManager;
    case platform::RevealOutcome::openedFolder: return share_sheet::ShareOutcome::openedFolder;
    case platform::RevealOutcome::failed: break;
  }
  return share_sheet::ShareOutcome::failed;
}

share_sheet::ShareOutcome EngineShareSheet::shareTypedFiles(const std::vector<share_sheet::SharedFile>& files,
                                                            const QString& text) {
  if (auto facility = plugin()) return facility->shareTypedFiles(files, text);
  return ShareSheet::shareTypedFiles(files, text);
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
