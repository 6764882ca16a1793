// Sharing the last recording's files through the share sheet.
#include "app/facilities/facilities.h"
#include "app/facilities/share_sheet.h"
#include "app/live/live_session.h"

namespace app {

namespace {

// A caption file is SubRip text; everything else offered is a video.
QString mimeTypeOf(const QString& path) {
  return path.endsWith(QLatin1String(".srt"), Qt::CaseInsensitive) ? QStringLiteral("application/x-subrip")
                                                                   : QStringLiteral("video/mp4");
}

}  // namespace

QCoro::Task<void> LiveSession::shareLastRecording(QWidget*) {
  QStringList files = shareFiles;
  if (files.isEmpty() && lastRecordingPath) files = QStringList{*lastRecordingPath};
  if (files.isEmpty()) co_return;
  auto sheet = Facilities::get<ShareSheet>();
  if (!sheet) co_return;
  std::vector<share_sheet::SharedFile> typed;
  for (const QString& file : files) typed.push_back({file, mimeTypeOf(file)});
  try {
    const auto outcome = sheet->shareTypedFiles(typed, QStringLiteral("Recorded with Lumenvale"));
    _log("share offered " + QString::number(files.size()) + " file(s), outcome " + QString::number(int(outcome)));
  } catch (...) {
    // Sharing never fails the caller.
  }
  co_return;
}

}  // namespace app
