// Dialog and card buttons in the studio palette: a flat text button, a filled button that can show a busy
// ring in place of its label, and a compact icon button. They are QAbstractButtons, so they take keyboard
// focus, answer Space and Enter, report clicks with `clicked` and are buttons to assistive technology;
// disabled, they dim and take no input. Colours are read from `LvPalette::of(this)` while painting.
#pragma once

#include <optional>

#include <QAbstractButton>
#include <QColor>
#include <QTimer>

namespace app {

// Label (and optional leading icon) in the accent colour, or `color` when given; no box.
class TextActionButton : public QAbstractButton {
  Q_OBJECT
 public:
  TextActionButton(QString label, char16_t icon = 0, QWidget* parent = nullptr);
  void setColor(std::optional<QColor> color);
  char16_t icon() const { return icon_; }
  QColor foreground() const;
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  char16_t icon_;
  std::optional<QColor> color_;
};

// A capsule filled with the accent colour, label (and optional leading icon) in a colour that reads on it.
// While busy it shows a turning ring 16 across with a stroke of 2 instead of its label.
class FilledActionButton : public QAbstractButton {
  Q_OBJECT
 public:
  FilledActionButton(QString label, char16_t icon = 0, QWidget* parent = nullptr);
  void setBusy(bool busy);
  bool isBusy() const { return busy_; }
  char16_t icon() const { return icon_; }
  QColor fill() const;
  QColor foreground() const;
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  char16_t icon_;
  bool busy_ = false;
  int angle_ = 0;
  QTimer spin_;
};

// A glyph of `iconSize` in a square of `side`, in `color` (the muted colour when none), with a tooltip.
class IconActionButton : public QAbstractButton {
  Q_OBJECT
 public:
  IconActionButton(char16_t icon, QString tooltip, double iconSize, int side, QWidget* parent = nullptr);
  void setColor(std::optional<QColor> color);
  QSize sizeHint() const override { return {side_, side_}; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  char16_t icon_;
  double iconSize_;
  int side_;
  std::optional<QColor> color_;
};

}  // namespace app
