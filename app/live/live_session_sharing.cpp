// Sharing the last recording's files through the share sheet. On the desktop that shows the saved files in
// the file manager; when nothing can show them, the user is told so and their paths go to the clipboard.
#include <QClipboard>
#include <QGuiApplication>

#include "app/facilities/facilities.h"
#include "app/facilities/share_sheet.h"
#include "app/live/live_session.h"
#include "app/ui/kit/overlay.h"

namespace app {

namespace {

// A caption file is SubRip text; everything else offered is a video.
QString mimeTypeOf(const QString& path) {
  return path.endsWith(QLatin1String(".srt"), Qt::CaseInsensitive) ? QStringLiteral("application/x-subrip")
                                                                   : QStringLiteral("video/mp4");
}

}  // namespace

QCoro::Task<void> LiveSession::shareLastRecording(QWidget* context) {
  QPointer<QWidget> shown = context;
  QStringList files = shareFiles;
  if (files.isEmpty() && lastRecordingPath) files = QStringList{*lastRecordingPath};
  if (files.isEmpty()) co_return;
  auto alive = alive_;
  auto outcome = share_sheet::ShareOutcome::failed;
  if (auto sheet = Facilities::get<ShareSheet>()) {
    std::vector<share_sheet::SharedFile> typed;
    for (const QString& file : files) typed.push_back({file, mimeTypeOf(file)});
    try {
      // Until it is known whether anything shows them: an opener that ends in failure showed nothing.
      // An opener that counted as showing them because it still ran, and fails later, gets the same fallback.
      share_sheet::LateFailure late = [this, shown, files, alive = std::weak_ptr<bool>(alive)] {
        const auto living = alive.lock();
        if (!living || !*living) return;
        _log("share: the opener failed after all");
        _tellShareFailed(shown, files);
      };
      outcome = co_await sheet->shareTypedFiles(std::move(typed), QStringLiteral("Recorded with Lumenvale"),
                                                std::move(late));
    } catch (...) {
      // Sharing never fails the caller; nothing was shown.
    }
  }
  if (!*alive) co_return;
  _log("share offered " + QString::number(files.size()) + " file(s), outcome " + QString::number(int(outcome)));
  if (outcome != share_sheet::ShareOutcome::failed) co_return;
  _tellShareFailed(shown, files);
}

void LiveSession::_tellShareFailed(QWidget* shown, const QStringList& files) {
  // The user still gets to the files: their paths are on the clipboard, and the snack bar says where they are.
  const QString paths = files.join('\n');
  if (QClipboard* clipboard = QGuiApplication::clipboard()) clipboard->setText(paths);
  OverlayHost* host = shown ? OverlayHost::of(shown) : nullptr;
  if (!host) return;
  SnackBarSpec spec;
  spec.text = files.size() == 1
                  ? "Nothing could show the recording here, so its path was copied to the clipboard:\n" + paths
                  : "Nothing could show the files here, so their paths were copied to the clipboard:\n" + paths;
  spec.durationMs = 8000;
  host->showSnackBar(std::move(spec));
}

}  // namespace app
