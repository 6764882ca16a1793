// The design panel's beauty-and-light tab and its backgrounds tab.
#include <cmath>

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "app/controllers/studio_controller.h"
#include "app/ui/kit/controls.h"
#include "app/ui/kit/painting.h"
#include "app/ui/kit/tap_target.h"
#include "app/ui/theme/fonts.h"
#include "app/ui/widgets/background_art.h"
#include "app/ui/widgets/design_panel.h"
#include "app/ui/widgets/design_panel_parts.h"

namespace app {

using design::Role;
using design::RoleLabel;

namespace {
// Physical pixels here mean picture pixels, independent of the tile's own size or the display's
// scale.
constexpr int kTileDecodeWidth = 360;  // physical pixels: the grid shows many small pictures at once
}

// ---- BackgroundTile ----------------------------------------------------------------------------------------

BackgroundTile::BackgroundTile(VirtualBackgroundMode mode, std::function<void()> onTap, QWidget* parent)
    : QWidget(parent), mode_(mode), onTap_(std::move(onTap)) {
  setCursor(Qt::PointingHandCursor);
  // The callback given here serves the keyboard and assistive technology, while mouse taps arrive
  // through mouseReleaseEvent; both end in onTap_. The checked state is passed as a function, so
  // it is read from selected_ when asked for and needs no separate update.
  makeTappable(this, VirtualBackgroundModeExt::label(mode), [this] {
    if (onTap_) onTap_();
  }, {QAccessible::RadioButton, [] { return 14.0; }, [this] { return std::optional<bool>(selected_); }});
}

// The early return matters because the panel refreshes on every studio notification: without it,
// each unrelated change would repaint the tile and announce its state again.
void BackgroundTile::setSelected(bool selected) {
  if (selected_ == selected) return;
  selected_ = selected;
  update();
  announceStateChange(this);
}

void BackgroundTile::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::TextAntialiasing);
  const LvPalette& pal = LvPalette::of(this);
  const QRectF frame(rect());
  QPainterPath shape;
  shape.addRoundedRect(frame, 14, 14);
  // The clip holds for the art, the strip and the check, which would otherwise show square corners
  // outside the 14 px rounding. It is undone before the border is drawn, so the outline is not
  // trimmed by it.
  p.save();
  p.setClipPath(shape, Qt::IntersectClip);
  // The art, painted again only when the tile's size changes (the mode never does).
  const double dpr = std::max(1.0, p.deviceTransform().m11());
  // The cached image is sized in device pixels and rounded up, so that it covers the tile on
  // fractional scales. A tile of 112 by 118 at a ratio of 1.25 gives 140 by 147.5, hence an image
  // of 140 by 148.
  const QSize device(int(std::ceil(frame.width() * dpr)), int(std::ceil(frame.height() * dpr)));
  // An empty size is left out because a painter cannot open on a null image.
  if (art_.size() != device && !device.isEmpty()) {
    art_ = QImage(device, QImage::Format_ARGB32_Premultiplied);
    art_.fill(Qt::transparent);
    // With the ratio set before the painter opens, the art below is laid out in the tile's logical
    // units although the image holds device pixels.
    art_.setDevicePixelRatio(dpr);
    QPainter a(&art_);
    BackgroundArt::paint(a, QRectF(QPointF(0, 0), frame.size()), mode_, BoxFit::cover, kTileDecodeWidth);
  }
  p.drawImage(frame, art_);
  // The label strip along the bottom edge.
  const QFont font = uiFont(11, 800);
  const QString label = VirtualBackgroundModeExt::label(mode_);
  const QFont fitted = fitFont(font, label, frame.width() - 12);
  // The 10 above and 5 below the text are the same insets that drawText uses, so the text box is
  // exactly one line high: a 14 px line gives a 29 px strip with text from 10 to 24. The 12 taken
  // from the fitting width likewise matches the two 6 px side insets. Change each pair together.
  const double stripH = 10 + QFontMetricsF(fitted).height() + 5;
  const QRectF strip(0, frame.height() - stripH, frame.width(), stripH);
  QLinearGradient shade(strip.topLeft(), strip.bottomLeft());
  shade.setColorAt(0, withAlpha(Qt::black, 0));
  shade.setColorAt(1, withAlpha(Qt::black, 0.7));
  p.fillRect(strip, shade);
  p.setFont(fitted);
  p.setPen(Qt::white);
  p.drawText(strip.adjusted(6, 10, -6, -5), Qt::AlignLeft | Qt::AlignVCenter, label);
  if (selected_) paintIcon(p, QRectF(6, 6, 18, 18), design::kCheckCircle, 18, pal.accent);
  p.restore();
  paintRoundedBox(p, frame, 14, Qt::NoBrush, selected_ ? pal.accent : pal.border, selected_ ? 2.2 : 1);
}

// Releasing outside the tile cancels the tap, so a press can be taken back by sliding off.
void BackgroundTile::mouseReleaseEvent(QMouseEvent* event) {
  if (rect().contains(event->position().toPoint()) && onTap_) onTap_();
}

// ---- Beauty and light ----------------------------------------------------------------------------------------

QWidget* DesignPanel::_lighting() {
  auto* page = new QWidget(this);
  auto* col = new QVBoxLayout(page);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(0);

  auto* beautyRow = new QHBoxLayout();
  auto* texts = new QVBoxLayout();
  texts->setSpacing(2);
  // The texts wrap where the panel is narrow; with them every tab's height follows its width.
  auto* beautyTitle = new RoleLabel(QStringLiteral("1-Tap Beauty"), 16, 800, Role::text, page);
  auto* beautyHint = new RoleLabel(QStringLiteral("Soft skin glow on every camera"), 12, 400, Role::muted, page);
  beautyTitle->setWordWrap(true);
  beautyHint->setWordWrap(true);
  texts->addWidget(beautyTitle);
  texts->addWidget(beautyHint);
  beautyRow->addLayout(texts, 1);
  // The switch's new value is ignored and the controller flips its own, so the switch has to show
  // the controller's state for a tap to mean what the user sees.
  beauty_ = new Switch(controller_->lighting().beautyEnabled, [this](bool) { controller_->toggleBeautyEffect(); }, page);
  beauty_->setAccessibleName(QStringLiteral("1-Tap Beauty"));
  beautyRow->addWidget(beauty_);
  col->addLayout(beautyRow);
  col->addSpacing(10);

  using Set = std::function<void(StudioController&, double)>;
  // Each setter fills one argument of updateLighting and passes {} for the other four. Rows are in
  // display order, not argument order: Warmth is the fourth row but the fifth argument, and
  // Exposure the reverse.
  const struct {
    const char* label;
    double min, max;
    Set set;
  } rows[5] = {
      {"Soft look", 0, 1, [](StudioController& c, double v) { c.updateLighting(v, {}, {}, {}, {}); }},
      {"Brightness", -0.5, 0.5, [](StudioController& c, double v) { c.updateLighting({}, v, {}, {}, {}); }},
      {"Contrast", 0.5, 1.5, [](StudioController& c, double v) { c.updateLighting({}, {}, v, {}, {}); }},
      {"Warmth", -0.5, 0.5, [](StudioController& c, double v) { c.updateLighting({}, {}, {}, {}, v); }},
      {"Exposure", -0.5, 0.5, [](StudioController& c, double v) { c.updateLighting({}, {}, {}, v, {}); }},
  };
  for (const auto& row : rows) {
    LightingSlider s{QString::fromLatin1(row.label), row.min, row.max};
    auto* head = new QHBoxLayout();
    head->addWidget(new RoleLabel(s.label, 13, 700, Role::text, page), 1);
    s.valueLabel = new RoleLabel(QString(), 12, 400, Role::muted, page);
    head->addWidget(s.valueLabel);
    col->addLayout(head);
    // The setter is copied into the callback because rows is local to this method, while the
    // slider calls back long after it has returned.
    const Set set = row.set;
    // The slider starts at its minimum and the value label starts empty; neither reads the studio
    // here. Real values are set through the pointers kept in sliders_.
    s.slider = new Slider(row.min, row.max, row.min, [this, set](double v) { set(*controller_, v); }, 0, page);
    s.slider->setAccessibleName(s.label);
    col->addWidget(s.slider);
    col->addSpacing(4);
    // push_back stores a copy, so both pointers have to be filled in before this point.
    sliders_.push_back(s);
  }
  auto* resetRow = new QHBoxLayout();
  resetRow->addStretch(1);
  reset_ = new design::TextButton(QStringLiteral("Reset"), [this] { controller_->resetLighting(); }, page);
  resetRow->addWidget(reset_);
  col->addLayout(resetRow);
  return page;
}

// ---- Backgrounds -------------------------------------------------------------------------------------------

namespace {

// A bordered note whose text is a child label, while the icon is painted straight onto the box and
// has no layout item of its own.
class InfoBox : public QWidget {
 public:
  explicit InfoBox(QWidget* parent) : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    // The left margin reserves room for the painted icon: 10 inset, 18 icon and 8 gap, 36 in all.
    // It has to follow any change to the icon's rectangle in paintEvent.
    row->setContentsMargins(10 + 18 + 8, 10, 10, 10);
    auto* text = new RoleLabel(
        QStringLiteral("Backgrounds fill a panel while its camera is off. Replacing the room behind a live camera "
                       "is not available on this device yet."),
        11.5, 400, Role::muted, this);
    text->setWordWrap(true);
    row->addWidget(text, 1);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    const LvPalette& pal = LvPalette::of(this);
    paintRoundedBox(p, QRectF(rect()), 14, pal.card, pal.border, 1);
    // Centres the icon however many lines the text wraps to: in a box 60 high it starts at 21.
    paintIcon(p, QRectF(10, (height() - 18) / 2.0, 18, 18), design::kInfo, 18, pal.accent);
  }
};

}  // namespace

// Builds one titled grid per category by filtering the full mode list three times. tiles_
// therefore runs group by group, not in the order of allVirtualBackgroundModes(), so match a tile
// by its mode() and not by its index.
QWidget* DesignPanel::_backgrounds() {
  auto* page = new QWidget(this);
  auto* col = new QVBoxLayout(page);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(0);
  col->addWidget(new InfoBox(page));
  const struct {
    const char* title;
    BackgroundCategory category;
  } groups[3] = {{"Basic", BackgroundCategory::basic},
                 {"Nature", BackgroundCategory::nature},
                 {"Studio", BackgroundCategory::studio}};
  for (const auto& group : groups) {
    col->addSpacing(6);
    col->addWidget(new RoleLabel(QString::fromLatin1(group.title), 14, 900, Role::text, page));
    col->addSpacing(8);
    auto* grid = new RatioGrid(3, 0.95, 8, page);
    for (VirtualBackgroundMode mode : allVirtualBackgroundModes()) {
      // A mode gets a tile only if its category is listed in groups; a new category needs a row
      // there to appear.
      if (VirtualBackgroundModeExt::category(mode) != group.category) continue;
      auto* tile = new BackgroundTile(mode, [this, mode] { controller_->setVirtualBackground(mode); });
      grid->addCell(tile);
      tiles_.push_back(tile);
    }
    col->addWidget(grid);
  }
  return page;
}

}  // namespace app
