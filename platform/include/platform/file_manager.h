// Showing files to the user in the desktop's file manager.
//
// The desktop's file manager is asked over the session bus (org.freedesktop.FileManager1 "ShowItems", when
// that service runs or can be started) to open the files' folder with the files selected; its answer is not
// waited for. Without one, the first file's folder is opened with the desktop's opener. Main thread.
#pragma once

#include <QStringList>

namespace platform {

enum class RevealOutcome {
  shownInFileManager,  // the file manager was asked to show the files, selected
  openedFolder,        // the first file's folder was opened instead
  failed,              // none of the files exists, or nothing could show them
};

// Shows the files that exist among `paths` (absolute or relative to the working folder).
RevealOutcome revealFiles(const QStringList& paths);

}  // namespace platform
