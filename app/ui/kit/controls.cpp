/*
 * Paints small input controls by hand and turns pointer, key and assistive input into value
 * changes. The text field wraps a real QLineEdit, learns of its focus and keys through an event
 * filter, and draws just the box, icon and label around it. Chips, switches and menu items hand
 * makeTappable an action and a state to read, while pointer releases are handled in the widgets'
 * own mouse events. Slider keys and assistive technology go through change(), the pointer through
 * valueAt(). The drop-down menu is a pop-up without a parent that deletes itself on closing;
 * g_openMenu remembers it, so that opening another closes the first.
 */
#include "app/ui/kit/controls.h"

#include <cmath>

#include <QAccessibleValueInterface>
#include <QAccessibleWidget>
#include <QApplication>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QEvent>
#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QVBoxLayout>

#include "app/ui/kit/painting.h"
#include "app/ui/kit/rounded_window.h"
#include "app/ui/kit/tap_target.h"
#include "app/ui/theme/fonts.h"
#include "app/ui/theme/lv_theme.h"

namespace app {

// ---- TextField -------------------------------------------------------------------------------------------

namespace {
constexpr double kIconSize = 20, kIconGap = 10;
}

// The layout margins reserve the room that paintEvent draws the box, icon and floating label in,
// so the two must change together. updateHint() and restyle() come last because they work on
// edit_.
TextField::TextField(Params params, QWidget* parent) : QWidget(parent), params_(std::move(params)) {
  edit_ = new QLineEdit(this);
  edit_->setFrame(false);
  edit_->setAttribute(Qt::WA_MacShowFocusRect, false);
  if (params_.maxLength > 0) edit_->setMaxLength(params_.maxLength);
  if (params_.upperCaseKeyboard) edit_->setInputMethodHints(Qt::ImhPreferUppercase);
  // Focus, show and key events go to the inner edit, not to this widget, so the filter is the one
  // place where the field can react to them.
  edit_->installEventFilter(this);
  // The label is drawn by this widget, and whether it floats depends on the text being empty, so
  // an edit must repaint the outer widget too.
  connect(edit_, &QLineEdit::textChanged, this, [this] { update(); });
  auto* layout = new QVBoxLayout(this);
  const bool hasLabel = !params_.label.isEmpty();
  const bool box = !params_.borderless;
  // A boxed field with an icon starts its text at 12 + 20 + 10 = 42; a borderless one without an
  // icon starts at 0.
  const int left = (box ? 12 : 0) + (params_.leadingIcon ? int(kIconSize + kIconGap) : 0);
  // A label sets the top inset even without a box: at the default size 11.5 + 6.5 gives 18, and a
  // dense field gets ceil(16.5) = 17.
  const int top = hasLabel ? int(std::ceil(floatingLabelSize() + (params_.dense ? 5 : 6.5))) : (box ? (params_.dense ? 6 : 8) : 0);
  layout->setContentsMargins(left, top, box ? 12 : 0, box ? (params_.dense ? 4 : 6) : 0);
  layout->addWidget(edit_);
  updateHint();
  restyle();
}

double TextField::floatingLabelSize() const {
  // A resting size of 14 floats at 11.9; a size of 11 would give 9.35 and is held at 10 to stay
  // legible.
  return params_.labelSize > 0 ? std::max(10.0, params_.labelSize * 0.85) : 11.5;
}

bool TextField::labelFloating() const { return edit_->hasFocus() || !edit_->text().isEmpty(); }

// The edit's own hint plus the margins around it. The label's width plays no part, so a long label
// does not widen the field.
QSize TextField::sizeHint() const {
  const QSize e = edit_->sizeHint();
  const QMargins m = layout()->contentsMargins();
  return QSize(e.width() + m.left() + m.right(), e.height() + m.top() + m.bottom());
}

void TextField::updateHint() {
  // Under a label the hint waits until the label has floated out of its way.
  const bool show = params_.label.isEmpty() || edit_->hasFocus();
  edit_->setPlaceholderText(show ? params_.hint : QString());
}

// Runs at construction and again when the palette, parent or dimming changes, or when the field
// shows with a stale text colour. It alters edit_ alone, so it does not raise a palette change on
// this widget that would call it again.
void TextField::restyle() {
  const LvPalette& pal = LvPalette::of(this);
  edit_->setFont(uiFont(params_.fontSize, params_.textWeight));
  const QColor text = params_.colours.text.value_or(pal.text);
  // The style sheet first: setting it again repolishes the field, which puts back the palette it had when it
  // was first polished. It names the text colour too, so a style sheet around the field cannot replace it.
  // A field not yet polished is polished now, not when it first shows: that would put a hint colour of its own
  // over the one set below.
  // While disabled the text dims as the box does (not while it is only inert behind a sheet).
  edit_->setProperty("lvDimmed", !drawsEnabled(this));
  // lvDimmed is set before this line because the selector is matched while the style sheet is
  // applied. HexArgb keeps the alpha in the colour name; without it the 0.38 dimming would be
  // lost.
  edit_->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; border: none; color: %1; } "
                                      "QLineEdit[lvDimmed=\"true\"] { color: %2; }")
                           .arg(text.name(QColor::HexArgb), withAlpha(text, 0.38).name(QColor::HexArgb)));
  edit_->ensurePolished();
  // Being styled, the field inherits no palette: it takes the theme's colours from here.
  QPalette p = edit_->palette();
  p.setColor(QPalette::Base, Qt::transparent);
  p.setColor(QPalette::Text, text);
  p.setColor(QPalette::PlaceholderText, params_.colours.hint.value_or(pal.muted));
  // The selection colours come from this outer widget's palette, which still inherits from its
  // surroundings.
  p.setColor(QPalette::Highlight, palette().color(QPalette::Highlight));
  p.setColor(QPalette::HighlightedText, palette().color(QPalette::HighlightedText));
  edit_->setPalette(p);
}

void TextField::changeEvent(QEvent* event) {
  // A new parent can bring another theme just as a palette change can, so both lead to a restyle.
  if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ParentChange) restyle();
  if (event->type() == QEvent::EnabledChange) {
    // The style sheet is rebuilt only when the stored flag disagrees with how the field should
    // look now: lvDimmed false while drawsEnabled() is false compares false with true and
    // restyles. The repaint is needed either way for the box's opacity.
    if (edit_->property("lvDimmed").toBool() != !drawsEnabled(this)) restyle();
    update();
  }
  QWidget::changeEvent(event);
}

// Returns true just for a key that was replaced by its capital; other events go on to the edit
// after the field has taken note of them.
bool TextField::eventFilter(QObject* watched, QEvent* event) {
  if (watched != edit_) return QWidget::eventFilter(watched, event);
  if (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut) {
    // Qt moves the focus before it sends these events, so hasFocus() already gives the new answer
    // to updateHint() and the repaint.
    updateHint();
    update();
  }
  // A field built before its view joined a themed window (a sheet's content is made before the sheet is placed)
  // takes the theme's colours when it shows, whatever palette changes it heard of on the way.
  if (event->type() == QEvent::Show &&
      edit_->palette().color(QPalette::Text) != params_.colours.text.value_or(LvPalette::of(this).text)) {
    // Comparing the text colour first avoids rebuilding the style sheet on a show that finds the
    // field up to date.
    restyle();
  }
  if (params_.capitalizeWords && event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    const QString typed = key->text();
    // Shortcuts such as Ctrl+A also arrive as key presses and must not be turned into typed
    // capitals.
    const bool plain = !(key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier));
    if (plain && typed.size() == 1 && typed.at(0).isLower()) {
      // Typing replaces a selection, so its start is where the letter will land. In "anna " with
      // the cursor at 5, the character at 4 is a space and "b" becomes "B"; with the cursor at 3
      // the letter is left as typed. Testing for 0 first keeps at - 1 in range.
      const int at = edit_->hasSelectedText() ? edit_->selectionStart() : edit_->cursorPosition();
      if (at == 0 || edit_->text().at(at - 1).isSpace()) {
        // The same key with its capital: it goes through every filter and the undo history as typed text.
        QKeyEvent capital(key->type(), key->key(), key->modifiers(), typed.toUpper(), key->isAutoRepeat(),
                          key->count());
        // The new event comes back through this filter: "A" is no longer lower case, so it passes
        // on to the edit.
        QCoreApplication::sendEvent(edit_, &capital);
        // Swallows the original key; otherwise the small letter would be typed after the capital.
        return true;
      }
    }
  }
  return QWidget::eventFilter(watched, event);
}

// Draws what lies behind the edit, which is a child with a transparent background and so appears
// on top. The opacity is set before the first stroke, so it fades the box, icon and label
// together.
void TextField::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const LvPalette& pal = LvPalette::of(this);
  const Colours& c = params_.colours;
  const bool focused = edit_->hasFocus();
  const QColor focus = c.focus.value_or(pal.accent);
  if (!drawsEnabled(this)) p.setOpacity(0.5);  // a field that cannot be edited now
  if (!params_.borderless) {
    paintRoundedBox(p, QRectF(rect()), params_.radius, c.fill.value_or(pal.field),
                    focused ? focus : c.border.value_or(pal.border), focused ? 1.6 : 1.2);
  }
  if (params_.leadingIcon) {
    // Must agree with the left margin set in the constructor: a boxed icon covers 12 to 32, and
    // the text begins after the gap at 42.
    const double x = params_.borderless ? 0 : 12;
    paintIcon(p, QRectF(x, (height() - kIconSize) / 2, kIconSize, kIconSize), params_.leadingIcon, kIconSize,
              c.icon.value_or(pal.muted));
  }
  if (params_.label.isEmpty()) return;
  const QRectF editRect(edit_->geometry());
  const QColor labelColour = c.label.value_or(pal.muted);
  if (labelFloating()) {
    const double size = floatingLabelSize();
    p.setFont(uiFont(size, 700));
    p.setPen(focused ? focus : labelColour);
    // Horizontally the label follows the edit, so it lines up with the text; vertically it is
    // placed in the top inset kept free for it.
    p.drawText(QRectF(editRect.left(), params_.dense ? 2 : 3, editRect.width(), size + 4.5),
               Qt::AlignLeft | Qt::AlignVCenter, params_.label);
  } else {
    // At rest the label sits in the middle of the box, where the text will be typed.
    p.setFont(uiFont(params_.labelSize > 0 ? params_.labelSize : params_.fontSize, 500));
    p.setPen(labelColour);
    // The full widget height is used here, because the edit sits below the label's inset and its
    // own rectangle would put the resting label too low.
    p.drawText(QRectF(editRect.left(), 0, editRect.width(), height()), Qt::AlignLeft | Qt::AlignVCenter,
               params_.label);
  }
}

// ---- ChoiceChip ------------------------------------------------------------------------------------------

ChoiceChip::ChoiceChip(QString label, bool selected, std::function<void()> onSelected, QWidget* parent)
    : QWidget(parent), label_(std::move(label)), selected_(selected), onSelected_(std::move(onSelected)) {
  setCursor(Qt::PointingHandCursor);
  // Activation only reports: selected_ stays as it is until the owner calls setSelected(). The
  // state is given as a function that reads selected_ when asked, so it needs no notice of later
  // changes.
  makeTappable(this, label_, [this] {
    if (onSelected_) onSelected_();
  }, {QAccessible::RadioButton, [] { return 10.0; }, [this] { return std::optional<bool>(selected_); }});
}

// Changes the look without running onSelected_, so an owner may call it from inside that callback.
void ChoiceChip::setSelected(bool selected) {
  selected_ = selected;
  update();
}

QSize ChoiceChip::sizeHint() const {
  // Matches the insets in paintEvent. A 40 wide label gives 68 unselected and 84 selected; less
  // the text's start (14 or 30) and the 12 at the right, both leave it 42.
  return QSize(int(std::ceil(textWidth(uiFont(13, 700), label_) + (selected_ ? 44 : 28))), 34);
}

void ChoiceChip::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const LvPalette& pal = LvPalette::of(this);
  const QRectF r(rect());
  paintRoundedBox(p, r, 10, selected_ ? withAlpha(pal.accent, 0.18) : pal.card,
                  selected_ ? withAlpha(pal.accent, 0.7) : pal.border, 1.2);
  double x = 14;
  if (selected_) {
    paintIcon(p, QRectF(10, 0, 18, r.height()), Icons::check, 16, pal.accent);
    // The tick is centred in the strip from 10 to 28, so the label moves right to clear it.
    x = 30;
  }
  p.setFont(uiFont(13, 700));
  p.setPen(pal.text);
  p.drawText(QRectF(x, 0, r.width() - x - 12, r.height()), Qt::AlignVCenter | Qt::AlignLeft, label_);
}

void ChoiceChip::mouseReleaseEvent(QMouseEvent* event) {
  // Releasing outside the chip cancels the tap.
  if (rect().contains(event->position().toPoint()) && onSelected_) onSelected_();
}

// ---- Switch ----------------------------------------------------------------------------------------------

Switch::Switch(bool value, std::function<void(bool)> onChanged, QWidget* parent)
    : QWidget(parent), value_(value), onChanged_(std::move(onChanged)) {
  setCursor(Qt::PointingHandCursor);
  setFixedSize(sizeHint());
  // Named by its caller (setAccessibleName) after the setting it switches.
  makeTappable(this, QString(), [this] { toggle(); },
               {QAccessible::CheckBox, {}, [this] { return std::optional<bool>(value_); }});
}

// Shared by the pointer and makeTappable's action. The value is stored before the callback runs,
// so a callback that reads value() sees the new state.
void Switch::toggle() {
  value_ = !value_;
  update();
  if (onChanged_) onChanged_(value_);
}

// Does not run onChanged_, so an owner can bring the switch in line with a stored setting without
// the change echoing back.
void Switch::setValue(bool value) {
  value_ = value;
  update();
}

void Switch::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const LvPalette& pal = LvPalette::of(this);
  // The inset of 1 leaves room for the outline. At 52 by 32 the track is 50 by 30, with round ends
  // of radius 15.
  const QRectF track(1, 1, width() - 2, height() - 2);
  paintRoundedBox(p, track, track.height() / 2, value_ ? pal.accent : pal.card, value_ ? pal.accent : pal.muted, 1.5);
  // With a 30 high track the knob is 22 across when on and 16 when off. Its centre is half the
  // track's height from the end: x = 36 when on, x = 16 when off.
  const double d = value_ ? track.height() - 8 : track.height() - 14;
  const QPointF c(value_ ? track.right() - track.height() / 2 : track.left() + track.height() / 2, track.center().y());
  p.setPen(Qt::NoPen);
  p.setBrush(value_ ? (pal.isDark ? argb(0xFF0C0E14) : argb(0xFFFFFFFF)) : pal.muted);
  p.drawEllipse(c, d / 2, d / 2);
}

void Switch::mouseReleaseEvent(QMouseEvent* event) {
  if (rect().contains(event->position().toPoint())) toggle();
}

// ---- Slider ----------------------------------------------------------------------------------------------

namespace {
// Space kept at both ends so that the knob, 9 in radius, stays inside the widget. valueAt() and
// paintEvent() must use the same inset, or the knob would not land under the pointer.
constexpr double kSliderInset = 12;

// What assistive technology sees of a Slider: its name, value, range and step; it may set the value.
class SliderAccessible : public QAccessibleWidget, public QAccessibleValueInterface {
 public:
  explicit SliderAccessible(Slider* slider) : QAccessibleWidget(slider, QAccessible::Slider) {}
  // With two base classes, the value interface lies at its own address within the object. The cast
  // must adjust the pointer before it becomes void*, as the caller turns it straight back into
  // that interface.
  void* interface_cast(QAccessible::InterfaceType type) override {
    if (type == QAccessible::ValueInterface) return static_cast<QAccessibleValueInterface*>(this);
    return QAccessibleWidget::interface_cast(type);
  }
  QString text(QAccessible::Text t) const override {
    if (t == QAccessible::Value) return QString::number(slider()->value(), 'f', 2);
    return QAccessibleWidget::text(t);
  }
  QVariant currentValue() const override { return slider()->value(); }
  // Goes through change(), so a value set by assistive technology is clamped, snapped and reported
  // like a key press.
  void setCurrentValue(const QVariant& value) override { slider()->change(value.toDouble()); }
  QVariant maximumValue() const override { return slider()->maximum(); }
  QVariant minimumValue() const override { return slider()->minimum(); }
  QVariant minimumStepSize() const override { return slider()->step(); }

 private:
  // The constructor accepts nothing but a Slider, which makes the static cast hold.
  Slider* slider() const { return static_cast<Slider*>(widget()); }
};

// Null for other objects lets Qt go on to its remaining factories. Qt's accessibility cache owns
// the interface returned.
QAccessibleInterface* sliderAccessibleFactory(const QString&, QObject* object) {
  if (auto* slider = qobject_cast<Slider*>(object)) return new SliderAccessible(slider);
  return nullptr;
}

}  // namespace

// min must not exceed max, as std::clamp requires. The starting value is clamped without running
// onChanged.
Slider::Slider(double min, double max, double value, std::function<void(double)> onChanged, int divisions,
               QWidget* parent)
    : QWidget(parent), min_(min), max_(max), value_(std::clamp(value, min, max)), divisions_(divisions),
      onChanged_(std::move(onChanged)) {
  // The static initialiser runs once, with the first slider built, so the factory is not installed
  // again for later ones.
  static const bool factoryInstalled = [] {
    QAccessible::installFactory(sliderAccessibleFactory);
    return true;
  }();
  (void)factoryInstalled;
  setCursor(Qt::PointingHandCursor);
  // Takes focus from both Tab and a click; focusInEvent() tells them apart for the halo.
  setFocusPolicy(Qt::StrongFocus);
  setMinimumHeight(32);
}

// Announces a real change to assistive technology but leaves onChanged_ alone. An equal value
// returns early and causes neither a repaint nor an announcement.
void Slider::setValue(double value) {
  const double v = std::clamp(value, min_, max_);
  if (v == value_) return;
  value_ = v;
  update();
  announceValue();
}

// From 0 to 1, four divisions give 0.25 and a continuous slider 0.05. An empty range gives 0,
// which change() must not divide by.
double Slider::step() const { return (max_ - min_) / (divisions_ > 0 ? divisions_ : 20); }

// At width 200 the span is 176. On a range of 0 to 10, x = 60 gives t = 48 / 176 = 0.27; with four
// divisions that rounds to 1 / 4, so the value is 2.5. Positions in the insets give the ends, and
// the minimum span of 1 avoids dividing by zero in a very narrow widget.
double Slider::valueAt(double x) const {
  const double span = std::max(1.0, width() - 2 * kSliderInset);
  double t = std::clamp((x - kSliderInset) / span, 0.0, 1.0);
  if (divisions_ > 0) t = std::round(t * divisions_) / divisions_;
  return min_ + t * (max_ - min_);
}

void Slider::change(double value) {
  double v = std::clamp(value, min_, max_);
  // Divisions are counted from min_, not from zero: on 10 to 20 with four divisions the step is
  // 2.5, and 13 becomes 10 + round(1.2) * 2.5 = 12.5.
  if (divisions_ > 0 && max_ > min_) v = min_ + std::round((v - min_) / step()) * step();
  // Multiplying the step back can overshoot the end by a rounding error, so the result is clamped
  // again.
  v = std::clamp(v, min_, max_);
  // A key pressed at the end of the range stops here, and onChanged_ is not called for nothing.
  if (v == value_) return;
  value_ = v;
  update();
  announceValue();
  if (onChanged_) onChanged_(value_);
}

// Called after value_ is stored, since the event carries the new value. The check saves building
// the event when no assistive technology is in use.
void Slider::announceValue() {
  if (!QAccessible::isActive()) return;
  QAccessibleValueChangeEvent event(this, value_);
  QAccessible::updateAccessibility(&event);
}

void Slider::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const LvPalette& pal = LvPalette::of(this);
  const double y = height() / 2.0;
  const double span = width() - 2 * kSliderInset;
  // An empty range would divide by zero; its knob rests at the left end instead.
  const double t = max_ > min_ ? (value_ - min_) / (max_ - min_) : 0;
  const double x = kSliderInset + t * span;
  p.setPen(Qt::NoPen);
  p.setBrush(withAlpha(pal.accent, 0.25));
  p.drawRoundedRect(QRectF(kSliderInset, y - 2, span, 4), 2, 2);
  p.setBrush(pal.accent);
  // Painted over the faint full track, up to the knob's centre. At width 200 a quarter of the
  // range puts x at 12 + 0.25 * 176 = 56.
  p.drawRoundedRect(QRectF(kSliderInset, y - 2, x - kSliderInset, 4), 2, 2);
  p.drawEllipse(QPointF(x, y), 9, 9);
  if (keyboardFocus_ && hasFocus()) {
    // Keyboard focus: a halo around the knob.
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(withAlpha(pal.accent, 0.55), 3));
    p.drawEllipse(QPointF(x, y), 13.5, 13.5);
  }
}

// A press acts as a move to the same place, so the knob jumps to the pointer at once and a drag
// continues from there. The class does not turn on mouse tracking, so moves come while a button is
// held.
void Slider::mousePressEvent(QMouseEvent* event) { mouseMoveEvent(event); }

void Slider::mouseMoveEvent(QMouseEvent* event) {
  // valueAt() has already clamped and snapped, so the value is stored directly and not passed
  // through change().
  const double v = valueAt(event->position().x());
  if (v == value_) return;
  value_ = v;
  update();
  announceValue();
  if (onChanged_) onChanged_(value_);
}

void Slider::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Left:
    case Qt::Key_Down: change(value_ - step()); break;
    case Qt::Key_Right:
    case Qt::Key_Up: change(value_ + step()); break;
    case Qt::Key_PageDown: change(value_ - (max_ - min_) / 5); break;
    case Qt::Key_PageUp: change(value_ + (max_ - min_) / 5); break;
    case Qt::Key_Home: change(min_); break;
    case Qt::Key_End: change(max_); break;
    // An unknown key is left to the base class, which lets the parent have it; returning here
    // avoids the accept() below.
    default: QWidget::keyPressEvent(event); return;
  }
  event->accept();
}

void Slider::focusInEvent(QFocusEvent* event) {
  const Qt::FocusReason reason = event->reason();
  // A click gives another reason, so a slider focused by the pointer shows no halo.
  keyboardFocus_ = reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason || reason == Qt::ShortcutFocusReason;
  update();
  QWidget::focusInEvent(event);
}

void Slider::focusOutEvent(QFocusEvent* event) {
  keyboardFocus_ = false;
  update();
  QWidget::focusOutEvent(event);
}

// ---- DropdownMenu ----------------------------------------------------------------------------------------

namespace {
// A QPointer becomes null when the menu is destroyed, so dismissing it needs no code to clear
// this.
QPointer<DropdownMenu> g_openMenu;
}

DropdownMenu* openDropdownMenu() { return g_openMenu; }

DropdownMenu::DropdownMenu(QStringList labels, DropdownStyle style, std::function<void(int)> onSelected)
    : QWidget(nullptr, Qt::Popup | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint),
      labels_(std::move(labels)), style_(std::move(style)), onSelected_(std::move(onSelected)) {
  setAttribute(Qt::WA_TranslucentBackground);
  // The menu has no parent to own it, so closing it is what frees it.
  setAttribute(Qt::WA_DeleteOnClose);
  // Without tracking, moves would arrive only with a button down and the hover highlight would not
  // follow the pointer.
  setMouseTracking(true);
  makeAccessible(this, QAccessible::PopupMenu, QString());
  // One invisible item per label, for keyboard and assistive access; the menu itself paints and takes the
  // pointer.
  for (int i = 0; i < labels_.size(); ++i) {
    auto* item = new QWidget(this);
    item->setAttribute(Qt::WA_TransparentForMouseEvents);
    // The width is provisional; resizeEvent() stretches the items once the menu has its real size.
    // The 8 is the padding above the first row, which painting and hit testing use as well.
    item->setGeometry(0, int(8 + i * style_.itemHeight), 112, int(style_.itemHeight));
    makeTappable(item, labels_[i], [this, i] { choose(i); }, {QAccessible::MenuItem, [] { return 8.0; }, {}});
    items_.push_back(item);
  }
}

void DropdownMenu::resizeEvent(QResizeEvent*) {
  for (size_t i = 0; i < items_.size(); ++i) {
    items_[i]->setGeometry(0, int(8 + double(i) * style_.itemHeight), width(), int(style_.itemHeight));
  }
}

int DropdownMenu::focusedItem() const {
  for (size_t i = 0; i < items_.size(); ++i) {
    if (items_[i]->hasFocus()) return int(i);
  }
  return -1;
}

// Wraps at both ends. C++ keeps the sign in %, hence the added n: with five items 5 becomes 0, and
// -1 becomes (-1 + 5) % 5 = 4.
void DropdownMenu::focusItem(int index, Qt::FocusReason reason) {
  if (items_.empty()) return;
  const int n = int(items_.size());
  index = ((index % n) + n) % n;
  hover_ = index;  // the pointer's highlight and the keyboard's are one
  items_[size_t(index)]->setFocus(reason);
  update();
}

void DropdownMenu::keyPressEvent(QKeyEvent* event) {
  const int at = focusedItem();
  switch (event->key()) {
    case Qt::Key_Down: focusItem(at < 0 ? 0 : at + 1, Qt::TabFocusReason); break;
    // With no item focused, at is -1, and at - 1 would wrap to the last item but one; starting
    // from the end is therefore a case of its own.
    case Qt::Key_Up: focusItem(at < 0 ? int(items_.size()) - 1 : at - 1, Qt::BacktabFocusReason); break;
    case Qt::Key_Home:
    case Qt::Key_PageUp: focusItem(0, Qt::BacktabFocusReason); break;
    case Qt::Key_End:
    case Qt::Key_PageDown: focusItem(int(items_.size()) - 1, Qt::TabFocusReason); break;
    default: QWidget::keyPressEvent(event); return;  // Escape dismisses a pop-up
  }
  event->accept();
}

DropdownMenu* DropdownMenu::open(QWidget* anchor, QStringList labels, DropdownStyle style,
                                 std::function<void(int)> onSelected, bool fromKeyboard) {
  // Closing the earlier menu first keeps it to one open menu at a time.
  if (g_openMenu) g_openMenu->close();
  auto* menu = new DropdownMenu(std::move(labels), std::move(style), std::move(onSelected));
  // A window without a parent inherits no theme, so it takes the one its anchor uses.
  if (const ThemeData* theme = themeOf(anchor)) applyTheme(menu, *theme);
  const QSize size = menu->sizeHint().expandedTo(QSize(anchor->width(), 0));
  QPoint pos = anchor->mapToGlobal(QPoint(0, anchor->height() + 4));
  if (QScreen* screen = anchor->screen()) {
    const QRect avail = screen->availableGeometry();
    // If the menu would run off the bottom it goes above the anchor. With the anchor's top at 900,
    // its height 40 and a menu 208 high, 944 + 208 passes a bottom of 1079, so y becomes 900 - 208
    // - 4 = 688.
    if (pos.y() + size.height() > avail.bottom()) pos.setY(anchor->mapToGlobal(QPoint(0, 0)).y() - size.height() - 4);
    // The inner max keeps the upper bound from falling below the lower one when the menu is wider
    // than the screen; it then starts at the left edge.
    pos.setX(std::clamp(pos.x(), avail.left(), std::max(avail.left(), avail.right() - size.width())));
  }
  menu->setGeometry(QRect(pos, size));
  keepRoundedShape(menu, menu->style_.radius);  // no black corners where nothing composites windows
  g_openMenu = menu;
  // Read as the control it drops from.
  menu->setAccessibleName(anchor->accessibleName());
  showInAccessibleTree(menu);
  menu->show();
  // Comes after show(), because a hidden item cannot take the focus yet.
  if (fromKeyboard) menu->focusItem(0, Qt::ShortcutFocusReason);
  // The caller does not own the result: it dies once the menu closes, so a pointer kept for later
  // should be a QPointer.
  return menu;
}

QSize DropdownMenu::sizeHint() const {
  double w = 112;
  // The 32 is the 16 on either side of the text in paintEvent(). In the height, 16 is the padding
  // of 8 above and below, so three rows of 48 need 160.
  for (const QString& label : labels_) w = std::max(w, textWidth(uiFont(14, 500), label) + 32);
  return QSize(int(std::ceil(w)), int(std::ceil(style_.itemHeight * labels_.size() + 16)));
}

void DropdownMenu::choose(int index) {
  if (index < 0 || index >= labels_.size()) return;
  // The callback is copied and the menu closed before it runs. Nothing of the menu is used after
  // close(), and a callback that opens another window does so without this pop-up still holding
  // the input.
  auto callback = onSelected_;
  close();
  if (callback) callback(index);
}

void DropdownMenu::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  if (mask().isEmpty()) {
    paintRoundedBox(p, QRectF(rect()), style_.radius, style_.surface, Qt::transparent, 0);
  } else {
    // Masked to its outline (nothing composites the window): opaque up to the mask's edge, since the X server
    // would show the see-through pixels of an anti-aliased rim as black.
    p.fillRect(rect(), style_.surface);
  }
  p.setFont(uiFont(14, 500));
  for (int i = 0; i < labels_.size(); ++i) {
    const QRectF item(0, 8 + i * style_.itemHeight, width(), style_.itemHeight);
    // A row lights up for the pointer or for keyboard focus; the item widgets draw nothing
    // themselves.
    if (i == hover_ || items_[size_t(i)]->hasFocus()) p.fillRect(item, withAlpha(style_.text, 0.08));
    p.setPen(style_.text);
    p.drawText(item.adjusted(16, 0, -16, 0), Qt::AlignVCenter | Qt::AlignLeft, labels_[i]);
  }
}

void DropdownMenu::mouseMoveEvent(QMouseEvent* event) {
  // Floor, not truncation: at y = 5 with rows of 48, -0.06 becomes -1 and no row lights up,
  // whereas a plain cast would give 0 and pick the first. At y = 60, 52 / 48 gives row 1.
  const int i = int(std::floor((event->position().y() - 8) / style_.itemHeight));
  hover_ = (i >= 0 && i < labels_.size()) ? i : -1;
  update();
}

void DropdownMenu::mouseReleaseEvent(QMouseEvent* event) {
  // A pop-up also receives pointer events that fall outside it, so the position must be checked. A
  // release on the padding inside does nothing and leaves the menu open.
  if (!rect().contains(event->position().toPoint())) {
    close();  // a tap outside dismisses
    return;
  }
  const int i = int(std::floor((event->position().y() - 8) / style_.itemHeight));
  if (i >= 0 && i < labels_.size()) choose(i);
}

void setTooltip(QWidget* widget, const QString& text) { widget->setToolTip(text); }

}  // namespace app
