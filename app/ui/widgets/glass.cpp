/*
 * Paints the rounded panels, round and pill buttons, avatar, backdrops and logo tile, together
 * with the soft shadows around them. A widget cannot paint outside its own rectangle, so a shadow
 * caster carries a small tag object and an event filter on its parent draws the shadow after the
 * parent's own content and before the children. The tag holds a callback that is run at each such
 * paint, so shadows follow the current palette and parameters. Backdrops instead keep their costly
 * gradients in a cached picture and copy out the part that needs repainting.
 */
#include "app/ui/widgets/glass.h"

#include <QEvent>
#include <QFile>
#include <QFontMetricsF>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QTextLayout>
#include <QVBoxLayout>

#include "app/core/engine_access.h"
#include "app/ui/kit/painting.h"
#include "app/ui/kit/tap_target.h"
#include "app/ui/theme/fonts.h"
#include "app/ui/theme/lv_theme.h"
#include "engine/engine.h"

namespace app {

// ---- shadows painted by the parent ----------------------------------------------------------------------

namespace {

// Belongs to the widget that casts the shadow and is deleted with it. The class has no Q_OBJECT,
// so the object name is what tells it from other child objects: keep it the same as in the
// findChild call below.
class ShadowTag : public QObject {
 public:
  ShadowTag(QWidget* owner, std::function<std::optional<ShadowSpec>()> spec)
      : QObject(owner), spec_(std::move(spec)) {
    setObjectName("lvShadowTag");
  }
  // Without a callback, or when the callback returns nothing, the widget simply casts no shadow in
  // this paint.
  std::optional<ShadowSpec> spec() const { return spec_ ? spec_() : std::nullopt; }

 private:
  std::function<std::optional<ShadowSpec>()> spec_;
};

// Installed once on a parent: lets the parent paint itself, then paints its children's shadows, before the
// children paint.
class ShadowPainter : public QObject {
 public:
  explicit ShadowPainter(QWidget* parent) : QObject(parent) { setObjectName("lvShadowPainter"); }

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::Paint || watched != parent()) return false;
    auto* host = static_cast<QWidget*>(watched);
    // If the parent's painting sends it a further paint event, that one goes through unfiltered
    // instead of starting the whole sequence again.
    if (busy_) return false;
    busy_ = true;
    // Calling event directly skips the event filters. The cast is needed because event is public
    // in QObject but protected in QWidget.
    static_cast<QObject*>(host)->event(event);  // the parent's own painting first
    busy_ = false;
    // Opened only now because a widget takes one painter at a time and the parent's own has
    // finished. It is still allowed here, as the paint event is being delivered.
    QPainter painter(host);
    painter.setRenderHint(QPainter::Antialiasing);
    for (QObject* obj : host->children()) {
      // The list also holds plain objects, this filter among them, which the cast turns into null.
      auto* child = qobject_cast<QWidget*>(obj);
      if (!child || child->isHidden()) continue;
      // Looks at direct children only: a tag deeper down belongs to a widget whose own parent
      // paints its shadow.
      auto* tag = child->findChild<ShadowTag*>("lvShadowTag", Qt::FindDirectChildrenOnly);
      if (!tag) continue;
      if (auto spec = tag->spec()) {
        // A child's geometry is already in the parent's coordinates. Whatever part of the shadow
        // falls outside the parent is cut off, so casters need some margin around them.
        paintSoftShadow(painter, QRectF(child->geometry()), spec->radius, spec->color, spec->offset, spec->blur);
      }
    }
    // Marks the event as handled. Otherwise Qt would deliver it to the parent as well, whose
    // second painting would go over the shadows.
    return true;
  }

 private:
  bool busy_ = false;
};

void ensureShadowPainter(QWidget* parent) {
  // A widget without a parent has nobody to paint its shadow. The name check keeps it to one
  // filter per parent; a second would draw every shadow twice and make it darker.
  if (!parent || parent->findChild<ShadowPainter*>("lvShadowPainter", Qt::FindDirectChildrenOnly)) return;
  parent->installEventFilter(new ShadowPainter(parent));
}

// Follows the widget to new parents.
class ParentWatcher : public QObject {
 public:
  explicit ParentWatcher(QWidget* owner) : QObject(owner) {}
  bool eventFilter(QObject* watched, QEvent* event) override {
    // ParentChange arrives after the move, so parentWidget is already the new parent. The old
    // parent keeps its filter, which finds no tag for this widget any more.
    if (event->type() == QEvent::ParentChange) ensureShadowPainter(static_cast<QWidget*>(watched)->parentWidget());
    return false;
  }
};

}  // namespace

namespace {
// The one child of a single-child view: the old one is released, the new one fills the layout.
void replaceChild(QVBoxLayout* layout, QPointer<QWidget>& current, QWidget* child) {
  // Setting the same child again must stop here, or the code below would schedule the deletion of
  // the widget it then puts back.
  if (current == child) return;
  if (current) {
    layout->removeWidget(current);
    // Deletion waits for the event loop, since the old child may be the very widget whose handler
    // asked for the replacement. The QPointer is null if the child has already been destroyed
    // elsewhere.
    current->deleteLater();
  }
  current = child;
  if (child) layout->addWidget(child);
}
}  // namespace

void installShadowCaster(QWidget* widget, std::function<std::optional<ShadowSpec>()> spec) {
  // Call this once per widget, because the parent's filter reads a single tag per child. The
  // widget may still be without a parent; the watcher then sets up the filter when it gets one.
  new ShadowTag(widget, std::move(spec));
  widget->installEventFilter(new ParentWatcher(widget));
  ensureShadowPainter(widget->parentWidget());
}

// ---- Glass ------------------------------------------------------------------------------------------------

Glass::Glass(Params params, QWidget* child, QWidget* parent) : QWidget(parent), params_(std::move(params)) {
  layout_ = new QVBoxLayout(this);
  layout_->setSpacing(0);
  layout_->setContentsMargins(params_.padding.value_or(QMargins()));
  installShadowCaster(this, [this]() -> std::optional<ShadowSpec> {
    if (!params_.shadow) return std::nullopt;
    return ShadowSpec{params_.radius, LvPalette::of(this).shadow, QPointF(0, 8), 18};
  });
  if (child) setChild(child);
}

void Glass::setChild(QWidget* child) { replaceChild(layout_, child_, child); }

void Glass::setColor(std::optional<QColor> color) {
  params_.color = color;
  update();
}

// Without a colour of its own the panel looks up the palette's card colour at each paint, so it
// follows a change of palette.
QColor Glass::fillColor() const { return params_.color.value_or(LvPalette::of(this).card); }

// Needs no Glass object, which lets RoundIconButton draw the same box. The colour comes from
// `fill`; the one in `params` is not read.
void Glass::paintDecoration(QPainter& painter, const QRectF& rect, const LvPalette& palette, const Params& params,
                            const QColor& fill) {
  paintRoundedBox(painter, rect, params.radius, fill, palette.border, 1.2);
}

void Glass::paintEvent(QPaintEvent*) {
  QPainter p(this);
  paintDecoration(p, QRectF(rect()), LvPalette::of(this), params_, fillColor());
}

// ---- RoundIconButton -------------------------------------------------------------------------------------

RoundIconButton::RoundIconButton(char16_t icon, QString tooltip, std::function<void()> onTap, QWidget* parent)
    : QWidget(parent), icon_(icon), onTap_(std::move(onTap)) {
  // The radius of 23 used below for the tap target, the shadow and the box is half of this side,
  // which makes all three circles.
  setFixedSize(46, 46);
  setToolTip(tooltip);
  setCursor(Qt::PointingHandCursor);
  makeTappable(this, tooltip, [this] {
    if (onTap_) onTap_();
  }, {QAccessible::Button, [] { return 23.0; }, {}});
  installShadowCaster(this, [this]() -> std::optional<ShadowSpec> {
    return ShadowSpec{23, LvPalette::of(this).shadow, QPointF(0, 8), 18};
  });
}

void RoundIconButton::setIcon(char16_t icon) {
  if (icon_ == icon) return;
  icon_ = icon;
  update();
}

void RoundIconButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const LvPalette& pal = LvPalette::of(this);
  Glass::paintDecoration(p, QRectF(rect()), pal, Glass::Params{23, {}, {}, true}, pal.card);
  paintIcon(p, QRectF(rect()), icon_, 21.16, pal.text);
}

void RoundIconButton::mouseReleaseEvent(QMouseEvent* event) {
  // Qt sends the release to the widget that took the press, even if the pointer has left it, so
  // letting go outside cancels the tap.
  if (rect().contains(event->position().toPoint()) && onTap_) onTap_();
}

// ---- PillButton ------------------------------------------------------------------------------------------

namespace {
constexpr double kPillSidePadding = 14;
constexpr double kDisc = 28;
const QColor kBadgeGreen = argb(0xFF14B88A);

QFont badgeFont() { return uiFont(10, 900); }
}  // namespace

PillButton::PillButton(Params params, std::function<void()> onTap, QWidget* parent)
    : QWidget(parent), params_(std::move(params)), onTap_(std::move(onTap)) {
  setCursor(Qt::PointingHandCursor);
  makeTappable(this, params_.label, [this] {
    if (onTap_) onTap_();
  }, {QAccessible::Button, [this] { return cornerRadius(); }, {}});
  setSizePolicy(params_.expand && !params_.stacked ? QSizePolicy::Expanding : QSizePolicy::Preferred,
                QSizePolicy::Fixed);
  setFixedHeight(int(std::ceil(params_.height)));
  installShadowCaster(this, [this]() -> std::optional<ShadowSpec> {
    return ShadowSpec{cornerRadius(), LvPalette::of(this).shadow, QPointF(0, 5), 12};
  });
}

void PillButton::setParams(Params params) {
  params_ = std::move(params);
  // The label was handed to makeTappable only once, in the constructor, so the accessible name has
  // to be renewed here.
  setAccessibleName(params_.label);
  setSizePolicy(params_.expand && !params_.stacked ? QSizePolicy::Expanding : QSizePolicy::Preferred,
                QSizePolicy::Fixed);
  setFixedHeight(int(std::ceil(params_.height)));
  // The size hint depends on the label, font size, badge and layout mode, so the surrounding
  // layout has to ask for it again.
  updateGeometry();
  update();
}

double PillButton::badgeWidth() const {
  if (!showsBadge()) return 0;
  // A gap of 8 before the badge, then 8 of padding on both sides of its text. A 20-wide text
  // reserves 44, of which paintEvent fills 28 with the plate; the two sums must stay in step.
  return 8 + 8 + textWidth(badgeFont(), *params_.badge) + 8;
}

bool PillButton::showsBadge() const { return !params_.stacked && params_.badge.has_value(); }

QSize PillButton::sizeHint() const {
  const QFont f = uiFont(params_.fontSize, 800);
  if (params_.stacked) {
    // The hint leaves room for the whole label on one line, and never less than the disc: a
    // 60-wide label gives 88, a 20-wide one gives 56.
    const double w = std::max(kDisc, textWidth(f, params_.label));
    return QSize(int(std::ceil(w + 2 * kPillSidePadding)), int(std::ceil(params_.height)));
  }
  const double w = kPillSidePadding + kDisc + 8 + textWidth(f, params_.label) + badgeWidth() + kPillSidePadding;
  return QSize(int(std::ceil(w)), int(std::ceil(params_.height)));
}

QSize PillButton::minimumSizeHint() const {
  // Room for the disc and side padding only, so a layout may squeeze the label away entirely.
  return QSize(int(std::ceil(2 * kPillSidePadding + kDisc)), int(std::ceil(params_.height)));
}

double PillButton::cornerRadius() const { return params_.stacked ? 20.0 : params_.height / 2; }

QColor PillButton::fillColor() const {
  const LvPalette& pal = LvPalette::of(this);
  if (!params_.highlighted) return pal.card;
  return pal.isDark ? argb(0x33FFFFFF) : argb(0xE6FFFFFF);
}

QColor PillButton::borderColor() const {
  const LvPalette& pal = LvPalette::of(this);
  return params_.highlighted ? withAlpha(pal.accent, 0.7) : pal.border;
}

double PillButton::borderWidth() const { return params_.highlighted ? 1.6 : 1.2; }

double PillButton::labelRoom() const {
  // The reverse of the row layout's sizeHint: a 70-wide label without a badge asks for 134, and
  // 134 - 28 - 28 - 8 gives the 70 back. Narrower pills stop at zero.
  return std::max(0.0, width() - 2 * kPillSidePadding - kDisc - 8 - badgeWidth());
}

QFont PillButton::labelFont() const {
  const QFont f = uiFont(params_.fontSize, 800);
  // A stacked label keeps its full font size because it can wrap, whereas a row label is fitted to
  // its single line.
  if (params_.stacked) return f;
  return fitFont(f, params_.label, labelRoom());
}

QStringList PillButton::labelLines() const {
  const QFont f = labelFont();
  const QFontMetricsF fm(f);
  const double room = params_.stacked ? std::max(0.0, width() - 2 * kPillSidePadding) : labelRoom();
  // The extra half pixel stops rounding from putting an ellipsis on a label that fits exactly.
  if (!params_.stacked) return {fm.elidedText(params_.label, Qt::ElideRight, room + 0.5)};
  // Stacked: wrap onto at most two lines; the second ends with an ellipsis when the rest does not fit.
  QTextLayout layout(params_.label, f);
  QTextOption opt;
  opt.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(opt);
  layout.beginLayout();
  QStringList lines;
  while (true) {
    QTextLine line = layout.createLine();
    if (!line.isValid()) break;
    // The width has to be set before the line's start and length are read, since it decides where
    // the text breaks.
    line.setLineWidth(room);
    // The second line takes all the remaining text, not just what wrapping would give it. If
    // "Lower third titles" breaks after "Lower", this line gets "third titles", shortened if too
    // wide.
    if (lines.size() == 1) {
      lines << fm.elidedText(params_.label.mid(line.textStart()), Qt::ElideRight, room + 0.5);
      break;
    }
    // Drops the space left at the break, which would push the centred line off to one side.
    lines << params_.label.mid(line.textStart(), line.textLength()).trimmed();
  }
  layout.endLayout();
  return lines;
}

void PillButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::TextAntialiasing);
  const LvPalette& pal = LvPalette::of(this);
  const QRectF frame(rect());
  paintRoundedBox(p, frame, cornerRadius(), fillColor(), borderColor(), borderWidth());

  const QFont font = labelFont();
  const QFontMetricsF fm(font);
  const QStringList lines = labelLines();
  p.setFont(font);

  auto drawDisc = [&](QPointF topLeft) {
    const QRectF disc(topLeft, QSizeF(kDisc, kDisc));
    p.setPen(Qt::NoPen);
    p.setBrush(pal.card);
    p.drawEllipse(disc);
    paintIcon(p, disc, params_.icon, 16, pal.accent);
  };

  if (params_.stacked) {
    const double lineH = fm.height();
    const double contentH = kDisc + 3 + lineH * lines.size();
    // Centres disc and lines as one block. In a pill 80 high with two 15-high lines the block is
    // 28 + 3 + 30 = 61, so the disc starts at 9.5 and the text at 40.5.
    double y = (height() - contentH) / 2;
    drawDisc(QPointF((width() - kDisc) / 2, y));
    y += kDisc + 3;
    // Set again because drawDisc passes the painter to paintIcon, which may leave another font on
    // it.
    p.setFont(font);
    p.setPen(pal.text);
    for (const QString& line : lines) {
      p.drawText(QRectF(kPillSidePadding, y, width() - 2 * kPillSidePadding, lineH), Qt::AlignCenter, line);
      y += lineH;
    }
    return;
  }

  const double labelW = std::min(labelRoom(), fm.horizontalAdvance(lines.value(0)));
  const double contentW = kDisc + 8 + labelW + badgeWidth();
  // With room to spare both branches centre the contents: 106 of content in a 200-wide pill starts
  // at 47 either way. They differ only when the contents are too wide; without `expand` the start
  // is then held at the left padding.
  double x = params_.expand ? (width() - contentW) / 2 : kPillSidePadding + std::max(0.0, (width() - 2 * kPillSidePadding - contentW) / 2);
  drawDisc(QPointF(x, (height() - kDisc) / 2));
  x += kDisc + 8;
  p.setFont(font);
  p.setPen(pal.text);
  p.drawText(QRectF(x, 0, labelW + 1, height()), Qt::AlignVCenter | Qt::AlignLeft, lines.value(0));
  x += labelW;
  if (showsBadge()) {
    const QFont bf = badgeFont();
    const double bw = textWidth(bf, *params_.badge) + 16;
    const double bh = QFontMetricsF(bf).height() + 6;
    const QRectF badge(x + 8, (height() - bh) / 2, bw, bh);
    // The radius of 99 is capped at half the badge's height, which gives fully round ends.
    paintRoundedBox(p, badge, 99 > bh / 2 ? bh / 2 : 99, withAlpha(kBadgeGreen, 0.16), withAlpha(kBadgeGreen, 0.5), 1);
    p.setFont(bf);
    p.setPen(kBadgeGreen);
    p.drawText(badge, Qt::AlignCenter, *params_.badge);
  }
}

void PillButton::mouseReleaseEvent(QMouseEvent* event) {
  if (rect().contains(event->position().toPoint()) && onTap_) onTap_();
}

// ---- IridescentAvatar -----------------------------------------------------------------------------------

IridescentAvatar::IridescentAvatar(QString initials, double size, QWidget* parent)
    : QWidget(parent), initials_(std::move(initials)), size_(size) {
  // Clicks pass through to whatever lies beneath the avatar.
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setFixedSize(sizeHint());
}

void IridescentAvatar::setInitials(QString initials) {
  initials_ = std::move(initials);
  update();
}

QSize IridescentAvatar::sizeHint() const {
  const int s = int(std::ceil(outerSize()));
  return {s, s};
}

QFont IridescentAvatar::initialsFont() const { return uiFont(0.3 * size_, 900); }

void IridescentAvatar::paint(QPainter& p, QPointF c, const QString& initials, double s) {
  // Saves the painter because it may be one the caller goes on using. Shapes go from largest to
  // smallest, each covering the middle of the last: at s = 100 the ring is 120 across and the disc
  // 108, leaving a band 6 wide.
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  // Glow.
  QRadialGradient glow(c, 0.85 * s);
  glow.setColorAt(0, withAlpha(argb(0xFF8FB8FF), 0.35));
  glow.setColorAt(1, argb(0x00000000));
  p.setBrush(glow);
  p.drawEllipse(c, 0.85 * s, 0.85 * s);
  // Ring: the brand gradient across the ring's box.
  const QRectF ring(c.x() - 0.6 * s, c.y() - 0.6 * s, 1.2 * s, 1.2 * s);
  p.setBrush(brandGradient(ring));
  p.drawEllipse(ring);
  // Disc.
  p.setBrush(argb(0xFF232645));
  p.drawEllipse(c, 0.54 * s, 0.54 * s);
  p.setFont(uiFont(0.3 * s, 900));
  p.setPen(argb(0xFFFFFFFF));
  p.drawText(QRectF(c.x() - 0.54 * s, c.y() - 0.54 * s, 1.08 * s, 1.08 * s), Qt::AlignCenter, initials);
  p.restore();
}

void IridescentAvatar::paintEvent(QPaintEvent*) {
  QPainter p(this);
  paint(p, QRectF(rect()).center(), initials_, size_);
}

// ---- backdrops -------------------------------------------------------------------------------------------

BackdropBase::BackdropBase(QWidget* child, QWidget* parent) : QWidget(parent) {
  layout_ = new QVBoxLayout(this);
  layout_->setContentsMargins(0, 0, 0, 0);
  layout_->setSpacing(0);
  if (child) setChild(child);
}

void BackdropBase::setChild(QWidget* child) { replaceChild(layout_, child_, child); }

void BackdropBase::paintEvent(QPaintEvent* event) {
  // The gradient and the blobs cost a few milliseconds over a window; every translucent view above the
  // backdrop that repaints (a scrolling list, a hover) needs the pixels beneath it, so they come from a
  // picture made once per size, pixel ratio and palette.
  const double dpr = devicePixelRatioF();
  // The palette is recognised by its address, so the picture is remade when another palette object
  // applies, not when colours inside the same one change. Anything else blobs or backgroundBrush
  // came to depend on would need its own check below.
  const LvPalette* palette = &LvPalette::of(this);
  const QSize device = (QSizeF(size()) * dpr).toSize();
  if (picture_.size() != device || picture_.devicePixelRatio() != dpr || picturePalette_ != palette) {
    picturePalette_ = palette;
    // At least one pixel each way, since a painter cannot open an empty image. The ratio is set
    // before painting so the drawing code can use logical coordinates, and the fill clears
    // uninitialised memory.
    picture_ = QImage(device.expandedTo(QSize(1, 1)), QImage::Format_ARGB32_Premultiplied);
    picture_.setDevicePixelRatio(dpr);
    picture_.fill(Qt::transparent);
    QPainter p(&picture_);
    const QRectF area(rect());
    p.fillRect(area, backgroundBrush(area));
    const double shorter = std::min(area.width(), area.height());
    for (const Blob& blob : blobs()) {
      // Alignment runs from -1 at the left or top edge to 1 at the right or bottom. In an 800 by
      // 600 area, (0.95, -0.85) lands at (780, 45), and a radius of 0.7 is 420.
      const QPointF centre(area.center().x() + blob.alignment.x() * area.width() / 2,
                           area.center().y() + blob.alignment.y() * area.height() / 2);
      QRadialGradient g(centre, std::max(1.0, blob.radius * shorter));
      g.setColorAt(0, blob.color);
      g.setColorAt(1, withAlpha(blob.color, 0));
      g.setSpread(QGradient::PadSpread);
      p.fillRect(area, g);
    }
  }
  QPainter p(this);
  const QRect dirty = event->rect();
  // The source rectangle counts image pixels, so it is scaled up by the ratio: at 2, the dirty
  // area (10, 20) sized 100 by 50 reads (20, 40) sized 200 by 100.
  p.drawImage(QRectF(dirty), picture_, QRectF(QPointF(dirty.topLeft()) * dpr, QSizeF(dirty.size()) * dpr));
}

std::vector<Blob> LvBackdrop::blobsFor(const LvPalette& palette) {
  if (palette.isDark) {
    return {{{0.95, -0.85}, argb(0x557C5CFF), 0.7},
            {{-1.0, 0.55}, argb(0x3322D3EE), 0.75},
            {{0.6, 1.0}, argb(0x33F472B6), 0.7}};
  }
  return {{{-0.64, -0.76}, argb(0xEB9AA5FF), 0.55},
          {{0.64, -0.68}, argb(0xE0C0ACFF), 0.55},
          {{0.0, -0.04}, argb(0xBFBDE0FE), 0.55}};
}

QBrush LvBackdrop::backgroundBrush(const QRectF& rect) const {
  return evenGradient(rect, LvPalette::of(this).backdrop, /*vertical=*/true);
}

std::vector<Blob> LvBackdrop::blobs() const { return blobsFor(LvPalette::of(this)); }

QBrush PurpleGlassBackdrop::backgroundBrush(const QRectF& rect) const {
  // Fixed colours, so this backdrop looks the same in every palette.
  return evenGradient(rect, {argb(0xFF8C79E8), argb(0xFF6B58C9), argb(0xFF4A3C9E)});
}

std::vector<Blob> PurpleGlassBackdrop::blobs() const {
  return {{{-0.9, -0.8}, argb(0x66E4D9FF), 0.8},
          {{1.0, 0.2}, argb(0x55C4A8FF), 0.8},
          {{-0.3, 1.0}, argb(0x4422D3EE), 0.7}};
}

// ---- LogoTile --------------------------------------------------------------------------------------------

QImage appIconPicture() {
  static QImage picture = [] {
    QString path;
    if (engine::Engine* e = hostEngine()) path = QString::fromStdString(e->project().assetsPath());
    else if (!qEnvironmentVariable("LV_BUILD_DIR").isEmpty())
      path = qEnvironmentVariable("LV_BUILD_DIR") + "/bundle/data/assets";
    QImage img(path + "/lumenvale-icon.png");
    if (!img.isNull()) return img;
    // Stand-in: the brand gradient with a white lens ring.
    img = QImage(256, 256, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(img.rect(), brandGradient(QRectF(img.rect())));
    // The stroke is centred on radius 70, so the ring spans 59 to 81 and leaves a clear gap around
    // the inner disc of 28.
    p.setPen(QPen(Qt::white, 22));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QPointF(128, 128), 70, 70);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawEllipse(QPointF(128, 128), 28, 28);
    return img;
  }();
  return picture;
}

LogoTile::LogoTile(double size, QWidget* parent) : QWidget(parent), size_(size) {
  setFixedSize(sizeHint());
  installShadowCaster(this, [this]() -> std::optional<ShadowSpec> {
    // Every measure scales with the tile: at size 60 the corner radius and blur are 18 and the
    // shadow drops by 6.
    return ShadowSpec{0.3 * size_, withAlpha(argb(0xFF8B5CF6), 0.35), QPointF(0, 0.1 * size_), 0.3 * size_};
  });
}

QSize LogoTile::sizeHint() const {
  const int s = int(std::ceil(size_));
  return {s, s};
}

void LogoTile::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  const double s = size_;
  const QRectF box(0, 0, s, s);
  paintRoundedBox(p, box, 0.3 * s,
                  diagonalGradient(box, {{0.0, withAlpha(argb(0xFFD9CCFF), 0.55)},
                                         {1.0, withAlpha(argb(0xFF9B87F5), 0.4)}}),
                  withAlpha(Qt::white, 0.6), 1.2);
  // The inner corner radius of 0.22 s is close to the outer 0.3 s less the inset of 0.09 s, so
  // both curves run nearly parallel.
  const QRectF inner = box.adjusted(0.09 * s, 0.09 * s, -0.09 * s, -0.09 * s);
  QPainterPath clip;
  clip.addRoundedRect(inner, 0.22 * s, 0.22 * s);
  // Set only after the outer box is drawn, which this clip would otherwise cut down to the inner
  // square.
  p.setClipPath(clip);
  p.drawImage(inner, appIconPicture());
}

}  // namespace app
