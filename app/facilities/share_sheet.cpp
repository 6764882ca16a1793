/*
 * Hands files or text to the host's share facility, looked up again on each call, and falls back
 * to the desktop when the lookup gives null. Without it, files go to the file manager and text to
 * the clipboard, and the returned outcome tells the caller which of these happened. The typed
 * variant falls back through the base class, which reduces the files to plain paths and comes back
 * to shareFiles here.
 */
#include "app/facilities/share_sheet.h"

#include <QClipboard>
#include <QGuiApplication>

#include "app/core/engine_access.h"
#include "engine/engine.h"
#include "platform/file_manager.h"

namespace app {
namespace {

// Null when there is no engine or the engine returns no such facility; callers take either as the
// cue to fall back.
std::shared_ptr<share_sheet::ShareSheetFacility> plugin() {
  engine::Engine* engine = hostEngine();
  if (!engine) return nullptr;
  return engine->facility<share_sheet::ShareSheetFacility>(share_sheet::ShareSheetFacility::kFacilityName);
}

}  // namespace

QCoro::Task<share_sheet::ShareOutcome> EngineShareSheet::shareFiles(QStringList paths, QString mimeType,
                                                                    QString text,
                                                                    share_sheet::LateFailure onLateFailure) {
  if (const auto facility = plugin()) {
    const share_sheet::ShareOutcome outcome =
        co_await facility->shareFiles(std::move(paths), mimeType, text, std::move(onLateFailure));
    co_return outcome;
  }
  // Only the paths and the late-failure callback go on from here; the MIME type and the text have
  // no use in a file manager.
  const platform::RevealOutcome revealed = co_await platform::revealFiles(std::move(paths), std::move(onLateFailure));
  switch (revealed) {
    case platform::RevealOutcome::shownInFileManager: co_return share_sheet::ShareOutcome::revealedInFileManager;
    case platform::RevealOutcome::openedFolder: co_return share_sheet::ShareOutcome::openedFolder;
    case platform::RevealOutcome::failed: break;
  }
  co_return share_sheet::ShareOutcome::failed;
}

QCoro::Task<share_sheet::ShareOutcome> EngineShareSheet::shareTypedFiles(std::vector<share_sheet::SharedFile> files,
                                                                         QString text,
                                                                         share_sheet::LateFailure onLateFailure) {
  // (No conditional expression around or inside an awaited call here: g++ 12 destroys the temporaries of one
  // twice.)
  if (const auto facility = plugin()) {
    const share_sheet::ShareOutcome outcome =
        co_await facility->shareTypedFiles(std::move(files), text, std::move(onLateFailure));
    co_return outcome;
  }
  // The base version calls the virtual shareFiles, so the facility is looked up once more before
  // the files are revealed.
  const share_sheet::ShareOutcome outcome =
      co_await ShareSheet::shareTypedFiles(std::move(files), text, std::move(onLateFailure));
  co_return outcome;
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
