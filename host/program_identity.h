// The program's identity towards the desktop: its icon, which the main window's class carries and every other
// window of the application inherits, and the desktop entry's name.
#pragma once

#include <QIcon>

namespace host {

// The icon picture, compiled into the program (assets/files/lumenvale-icon.png).
inline constexpr const char* kProgramIconResource = ":/lumenvale/lumenvale-icon.png";
// The desktop entry (lumenvale.desktop) by which Wayland compositors, task bars and docks name the program
// and find its icon; X11 window managers read the icon from the windows themselves.
inline constexpr const char* kDesktopFileName = "lumenvale";

QIcon ProgramIcon();

// Gives the application the program's icon (every window without one of its own: menus, dialogs) and its
// desktop file name. Call once, after the application object exists.
void SetApplicationIdentity();

}  // namespace host
