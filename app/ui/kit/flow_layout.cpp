/*
 * Wraps items onto runs by a single routine, doLayout(), which either places them or only measures
 * the height they need at a given width. Measuring and placing thus break runs at the same points.
 * The layout owns its items and deletes them, but not the widgets they hold.
 */
#include "app/ui/kit/flow_layout.h"

#include <QWidget>

namespace app {

FlowLayout::FlowLayout(QWidget* parent, int spacing, bool centred)
    : QLayout(parent), gap_(spacing), centred_(centred) {
  setContentsMargins(0, 0, 0, 0);
}

FlowLayout::~FlowLayout() {
  while (QLayoutItem* item = takeAt(0)) delete item;
}

void FlowLayout::addItem(QLayoutItem* item) { items_.append(item); }

// Null for a bad index is also what ends the destructor's loop.
QLayoutItem* FlowLayout::takeAt(int index) {
  if (index < 0 || index >= items_.size()) return nullptr;
  return items_.takeAt(index);
}

QSize FlowLayout::sizeHint() const {
  // One run of everything: the natural width.
  int w = 0, h = 0;
  for (QLayoutItem* item : items_) {
    if (item->isEmpty()) continue;
    const QSize s = item->sizeHint();
    w += s.width() + (w > 0 ? gap_ : 0);
    h = std::max(h, s.height());
  }
  const QMargins m = contentsMargins();
  return QSize(w + m.left() + m.right(), h + m.top() + m.bottom());
}

// Items can wrap one to a run, so the largest single item sets the minimum.
QSize FlowLayout::minimumSize() const {
  QSize size;
  for (QLayoutItem* item : items_) size = size.expandedTo(item->minimumSize());
  const QMargins m = contentsMargins();
  return size + QSize(m.left() + m.right(), m.top() + m.bottom());
}

void FlowLayout::setGeometry(const QRect& rect) {
  QLayout::setGeometry(rect);
  doLayout(rect, false);
}

int FlowLayout::doLayout(const QRect& rect, bool testOnly) const {
  const QRect area = rect.marginsRemoved(contentsMargins());
  struct Run {
    QList<QLayoutItem*> items;
    int width = 0;
    int height = 0;
  };
  QList<Run> runs;
  Run current;
  for (QLayoutItem* item : items_) {
    if (item->isEmpty()) continue;
    const QSize s = item->sizeHint();
    const int needed = current.items.isEmpty() ? s.width() : current.width + gap_ + s.width();
    // The first item of a run is accepted even if too wide, so no run is empty. In a width of 100
    // with gap 8, items of 40 reach 40, then 88; a third would need 136 and wraps.
    if (!current.items.isEmpty() && needed > area.width()) {
      runs.append(current);
      current = Run{};
    }
    current.width = current.items.isEmpty() ? s.width() : current.width + gap_ + s.width();
    current.height = std::max(current.height, s.height());
    current.items.append(item);
  }
  if (!current.items.isEmpty()) runs.append(current);

  const int runGap = runGap_ < 0 ? gap_ : runGap_;
  int y = area.top();
  for (const Run& run : runs) {
    int x = area.left() + (centred_ ? std::max(0, (area.width() - run.width) / 2) : 0);
    for (QLayoutItem* item : run.items) {
      const QSize s = item->sizeHint();
      if (!testOnly) {
        item->setGeometry(QRect(QPoint(x, y + (run.height - s.height()) / 2),
                                QSize(std::min(s.width(), area.width()), s.height())));
      }
      x += s.width() + gap_;
    }
    y += run.height + runGap;
  }
  // The loop adds a gap after the last run too; two runs of 20 with gap 8 come to 48.
  if (!runs.isEmpty()) y -= runGap;
  return y - rect.top() + contentsMargins().bottom();
}

}  // namespace app
