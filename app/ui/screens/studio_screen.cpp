/*
 * Assembles the studio screen and keeps it in step with the controller. The constructor stacks
 * header, announcements, body and dock; the body holds the main column and, when wide, a scrolling
 * side column. Inputs arrive through setInputs(), which moves the listener to the new controller.
 * From then on each notification leads to rebuild(), which applies the theme if needed and
 * refreshes header, layout, main column and dock in that order. A resize only repeats the layout
 * choice. The offline notice and the placeholder slots are small widgets defined here as well.
 */
#include "app/ui/screens/studio_screen.h"

#include <QDebug>
#include <QEvent>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextLayout>
#include <QTimer>
#include <QVBoxLayout>

#include "app/controllers/studio_controller.h"
#include "app/ui/kit/global_key.h"
#include "app/ui/kit/painting.h"
#include "app/ui/kit/see_through_scroll.h"
#include "app/ui/screens/main_column.h"
#include "app/ui/screens/studio_dock.h"
#include "app/ui/screens/studio_header.h"
#include "app/ui/screens/studio_slots.h"
#include "app/ui/theme/fonts.h"
#include "app/ui/theme/lv_theme.h"
#include "app/ui/widgets/glass.h"
#include "app/ui/widgets/stage_view.h"

namespace app {

namespace {

// The content takes the viewport's width and scrolls only vertically. setWidget() hands the
// content over to the scroll area and turns on its background fill, so makeSeeThrough() comes
// after it.
QScrollArea* transparentScroll(QWidget* content, QWidget* parent) {
  auto* scroll = new QScrollArea(parent);
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setWidget(content);
  makeSeeThrough(scroll);
  return scroll;
}

}  // namespace

// ---- OfflineNotice ---------------------------------------------------------------------------------------

namespace {
// The gap is part of the notice's own height, so it disappears together with the notice when that
// is hidden.
constexpr double kOfflineSpaceBelow = 8;

double wrappedTextHeight(const QFont& font, const QString& text, double width) {
  QTextLayout layout(text, font);
  QTextOption opt;
  opt.setWrapMode(QTextOption::WordWrap);
  layout.setTextOption(opt);
  layout.beginLayout();
  double h = 0;
  while (true) {
    QTextLine line = layout.createLine();
    if (!line.isValid()) break;
    // The width decides how much text the line takes, so it has to be set before the height is
    // read and the next line is created.
    line.setLineWidth(width);
    h += line.height();
  }
  layout.endLayout();
  return h;
}
}  // namespace

OfflineNotice::OfflineNotice(QWidget* parent) : QWidget(parent) {
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
}

int OfflineNotice::heightForWidth(int width) const {
  // Takes off two margins of 14, the icon of 20 and the gap of 10: a width of 480 leaves 422 for
  // the text. paintEvent() places the text by the same sums (44 and 58).
  const double textW = std::max(40.0, width - 28.0 - 20 - 10);
  // The text area is at least as high as the icon, with 10 above and below. A single line of 18
  // gives 20 + 20 = 40, and 48 with the space below.
  const double h = std::max(20.0, wrappedTextHeight(uiFont(13, 700), kText, textW)) + 20;
  return int(std::ceil(h + kOfflineSpaceBelow));
}

QSize OfflineNotice::sizeHint() const { return QSize(480, heightForWidth(480)); }

void OfflineNotice::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF box(0, 0, width(), height() - kOfflineSpaceBelow);
  paintRoundedBox(p, box, 14, argb(0xFFB45309), Qt::transparent, 0);
  paintIcon(p, QRectF(14, (box.height() - 20) / 2, 20, 20), Icons::wifiOff, 20, Qt::white);
  p.setFont(uiFont(13, 700));
  p.setPen(Qt::white);
  p.drawText(QRectF(44, 10, box.width() - 58, box.height() - 20), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap,
             kText);
}

// ---- PlaceholderSlot -------------------------------------------------------------------------------------

PlaceholderSlot::PlaceholderSlot(QString name, int height, QWidget* parent) : QWidget(parent), name_(std::move(name)) {
  setObjectName("slot:" + name_);
  setFixedHeight(height);
  // A hidden widget takes no part in a layout, so an empty slot adds no spacing either.
  if (height == 0) hide();
}

// The slot keeps its place in the layout and shows nothing until its view arrives.
void PlaceholderSlot::paintEvent(QPaintEvent*) {}

// ---- StudioScreen ----------------------------------------------------------------------------------------

double StudioScreen::wideStageWidth(double availableHeight, bool vertical) {
  return MainColumn::maxStageWidth(availableHeight, true,
                                   vertical ? StudioAspectRatio::vertical9x16 : StudioAspectRatio::landscape16x9);
}

StudioScreen::StudioScreen(StudioScreenInputs inputs, QWidget* parent)
    : QWidget(parent), inputs_(std::move(inputs)) {
  // State, in this order: stage key, four seat keys, teleprompter key; the join field lives in the header.
  stageKey_ = std::make_unique<GlobalKey>(QStringLiteral("stage"));
  for (int i = 0; i < 4; ++i) seatKeys_[size_t(i)] = std::make_unique<GlobalKey>(QStringLiteral("seat%1").arg(i));
  teleprompterKey_ = std::make_unique<GlobalKey>(QStringLiteral("teleprompter"));
  installSettingsSheetHooks();

  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* content = new QWidget();
  auto* backdrop = new LvBackdrop(content, this);
  outer->addWidget(backdrop);

  auto* col = new QVBoxLayout(content);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(0);
  fillSettingsSheetHooks();
  header_ = new StudioHeader(inputs_.controller, content);
  col->addWidget(header_);
  QWidget* announcements = makeAnnouncementBanner(inputs_.controller, content);
  slots_["announcements"] = announcements;
  col->addWidget(announcements);

  body_ = new QWidget(content);
  auto* row = new QHBoxLayout(body_);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  // The body is the only item with a stretch factor, so it takes the height that header,
  // announcements and dock leave over.
  col->addWidget(body_, 1);

  mainColumn_ = new MainColumn(this, body_);
  slots_["carousel"] = mainColumn_->carousel();
  slots_["teleprompter"] = mainColumn_->teleprompterOverlay();
  row->addWidget(mainColumn_, 1);

  // Side column: the design panel in a glass card, scrolling.
  auto* sideContent = new QWidget();
  auto* side = new QVBoxLayout(sideContent);
  side->setContentsMargins(0, 12, 16, 12);
  QWidget* design = makeDesignPanel(inputs_.controller, DesignTab::lowerThirds, false, nullptr);
  slots_["designPanel"] = design;
  side->addWidget(new Glass(Glass::Params{24, QMargins(14, 14, 14, 14), std::nullopt, true}, design, sideContent));
  // Takes up the spare height, so the card stays at the top when the column is taller than the
  // panel.
  side->addStretch(1);
  sideColumn_ = transparentScroll(sideContent, body_);
  sideColumn_->setFixedWidth(kSideColumnWidth);
  row->addWidget(sideColumn_);

  dock_ = new StudioDock(this, content);
  col->addWidget(dock_);

  // Has to be last: it registers the listener and runs rebuild(), which uses the header, both
  // columns and the dock.
  setInputs(inputs_);
}

StudioScreen::~StudioScreen() {
  // The controller can outlive the screen, so the registration is taken back here.
  if (listenedController_) listenedController_->removeListener(listenHandle_);
}

std::vector<GlobalKey*> StudioScreen::seatKeys() const {
  std::vector<GlobalKey*> keys;
  for (const auto& k : seatKeys_) keys.push_back(k.get());
  return keys;
}

QWidget* StudioScreen::slot(const QString& name) const {
  auto it = slots_.find(name);
  return it == slots_.end() ? nullptr : it->second.data();
}

void StudioScreen::setInputs(StudioScreenInputs inputs) {
  // Stored before anything is refreshed, because the dock reads the inputs from the screen.
  inputs_ = std::move(inputs);
  // With the same controller the registration stays as it is; adding again would make each change
  // rebuild twice. Otherwise the old listener is removed first, while listenHandle_ still belongs
  // to it.
  if (listenedController_ != inputs_.controller) {
    if (listenedController_) listenedController_->removeListener(listenHandle_);
    listenedController_ = inputs_.controller;
    if (listenedController_) {
      QPointer<StudioScreen> self(this);
      listenHandle_ = listenedController_->addListener([self] {
        if (self) self->rebuild();
      });
    }
  }
  header_->setController(inputs_.controller);
  header_->setAuth(inputs_.auth);
  header_->setOnJoinRoom(inputs_.onJoinRoom);
  rebuild();
}

// Runs on new inputs, on controller notifications and on parent or palette changes, so it has to
// stay cheap and repeatable. The theme comes first, since the header picks its icon from the
// palette.
void StudioScreen::rebuild() {
  StudioController* c = inputs_.controller;
  // The root view themes the application; a screen shown without one themes itself from the controller.
  if (c && !themeOf(parentWidget()) && (!themed_ || themedDark_ != c->isDarkMode())) {
    // Both flags are set before applyTheme(): if the new palette leads back here through
    // changeEvent(), the condition is already false and the theme is not applied again.
    themed_ = true;
    themedDark_ = c->isDarkMode();
    applyTheme(this, lvThemeData(themedDark_));
  }
  header_->refresh();
  applyLayout();
  mainColumn_->refresh();
  dock_->refresh();
}

void StudioScreen::applyLayout() {
  // Wide from 980 of width inside the safe area (the whole screen here), 980 itself included.
  wide_ = width() >= kWideBreakpoint;
  sideColumn_->setVisible(wide_);
  mainColumn_->setWide(wide_);
}

void StudioScreen::resizeEvent(QResizeEvent*) { applyLayout(); }

StageView* StudioScreen::stage() const { return mainColumn_->stage(); }

OfflineNotice* StudioScreen::offlineNotice() const { return mainColumn_->offlineNotice(); }

QCoro::Task<void> StudioScreen::_record() {
  if (!inputs_.onRecord) co_return;
  // The handler is called with the inputs of this moment. This coroutine ends when the recording's
  // task does, and an exception from it reaches whoever awaits _record().
  auto recording = inputs_.onRecord(stageKey(), this, seatKeys());
  co_await std::move(recording);
}

void StudioScreen::_toggleTeleprompter() {
  if (!inputs_.controller) return;
  toggleTeleprompterVisibility(*inputs_.controller);
  // Only switching the teleprompter on scrolls; when it has just been hidden there is nothing to
  // bring into view.
  if (!inputs_.controller->teleprompterVisible()) return;
  // After the next frame, when the overlay has its place: bring it into view.
  QPointer<StudioScreen> self(this);
  QTimer::singleShot(0, this, [self] {
    if (!self) return;
    // Looked up when the timer fires, not before, since the overlay may have been placed, moved or
    // hidden again in the meantime.
    QWidget* target = self->teleprompterKey_->currentWidget();
    // The whole overlay, its "Next Speaker" button included; the stage above keeps what still fits.
    if (target && target->isVisible()) self->mainColumn_->scrollIntoView(target);
  });
}

void StudioScreen::changeEvent(QEvent* event) {
  // A new parent or a theme applied above: colours read while rebuilding may have changed.
  if (event->type() == QEvent::ParentChange || (event->type() == QEvent::PaletteChange && !inPaletteChange_)) {
    // Keeps a palette change that rebuild() itself causes from starting another rebuild. A parent
    // change is let through regardless, because it can decide whether the screen has to theme
    // itself.
    inPaletteChange_ = true;
    rebuild();
    inPaletteChange_ = false;
  }
  QWidget::changeEvent(event);
}

}  // namespace app
