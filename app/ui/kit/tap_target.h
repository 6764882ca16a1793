// Keyboard and assistive access for painted controls.
//
// The studio's controls are QWidgets that paint themselves and act on a tap. `makeTappable` gives such a
// widget what a stock button has: Tab focus, Space/Enter to activate, a focus ring while it holds keyboard
// focus, and an accessible interface with a role, a name, its enabled (and, for toggles and choices, checked;
// for tabs, selected) state and a press action, so that screen readers and tests driving the accessibility tree can find and
// press it. `makeAccessible` names a painted view that does not act (a label, a section title).
//
// All on the UI thread; the tag lives as a child of the widget and goes with it.
#pragma once

#include <functional>
#include <optional>

#include <QAccessible>
#include <QRectF>
#include <QString>
#include <QWidget>

class QAbstractButton;

namespace app {

struct TapOptions {
  QAccessible::Role role = QAccessible::Button;
  // The corner radius of the focus ring; by default half the widget's height (a capsule).
  std::function<double()> ringRadius;
  // A toggle or a choice: the checked state shown to assistive technology.
  std::function<std::optional<bool>()> checked;
  // Where the focus ring goes, in the widget's coordinates; by default around the whole widget.
  std::function<QRectF()> ringRect = {};
  // One of a set of which one is on show (a tab): the selected state shown to assistive technology.
  std::function<std::optional<bool>()> selected = {};
};

// Makes `widget` focusable by Tab and activated by Space, Enter, or the accessible press action, each of
// which runs `activate` (a disabled widget does nothing). Its accessible name is `name` (change it later
// with QWidget::setAccessibleName).
void makeTappable(QWidget* widget, const QString& name, std::function<void()> activate, TapOptions options = {});

// Puts the kit's accessible interfaces in place (also done by the first makeTappable or makeAccessible); they
// serve the widgets asked about afterwards. Among them is one for every scroll area (QScrollArea and its
// subclasses) that stays safe when a scroll bar hides while assistive technology walks its children.
void installAccessibleKit();

// Gives a painted view that does not act an accessible role and name.
void makeAccessible(QWidget* widget, QAccessible::Role role, const QString& name);

// A stock button (QAbstractButton) answers Space only; this makes Enter click it too, as Enter activates
// every control made tappable here.
void clickOnEnter(QAbstractButton* button);

// Qt leaves pop-up windows out of the application's accessibility tree. A pop-up handed here is listed as
// one of the application's children while it is shown, so that assistive technology finds it and its items.
void showInAccessibleTree(QWidget* popup);

// Runs the widget's tap action as the accessible press action would; false when it has none or is disabled.
bool pressAccessibly(QWidget* widget);

// Tells assistive technology that `widget`'s checked or selected state changed (a choice moved to or from it).
void announceStateChange(QWidget* widget);

// The tappable widget whose action is running now, or ran in the current turn of the event loop (an action
// that opens a sheet on the next turn still counts); null otherwise.
QWidget* activatingControl();

// Views behind an open sheet or dialog are inert: disabled, so that neither the keyboard nor assistive
// technology reaches them, yet drawn as they were. `setInert` marks a subtree so; painting code asks
// `drawsEnabled` instead of isEnabled() to tell a widget disabled by its owner from one that is only inert.
void setInert(QWidget* widget, bool inert);
bool isInert(const QWidget* widget);
bool drawsEnabled(const QWidget* widget);

}  // namespace app
