// Rounded top-level windows (pop-up menus) on X servers without a compositing manager.
//
// A translucent top-level window is blended with what lies beneath it only by a compositing manager. Without
// one, X shows the window's transparent pixels as black, so a pop-up with rounded corners gets black corners.
// `keepRoundedShape` masks such a window to its rounded outline whenever no compositor runs (checked when the
// window is shown), so the corners show the desktop instead. With a compositor, or on platforms that always
// composite, nothing changes and the corners stay antialiased.
#pragma once

#include <optional>

#include <QRegion>

class QWidget;

namespace app {

// Whether windows on `widget`'s screen are composited: on X11, whether a compositing manager owns the
// screen's _NET_WM_CM_Sn selection; true on other windowing systems, false off-screen.
bool compositingManagerRunning(const QWidget* widget);
// Tests: force the answer (nullopt: ask the windowing system again).
void setCompositingOverrideForTesting(std::optional<bool> running);

// The window region of a rounded rectangle of `size` with corner `radius` (pixels covered at least half).
QRegion roundedRegion(const QSize& size, double radius);

// Keeps top-level `window` masked to a rounded rectangle of corner `radius` while no compositor runs.
void keepRoundedShape(QWidget* window, double radius);

}  // namespace app
