/*
 * Cuts a window to a rounded outline when nothing blends its transparent corners. A keeper object,
 * owned by the window and filtering its events, asks on each show or resize whether compositing is
 * on, then clears the mask or sets one built row by row. The answer comes from the test override
 * first, then the platform name, and on X11 from the owner of a selection.
 */
#include "app/ui/kit/rounded_window.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include <QEvent>
#include <QGuiApplication>
#include <QPointer>
#include <QWidget>

#if LV_HAVE_XCB
#include <xcb/xcb.h>
#endif

namespace app {

namespace {

// Shared by the whole process and read at each check; changing it leaves a mask already set in
// place until the next show, resize or `keepRoundedShape` call.
std::optional<bool> g_override;

#if LV_HAVE_XCB
// The screen number of the X display name ("host:display.screen"), 0 when it names none.
int displayScreenNumber() {
  const QByteArray display = qgetenv("DISPLAY");
  const int colon = display.lastIndexOf(':');
  // Searching from the colon skips dots in the host name: "my.host:0.1" gives 1 and "my.host:0"
  // gives 0.
  const int dot = display.indexOf('.', colon < 0 ? 0 : colon);
  return dot < 0 ? 0 : std::atoi(display.constData() + dot + 1);
}

bool x11CompositorRunning() {
  auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  if (!x11 || !x11->connection()) return true;  // not X: let the windowing system blend
  xcb_connection_t* connection = x11->connection();
  const QByteArray name = "_NET_WM_CM_S" + QByteArray::number(displayScreenNumber());
  // The 0 lets the server create the atom if no one has yet, so a missing reply means the request
  // failed, and the window is then treated as composited.
  xcb_intern_atom_reply_t* atom =
      xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, uint16_t(name.size()), name.constData()),
                            nullptr);
  if (!atom) return true;
  xcb_get_selection_owner_reply_t* owner =
      xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, atom->atom), nullptr);
  // A failed owner query counts as no compositor, unlike the failed atom request above. Both
  // replies are malloc'ed by xcb and must be released with free().
  const bool running = owner && owner->owner != XCB_NONE;
  free(owner);
  free(atom);
  return running;
}
#endif

// Re-applies the mask whenever the window is shown or resized.
class RoundedShapeKeeper : public QObject {
 public:
  RoundedShapeKeeper(QWidget* window, double radius) : QObject(window), radius_(radius) {
    setObjectName("lvRoundedShape");
  }
  void setRadius(double radius) { radius_ = radius; }
  void apply(QWidget* window) {
    if (compositingManagerRunning(window)) window->clearMask();
    else window->setMask(roundedRegion(window->size(), radius_));
  }
  // Returns false so that the window still handles the event itself.
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Show || event->type() == QEvent::Resize) apply(static_cast<QWidget*>(watched));
    return false;
  }

 private:
  double radius_;
};

}  // namespace

bool compositingManagerRunning(const QWidget*) {
  if (g_override) return *g_override;
  const QString platform = QGuiApplication::platformName();
  if (platform == QLatin1String("offscreen") || platform == QLatin1String("minimal")) return false;
#if LV_HAVE_XCB
  if (platform == QLatin1String("xcb")) return x11CompositorRunning();
#endif
  return true;
}

void setCompositingOverrideForTesting(std::optional<bool> running) { g_override = running; }

// The radius is held to half the shorter side. For 20 x 10 and radius 4, the full-width middle
// covers rows 4 and 5; row 0 has dy 3.5 and dx about 2.06, so rows 0 and 9 lose 2 pixels at each
// end, rows 1 and 8 lose 1, and rows 2 and 7 none.
QRegion roundedRegion(const QSize& size, double radius) {
  const int w = size.width(), h = size.height();
  const double r = std::clamp(radius, 0.0, std::min(w, h) / 2.0);
  if (r <= 0) return QRegion(0, 0, w, h);
  // Row by row: the corner rows are inset by where the arc crosses each row's middle.
  QRegion region(0, int(std::ceil(r)), w, std::max(0, h - 2 * int(std::ceil(r))));
  for (int y = 0; y < int(std::ceil(r)); ++y) {
    const double dy = r - (y + 0.5);
    const double dx = dy > 0 ? r - std::sqrt(std::max(0.0, r * r - dy * dy)) : 0;
    const int inset = int(std::lround(dx));
    region += QRect(inset, y, w - 2 * inset, 1);
    region += QRect(inset, h - 1 - y, w - 2 * inset, 1);
  }
  return region;
}

void keepRoundedShape(QWidget* window, double radius) {
  // One keeper per window: a second call finds it by name and only changes its radius, so filters
  // do not pile up.
  auto* keeper = window->findChild<RoundedShapeKeeper*>("lvRoundedShape", Qt::FindDirectChildrenOnly);
  if (!keeper) {
    keeper = new RoundedShapeKeeper(window, radius);
    window->installEventFilter(keeper);
  }
  keeper->setRadius(radius);
  // A window already on show may get no further Show event, so it is shaped now; a hidden one
  // waits for its Show.
  if (window->isVisible()) keeper->apply(window);
}

}  // namespace app
