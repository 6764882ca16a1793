/*
 * Builds a panel with a tab bar over three pages, one of them visible, together with the small
 * painted widgets it uses. Taps on cards, dots and the switch go to the controller, and the
 * panel's listener answers the controller's notices with refresh, which copies the controller's
 * state back into the widgets. The tab on show is the panel's own state and does not pass through
 * the controller. The pages must exist before setTab and refresh run, because both reach into
 * them.
 */
#include "app/ui/widgets/design_panel.h"

#include <cmath>
#include <map>

#include <QEvent>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QVBoxLayout>

#include "app/controllers/studio_controller.h"
#include "app/ui/kit/controls.h"
#include "app/ui/kit/painting.h"
#include "app/ui/kit/see_through_scroll.h"
#include "app/ui/kit/sideways_scroll.h"
#include "app/ui/kit/tap_target.h"
#include "app/ui/theme/fonts.h"
#include "app/ui/widgets/design_panel_parts.h"
#include "app/ui/widgets/glass.h"
#include "app/ui/widgets/lower_third_banner.h"

namespace app {

using design::Role;
using design::RoleLabel;

// ---- Shared small views ------------------------------------------------------------------------------------

namespace design {

RoleLabel::RoleLabel(const QString& text, double size, int weight, Role role, QWidget* parent)
    : QLabel(text, parent), role_(role) {
  setFont(uiFont(size, weight));
  restyle();
}

// Writes the theme colour for this label's role into the label's own palette, so a theme change
// shows only after this has run again.
void RoleLabel::restyle() {
  const LvPalette& pal = LvPalette::of(this);
  QPalette p = palette();
  p.setColor(QPalette::WindowText, role_ == Role::text ? pal.text : role_ == Role::muted ? pal.muted : pal.accent);
  setPalette(p);
}

void RoleLabel::changeEvent(QEvent* event) {
  if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ParentChange) {
    // setPalette sends a PaletteChange to this same label, which would call restyle again from
    // inside itself. The property marks the outer call: the nested event finds it true and goes
    // straight to the base class.
    const bool busy = property("lvRestyling").toBool();
    if (!busy) {
      setProperty("lvRestyling", true);
      restyle();
      setProperty("lvRestyling", false);
    }
  }
  QLabel::changeEvent(event);
}

void RoleLabel::showEvent(QShowEvent* event) {
  // The label may be shown under another theme than the one it was built with, so the colour is
  // taken afresh before it appears.
  restyle();
  QLabel::showEvent(event);
}

TextButton::TextButton(QString label, std::function<void()> onTap, QWidget* parent)
    : QWidget(parent), label_(std::move(label)), onTap_(std::move(onTap)) {
  setCursor(Qt::PointingHandCursor);
  makeTappable(this, label_, [this] { click(); }, {QAccessible::Button, [] { return 10.0; }, {}});
}

// The text width is rounded up so that the centred label is not cut, and 24 leaves 12 on each
// side. The font must match the one in paintEvent.
QSize TextButton::sizeHint() const { return {int(std::ceil(textWidth(uiFont(14, 600), label_))) + 24, 40}; }

void TextButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setFont(uiFont(14, 600));
  p.setPen(LvPalette::of(this).accent);
  p.drawText(rect(), Qt::AlignCenter, label_);
}

void TextButton::mouseReleaseEvent(QMouseEvent* event) {
  // Releasing outside the button cancels the tap, even when the press began inside.
  if (rect().contains(event->position().toPoint())) click();
}

QScrollArea* sidewaysList(int height, int spacing, const std::vector<QWidget*>& items, QWidget* parent) {
  return new SidewaysScroll(height, spacing, items, parent);
}

}  // namespace design

// ---- RatioGrid ---------------------------------------------------------------------------------------------

RatioGrid::RatioGrid(int columns, double aspect, int spacing, QWidget* parent)
    : QWidget(parent), columns_(columns), aspect_(aspect), spacing_(spacing) {
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  // Without this flag a layout would not ask heightForWidth, and the grid's height would not
  // follow its width.
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
}

void RatioGrid::addCell(QWidget* cell) {
  // The grid becomes the cell's parent and so its owner. Cells get their place in resizeEvent, in
  // the order they were added.
  cell->setParent(this);
  cells_.push_back(cell);
  updateGeometry();
}

int RatioGrid::heightForWidth(int width) const {
  // Rounds up to whole rows: 5 cells in 2 columns give (5 + 1) / 2 = 3. At width 330, spacing 10
  // and aspect 1.35 a cell is 160 wide, so the height is 355.6 + 20, rounded up to 376. The column
  // count must be above zero.
  const int rows = (int(cells_.size()) + columns_ - 1) / columns_;
  const double cellW = (width - spacing_ * (columns_ - 1)) / double(columns_);
  return rows == 0 ? 0 : int(std::ceil(rows * cellW / aspect_ + (rows - 1) * spacing_));
}

void RatioGrid::resizeEvent(QResizeEvent*) {
  const double cellW = (width() - spacing_ * (columns_ - 1)) / double(columns_), cellH = cellW / aspect_;
  for (size_t i = 0; i < cells_.size(); ++i) {
    const int col = int(i) % columns_, row = int(i) / columns_;
    const QPointF tl(col * (cellW + spacing_), row * (cellH + spacing_));
    // Edges are rounded rather than sizes, so errors do not add up across the row. The -1 is there
    // because a QRect made from two points includes the second. At width 331 with 2 columns and
    // spacing 10, the cells cover 0 to 160 and 171 to 330, ending on the last pixel.
    cells_[i]->setGeometry(QRect(QPoint(int(std::lround(tl.x())), int(std::lround(tl.y()))),
                                 QPoint(int(std::lround(tl.x() + cellW)) - 1, int(std::lround(tl.y() + cellH)) - 1)));
  }
}

// ---- TemplateCard ------------------------------------------------------------------------------------------

TemplateCard::TemplateCard(LowerThirdStyle preset, std::function<void()> onTap, QWidget* parent)
    : QWidget(parent), preset_(std::move(preset)), onTap_(std::move(onTap)) {
  setCursor(Qt::PointingHandCursor);
  // The last callback reads selected_ each time it is called, so the radio button's reported state
  // follows setSelected without further work.
  makeTappable(this, preset_.displayName, [this] {
    if (onTap_) onTap_();
  }, {QAccessible::RadioButton, [] { return 18.0; }, [this] { return std::optional<bool>(selected_); }});
  installShadowCaster(this, [this]() -> std::optional<ShadowSpec> {
    return ShadowSpec{18, LvPalette::of(this).shadow, QPointF(0, 4), 10};
  });
}

Participant TemplateCard::sampleParticipant() {
  // Fixed sample data keeps the previews comparable: the cards differ by preset, not by who is in
  // the studio.
  return Participant(QStringLiteral("sample"), QStringLiteral("Your Name"), QStringLiteral("Host"), QString(),
                     0xFF6366F1);
}

void TemplateCard::setSelected(bool selected) {
  // refresh calls this for every card, so the early return limits repaints and announcements to
  // cards whose state really changed.
  if (selected_ == selected) return;
  selected_ = selected;
  update();
  announceStateChange(this);
}

void TemplateCard::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::TextAntialiasing);
  const LvPalette& pal = LvPalette::of(this);
  const QRectF frame(rect());
  QPainterPath shape;
  shape.addRoundedRect(frame, 18, 18);
  p.fillPath(shape, pal.card);
  p.save();
  p.setClipPath(shape, Qt::IntersectClip);
  const QFont name = uiFont(11, 800);
  // The extra 12 is split into 6 above and 6 below the name, which is why nameRect starts 6 under
  // the preview and is 12 lower than the row.
  const double nameRowH = QFontMetricsF(name).height() + 12;
  const QRectF preview(0, 0, frame.width(), frame.height() - nameRowH);
  p.fillRect(preview, diagonalGradient(preview, {{0.0, argb(0xFF5B6280)}, {1.0, argb(0xFF2D303C)}}));
  // The banner in its compact form, as stored (no brand colour), in the bottom-left corner, never enlarged.
  const LowerThirdBanner banner(sampleParticipant(), preset_, true);
  const QRectF box = preview.adjusted(6, 6, -6, -6);
  const QSizeF natural = banner.naturalSize();
  // An empty banner or a card too small for its margins is skipped, which also keeps the divisions
  // below away from zero.
  if (!natural.isEmpty() && !box.isEmpty()) {
    // The tighter side decides. A 200 by 40 banner in a 100 by 60 box gets min(1, 0.5, 1.5) = 0.5
    // and is drawn 100 by 20, with its top 20 above the bottom of the box.
    const double scale = std::min({1.0, box.width() / natural.width(), box.height() / natural.height()});
    p.save();
    // Translating before scaling keeps the offset in card pixels; the other way round it would
    // shrink with the banner.
    p.translate(box.left(), box.bottom() - natural.height() * scale);
    p.scale(scale, scale);
    banner.paint(p, QPointF(0, 0));
    p.restore();
  }
  p.setFont(name);
  p.setPen(pal.text);
  const QRectF nameRect(8, preview.bottom() + 6, frame.width() - 16, nameRowH - 12);
  p.drawText(nameRect, Qt::AlignLeft | Qt::AlignVCenter,
             QFontMetricsF(name).elidedText(preset_.displayName, Qt::ElideRight, nameRect.width()));
  p.restore();
  const double bw = selected_ ? 2 : 1.2;
  // The border comes last, after the clip is gone, so that neither the preview covers it nor the
  // clip trims its edge.
  paintRoundedBox(p, frame, 18, Qt::NoBrush, selected_ ? pal.accent : pal.border, bw);
}

void TemplateCard::mouseReleaseEvent(QMouseEvent* event) {
  if (rect().contains(event->position().toPoint()) && onTap_) onTap_();
}

// ---- BrandDot ----------------------------------------------------------------------------------------------

BrandDot::BrandDot(std::optional<QRgb> choice, std::function<void()> onTap, QWidget* parent)
    : QWidget(parent), choice_(choice), onTap_(std::move(onTap)) {
  setFixedSize(34, 38);
  setCursor(Qt::PointingHandCursor);
  // The circle given at the end is the one paintEvent draws: 34 across, 2 below the top of the 38
  // high widget. The two must change together.
  makeTappable(this, DesignPanel::brandChoiceName(choice), [this] {
    if (onTap_) onTap_();
  }, {QAccessible::RadioButton, [] { return 17.0; }, [this] { return std::optional<bool>(selected_); },
      [] { return QRectF(0, 2, 34, 34); }});
}

void BrandDot::setSelected(bool selected) {
  if (selected_ == selected) return;
  selected_ = selected;
  update();
  announceStateChange(this);
}

void BrandDot::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const LvPalette& pal = LvPalette::of(this);
  const QRectF circle(0, 2, 34, 34);
  QBrush fill;
  // A missing choice is a valid one, the automatic colour. It has no single colour to show, so it
  // gets a gradient and the sparkle icon.
  if (choice_) {
    fill = QColor::fromRgba(*choice_);
  } else {
    QLinearGradient g(circle.topLeft(), circle.topRight());
    g.setColorAt(0, argb(0xFF38BDF8));
    g.setColorAt(0.5, argb(0xFFE17CFF));
    g.setColorAt(1, argb(0xFFF59E0B));
    fill = g;
  }
  paintRoundedBox(p, circle, 17, fill, selected_ ? pal.accent : pal.border, selected_ ? 3 : 1.2);
  if (!choice_) paintIcon(p, circle, design::kSparkle, 14, Qt::white);
}

void BrandDot::mouseReleaseEvent(QMouseEvent* event) {
  if (rect().contains(event->position().toPoint()) && onTap_) onTap_();
}

// ---- DesignPanel -------------------------------------------------------------------------------------------

namespace {

// The tab bar: three equal tabs, the one on show in the accent colour over a 2.5 line. The bar paints them
// and takes the pointer; each tab also has an item of its own (covering its third, letting the pointer
// through) that keyboard and assistive technology reach and press.
class TabBar : public QWidget {
 public:
  // The bar does not store which tab is on: it asks `current` when it paints or reports state, and
  // hands taps to `onTap`. The owner must therefore call changed() after a switch. The casts from
  // 0 to 2 rely on the DesignTab values being numbered that way.
  TabBar(std::function<DesignTab()> current, std::function<void(DesignTab)> onTap, QWidget* parent)
      : QWidget(parent), current_(std::move(current)), onTap_(std::move(onTap)) {
    setFixedHeight(int(std::ceil(10 + QFontMetricsF(uiFont(13.5, 800)).height() + 10 + 2.5)));
    setCursor(Qt::PointingHandCursor);
    makeAccessible(this, QAccessible::PageTabList, QString());
    for (int i = 0; i < 3; ++i) {
      const auto tab = DesignTab(i);
      auto* item = new QWidget(this);
      item->setAttribute(Qt::WA_TransparentForMouseEvents);
      makeTappable(item, DesignPanel::tabLabel(tab), [this, tab] { onTap_(tab); },
                   {QAccessible::PageTab, [] { return 10.0; }, {}, {},
                    [this, tab] { return std::optional<bool>(current_() == tab); }});
      items_[i] = item;
    }
  }
  QWidget* item(DesignTab tab) const { return items_[int(tab)]; }
  // The tab on show changed: repaint, and tell assistive technology.
  void changed() {
    update();
    for (QWidget* item : items_) announceStateChange(item);
  }

 protected:
  void resizeEvent(QResizeEvent*) override {
    const double third = width() / 3.0;
    for (int i = 0; i < 3; ++i) {
      // Each width is the difference of two rounded edges, so the items meet without gaps or
      // overlap. A bar of 100 has edges 0, 33, 67 and 100, giving widths 33, 34 and 33.
      items_[i]->setGeometry(int(std::lround(i * third)), 0, int(std::lround((i + 1) * third) - std::lround(i * third)),
                             height());
    }
  }
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::TextAntialiasing);
    const LvPalette& pal = LvPalette::of(this);
    const double third = width() / 3.0;
    for (int i = 0; i < 3; ++i) {
      const auto tab = DesignTab(i);
      const bool on = tab == current_();
      const QRectF cell(i * third, 0, third, height());
      p.setFont(uiFont(13.5, 800));
      p.setPen(on ? pal.accent : pal.muted);
      // Takes off the same 10 above and 10 + 2.5 below that the constructor added to the text
      // height, leaving room for the line under the tab.
      p.drawText(cell.adjusted(0, 10, 0, -12.5), Qt::AlignCenter, DesignPanel::tabLabel(tab));
      if (on) p.fillRect(QRectF(cell.left(), height() - 2.5, third, 2.5), pal.accent);
    }
  }
  void mouseReleaseEvent(QMouseEvent* event) override {
    if (!rect().contains(event->position().toPoint())) return;
    // The x position divided by a third of the width gives the index: at width 300, x = 250 gives
    // 2.5, cut to tab 2. The clamp keeps the cast within the three tabs.
    onTap_(DesignTab(std::clamp(int(event->position().x() / (width() / 3.0)), 0, 2)));
  }

 private:
  std::function<DesignTab()> current_;
  std::function<void(DesignTab)> onTap_;
  QWidget* items_[3] = {nullptr, nullptr, nullptr};
};

}  // namespace

QString DesignPanel::tabLabel(DesignTab tab) {
  switch (tab) {
    case DesignTab::lowerThirds: return QStringLiteral("Lower Thirds");
    case DesignTab::lighting: return QStringLiteral("Beauty & Light");
    case DesignTab::backgrounds: return QStringLiteral("Bg & Blur");
  }
  return {};
}

QString DesignPanel::brandChoiceName(std::optional<QRgb> choice) {
  if (!choice) return QStringLiteral("Automatic");
  static const std::map<QRgb, QString> names = {
      {0xFF3B82F6, QStringLiteral("Blue")},   {0xFF14B8A6, QStringLiteral("Teal")},
      {0xFF22C55E, QStringLiteral("Green")},  {0xFFF59E0B, QStringLiteral("Amber")},
      {0xFFEF4444, QStringLiteral("Red")},    {0xFFEC4899, QStringLiteral("Pink")},
      {0xFF8B5CF6, QStringLiteral("Violet")}, {0xFFD4AF37, QStringLiteral("Gold")},
      {0xFFF5F5F5, QStringLiteral("White")}};
  const auto it = names.find(*choice);
  // The map's keys include the alpha byte, so only opaque colours match a name. Others are shown
  // as six hex digits without alpha, padded with zeros: 0xFF0A0B0C becomes #0a0b0c.
  return it != names.end() ? it->second : QStringLiteral("#%1").arg(*choice & 0xFFFFFF, 6, 16, QLatin1Char('0'));
}

const std::vector<std::optional<QRgb>>& DesignPanel::brandChoices() {
  // The dots appear in this order, with the automatic choice first. A colour added here also needs
  // an entry in brandChoiceName, or its dot is announced by its hex code.
  static const std::vector<std::optional<QRgb>> choices = {
      std::nullopt, 0xFF3B82F6, 0xFF14B8A6, 0xFF22C55E, 0xFFF59E0B,
      0xFFEF4444,   0xFFEC4899, 0xFF8B5CF6, 0xFFD4AF37, 0xFFF5F5F5};
  return choices;
}

QString DesignPanel::valueText(double value) {
  QString text = QString::number(value, 'f', 2);
  return text;
}

DesignPanel::DesignPanel(StudioController* controller, DesignTab initialTab, bool inSheet, QWidget* parent)
    : QWidget(parent), controller_(controller), tab_(initialTab), inSheet_(inSheet) {
  setObjectName("designPanel");
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  // The bar gets callbacks into the panel, so tab_ stays the one record of the tab on show.
  tabBar_ = new TabBar([this] { return tab_; }, [this](DesignTab t) { setTab(t); }, this);
  column->addWidget(tabBar_);
  column->addSpacing(12);
  pages_[0] = _lowerThirds();
  pages_[1] = _lighting();
  pages_[2] = _backgrounds();
  for (QWidget* page : pages_) column->addWidget(page);
  // The listener holds a guarded pointer, so a call that comes after the panel is gone does
  // nothing.
  QPointer<DesignPanel> self(this);
  listener_ = controller_->addListener([self] {
    if (self) self->refresh();
  });
  // tab_ already has this value, but the call is still needed to hide the other two pages. For the
  // same reason setTab has no early return for an unchanged tab.
  setTab(tab_);
  refresh();
}

// The controller is used here, so it must outlive the panel.
DesignPanel::~DesignPanel() { controller_->removeListener(listener_); }

QWidget* DesignPanel::page(DesignTab tab) const { return pages_[int(tab)]; }

QWidget* DesignPanel::tabItem(DesignTab tab) const { return static_cast<TabBar*>(tabBar_)->item(tab); }

void DesignPanel::setTab(DesignTab tab) {
  tab_ = tab;
  for (int i = 0; i < 3; ++i) pages_[i]->setVisible(i == int(tab));
  static_cast<TabBar*>(tabBar_)->changed();
  // Only the visible page counts in the column's height, so switching pages can change the size
  // the panel asks for.
  updateGeometry();
}

void DesignPanel::changeEvent(QEvent* event) {
  if (event->type() == QEvent::PaletteChange) update();
  QWidget::changeEvent(event);
}

QWidget* DesignPanel::_lowerThirds() {
  auto* page = new QWidget(this);
  auto* col = new QVBoxLayout(page);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(0);

  auto* showRow = new QHBoxLayout();
  showRow->addStretch(1);
  showRow->addWidget(new RoleLabel(QStringLiteral("Show all"), 12.5, 700, Role::text, page));
  showRow->addSpacing(8);
  // The switch's new value is ignored. The controller flips its own flag, and refresh sets the
  // switch from that.
  showAll_ = new Switch(controller_->showLowerThirds(), [this](bool) { controller_->toggleGlobalLowerThirds(); }, page);
  showAll_->setAccessibleName(QStringLiteral("Show all"));
  showRow->addWidget(showAll_);
  col->addLayout(showRow);
  col->addSpacing(8);

  std::vector<QWidget*> cards;
  for (const LowerThirdStyle& preset : lowerThirdPresets()) {
    // The preset is captured by copy, so the callback does not depend on the loop's reference.
    auto* card = new TemplateCard(preset, [this, preset] { controller_->selectLowerThirdTemplate(preset); });
    templateCards_.push_back(card);
    cards.push_back(card);
  }
  // In a sheet the cards have a fixed size and scroll sideways in a strip of the same height, 128.
  // Elsewhere the grid sizes them, two to a row.
  if (inSheet_) {
    for (QWidget* card : cards) card->setFixedSize(112, 128);
    templateStrip_ = design::sidewaysList(128, 10, cards, page);
  } else {
    auto* grid = new RatioGrid(2, 1.35, 10, page);
    for (QWidget* card : cards) grid->addCell(card);
    templateStrip_ = grid;
  }
  col->addWidget(templateStrip_);

  col->addSpacing(14);
  col->addWidget(new RoleLabel(QStringLiteral("Brand color"), 14, 900, Role::text, page));
  col->addSpacing(2);
  auto* brandHint = new RoleLabel(QStringLiteral("Make every lower third match your brand."), 12, 400, Role::muted, page);
  brandHint->setWordWrap(true);
  col->addWidget(brandHint);
  col->addSpacing(8);
  std::vector<QWidget*> dots;
  for (const auto& choice : brandChoices()) {
    auto* dot = new BrandDot(choice, [this, choice] { controller_->setBrandColor(choice); });
    brandDots_.push_back(dot);
    dots.push_back(dot);
  }
  brandRow_ = design::sidewaysList(38, 10, dots, page);
  brandRow_->setObjectName(QStringLiteral("brandRow"));
  col->addWidget(brandRow_);

  col->addSpacing(16);
  auto* namesTitle = new RoleLabel(QStringLiteral("Names & titles on the lower thirds"), 14, 900, Role::text, page);
  namesTitle->setWordWrap(true);
  col->addWidget(namesTitle);
  col->addSpacing(2);
  auto* namesHint = new RoleLabel(
      QStringLiteral("Type what should appear for each person. You can also tap a panel on the stage."), 12, 400,
      Role::muted, page);
  namesHint->setWordWrap(true);
  col->addWidget(namesHint);
  col->addSpacing(10);
  // Left empty here: syncEditors fills it on the first refresh and keeps it in step afterwards.
  editorsBox_ = new QVBoxLayout();
  editorsBox_->setSpacing(10);
  col->addLayout(editorsBox_);
  return page;
}

void DesignPanel::syncEditors() {
  // An editor needs both a panel and a participant, so the smaller number wins: 4 panels with 2
  // participants give 2 editors. Editors are added and removed at the end only, so the ones that
  // stay keep their index and whatever is being typed in them.
  const int count = std::min(controller_->panelCount(), int(controller_->participants().size()));
  while (int(editors_.size()) > count) {
    delete editors_.back();
    editors_.pop_back();
  }
  while (int(editors_.size()) < count) {
    const int index = int(editors_.size());
    // The editor's parent is the first page, so pages_[0] must be set before the first refresh.
    QWidget* editor = makeParticipantEditor(controller_, index, pages_[0]);
    editor->setObjectName(QStringLiteral("pe%1").arg(index));
    editorsBox_->addWidget(editor);
    editors_.push_back(editor);
  }
}

void DesignPanel::refresh() {
  showAll_->setValue(controller_->showLowerThirds());
  // Cards are matched by id alone; an id that no preset has leaves all of them unselected.
  for (TemplateCard* card : templateCards_) card->setSelected(card->preset().id == controller_->lowerThirdTemplate());
  const std::optional<QRgb> brand = controller_->brandColor();
  // Two empty optionals compare equal, so no brand colour selects the automatic dot. A colour
  // outside the list selects none.
  for (BrandDot* dot : brandDots_) dot->setSelected(dot->choice() == brand);
  syncEditors();

  const LightingSettings& look = controller_->lighting();
  beauty_->setValue(look.beautyEnabled);
  // The values are paired with sliders_ by position, so that list must keep this order and hold no
  // more than five entries.
  const double values[5] = {look.beautySmoothing, look.brightness, look.contrast, look.warmth, look.exposure};
  for (size_t i = 0; i < sliders_.size(); ++i) {
    sliders_[i].slider->setValue(values[i]);
    sliders_[i].valueLabel->setText(valueText(values[i]));
  }
  for (BackgroundTile* tile : tiles_) tile->setSelected(tile->mode() == look.backgroundMode);
  // The number of editors may have changed, and with it the height the panel needs.
  updateGeometry();
}

}  // namespace app
