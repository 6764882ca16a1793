/*
 * Draws the studio's bottom control bar and turns its taps into actions on the studio screen. The
 * dock holds no call or recording state of its own: refresh() reads the screen's inputs and pushes
 * them into the record button, the end-call button and the pills, so it has to run after those
 * inputs change. Taps go the other way, to the screen, to the controller or to the callbacks in
 * the camera controls, and those that return a coroutine task run detached. Ending a call passes
 * through a dialog first, and the rarer choices sit in a bottom sheet built afresh from the
 * current inputs at each opening.
 */
#include "app/ui/screens/studio_dock.h"

#include <cmath>

#include <QDebug>
#include <QMouseEvent>
#include <QPainter>
#include <QRadialGradient>

#include "app/controllers/studio_controller.h"
#include "app/ui/kit/overlay.h"
#include "app/ui/kit/painting.h"
#include "app/ui/kit/tap_target.h"
#include "app/ui/screens/studio_sheets.h"
#include "app/ui/screens/studio_slots.h"
#include "app/ui/theme/fonts.h"
#include "app/ui/theme/lv_theme.h"
#include "app/ui/widgets/glass.h"

namespace app {

namespace {

const QColor kRecRed = argb(0xFFE53E4D);
const QColor kCheckGreen = argb(0xFF14B88A);
// Padding between the dock's edge and its controls; the fixed height, the size hint and
// resizeEvent() all use these, so a change here moves them together.
constexpr int kPadSide = 14, kPadTop = 10, kPadBottom = 10;
constexpr int kStackedPillHeight = 62, kMorePillHeight = 36;
// Two stacked pill rows with a gap of 6: 62 + 6 + 36 = 104. The same 6 is written out in
// resizeEvent() and must change along with this one.
constexpr int kColumnHeight = kStackedPillHeight + 6 + kMorePillHeight;

// Starts an action's task without waiting for it; its failures are its own to report.
void startDetached(QCoro::Task<void> task) {
  // The task comes in as a parameter, not a capture: a coroutine keeps its parameters in its own
  // frame, whereas captures would live in this temporary lambda, which is gone once the statement
  // ends, possibly while the task is still suspended.
  [](QCoro::Task<void> t) -> QCoro::Task<void> {
    try {
      co_await std::move(t);
    } catch (const std::exception& e) {
      // Nobody awaits the outer task, so an exception has no caller to reach; logging it here is
      // the only trace it leaves.
      qWarning() << "[ui.dock] action failed:" << e.what();
    }
  }(std::move(task));
}

}  // namespace

// ---- RecButton -------------------------------------------------------------------------------------------

RecButton::RecButton(std::function<void()> onTap, QWidget* parent) : QWidget(parent), onTap_(std::move(onTap)) {
  setObjectName("recButton");
  setFixedSize(kDiameter, kDiameter);
  setCursor(Qt::PointingHandCursor);
  makeTappable(this, QStringLiteral("Record"), [this] {
    if (onTap_) onTap_();
  }, {QAccessible::Button, [] { return kDiameter / 2.0; }, {}});
  // The shadow is given as a function, not a value, so it follows recording_: stronger and wider
  // (alpha 0.75, blur 26) while recording, softer (0.45, 16) when idle.
  installShadowCaster(this, [this]() -> std::optional<ShadowSpec> {
    return recording_ ? ShadowSpec{kDiameter / 2.0, withAlpha(kRecRed, 0.75), QPointF(0, 6), 26}
                      : ShadowSpec{kDiameter / 2.0, withAlpha(kRecRed, 0.45), QPointF(0, 6), 16};
  });
}

// refresh() calls this on each run, so an unchanged state returns early and causes no repaint. The
// accessible name changes too, because it names what the next tap does.
void RecButton::setRecording(bool recording) {
  if (recording_ == recording) return;
  recording_ = recording;
  setAccessibleName(recording ? QStringLiteral("Stop recording") : QStringLiteral("Record"));
  update();
  if (parentWidget()) parentWidget()->update();  // the shadow changes
}

void RecButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF r(rect());
  // Radial gradient centred at (-0.3, -0.4) of the box, radius half the box.
  QRadialGradient fill(QPointF(r.center().x() - 0.3 * r.width() / 2, r.center().y() - 0.4 * r.height() / 2),
                       r.width() / 2);
  fill.setColorAt(0, argb(0xFFFF6B7A));
  fill.setColorAt(1, argb(0xFFD9263A));
  paintRoundedBox(p, r, r.width() / 2, fill, withAlpha(Qt::white, 0.9), 4);
  // The label gives way to a white 30 by 30 stop square, centred by stepping back 15 from the
  // middle on both axes.
  if (recording_) {
    paintRoundedBox(p, QRectF(r.center().x() - 15, r.center().y() - 15, 30, 30), 6, Qt::white, Qt::transparent, 0);
  } else {
    p.setFont(uiFont(24, 900, 0.5));
    p.setPen(Qt::white);
    p.drawText(r, Qt::AlignCenter, QStringLiteral("REC"));
  }
}

void RecButton::mouseReleaseEvent(QMouseEvent* event) {
  // The tap counts on release, and only inside the button's box, so sliding off before letting go
  // cancels it.
  if (rect().contains(event->position().toPoint()) && onTap_) onTap_();
}

// ---- EndCallButton ---------------------------------------------------------------------------------------

EndCallButton::EndCallButton(std::function<void()> onTap, QWidget* parent)
    : QWidget(parent), onTap_(std::move(onTap)) {
  setObjectName("endCallButton");
  setFixedSize(kDiameter, kDiameter);
  makeTappable(this, QStringLiteral("End call"), [this] {
    if (onTap_) onTap_();
  }, {QAccessible::Button, [] { return kDiameter / 2.0; }, {}});
  // With no call there is nothing to end, so the button starts disabled; the change event this
  // sends also gives it the arrow cursor.
  setEnabled(false);
}

// Ties the cursor to the enabled state wherever that state is changed from, so callers need not
// set it themselves.
void EndCallButton::changeEvent(QEvent* event) {
  if (event->type() == QEvent::EnabledChange) setCursor(isEnabled() ? Qt::PointingHandCursor : Qt::ArrowCursor);
  QWidget::changeEvent(event);
}

void EndCallButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const LvPalette& pal = LvPalette::of(this);
  const bool on = drawsEnabled(this);
  const QRectF r(rect());
  paintRoundedBox(p, r, r.width() / 2, on ? argb(0xFF1F2233) : pal.card, on ? kRecRed : pal.border, 3);
  const QColor iconColour = on ? kRecRed : pal.muted;
  const QFont f = uiFont(9, 900);
  // The font's natural line box, ascent plus descent, is usually taller than its pixel size. Lines
  // advance by the pixel size (lineStep) to sit tightly, while the taller lineH is kept for the
  // drawing box.
  const double lineH = QFontMetricsF(f).ascent() + QFontMetricsF(f).descent();  // line height 1
  const double lineStep = fontPixelSize(f);
  // The 26-high icon and two text lines are centred as one block: with a lineStep of 9 it is 26 +
  // 18 = 44 high, and y starts at half of what remains.
  const double contentH = 26 + lineStep * 2;
  double y = (r.height() - contentH) / 2;
  paintIcon(p, QRectF((r.width() - 26) / 2, y, 26, 26), Icons::callEnd, 26, iconColour);
  y += 26;
  p.setFont(f);
  p.setPen(on ? QColor(Qt::white) : pal.muted);
  for (const QString& line : {QStringLiteral("End"), QStringLiteral("call")}) {
    // The box begins half the surplus height above y, so the text is centred on its lineStep slot;
    // starting at y itself would push both lines down.
    p.drawText(QRectF(0, y - (lineH - lineStep) / 2, r.width(), lineH), Qt::AlignHCenter | Qt::AlignVCenter, line);
    y += lineStep;
  }
}

void EndCallButton::mouseReleaseEvent(QMouseEvent* event) {
  if (isEnabled() && rect().contains(event->position().toPoint()) && onTap_) onTap_();
}

// ---- StudioDock ------------------------------------------------------------------------------------------

StudioDock::StudioDock(StudioScreen* screen, QWidget* parent) : QWidget(parent), screen_(screen) {
  setObjectName("dock");
  // Snack bars stand above the dock's controls, never over them.
  OverlayHost::keepSnackBarsAbove(this);
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  // The height is fixed to the taller of the record button and the pill column plus padding, so
  // resizeEvent() can centre both on one line whatever the width.
  setFixedHeight(kPadTop + std::max(RecButton::kDiameter, kColumnHeight) + kPadBottom);
  rec_ = new RecButton([this] { startDetached(screen_->_record()); }, this);
  endCall_ = new EndCallButton([this] { _confirmEndCall(); }, this);
  // The labels and highlights given to the pills here are placeholders; the refresh() that ends
  // the constructor replaces them with the real state.
  camera_ = new PillButton(PillButton::Params{QStringLiteral("Start Camera"), Icons::camera, std::nullopt, false,
                                              false, kStackedPillHeight, 11.5, true},
                           [this] { startDetached(cameraAction()); }, this);
  camera_->setObjectName("cameraPill");
  mic_ = new PillButton(PillButton::Params{QStringLiteral("Mic: ON"), Icons::mic, std::nullopt, true, false,
                                           kStackedPillHeight, 11.5, true},
                        [this] {
                          // The controller is looked up at each tap because the screen's inputs
                          // can change, and a tap without one does nothing.
                          if (screen_->inputs().controller) screen_->inputs().controller->toggleMic();
                        },
                        this);
  mic_->setObjectName("micPill");
  more_ = new PillButton(PillButton::Params{QStringLiteral("More"), Icons::moreHoriz, std::nullopt, false, true,
                                            kMorePillHeight, 12.5, false},
                         [this] { _more(); }, this);
  more_->setObjectName("morePill");
  // Must come last, since refresh() uses the buttons and the camera and mic pills without null
  // checks.
  refresh();
}

QSize StudioDock::sizeHint() const { return {kMaxRowWidth + 2 * kPadSide, height()}; }
// Both round buttons, the gaps of 10 and 12 that resizeEvent() puts after them, and 120 more; keep
// the gaps equal in both places.
QSize StudioDock::minimumSizeHint() const { return {RecButton::kDiameter + 10 + EndCallButton::kDiameter + 12 + 120, height()}; }

void StudioDock::refresh() {
  const StudioScreenInputs& in = screen_->inputs();
  StudioController* c = in.controller;
  // Without a controller the camera, mic and recording all count as off.
  const bool cameraOn = c && c->cameraOn();
  const bool micOn = c && c->micOn();
  rec_->setRecording(c && c->isRecording());
  endCall_->setInCall(in.cameraControls.inCall);
  // Starts from the pill's current params and changes only what depends on state, so size and font
  // settings from the constructor survive.
  PillButton::Params cam = camera_->params();
  cam.label = cameraOn ? QStringLiteral("Camera ON") : QStringLiteral("Start Camera");
  cam.highlighted = cameraOn;
  camera_->setParams(cam);
  PillButton::Params mic = mic_->params();
  mic.label = micOn ? QStringLiteral("Mic: ON") : QStringLiteral("Mic: OFF");
  mic.icon = micOn ? Icons::mic : Icons::micOff;
  mic.highlighted = micOn;
  mic_->setParams(mic);
  update();
}

void StudioDock::resizeEvent(QResizeEvent*) {
  const int innerW = std::max(0, width() - 2 * kPadSide);
  // The row grows with the dock up to kMaxRowWidth; beyond that it keeps its width and is centred
  // in the spare space.
  const int rowW = std::min(innerW, kMaxRowWidth);
  const int x0 = kPadSide + (innerW - rowW) / 2;
  const int midY = kPadTop + (height() - kPadTop - kPadBottom) / 2;
  rec_->move(x0, midY - RecButton::kDiameter / 2);
  const int endX = x0 + RecButton::kDiameter + 10;
  endCall_->move(endX, midY - EndCallButton::kDiameter / 2);
  const int colX = endX + EndCallButton::kDiameter + 12;
  const int colW = std::max(0, x0 + rowW - colX);
  const int colY = midY - kColumnHeight / 2;
  // Two equal pills with a gap of 8, never negative in a narrow dock. Integer division can drop a
  // pixel: a colW of 201 gives pills of 96.
  const int pillW = std::max(0, (colW - 8) / 2);
  camera_->setGeometry(colX, colY, pillW, kStackedPillHeight);
  // Placed from the right edge, so a dropped pixel widens the gap (9 for a colW of 201) and the
  // pair still lines up with the wide pill below.
  mic_->setGeometry(colX + colW - pillW, colY, pillW, kStackedPillHeight);
  more_->setGeometry(colX, colY + kStackedPillHeight + 6, colW, kMorePillHeight);
}

void StudioDock::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const LvPalette& pal = LvPalette::of(this);
  p.fillRect(rect(), pal.dock);
  p.fillRect(QRectF(0, 0, width(), 1), pal.border);
}

QCoro::Task<void> StudioDock::cameraAction() {
  // The dock or the screen may be destroyed while the toggle is awaited; these guarded pointers
  // turn null then, which a plain pointer would not.
  QPointer<StudioDock> self(this);
  StudioScreen* screen = screen_;
  QPointer<StudioScreen> screenAlive(screen);
  if (screen->inputs().onToggleCamera) {
    auto toggling = screen->inputs().onToggleCamera();
    co_await std::move(toggling);
  }
  if (!self || !screenAlive) co_return;  // the dock went away meanwhile: nothing to show
  // Read only after the await, so the message reflects the state the toggle left behind.
  const StudioScreenInputs& in = screen->inputs();
  std::optional<QString> text = in.cameraControls.notice;
  // A notice takes precedence. The hint appears only when the camera is on and there are at least
  // two cameras to choose between.
  if (!text && in.controller && in.controller->cameraOn() && in.cameraControls.cameras.size() >= 2) text = kCameraHint;
  if (!text) co_return;
  if (OverlayHost* host = OverlayHost::of(this)) {
    SnackBarSpec spec;
    spec.text = *text;
    host->showSnackBar(std::move(spec));
  }
}

OverlayEntry* StudioDock::_confirmEndCall() {
  OverlayHost* host = OverlayHost::of(this);
  if (!host) return nullptr;
  const bool recording = screen_->inputs().controller && screen_->inputs().controller->isRecording();
  // The call to end is the one the screen had when the button was tapped.
  auto onEndCall = screen_->inputs().cameraControls.onEndCall;
  DialogSpec spec;
  spec.title = kEndCallTitle;
  spec.body = recording ? kEndCallWhileRecording : kEndCallPlain;
  spec.actions = {DialogAction{QStringLiteral("Cancel"), false, {}}, DialogAction{QStringLiteral("End call"), true, {}}};
  // The callback is captured by copy, so it stays usable after this method returns. A dismissal
  // without a result gives an invalid variant, whose toBool() is false.
  spec.onClosed = [onEndCall](QVariant result) {
    // Dismissing the dialog counts as no.
    if (result.toBool() && onEndCall) startDetached(onEndCall());
  };
  return host->showDialog(std::move(spec));
}

OverlayEntry* StudioDock::_more() {
  OverlayHost* host = OverlayHost::of(this);
  if (!host) return nullptr;
  const StudioScreenInputs& in = screen_->inputs();
  StudioController* controller = in.controller;
  const CameraControls controls = in.cameraControls;
  const LvPalette& pal = LvPalette::of(this);

  auto* sheet = new ScrollingSheet(argb(kSheetDarkFill), argb(kSheetLightFill), false, QMargins(18, 18, 18, 18), false);
  sheet->setAccessibleName(QStringLiteral("More"));
  sheet->setObjectName("moreSheet");
  makeAccessible(sheet, QAccessible::Dialog, QStringLiteral("More"));
  QPointer<ScrollingSheet> sheetRef(sheet);
  QPointer<StudioDock> dock(this);

  sheet->addWidget(new SheetSectionLabel(QStringLiteral("Camera")));
  if (controls.cameras.empty()) {
    sheet->addWidget(new SheetRow(Icons::cameraOff, std::nullopt, QStringLiteral("No camera found"), false, {}));
  }
  // Without an explicit selection the first camera is marked as chosen. A selected id missing from
  // the list leaves all rows unmarked.
  const std::optional<QString> chosen =
      controls.selectedCameraId ? controls.selectedCameraId
                                : (controls.cameras.empty() ? std::nullopt
                                                            : std::optional<QString>(controls.cameras.front().deviceId));
  for (size_t i = 0; i < controls.cameras.size(); ++i) {
    const CameraOption& option = controls.cameras[i];
    // Unnamed cameras are numbered from 1 by list position, so an unnamed second entry reads
    // "Camera 2".
    const QString label = option.label.isEmpty() ? QStringLiteral("Camera ") + QString::number(i + 1) : option.label;
    // The callback and the id are copied for the row's action, since controls is a local that ends
    // with this method while the sheet stays open.
    auto onSelect = controls.onSelectCamera;
    const QString id = option.deviceId;
    sheet->addWidget(new SheetRow(Icons::camera, pal.accent, label, chosen && *chosen == id, [sheetRef, onSelect, id] {
      if (sheetRef) sheetRef->closeSheet();
      if (onSelect) startDetached(onSelect(id));
    }));
  }
  sheet->addSpace(4);
  sheet->addWidget(new SheetSectionLabel(QStringLiteral("Share & Look")));
  sheet->addWidget(new SheetRow(Icons::mail, std::nullopt, QStringLiteral("Invite via Email / Phone"), false,
                                [sheetRef, dock, controller] {
                                  if (sheetRef) sheetRef->closeSheet();
                                  // The invite opens from the dock, not from the sheet, which has
                                  // just been told to close.
                                  if (dock) showInviteModal(dock, controller);
                                }));
  // Read once as the sheet is built; the row's tap closes the sheet, so the next opening shows the
  // new state.
  const bool beauty = controller && controller->lighting().beautyEnabled;
  sheet->addWidget(new SheetRow(Icons::sparkle, std::nullopt,
                                QStringLiteral("1-Tap Beauty: ") + (beauty ? QStringLiteral("ON") : QStringLiteral("OFF")),
                                false, [sheetRef, controller] {
                                  // The look changes first; the sheet closes after.
                                  if (controller) controller->toggleBeautyEffect();
                                  if (sheetRef) sheetRef->closeSheet();
                                }));
  sheet->addSpace(4);
  sheet->addWidget(new SheetSectionLabel(QStringLiteral("Recording format")));
  // The single format on offer, shown as selected and with an empty action.
  sheet->addWidget(new SheetRow(Icons::film, std::nullopt, QStringLiteral("MP4 (H.264 / AAC)"), true, {}));
  SheetOptions options;
  options.maxWidth = kSheetMaxWidth;
  return host->showBottomSheet(sheet, std::move(options));
}

}  // namespace app
