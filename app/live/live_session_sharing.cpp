// Sharing the last recording's files through the share sheet.
#include "app/facilities/facilities.h"
#include "app/facilities/share_sheet.h"
#include "app/live/live_session.h"

namespace app {

QCoro::Task<void> LiveSession::shareLastRecording(QWidget*) {
  QStringList files = shareFiles;
  if (files.isEmpty() && lastRecordingPath) files = QStringList{*lastRecordingPath};
  if (files.isEmpty()) co_return;
  auto sheet = Facilities::get<ShareSheet>();
  if (!sheet) co_return;
  try {
    // Every file goes as video/mp4, the caption file too; what the desktop does with it is its own affair.
    const auto outcome = sheet->shareFiles(files, QStringLiteral("video/mp4"), QStringLiteral("Recorded with Lumenvale"));
    _log("share offered " + QString::number(files.size()) + " file(s), outcome " + QString::number(int(outcome)));
  } catch (...) {
    // Sharing never fails the caller.
  }
  co_return;
}

}  // namespace app
