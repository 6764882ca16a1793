/*
 * Strips the frame and background fills from a scroll area and styles its vertical bar, with the
 * bar part usable alone for panes that keep their other settings.
 */
#include "app/ui/kit/see_through_scroll.h"

#include <QScrollArea>
#include <QScrollBar>

#include "app/ui/kit/focus_order.h"

namespace app {

void makeSeeThrough(QScrollArea* scroll, QColor handle) {
  scroll->setFrameShape(QFrame::NoFrame);
  // Its controls are the Tab stops, not the pane around them.
  passFocusThrough(scroll);
  scroll->viewport()->setAutoFillBackground(false);
  // With no content widget set yet only the viewport is cleared, so the order of calls matters.
  if (QWidget* content = scroll->widget()) content->setAutoFillBackground(false);
  giveThinBar(scroll, handle);
}

void giveThinBar(QScrollArea* scroll, QColor handle) {
  // The radius is half the 6px width, which makes the handle's ends round, and the zero heights
  // take away the arrow buttons. The four numbers come straight from `handle`, alpha included.
  const QString bar =
      QStringLiteral(
          "QScrollBar:vertical { background: transparent; width: 6px; margin: 0; }"
          "QScrollBar::handle:vertical { background: rgba(%1, %2, %3, %4); border-radius: 3px; min-height: 24px; }"
          "QScrollBar::add-line, QScrollBar::sub-line, QScrollBar::add-page, QScrollBar::sub-page "
          "{ background: none; height: 0; }")
          .arg(handle.red())
          .arg(handle.green())
          .arg(handle.blue())
          .arg(handle.alpha());
  scroll->verticalScrollBar()->setStyleSheet(bar);
}

}  // namespace app
