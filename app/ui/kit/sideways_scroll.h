// A row of items that scrolls sideways: the template strip, the brand colours.
//
// Besides a sideways wheel it answers the ordinary (vertical) wheel, which moves the row while it can move
// that way and is left to the page around it at either end, and a drag with the pointer, which moves the row
// and is no tap on the item it started on. While more lies past an edge, a round arrow at that edge says so
// (and moves the row by most of its width when clicked).
#pragma once

#include <vector>

#include <QScrollArea>

class QAbstractButton;

namespace app {

class SidewaysScroll : public QScrollArea {
  Q_OBJECT
 public:
  // `items` in a row, `spacing` apart, at their own sizes; the strip is `height` high.
  SidewaysScroll(int height, int spacing, const std::vector<QWidget*>& items, QWidget* parent = nullptr);

  // The arrows at the start and end edges (shown while more lies that way).
  QWidget* startArrow() const { return arrows_[0]; }
  QWidget* endArrow() const { return arrows_[1]; }
  bool dragging() const { return dragging_; }

 protected:
  void wheelEvent(QWheelEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void watchTree(QWidget* widget);
  void placeArrows();
  void updateArrows();

  QWidget* arrows_[2] = {nullptr, nullptr};
  // A press in the row: where (global x) and the scroll position then; whether it moved far enough to drag.
  bool pressed_ = false;
  double pressX_ = 0;
  int pressValue_ = 0;
  bool dragging_ = false;
};

}  // namespace app
