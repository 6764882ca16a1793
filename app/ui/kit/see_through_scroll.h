// Scrolling views that show what lies beneath them.
//
// The studio's scrolling columns and lists sit on the backdrop or a glass card: nothing may fill behind their
// content, and their vertical bar is a thin rounded handle. Only the bars get a style sheet. A style sheet on
// the scroll area itself would mark its whole content as styled, and Qt then stops handing palette changes
// from above to styled widgets: labels and fields inside would keep the colours of the theme they were built
// in. Without it, a theme applied above reaches every view inside as an ordinary palette change.
#pragma once

#include <QColor>

class QScrollArea;

namespace app {

// Makes `scroll` frameless and see-through (its viewport and its content, which QScrollArea::setWidget fills
// by default: call this after setWidget, or again after a later setWidget) and gives its vertical bar a
// handle 6 wide in `handle`. The area is no Tab stop of its own: the controls in it are, and the one that
// takes keyboard focus is scrolled into view (passFocusThrough).
void makeSeeThrough(QScrollArea* scroll, QColor handle = QColor(128, 128, 160, 90));

// Gives `scroll`'s vertical bar alone the thin rounded handle, for a pane that keeps its own Tab stop.
void giveThinBar(QScrollArea* scroll, QColor handle = QColor(128, 128, 160, 90));

}  // namespace app
