// Showing files to the user in the desktop's file manager.
//
// The desktop's file manager is asked over the session bus (org.freedesktop.FileManager1 "ShowItems", when
// that service runs or can be started) to open the files' folder with the files selected; its answer is not
// waited for. Without one, the first file's folder is handed to the desktop's opener (xdg-open), which is
// judged by how it ends: an opener that cannot be started, or exits with a failure ("no method available"),
// has shown nothing. One still running after a few seconds counts as showing the folder for now (some
// openers stay until the window they started closes); it runs on by itself and is watched to its end, and
// one that fails after all is reported then, however late. One still running when the studio quits is left
// to run. Main thread; never blocks it.
#pragma once

#include <chrono>
#include <functional>

#include <QStringList>

#include <qcoro/qcorotask.h>

namespace platform {

enum class RevealOutcome {
  shownInFileManager,  // the file manager was asked to show the files, selected
  openedFolder,        // the first file's folder was opened instead
  failed,              // none of the files exists, or nothing could show them
};

// How long the opener is given to fail before it counts as showing the folder.
inline constexpr std::chrono::milliseconds kOpenerVerdictTime{5000};

// Shows the files that exist among `paths` (absolute or relative to the working folder). Completes once it is
// known whether anything shows them: at once for the file manager or an opener that cannot be started, when
// the opener has ended, or after kOpenerVerdictTime at the latest (openedFolder). When an opener counted as
// showing the folder that way ends in failure later, `onLateFailure` is called then (once, on the main thread).
QCoro::Task<RevealOutcome> revealFiles(QStringList paths, std::function<void()> onLateFailure = {});

}  // namespace platform
