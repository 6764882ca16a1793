// A wrapping row: items are placed left to right at their natural size and wrap onto new runs; each run can be
// centred. Spacing applies between items and between runs.
#pragma once

#include <QLayout>
#include <QList>

namespace app {

class FlowLayout : public QLayout {
 public:
  explicit FlowLayout(QWidget* parent = nullptr, int spacing = 8, bool centred = true);
  ~FlowLayout() override;
  // Space between runs when it differs from the space between items.
  void setRunSpacing(int spacing) { runGap_ = spacing; }

  void addItem(QLayoutItem* item) override;
  int count() const override { return int(items_.size()); }
  QLayoutItem* itemAt(int index) const override { return items_.value(index); }
  QLayoutItem* takeAt(int index) override;
  Qt::Orientations expandingDirections() const override { return {}; }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override { return doLayout(QRect(0, 0, width, 0), true); }
  QSize sizeHint() const override;
  QSize minimumSize() const override;
  void setGeometry(const QRect& rect) override;

 private:
  int doLayout(const QRect& rect, bool testOnly) const;
  QList<QLayoutItem*> items_;
  int gap_;
  int runGap_ = -1;  // -1: the same as gap_
  bool centred_;
};

}  // namespace app
