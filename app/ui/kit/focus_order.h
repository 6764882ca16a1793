// Where the keyboard goes next in the studio's windows.
//
// Tab follows the views in the order they are composed on screen, not the order they were made in. Qt keeps
// one focus chain per window in creation order, so a view made later (the editor of a panel added after the
// window was built, a row of a list filled afterwards) would otherwise come after everything else, the dock
// included. `keepTabOrder` keeps the chain under a root in the order of its view tree: a view's children in
// the order of its layout, then those placed by hand in the order they were added. It orders again on the
// next turn of the event loop whenever a view joins the tree.
//
// Scroll areas that only hold controls are no Tab stops of their own (a screen reader would announce a
// nameless pane): `passFocusThrough` takes one out of the Tab chain, and a control inside it that takes focus
// from the keyboard is scrolled into view.
//
// All on the UI thread.
#pragma once

class QScrollArea;
class QWidget;

namespace app {

// Keeps the Tab order of every view under `root` (in its window) in tree order, from now on.
void keepTabOrder(QWidget* root);
// Puts the Tab order under `root` in tree order now (keepTabOrder does this by itself).
void applyTabOrder(QWidget* root);

// `scroll` is no Tab stop; the control inside it that takes keyboard focus is scrolled into view.
void passFocusThrough(QScrollArea* scroll);

}  // namespace app
