/*
 * Shows five feature cards as a sideways strip over a coloured glow, all driven by one fractional
 * page number that sets each card's position, scale and opacity and picks the current card. Drags
 * write that number directly, while taps, wheel steps, Tab focus and the end of a drag animate it
 * to a whole page. Cards let the mouse through, so the strip receives presses and finds the card
 * under the point itself. Controller notifications replace the cards' specs (text, colours,
 * illustration, action) in place, and an illustration is repainted only when it differs or its
 * pixel size changes.
 */
#include "app/ui/widgets/feature_carousel.h"

#include <algorithm>
#include <cmath>

#include <QEasingCurve>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QWheelEvent>

#include "app/controllers/studio_controller.h"
#include "app/ui/kit/painting.h"
#include "app/ui/kit/tap_target.h"
#include "app/ui/theme/fonts.h"
#include "app/ui/theme/lv_theme.h"

namespace app {

namespace {
constexpr int kTapSlop = 6;                // logical pixels a press may move and still count as a tap
constexpr double kFlingVelocity = 300;     // logical pixels per second that turn a drag into a page step
// Used after a drag, a wheel step or Tab focus; a tap has its own, slightly shorter time.
constexpr int kSettleMs = 300;
}  // namespace

// ---- FeatureCard -------------------------------------------------------------------------------------------

FeatureCard::FeatureCard(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_TransparentForMouseEvents);  // the strip tells taps from drags
}

// The new painter is compared with the old one, so this must happen before the spec is moved in.
// The stale flag is only raised here and lowered in paintEvent: if a changed spec is followed by
// an equal one before the next paint, the change is still drawn.
void FeatureCard::setSpec(CardSpec spec) {
  const bool stale = !spec_.painter || !spec.painter || spec.painter->shouldRepaint(*spec_.painter);
  spec_ = std::move(spec);
  if (stale) artStale_ = true;
  setAccessibleName(spec_.title + QStringLiteral(": ") + spec_.subtitle);
  update();
}

// layoutCards calls this for every card on each animation step. Cards farther than 1.5 pages away
// keep the same clamped look, so the comparison spares them a repaint.
void FeatureCard::setLook(double scale, double opacity, bool selected) {
  if (scale == scale_ && opacity == opacity_ && selected == selected_) return;
  scale_ = scale;
  opacity_ = opacity;
  selected_ = selected;
  update();
}

// The height is tried first and the width wins if it is too tight. With 150 of height the width
// would be 108; in a slot of 100 the card becomes 100 by about 138.9.
QRectF FeatureCard::unscaledRect() const {
  // A box of width to height 0.72, as large as fits the page slot, centred.
  const double slot = width() - 2 * kShadowRoom;
  double h = std::min<double>(height(), kHeight), w = h * kAspect;
  if (w > slot) {
    w = slot;
    h = w / kAspect;
  }
  return QRectF((width() - w) / 2, (height() - h) / 2, w, h);
}

// The card as it appears after scaling about its centre, in the widget's coordinates. It must
// agree with the transform in paintEvent, since hit testing relies on it. At scale 0.86 a card 100
// wide shrinks to 86, 7 in from each side.
QRectF FeatureCard::cardRect() const {
  const QRectF r = unscaledRect();
  const QPointF c = r.center();
  return QRectF(c.x() - r.width() * scale_ / 2, c.y() - r.height() * scale_ / 2, r.width() * scale_,
                r.height() * scale_);
}

void FeatureCard::paintEvent(QPaintEvent*) {
  // A card without a spec has no title and paints nothing, which also keeps the colour lookups
  // below from running on an unset spec.
  if (spec_.title.isEmpty()) return;
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::TextAntialiasing);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  const QRectF card = unscaledRect();
  p.setOpacity(opacity_);
  // Moving the centre to the origin, scaling and moving back shrinks the card around its middle;
  // scaling alone would pull it towards the top left corner.
  p.translate(card.center());
  p.scale(scale_, scale_);
  p.translate(-card.center());

  const QColor first = spec_.colors[0];
  // Drawn before the clip is set, because the shadow has to reach outside the card's shape.
  paintSoftShadow(p, card, 18, withAlpha(first, selected_ ? 0.45 : 0.15), QPointF(0, 10), selected_ ? 26 : 10);
  QPainterPath shape;
  shape.addRoundedRect(card, 18, 18);
  p.setPen(Qt::NoPen);
  p.setBrush(diagonalGradient(card, {{0.0, spec_.colors[0]}, {1.0, spec_.colors[1]}}));
  p.drawPath(shape);

  p.save();
  p.setClipPath(shape, Qt::IntersectClip);
  // The illustration, painted again only when its value changed (or the card's size or scale did).
  const QSizeF artSize(card.width(), std::max(0.0, card.height() - kCaption));
  // The transform already contains scale_, so the cache follows the card's size on screen. At a
  // display ratio of 2, art 100 wide takes 200 pixels when centred and 172 one page away. At a
  // ratio of 1 the lower bound keeps it at 100, and sliding repaints nothing.
  const double dpr = std::max(1.0, p.deviceTransform().m11());
  const QSize device(int(std::ceil(artSize.width() * dpr)), int(std::ceil(artSize.height() * dpr)));
  if (spec_.painter && !device.isEmpty()) {
    if (artStale_ || art_.size() != device) {
      art_ = QImage(device, QImage::Format_ARGB32_Premultiplied);
      art_.fill(Qt::transparent);
      art_.setDevicePixelRatio(dpr);
      QPainter a(&art_);
      a.setRenderHint(QPainter::Antialiasing);
      spec_.painter->paint(a, artSize);
      artStale_ = false;
      ++artPaints_;
    }
    p.drawImage(QRectF(card.topLeft(), artSize), art_);
  }

  // Caption band along the bottom edge.
  const QFont titleFont = uiFont(10.5, 900, -0.2), subFont = uiFont(8.5, 600);
  const double textW = card.width() - 14;
  const QFont title = fitFont(titleFont, spec_.title, textW), sub = fitFont(subFont, spec_.subtitle, textW);
  const double titleH = QFontMetricsF(title).height(), subH = QFontMetricsF(sub).height();
  // Twelve above the title and 6 below the subtitle: line heights of 13 and 11 make a band of 42,
  // with the title at 12 and the subtitle at 25.
  const double bandH = 12 + titleH + subH + 6;
  const QRectF band(card.left(), card.bottom() - bandH, card.width(), bandH);
  QLinearGradient shade(band.topLeft(), band.bottomLeft());
  shade.setColorAt(0, withAlpha(Qt::black, 0));
  shade.setColorAt(1, withAlpha(Qt::black, 0.62));
  p.fillRect(band, shade);
  p.setFont(title);
  p.setPen(Qt::white);
  p.drawText(QRectF(band.left() + 7, band.top() + 12, textW, titleH), Qt::AlignLeft | Qt::AlignVCenter, spec_.title);
  p.setFont(sub);
  p.setPen(withAlpha(Qt::white, 0.85));
  p.drawText(QRectF(band.left() + 7, band.top() + 12 + titleH, textW, subH), Qt::AlignLeft | Qt::AlignVCenter,
             spec_.subtitle);
  p.restore();

  // The outline is inset by half its width, and its radius reduced by the same amount, so the
  // whole stroke stays inside the card: a width of 1.6 gives an inset of 0.8 and a radius of 17.2.
  const double bw = selected_ ? 1.6 : 1;
  p.setBrush(Qt::NoBrush);
  p.setPen(QPen(withAlpha(Qt::white, selected_ ? 0.55 : 0.18), bw));
  p.drawRoundedRect(card.adjusted(bw / 2, bw / 2, -bw / 2, -bw / 2), 18 - bw / 2, 18 - bw / 2);
}

// ---- FeatureCarousel ---------------------------------------------------------------------------------------

FeatureCarousel::FeatureCarousel(StudioController* controller, std::function<void()> onPanels,
                                 std::function<void()> onAspect, std::function<void(DesignTab)> onDesign,
                                 QWidget* parent)
    : QWidget(parent), controller_(controller), onPanels_(std::move(onPanels)), onAspect_(std::move(onAspect)),
      onDesign_(std::move(onDesign)) {
  setFixedHeight(kHeight);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  setCursor(Qt::PointingHandCursor);
  // The widgets are made once and only their specs change. The index ties each one to the same
  // entry of _cards(), so a card added there needs the count here raised too, or rebuild leaves it
  // out.
  for (int i = 0; i < 5; ++i) {
    auto* card = new FeatureCard(this);
    cardViews_.push_back(card);
    // Tab reaches each card, and Space, Enter or assistive technology's press taps it; a card reached by
    // the keyboard slides to the centre.
    makeTappable(card, QString(), [this, i] { tapCard(i); },
                 {QAccessible::Button, [card] { return 18 * card->scale(); }, {}, [card] { return card->cardRect(); }});
    card->installEventFilter(this);
  }
  _pc.setEasingCurve(QEasingCurve::OutCubic);
  // Animation steps go to setPage and not jumpToPage, which would stop the animation that is
  // calling it.
  connect(&_pc, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) { setPage(v.toDouble()); });
  glowAnimation_.setDuration(450);
  glowAnimation_.setEasingCurve(QEasingCurve::Linear);
  connect(&glowAnimation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
    glow_ = v.value<QColor>();
    update();
  });
  if (controller_) {
    // The guarded pointer makes a notification that arrives after the widget is gone do nothing;
    // the destructor also removes the listener.
    QPointer<FeatureCarousel> self(this);
    listener_ = controller_->addListener([self] {
      if (self) self->rebuild();
    });
  }
  // Has to come before the glow is set, because the colour is read from a spec that rebuild puts
  // in place.
  rebuild();
  glow_ = cardViews_[size_t(_current)]->spec().colors[0];
}

FeatureCarousel::~FeatureCarousel() {
  if (controller_) controller_->removeListener(listener_);
}

// Reads the studio afresh on each call and dereferences the controller unchecked; rebuild tests it
// for null first.
std::vector<CardSpec> FeatureCarousel::_cards() const {
  const StudioController& c = *controller_;
  const int n = c.panelCount();
  const bool vertical = c.aspectRatio() == StudioAspectRatio::vertical9x16;
  const LowerThirdStyle style = c.currentLowerThirdStyle();
  QColor accent = QColor::fromRgba(style.accentColor);
  // The card's gradient takes the accent without transparency, so that the background cannot show
  // through the card, while the illustration gets the accent with its own alpha.
  QColor opaqueAccent = accent;
  opaqueAccent.setAlphaF(1);
  const LightingSettings& look = c.lighting();
  // Makes the tap action for one design tab. The tab is captured by value because the action
  // outlives this call.
  auto design = [this](DesignTab tab) {
    return [this, tab] {
      if (onDesign_) onDesign_(tab);
    };
  };
  return {
      {QStringLiteral("Panels"), QString::number(n) + (n == 1 ? QStringLiteral(" person") : QStringLiteral(" people")),
       {argb(0xFF14B8A6), argb(0xFF2563EB)}, std::make_shared<PanelsArt>(n),
       [this] {
         if (onPanels_) onPanels_();
       }},
      {QStringLiteral("Aspect"), vertical ? QStringLiteral("9:16 tall") : QStringLiteral("16:9 wide"),
       {argb(0xFFF59E0B), argb(0xFFEC4899)}, std::make_shared<AspectArt>(vertical),
       [this] {
         if (onAspect_) onAspect_();
       }},
      {QStringLiteral("Lower thirds"), style.displayName, {argb(0xFF3B82F6), opaqueAccent},
       std::make_shared<LowerThirdArt>(accent), design(DesignTab::lowerThirds)},
      {QStringLiteral("Beauty & light"), look.beautyEnabled ? QStringLiteral("Beauty on") : QStringLiteral("Natural"),
       {argb(0xFFF472B6), argb(0xFFFB923C)}, std::make_shared<BeautyArt>(look.beautyEnabled), design(DesignTab::lighting)},
      {QStringLiteral("Background"), VirtualBackgroundModeExt::label(look.backgroundMode),
       {argb(0xFF22C55E), argb(0xFF0EA5E9)}, std::make_shared<BackgroundCardArt>(look.backgroundMode),
       design(DesignTab::backgrounds)},
  };
}

// The glow needs no update here: it uses each card's first colour, and those are constants in
// _cards().
void FeatureCarousel::rebuild() {
  if (!controller_) return;
  std::vector<CardSpec> specs = _cards();
  for (size_t i = 0; i < specs.size() && i < cardViews_.size(); ++i) cardViews_[i]->setSpec(std::move(specs[i]));
  layoutCards();
  update();
}

// Returning early when the card is unchanged keeps a running fade from restarting at every step of
// a slide. A new fade starts from glow_, the colour showing now, so interrupting one causes no
// jump.
void FeatureCarousel::setCurrent(int index) {
  index = std::clamp(index, 0, int(cardViews_.size()) - 1);
  if (index == _current) return;
  _current = index;
  glowAnimation_.stop();
  glowAnimation_.setStartValue(glow_);
  glowAnimation_.setEndValue(cardViews_[size_t(index)]->spec().colors[0]);
  glowAnimation_.start();
}

void FeatureCarousel::setPage(double page) {
  page_ = std::clamp(page, 0.0, double(cardViews_.size() - 1));
  setCurrent(int(std::lround(page_)));
  layoutCards();
}

void FeatureCarousel::jumpToPage(double page) {
  // Without this, the next step of a running animation would overwrite the page just set.
  _pc.stop();
  setPage(page);
}

void FeatureCarousel::animateToPage(int page, int durationMs) {
  _pc.stop();
  _pc.setDuration(durationMs);
  _pc.setStartValue(page_);
  // The target is clamped here, so callers may ask for one page beyond either end. Both end points
  // are doubles because the animation interpolates only between values of the same type.
  _pc.setEndValue(double(std::clamp(page, 0, int(cardViews_.size()) - 1)));
  _pc.start();
}

void FeatureCarousel::layoutCards() {
  const double pw = pageWidth();
  for (size_t i = 0; i < cardViews_.size(); ++i) {
    FeatureCard* card = cardViews_[i];
    // The card's widget reaches past its page on both sides, so that its shadow shows over the neighbours.
    const double left = width() / 2.0 + (double(i) - page_) * pw - pw / 2 - FeatureCard::kShadowRoom;
    // Flooring the left edge can lose almost a pixel on the right, which the extra 1 gives back:
    // from 10.7 with width 150 the card must reach 160.7, and 10 + 151 covers it.
    card->setGeometry(QRect(int(std::floor(left)), 0, int(std::ceil(pw + 2 * FeatureCard::kShadowRoom)) + 1, height()));
    const double d = std::clamp(std::abs(page_ - double(i)), 0.0, 1.5);
    // One page away gives scale 0.86 and opacity 0.68. The cap of 1.5 on the distance ends both at
    // 0.79 and 0.52. Exactly between two pages neither card is drawn as selected.
    card->setLook(1 - 0.14 * d, std::clamp(1 - 0.32 * d, 0.45, 1.0), d < 0.5);
  }
}

void FeatureCarousel::tapCard(int index) {
  // Also takes the -1 that cardAt returns for a tap beside the cards.
  if (index < 0 || index >= int(cardViews_.size())) return;
  animateToPage(index, 280);
  // The card's action runs at once, while the strip slides it to the centre.
  if (auto onTap = cardViews_[size_t(index)]->spec().onTap) onTap();
}

// Tests the visible card and not the widget's geometry, because neighbouring widgets overlap by
// their shadow room. cardRect is local to the card, so it is moved by the card's position into
// strip coordinates.
int FeatureCarousel::cardAt(QPointF point) const {
  // Nearer pages are drawn larger: look from the centred card outwards.
  std::vector<int> order(cardViews_.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = int(i);
  std::sort(order.begin(), order.end(),
            [this](int a, int b) { return std::abs(a - page_) < std::abs(b - page_); });
  for (int i : order) {
    const FeatureCard* card = cardViews_[size_t(i)];
    if (card->cardRect().translated(card->pos()).contains(point)) return i;
  }
  return -1;
}

void FeatureCarousel::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF box(rect());
  const double opacity = LvPalette::of(this).isDark ? 0.42 : 0.3;
  QRadialGradient glow(box.center(), 0.7 * std::min(box.width(), box.height()));
  glow.setColorAt(0, withAlpha(glow_, opacity));
  glow.setColorAt(1, withAlpha(glow_, 0));
  p.fillRect(box, glow);
}

void FeatureCarousel::resizeEvent(QResizeEvent*) { layoutCards(); }

bool FeatureCarousel::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::FocusIn) {
    const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
    const auto it = std::find(cardViews_.begin(), cardViews_.end(), watched);
    // Only focus moved by Tab or Shift+Tab slides the strip; focus arriving for another reason
    // leaves the page where it is.
    if (it != cardViews_.end() && (reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason)) {
      animateToPage(int(it - cardViews_.begin()), kSettleMs);
    }
  }
  return QWidget::eventFilter(watched, event);
}

void FeatureCarousel::changeEvent(QEvent* event) {
  if (event->type() == QEvent::PaletteChange) update();
  QWidget::changeEvent(event);
}

void FeatureCarousel::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  // Pressing catches a moving strip where it stands, and the drag then starts from that fractional
  // page.
  _pc.stop();
  pressed_ = true;
  dragging_ = false;
  pressPos_ = event->position();
  pressPage_ = page_;
  lastMoveMs_ = qint64(event->timestamp());
  lastMoveX_ = pressPos_.x();
  velocity_ = 0;
}

void FeatureCarousel::mouseMoveEvent(QMouseEvent* event) {
  if (!pressed_) return;
  const QPointF pos = event->position();
  // A move of exactly 6 px is still a tap. Once dragging has begun it lasts until release, even if
  // the pointer comes back to where it started.
  if (!dragging_ && std::abs(pos.x() - pressPos_.x()) > kTapSlop) dragging_ = true;
  if (!dragging_) return;
  // The events' own times, not the clock at handling: a busy event loop would turn a slow drag into a fling.
  const qint64 now = qint64(event->timestamp());
  // Speed comes from the last two moves only: 12 px in 20 ms is 600 px per second, positive to the
  // right. Moves with equal timestamps keep the previous speed, which avoids dividing by zero.
  if (now > lastMoveMs_) velocity_ = (pos.x() - lastMoveX_) * 1000.0 / double(now - lastMoveMs_);
  lastMoveMs_ = now;
  lastMoveX_ = pos.x();
  // Measured from the press and not added up move by move, so errors cannot build up. Dragging 60
  // px left over pages of 120 takes page 1 to 1.5.
  setPage(pressPage_ - (pos.x() - pressPos_.x()) / pageWidth());
}

void FeatureCarousel::mouseReleaseEvent(QMouseEvent* event) {
  if (!pressed_) return;
  pressed_ = false;
  if (!dragging_) {
    tapCard(cardAt(event->position()));
    return;
  }
  dragging_ = false;
  // Settle on a page: a fling moves on by one in its direction, otherwise the nearest page.
  int target = int(std::lround(page_));
  // From page 1.2 a leftward fling goes to 2 and a rightward one to 1; from exactly 2 they go to 3
  // and 1. The 1e-9 makes a page a rounding error away from 2 count as 2, so the fling still moves
  // a full step.
  if (velocity_ < -kFlingVelocity) target = int(std::floor(page_ + 1e-9)) + 1;
  else if (velocity_ > kFlingVelocity) target = int(std::ceil(page_ - 1e-9)) - 1;
  animateToPage(target, kSettleMs);
}

void FeatureCarousel::wheelEvent(QWheelEvent* event) {
  // Sideways wheel steps (or Shift with the wheel) page the strip; plain vertical ones are left to the
  // scrolling column around it.
  const QPoint delta = event->angleDelta();
  const bool sideways = std::abs(delta.x()) > std::abs(delta.y());
  const int step = sideways ? delta.x() : (event->modifiers() & Qt::ShiftModifier) ? delta.y() : 0;
  if (step == 0) {
    event->ignore();
    return;
  }
  // While a slide is running, the next step counts from its target, so quick steps add up: at 1.4
  // on the way to 2, another step forward goes to 3.
  const int from = _pc.state() == QAbstractAnimation::Running ? int(std::lround(_pc.endValue().toDouble()))
                                                             : int(std::lround(page_));
  // Only the sign of the step counts, so one event moves one page however large its delta.
  animateToPage(from + (step < 0 ? 1 : -1), kSettleMs);
  event->accept();
}

}  // namespace app
