/*
 * Builds the studio's scrolling column once, in the constructor, and from then on updates those
 * same widgets in place. refresh() copies the screen's inputs and the controller's state into the
 * widgets, decides which of them are hidden, and ends in relayout(), which stacks whatever is not
 * hidden from top to bottom. relayout() also runs by itself when the viewport is resized or a
 * child asks for a new size. Taps travel the other way, through lambdas that call into the screen
 * or run the callbacks found in its inputs.
 */
#include "app/ui/screens/main_column.h"

#include <cmath>
#include <limits>

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollBar>
#include <QVariantAnimation>

#include "app/controllers/studio_controller.h"
#include "app/ui/kit/global_key.h"
#include "app/ui/kit/painting.h"
#include "app/ui/kit/see_through_scroll.h"
#include "app/ui/kit/tap_target.h"
#include "app/ui/screens/studio_screen.h"
#include "app/ui/screens/studio_slots.h"
#include "app/ui/theme/fonts.h"
#include "app/ui/theme/lv_theme.h"
#include "app/ui/widgets/glass.h"
#include "app/ui/widgets/stage_view.h"

namespace app {

namespace {

constexpr int kStageSpaceBelow = 10;
const QColor kSavedGreen = argb(0xFF14B88A);

// Starts an action's task without waiting for it; its failures are its own to report.
void startDetached(QCoro::Task<void> task) {
  // The task is handed over as a parameter, not captured: a coroutine keeps its parameters in its
  // own frame, while captures live in the lambda object, which is gone at the end of this
  // statement even if the task is still suspended.
  [](QCoro::Task<void> t) -> QCoro::Task<void> {
    try {
      co_await std::move(t);
    } catch (const std::exception& e) {
      // Nobody awaits this coroutine, so an exception leaving it would go unnoticed; those derived
      // from std::exception end here as a log line.
      qWarning() << "[ui.column] action failed:" << e.what();
    }
  }(std::move(task));
}

// One glyph of the icon font, centred.
class IconView : public QWidget {
 public:
  IconView(char16_t icon, double size, QColor color, QWidget* parent)
      : QWidget(parent), icon_(icon), size_(size), color_(std::move(color)) {
    // The box is rounded up to whole pixels while the glyph keeps its exact size: 22 stays 22,
    // 17.5 would get a box of 18.
    setFixedSize(int(std::ceil(size)), int(std::ceil(size)));
    setAttribute(Qt::WA_TransparentForMouseEvents);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    paintIcon(p, QRectF(rect()), icon_, size_, color_);
  }

 private:
  char16_t icon_;
  double size_;
  QColor color_;
};

// A text button with a leading icon, in the accent colour ("Share").
class IconTextButton : public QWidget {
 public:
  IconTextButton(char16_t icon, QString label, std::function<void()> onTap, QWidget* parent)
      : QWidget(parent), icon_(icon), label_(std::move(label)), onTap_(std::move(onTap)) {
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    makeTappable(this, label_, [this] {
      if (onTap_) onTap_();
    }, {QAccessible::Button, [] { return 20.0; }, {}});
  }
  QSize sizeHint() const override {
    // The width repeats the positions used in paintEvent: 12 of margin, 18 of icon and 8 of gap
    // put the label at 38, and 16 follow it. Change both together, or the label gets cut off.
    return QSize(int(std::ceil(12 + 18 + 8 + textWidth(uiFont(14, 700), label_) + 16)), 40);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor colour = LvPalette::of(this).accent;
    if (underMouse()) paintRoundedBox(p, QRectF(rect()), height() / 2.0, withAlpha(colour, 0.08), Qt::transparent, 0);
    paintIcon(p, QRectF(12, (height() - 18) / 2.0, 18, 18), icon_, 18, colour);
    p.setFont(uiFont(14, 700));
    p.setPen(colour);
    p.drawText(QRectF(38, 0, width() - 38, height()), Qt::AlignVCenter | Qt::AlignLeft, label_);
  }
  // The tinted box depends on underMouse() at paint time, so entering and leaving must each ask
  // for a repaint.
  void enterEvent(QEnterEvent*) override { update(); }
  void leaveEvent(QEvent*) override { update(); }
  void mouseReleaseEvent(QMouseEvent* event) override {
    // Letting go outside the button cancels the tap.
    if (rect().contains(event->position().toPoint()) && onTap_) onTap_();
  }

 private:
  char16_t icon_;
  QString label_;
  std::function<void()> onTap_;
};

// Widgets with wrapping content answer for the given width; the others have one preferred height
// whatever the width is.
int heightOf(QWidget* w, int width) {
  return w->hasHeightForWidth() ? w->heightForWidth(width) : w->sizeHint().height();
}

}  // namespace

// The column's scrolling content: it relays out when a child asks for a new size.
class MainColumnContent : public QWidget {
 public:
  MainColumnContent(MainColumn* column) : column_(column) {}

 protected:
  bool event(QEvent* event) override {
    // The content has no QLayout, so Qt delivers a child's updateGeometry() here as a
    // LayoutRequest. Without this, a child that grew would keep its old box until the next refresh
    // or resize.
    if (event->type() == QEvent::LayoutRequest) column_->relayout();
    return QWidget::event(event);
  }

 private:
  MainColumn* column_;
};

// A negative duration counts as zero. 125 seconds give 2 and 5, so "02:05"; 3725 seconds give the
// same text, because whole hours are dropped.
QString MainColumn::_fmt(std::chrono::seconds elapsed) {
  const long long total = std::max<long long>(0, elapsed.count());
  const long long minutes = (total / 60) % 60, seconds = total % 60;
  return QStringLiteral("%1:%2").arg(minutes, 2, 10, QChar('0')).arg(seconds, 2, 10, QChar('0'));
}

// For a landscape stage, a height of 500 gives (500 - 140) * 16/9 = 640. At a height of 300 the
// remaining 160 is raised to 220, which gives about 391.
double MainColumn::maxStageWidth(double availableHeight, bool wide, StudioAspectRatio ratio) {
  if (!wide) return std::numeric_limits<double>::infinity();
  return std::clamp(availableHeight - 140, 220.0, 4000.0) *
         (ratio == StudioAspectRatio::landscape16x9 ? 16.0 / 9.0 : 0.5625);
}

MainColumn::MainColumn(StudioScreen* screen, QWidget* parent) : QScrollArea(parent), screen_(screen) {
  setObjectName("mainColumn");
  // relayout() alone sets the content's size; a resizable content widget would be sized by the
  // scroll area too.
  setWidgetResizable(false);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  viewport()->installEventFilter(this);

  content_ = new MainColumnContent(this);
  content_->setObjectName("mainColumnContent");
  content_->setAutoFillBackground(false);
  StudioController* controller = screen_->inputs().controller;

  carousel_ = makeFeatureCarousel(controller,
                                  CarouselActions{[this] { screen_->_openPanelsSheet(); },
                                                  [this] { screen_->_openAspectSheet(); },
                                                  [this](DesignTab tab) { screen_->_openDesign(tab); }},
                                  content_);
  offline_ = new OfflineNotice(content_);

  stage_ = new StageView(controller, content_);
  // The picture everyone sees and every recording holds.
  makeAccessible(stage_->boundary(), QAccessible::Graphic, QStringLiteral("Stage"));
  stage_->setStageKey(screen_->stageKey());
  stage_->setSeatKeys(screen_->seatKeys());
  // The inputs are read at the moment of the tap, so the seat sheet gets the current controller
  // and seating, not those known at construction.
  stage_->setOnTapPanel([this](int index) {
    showSeatSheet(this, screen_->inputs().controller, index, screen_->inputs().seating);
  });

  teleprompterPill_ = new PillButton(PillButton::Params{QStringLiteral("Teleprompter"), Icons::document,
                                                        std::nullopt, false, true, 54, 14, false},
                                     [this] { screen_->_toggleTeleprompter(); }, content_);
  teleprompterPill_->setObjectName("teleprompterPill");
  teleprompterHolder_ = new QWidget(content_);
  teleprompterHolder_->setObjectName("teleprompterHolder");
  screen_->teleprompterKey()->attach(teleprompterHolder_);
  teleprompterOverlay_ = makeTeleprompterOverlay(controller, teleprompterHolder_);

  recordingCard_ = new Glass(Glass::Params{18, QMargins(14, 8, 8, 8), std::nullopt, true}, nullptr, content_);
  recordingCard_->setObjectName("lastRecordingCard");
  auto* row = new QWidget();
  auto* rowLayout = new QHBoxLayout(row);
  rowLayout->setContentsMargins(0, 0, 0, 0);
  rowLayout->setSpacing(0);
  rowLayout->addWidget(new IconView(Icons::checkCircle, 22, kSavedGreen, row), 0, Qt::AlignVCenter);
  rowLayout->addSpacing(10);
  summary_ = new QLabel(row);
  summary_->setObjectName("lastRecordingSummary");
  // Wrapping makes the card's height depend on its width, which is why layoutItems() asks for it
  // through heightOf().
  summary_->setWordWrap(true);
  summary_->setFont(asWritten(uiFont(13, 700)));  // it ends with the saved file's path
  summary_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  rowLayout->addWidget(summary_, 1);
  // Looked up on each tap; while no share callback is set, the tap does nothing.
  share_ = new IconTextButton(Icons::share, QStringLiteral("Share"), [this] {
    if (screen_->inputs().onShare) startDetached(screen_->inputs().onShare());
  }, row);
  share_->setObjectName("shareButton");
  rowLayout->addWidget(share_, 0, Qt::AlignVCenter);
  recordingCard_->setChild(row);

  captionsPill_ = new PillButton(PillButton::Params{QStringLiteral("Add captions to this recording"),
                                                    Icons::closedCaption, std::nullopt, false, true, 48, 14, false},
                                 [this] {
                                   if (screen_->inputs().onAddCaptions) {
                                     startDetached(screen_->inputs().onAddCaptions(this));
                                   }
                                 },
                                 content_);
  captionsPill_->setObjectName("captionsPill");

  clock_ = new QLabel(content_);
  clock_->setObjectName("recordingClock");
  clock_->setFont(uiFont(14, 700));

  setWidget(content_);
  makeSeeThrough(this);
  // The first pass runs with wide_ still false, so the column starts in the narrow layout until
  // setWide(true) is called.
  refresh();
}

void MainColumn::setWide(bool wide) {
  if (wide_ == wide) return;
  wide_ = wide;
  // Both the carousel's visibility and the stage's width limit depend on the flag, so a full
  // refresh is needed.
  refresh();
}

void MainColumn::refresh() {
  const StudioScreenInputs& in = screen_->inputs();
  StudioController* c = in.controller;
  // Without a controller the column counts as not recording and the teleprompter as closed.
  const bool recording = c && c->isRecording();
  const bool teleprompter = c && c->teleprompterVisible();
  // The last recording's card, and the captions offer that depends on it, stay hidden while a new
  // recording runs, even though the summary is still in the inputs.
  const bool summary = in.lastRecordingSummary.has_value() && !recording;

  carousel_->setVisible(!wide_);
  offline_->setVisible(in.offline);
  stage_->setIsOccupied(in.isOccupied);
  stage_->setVideoFor(in.videoFor);
  stage_->rebuild();
  teleprompterPill_->setVisible(!teleprompter);
  teleprompterHolder_->setVisible(teleprompter);
  recordingCard_->setVisible(summary);
  if (in.lastRecordingSummary) summary_->setText(*in.lastRecordingSummary);
  captionsPill_->setVisible(summary && in.canAddCaptions);
  clock_->setVisible(recording);
  if (c) clock_->setText(QStringLiteral("● Recording  ") + _fmt(c->recordingElapsed()));

  // The text colours are taken from the palette on each refresh, so a theme change reaches these
  // two labels through here.
  const LvPalette& pal = LvPalette::of(this);
  for (QLabel* label : {summary_, clock_}) {
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, pal.text);
    label->setPalette(p);
  }
  recordingCard_->update();
  // Must stay last: layoutItems() goes by the hidden flags and texts set above.
  relayout();
}

// Takes the smallest of three widths: the column's inner width, the wide layout's limit, and the
// width at which the card still fits under what lies above it. aboveStage is the height already
// used between the top padding and the stage.
double MainColumn::stageWidthFor(double innerWidth, double aboveStage) const {
  StudioController* c = screen_->inputs().controller;
  const StudioAspectRatio ratio = c ? c->aspectRatio() : StudioAspectRatio::landscape16x9;
  const double aspect = ratio == StudioAspectRatio::landscape16x9 ? 16.0 / 9.0 : 9.0 / 16.0;
  const double available = viewport()->height();
  double w = std::min(innerWidth, maxStageWidth(available, wide_, ratio));
  // The whole card and its shadow stay in view: the card is its box of the stage's aspect plus 8 of padding
  // on every side. A window too short for even a modest stage scrolls instead.
  const double room = std::max<double>(available - kTopPadding - aboveStage - kShadowRoom, kMinFittedCardHeight);
  // Turns the height limit into a width: take off the padding, apply the aspect, put the padding
  // back. With a view 500 high and nothing above a landscape stage, room is 500 - 12 - 30 = 458,
  // and the card may be (458 - 16) * 16/9 + 16, about 801 wide.
  w = std::min(w, (room - 16) * aspect + 16);
  // Keeps the width positive when the column has hardly any room.
  return std::max(w, 32.0);
}

// Walks down the column with y as the running top edge and returns the total height, bottom
// padding included. With apply false it measures without moving anything.
int MainColumn::layoutItems(int width, bool apply) {
  const int inner = std::max(0, width - 2 * kSidePadding);
  const int x = kSidePadding;
  int y = kTopPadding;
  auto place = [&](QWidget* w, int left, int w_, int h) {
    if (apply) w->setGeometry(left, y, w_, h);
    y += h;
  };
  if (!wide_) {
    const int h = heightOf(carousel_, inner);
    place(carousel_, x, inner, h);
    // A carousel without height gets no gap either.
    if (h > 0) y += 6;
  }
  // isHidden() reports the widget's own flag. isVisible() would be false for all items until the
  // window is shown, and the first layout would then skip them.
  if (!offline_->isHidden()) place(offline_, x, inner, offline_->heightForWidth(inner));

  // The carousel and banner are placed first because their height reduces what is left for the
  // stage.
  const int stageW = int(std::floor(stageWidthFor(inner, y - kTopPadding)));
  place(stage_, x + (inner - stageW) / 2, stageW, stage_->heightForWidth(stageW));
  y += kStageSpaceBelow;

  if (!teleprompterPill_->isHidden()) place(teleprompterPill_, x, inner, teleprompterPill_->height());
  if (!teleprompterHolder_->isHidden()) {
    const int overlayH = heightOf(teleprompterOverlay_, inner);
    // These coordinates are relative to the holder, so the overlay starts 10 below the holder's
    // top, and the holder is made 10 higher to match.
    if (apply) teleprompterOverlay_->setGeometry(0, 10, inner, overlayH);
    place(teleprompterHolder_, x, inner, 10 + overlayH);
  }
  if (!recordingCard_->isHidden()) {
    y += 10;
    place(recordingCard_, x, inner, heightOf(recordingCard_, inner));
  }
  if (!captionsPill_->isHidden()) {
    y += 8;
    place(captionsPill_, x, inner, captionsPill_->height());
  }
  if (!clock_->isHidden()) {
    y += 10;
    place(clock_, x, inner, clock_->sizeHint().height());
  }
  return y + kBottomPadding;
}

void MainColumn::relayout() {
  // Setting geometries and resizing the content can send events that lead back here; the nested
  // call returns at once, so the passes can't recurse.
  if (laying_) return;
  laying_ = true;
  const int w = viewport()->width();
  const int h = layoutItems(w, true);
  // The content is at least as high as the view, so a short column still fills it.
  content_->resize(w, std::max(h, viewport()->height()));
  laying_ = false;
}

bool MainColumn::eventFilter(QObject* watched, QEvent* event) {
  if (watched == viewport() && event->type() == QEvent::Resize) relayout();
  // The base class must still see the event: QScrollArea uses this same hook to follow the size of
  // its content widget.
  return QScrollArea::eventFilter(watched, event);
}

void MainColumn::scrollIntoView(QWidget* target) {
  if (!target || !content_->isAncestorOf(target)) return;
  QScrollBar* bar = verticalScrollBar();
  const int view = viewport()->height();
  const int top = target->mapTo(content_, QPoint(0, 0)).y();
  // The whole target, with as much of the column's bottom padding under it as fits, moving as little as that
  // takes, so that what lies above it (the stage, over the teleprompter) keeps as much of itself in view as
  // fits. A target taller than the view shows from its top.
  const int bottom = std::min(top + target->height() + kBottomPadding, top + view);
  int wanted = bar->value();
  if (target->height() > view || top < wanted) wanted = top;
  else if (bottom > wanted + view) wanted = bottom - view;
  wanted = std::clamp(wanted, bar->minimum(), bar->maximum());
  if (wanted == bar->value()) return;
  // A new request replaces the scroll still running, or two animations would pull the bar in
  // different directions.
  if (scrollAnimation_) scrollAnimation_->stop();
  auto* animation = new QVariantAnimation(this);
  animation->setDuration(400);
  animation->setEasingCurve(QEasingCurve::OutCubic);
  animation->setStartValue(bar->value());
  animation->setEndValue(wanted);
  connect(animation, &QVariantAnimation::valueChanged, bar, [bar](const QVariant& v) { bar->setValue(v.toInt()); });
  scrollAnimation_ = animation;
  // The animation deletes itself when it stops; scrollAnimation_ is a QPointer and turns null by
  // then, so the check above is enough.
  animation->start(QAbstractAnimation::DeleteWhenStopped);
}

}  // namespace app
