#include "app/ui/screens/studio_sheets.h"

#include <cmath>

#include <QEvent>
#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>

#include "app/controllers/studio_controller.h"
#include "app/ui/kit/overlay.h"
#include "app/ui/kit/painting.h"
#include "app/ui/kit/see_through_scroll.h"
#include "app/ui/kit/tap_target.h"
#include "app/ui/screens/studio_screen.h"
#include "app/ui/screens/studio_slots.h"
#include "app/ui/theme/fonts.h"
#include "app/ui/theme/lv_theme.h"

namespace app {

namespace {

constexpr double kHandleWidth = 44, kHandleHeight = 4, kHandleRadius = 9;
constexpr int kDragToClose = 64;
const QColor kCheckGreen = argb(0xFF14B88A);

QFont tileTitleFont() { return uiFont(16, 700); }
QFont tileSubtitleFont() { return uiFont(12.5, 400); }
QFont sheetTitleFont() { return uiFont(20, 900, -0.3); }

}  // namespace

// ---- SheetPanel ------------------------------------------------------------------------------------------

SheetPanel::SheetPanel(QColor darkFill, QColor lightFill, bool border, QWidget* parent)
    : QWidget(parent), dark_(std::move(darkFill)), light_(std::move(lightFill)), border_(border) {}

QColor SheetPanel::fillColor() const { return LvPalette::of(this).isDark ? dark_ : light_; }

OverlayEntry* SheetPanel::entry() const { return qobject_cast<OverlayEntry*>(parentWidget()); }

void SheetPanel::closeSheet() {
  if (OverlayEntry* e = entry()) e->close();
}

void SheetPanel::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF r(rect());
  p.setPen(Qt::NoPen);
  p.setBrush(fillColor());
  p.drawPath(topRoundedRect(r, kCornerRadius));
  if (border_) {
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(LvPalette::of(this).border, 1));
    p.drawPath(topRoundedRect(r.adjusted(0.5, 0.5, -0.5, 0.5), kCornerRadius - 0.5));
  }
}

void SheetPanel::paintDragHandle(QPainter& p, double top) {
  const QRectF handle((width() - kHandleWidth) / 2, top, kHandleWidth, kHandleHeight);
  paintRoundedBox(p, handle, kHandleRadius, withAlpha(LvPalette::of(this).muted, 0.5), Qt::transparent, 0);
}

void SheetPanel::mousePressEvent(QMouseEvent* event) { pressY_ = event->position().y(); }

void SheetPanel::mouseReleaseEvent(QMouseEvent* event) {
  if (pressY_ && event->position().y() - *pressY_ > kDragToClose) closeSheet();
  pressY_.reset();
}

// ---- OptionTile ------------------------------------------------------------------------------------------

OptionTile::OptionTile(Spec spec, QWidget* parent) : QWidget(parent), spec_(std::move(spec)) {
  setCursor(Qt::PointingHandCursor);
  setObjectName("optionTile");
  makeTappable(this, spec_.title, [this] {
    if (spec_.onTap) spec_.onTap();
  }, {QAccessible::RadioButton, [] { return 18.0; }, [this] { return std::optional<bool>(spec_.selected); }});
  setAccessibleDescription(spec_.subtitle);
}

int OptionTile::heightForWidth(int) const {
  const double text = QFontMetricsF(tileTitleFont()).height() + 2 + QFontMetricsF(tileSubtitleFont()).height();
  return int(std::ceil(14 + std::max(42.0, text) + 14));
}

void OptionTile::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const LvPalette& pal = LvPalette::of(this);
  const QRectF r(rect());
  if (spec_.selected) paintRoundedBox(p, r, 18, withAlpha(pal.accent, 0.14), pal.accent, 1.8);
  else paintRoundedBox(p, r, 18, pal.card, pal.border, 1);

  const QRectF iconBox(14, (r.height() - 42) / 2, 42, 42);
  paintRoundedBox(p, iconBox, 13, brandGradient(iconBox), Qt::transparent, 0);
  paintIcon(p, iconBox, spec_.icon, 22, Qt::white);

  const double left = iconBox.right() + 14;
  const double right = r.width() - 14 - (spec_.selected ? 22 + 10 : 0);
  const QFontMetricsF tf(tileTitleFont()), sf(tileSubtitleFont());
  const double textH = tf.height() + 2 + sf.height();
  double y = (r.height() - textH) / 2;
  p.setFont(tileTitleFont());
  p.setPen(pal.text);
  p.drawText(QRectF(left, y, right - left, tf.height()), Qt::AlignLeft | Qt::AlignVCenter,
             tf.elidedText(spec_.title, Qt::ElideRight, right - left));
  y += tf.height() + 2;
  p.setFont(tileSubtitleFont());
  p.setPen(pal.muted);
  p.drawText(QRectF(left, y, right - left, sf.height()), Qt::AlignLeft | Qt::AlignVCenter,
             sf.elidedText(spec_.subtitle, Qt::ElideRight, right - left));
  if (spec_.selected) paintIcon(p, QRectF(r.width() - 14 - 22, (r.height() - 22) / 2, 22, 22), Icons::check, 22, pal.accent);
}

void OptionTile::mouseReleaseEvent(QMouseEvent* event) {
  if (rect().contains(event->position().toPoint()) && spec_.onTap) spec_.onTap();
}

// ---- OptionSheet -----------------------------------------------------------------------------------------

namespace {
constexpr int kOptionSide = 18, kOptionTop = 14, kOptionBottom = 18, kTileGap = 10;
}

OptionSheet::OptionSheet(QString title, std::vector<OptionTile::Spec> tiles, QWidget* parent)
    : SheetPanel(argb(0xFF1B1E2B), argb(0xFFF1F3FF), true, parent), title_(std::move(title)) {
  setObjectName("optionSheet");
  makeAccessible(this, QAccessible::Dialog, title_);
  for (auto& spec : tiles) tiles_ << new OptionTile(std::move(spec), this);
}

int OptionSheet::layoutTiles(int width, bool apply) const {
  const int inner = std::max(0, width - 2 * kOptionSide);
  double y = kOptionTop + kHandleHeight + 14 + QFontMetricsF(sheetTitleFont()).height() + 12;
  for (OptionTile* tile : tiles_) {
    const int h = tile->heightForWidth(inner);
    if (apply) tile->setGeometry(kOptionSide, int(std::round(y)), inner, h);
    y += h + kTileGap;
  }
  return int(std::ceil(y + kOptionBottom));
}

int OptionSheet::heightForWidth(int width) const { return layoutTiles(width, false); }

void OptionSheet::resizeEvent(QResizeEvent*) { layoutTiles(width(), true); }

void OptionSheet::paintEvent(QPaintEvent* event) {
  SheetPanel::paintEvent(event);
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  paintDragHandle(p, kOptionTop);
  const QFont f = sheetTitleFont();
  p.setFont(f);
  p.setPen(LvPalette::of(this).text);
  p.drawText(QRectF(kOptionSide, kOptionTop + kHandleHeight + 14, width() - 2 * kOptionSide, QFontMetricsF(f).height()),
             Qt::AlignLeft | Qt::AlignVCenter, title_);
}

OverlayEntry* showOptionSheet(QWidget* context, const QString& title, std::vector<OptionTile::Spec> tiles) {
  OverlayHost* host = OverlayHost::of(context);
  if (!host) return nullptr;
  auto sheetRef = std::make_shared<QPointer<OptionSheet>>();
  for (auto& tile : tiles) {
    // The sheet closes with its own context before the choice takes effect.
    tile.onTap = [sheetRef, action = std::move(tile.onTap)] {
      if (*sheetRef) (*sheetRef)->closeSheet();
      if (action) action();
    };
  }
  auto* sheet = new OptionSheet(title, std::move(tiles));
  sheet->setAccessibleName(title);
  *sheetRef = sheet;
  SheetOptions options;
  options.maxWidth = kSheetMaxWidth;
  return host->showBottomSheet(sheet, std::move(options));
}

// ---- SheetRow and SheetSectionLabel ----------------------------------------------------------------------

SheetRow::SheetRow(char16_t icon, std::optional<QColor> iconColor, QString label, bool checked,
                   std::function<void()> onTap, QWidget* parent)
    : QWidget(parent), icon_(icon), iconColor_(std::move(iconColor)), label_(std::move(label)), checked_(checked),
      onTap_(std::move(onTap)) {
  setObjectName("sheetRow");
  setFixedHeight(52);
  if (onTap_) {
    setCursor(Qt::PointingHandCursor);
    makeTappable(this, label_, [this] { onTap_(); },
                 {QAccessible::Button, [] { return 14.0; }, [this] { return std::optional<bool>(checked_); }});
  } else {
    makeAccessible(this, QAccessible::StaticText, label_);
  }
}

void SheetRow::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const LvPalette& pal = LvPalette::of(this);
  if (onTap_ && underMouse()) paintRoundedBox(p, QRectF(rect()), 14, withAlpha(pal.text, 0.06), Qt::transparent, 0);
  paintIcon(p, QRectF(8, (height() - 24) / 2.0, 24, 24), icon_, 24, iconColor_.value_or(pal.text));
  const double right = width() - 8 - (checked_ ? 24 + 8 : 0);
  p.setFont(uiFont(15, 600));
  p.setPen(pal.text);
  const QFontMetricsF fm(p.font());
  p.drawText(QRectF(48, 0, right - 48, height()), Qt::AlignLeft | Qt::AlignVCenter,
             fm.elidedText(label_, Qt::ElideRight, right - 48));
  if (checked_) paintIcon(p, QRectF(width() - 8 - 24, (height() - 24) / 2.0, 24, 24), Icons::check, 24, kCheckGreen);
}

void SheetRow::mouseReleaseEvent(QMouseEvent* event) {
  if (onTap_ && rect().contains(event->position().toPoint())) onTap_();
}

SheetSectionLabel::SheetSectionLabel(QString text, QWidget* parent) : QWidget(parent), text_(std::move(text)) {
  setFixedHeight(30);
  makeAccessible(this, QAccessible::Heading, text_);
}

void SheetSectionLabel::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setFont(uiFont(13, 700));
  p.setPen(LvPalette::of(this).muted);
  p.drawText(QRectF(rect()).adjusted(8, 0, -8, 0), Qt::AlignLeft | Qt::AlignVCenter, text_);
}

// ---- ScrollingSheet --------------------------------------------------------------------------------------

ScrollingSheet::ScrollingSheet(QColor darkFill, QColor lightFill, bool border, QMargins padding, bool dragHandle,
                               QWidget* parent)
    : SheetPanel(std::move(darkFill), std::move(lightFill), border, parent), padding_(padding), dragHandle_(dragHandle) {
  scroll_ = new QScrollArea(this);
  scroll_->setWidgetResizable(false);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  body_ = new QWidget();
  scroll_->setWidget(body_);
  makeSeeThrough(scroll_);
  scroll_->viewport()->installEventFilter(this);
  body_->installEventFilter(this);
}

bool ScrollingSheet::eventFilter(QObject* watched, QEvent* event) {
  if (watched == scroll_->viewport() && event->type() == QEvent::Resize) layoutToViewport();
  // An item's height changed (the design panel switched its tab): lay the body out again.
  if (watched == body_ && event->type() == QEvent::LayoutRequest) layoutToViewport();
  return SheetPanel::eventFilter(watched, event);
}

void ScrollingSheet::layoutToViewport() {
  // The viewport is the scroll area less a scroll bar, which shows only when the body is taller.
  const int full = scroll_->width();
  int w = full;
  const bool scrolls = layoutBody(w, false) > scroll_->height();
  if (scrolls) w = std::max(0, full - 6);
  // The bar shows exactly when the body is taller, as decided here: left to the scroll area's own later pass,
  // a bar could stay over a body that became shorter and is laid out for the full width.
  scroll_->setVerticalScrollBarPolicy(scrolls ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
  const int h = layoutBody(w, true);
  body_->resize(w, std::max(h, scroll_->height()));
}

void ScrollingSheet::addWidget(QWidget* widget) {
  widget->setParent(body_);
  items_.emplace_back(widget, 0);
}

void ScrollingSheet::addSpace(int height) { items_.emplace_back(nullptr, height); }

int ScrollingSheet::layoutBody(int width, bool apply) const {
  int y = 0;
  for (const auto& [widget, space] : items_) {
    if (!widget) {
      y += space;
      continue;
    }
    const int h = widget->hasHeightForWidth() ? widget->heightForWidth(width) : widget->sizeHint().height();
    if (apply) widget->setGeometry(0, y, width, h);
    y += h;
  }
  return y;
}

int ScrollingSheet::heightForWidth(int width) const {
  const int top = padding_.top() + (dragHandle_ ? int(kHandleHeight) + 10 : 0);
  return top + layoutBody(std::max(0, width - padding_.left() - padding_.right()), false) + padding_.bottom();
}

void ScrollingSheet::resizeEvent(QResizeEvent*) {
  const int top = padding_.top() + (dragHandle_ ? int(kHandleHeight) + 10 : 0);
  scroll_->setGeometry(padding_.left(), top, std::max(0, width() - padding_.left() - padding_.right()),
                       std::max(0, height() - top - padding_.bottom()));
  layoutToViewport();
}

void ScrollingSheet::paintEvent(QPaintEvent* event) {
  SheetPanel::paintEvent(event);
  if (!dragHandle_) return;
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  paintDragHandle(p, padding_.top());
}

// ---- the studio screen's option sheets --------------------------------------------------------------------

OverlayEntry* StudioScreen::_openAspectSheet() {
  StudioController* c = inputs_.controller;
  if (!c) return nullptr;
  auto choose = [this](StudioAspectRatio ratio) {
    return [this, ratio] {
      if (inputs_.controller) inputs_.controller->setAspectRatio(ratio);
    };
  };
  const StudioAspectRatio current = c->aspectRatio();
  return showOptionSheet(this, QStringLiteral("Video shape"),
                         {{Icons::crop169, QStringLiteral("16:9 Landscape"), QStringLiteral("YouTube, Zoom, desktop"),
                           current == StudioAspectRatio::landscape16x9, choose(StudioAspectRatio::landscape16x9)},
                          {Icons::cropPortrait, QStringLiteral("9:16 Vertical"), QStringLiteral("Reels, Shorts, TikTok"),
                           current == StudioAspectRatio::vertical9x16, choose(StudioAspectRatio::vertical9x16)}});
}

OverlayEntry* StudioScreen::_openPanelsSheet() {
  StudioController* c = inputs_.controller;
  if (!c) return nullptr;
  std::vector<OptionTile::Spec> tiles;
  for (int n = 1; n <= 4; ++n) {
    tiles.push_back({Icons::grid, QString::number(n) + QStringLiteral(" "), QStringLiteral("Panels on screen"),
                     n == c->panelCount(), [this, n] {
                       if (inputs_.controller) inputs_.controller->setPanelCount(n);
                     }});
  }
  return showOptionSheet(this, QStringLiteral("How many people?"), std::move(tiles));
}

OverlayEntry* StudioScreen::_openDesign(DesignTab tab) {
  OverlayHost* host = OverlayHost::of(this);
  if (!host) return nullptr;
  auto* sheet = new ScrollingSheet(argb(kSheetDarkFill), argb(kSheetLightFill), true, QMargins(16, 14, 16, 16), true);
  sheet->setObjectName("designSheet");
  makeAccessible(sheet, QAccessible::Dialog, QStringLiteral("Design"));
  sheet->addWidget(makeDesignPanel(inputs_.controller, tab, true, sheet->body()));
  SheetOptions options;
  options.fullHeight = true;
  options.maxWidth = kSheetMaxWidth;
  return host->showBottomSheet(sheet, std::move(options));
}

}  // namespace app
