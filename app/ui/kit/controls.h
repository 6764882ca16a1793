// Small input controls in the studio look: a text field with a floating label, choice chips, switches,
// sliders with real values, drop-down menus and tooltips. Each paints from `LvPalette::of(this)`.
#pragma once

#include <functional>
#include <optional>
#include <vector>

#include <QLineEdit>
#include <QPointer>
#include <QStringList>
#include <QWidget>

namespace app {

// A single-line field. With a label, the label sits inside the empty, unfocused field and floats above the
// text otherwise; with a hint, the hint shows while the field is empty (and, under a label, only while the
// label floats, so the two never overlap). `borderless` drops the box.
class TextField : public QWidget {
  Q_OBJECT
 public:
  // Fixed colours in place of the palette's, for a surface that keeps one look in both themes.
  struct Colours {
    std::optional<QColor> fill, border, focus, text, label, hint, icon;
  };
  struct Params {
    QString label;
    QString hint;
    int maxLength = 0;          // 0: no limit; no counter is shown
    bool borderless = false;
    bool upperCaseKeyboard = false;  // a hint to on-screen keyboards; the text is kept as typed
    double fontSize = 14;
    // Typed letters that begin a word become capitals, as an on-screen keyboard's word capitalisation does;
    // pasted or programmatic text is kept as it is.
    bool capitalizeWords = false;
    int textWeight = 600;
    double radius = 14;
    bool dense = false;          // smaller insets above and below the text
    double labelSize = 0;        // > 0: the resting label's size (it floats a little smaller)
    char16_t leadingIcon = 0;    // a glyph before the text (0: none)
    Colours colours;
  };
  explicit TextField(Params params, QWidget* parent = nullptr);
  QLineEdit* edit() const { return edit_; }
  QString text() const { return edit_->text(); }
  void setText(const QString& text) { edit_->setText(text); }
  bool labelFloating() const;
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void restyle();
  void updateHint();
  double floatingLabelSize() const;
  Params params_;
  QLineEdit* edit_;
};

// A selectable pill; `onSelected` runs when it is tapped.
class ChoiceChip : public QWidget {
  Q_OBJECT
 public:
  ChoiceChip(QString label, bool selected, std::function<void()> onSelected, QWidget* parent = nullptr);
  void setSelected(bool selected);
  bool isSelected() const { return selected_; }
  const QString& label() const { return label_; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  QString label_;
  bool selected_;
  std::function<void()> onSelected_;
};

// An on/off switch; a tap, Space or Enter flips it and reports the new value. Assistive technology sees a
// check box (name it with setAccessibleName).
class Switch : public QWidget {
  Q_OBJECT
 public:
  Switch(bool value, std::function<void(bool)> onChanged, QWidget* parent = nullptr);
  void setValue(bool value);
  void toggle();
  bool value() const { return value_; }
  QSize sizeHint() const override { return {52, 32}; }

 protected:
  void paintEvent(QPaintEvent*) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  bool value_;
  std::function<void(bool)> onChanged_;
};

// A horizontal slider over real values; with `divisions` > 0 the value snaps to that many equal steps.
// Keyboard: Left/Down and Right/Up move by one step, Page Down/Page Up by a fifth of the range, Home/End go to
// the ends. Assistive technology sees a slider with its name, value, range and step, and may set the value.
// Every change made by the user (pointer, keys, assistive technology) runs `onChanged`; setValue does not.
class Slider : public QWidget {
  Q_OBJECT
 public:
  Slider(double min, double max, double value, std::function<void(double)> onChanged, int divisions = 0,
         QWidget* parent = nullptr);
  void setValue(double value);
  double value() const { return value_; }
  double minimum() const { return min_; }
  double maximum() const { return max_; }
  // One key step: a division, or a twentieth of a continuous range.
  double step() const;
  double valueAt(double x) const;  // the value a press at x (widget coordinates) selects
  // As the user's change: clamped (and snapped to a division), then `onChanged` when the value moved.
  void change(double value);
  QSize sizeHint() const override { return {200, 32}; }

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  void announceValue();
  double min_, max_, value_;
  int divisions_;
  std::function<void(double)> onChanged_;
  bool keyboardFocus_ = false;
};

// A drop-down list under `anchor`: one item per label, `itemHeight` high, on a surface with `radius` corners
// in `surface`. Choosing runs `onSelected` with the index; dismissing runs nothing. No item is pre-selected.
struct DropdownStyle {
  double radius = 18;
  QColor surface;
  QColor text;
  double itemHeight = 48;
};
// Its keys: Down and Up move through the items (round from the last to the first), Home and End go to the
// ends, Space or Enter chooses, Escape dismisses. Opened from the keyboard or by assistive technology
// (`fromKeyboard`), the first item takes focus at once, so that a screen reader reads where it is. While
// open, the menu and its items are in the application's accessibility tree.
class DropdownMenu : public QWidget {
  Q_OBJECT
 public:
  static DropdownMenu* open(QWidget* anchor, QStringList labels, DropdownStyle style,
                            std::function<void(int)> onSelected, bool fromKeyboard = false);
  const QStringList& labels() const { return labels_; }
  void choose(int index);  // as a tap on item `index`
  int focusedItem() const;  // -1 when no item holds focus
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void resizeEvent(QResizeEvent*) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  DropdownMenu(QStringList labels, DropdownStyle style, std::function<void(int)> onSelected);
  void focusItem(int index, Qt::FocusReason reason);
  QStringList labels_;
  DropdownStyle style_;
  std::function<void(int)> onSelected_;
  std::vector<QWidget*> items_;
  int hover_ = -1;
};

// The open drop-down menu, if any (tests and keyboard handling).
DropdownMenu* openDropdownMenu();

// Hover tooltip in the theme's inverse surface colours.
void setTooltip(QWidget* widget, const QString& text);

}  // namespace app
