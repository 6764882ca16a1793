// The overlay host: one layer over the main window's root view that shows modal bottom sheets, dialogs and
// snack bars for every screen.
//
// Install it once on the root view (`OverlayHost::install`); any widget finds it with `OverlayHost::of`.
// Everything here lives on the UI thread. Sheets and dialogs are modal: while one is open, the views beneath it
// (the screen and any sheet under a dialog) are inert, for the pointer, the keyboard and assistive technology;
// Tab and Shift+Tab cycle through the top one's controls and Escape closes it when it may be dismissed, or
// runs its Cancel where it has one. Closing runs the `onClosed` callback once with the result given to close()
// and gives keyboard focus back to the control that opened it.
//
// Snack bars show one at a time above the bar registered with `keepSnackBarsAbove` (the studio's dock), and
// follow it when the window changes size. A persistent bar stays until its action is taken or it is dismissed
// (its close mark, or Escape when no sheet is open); a newer persistent bar replaces it at once, and a bar
// queued behind it shows once it has been on screen for its display time.
#pragma once

#include <deque>
#include <functional>
#include <optional>

#include <QPointer>
#include <QString>
#include <QTimer>
#include <QVariant>
#include <QWidget>
#include <QElapsedTimer>
#include <QCoro/QCoroTask>

namespace app {

class OverlayEntry;
class OpenerWatch;

// The studio's sheets are at most this wide, centred in wider windows (the usual limit for bottom sheets).
inline constexpr int kSheetMaxWidth = 640;

struct SheetOptions {
  bool fullHeight = false;        // else as tall as its content, at most 90 % of the window
  bool dismissible = true;        // a tap on the transparent area above closes it
  std::function<void(QVariant)> onClosed;
  int maxWidth = kSheetMaxWidth;  // wider windows centre the sheet at this width; 0: the window's width
};

struct DialogAction {
  QString label;
  QVariant result;                // close() result when chosen
  std::function<void()> onTap;    // run after the dialog closes
};

struct DialogSpec {
  QString title;                  // plain text, as is the body
  QString body;                   // shown as selectable text
  std::vector<DialogAction> actions;
  bool barrierDismissible = true; // a tap outside closes it with a null result
  std::function<void(QVariant)> onClosed;
};

struct SnackBarSpec {
  QString text;
  int durationMs = 4000;
  std::optional<QString> actionLabel;
  std::function<void()> onAction;
  bool persistent = false;        // stays until its action is taken, it is dismissed or a newer one replaces it
};

class OverlayHost : public QWidget {
  Q_OBJECT
 public:
  static OverlayHost* install(QWidget* root);
  // The host of `widget`'s window, or null.
  static OverlayHost* of(const QWidget* widget);

  // Shows `content` in a modal sheet with rounded top corners drawn by the content itself.
  OverlayEntry* showBottomSheet(QWidget* content, SheetOptions options = {});
  // Shows a dialog box built from `spec`, or a custom dialog content.
  OverlayEntry* showDialog(DialogSpec spec);
  OverlayEntry* showDialogContent(QWidget* content, bool barrierDismissible,
                                  std::function<void(QVariant)> onClosed = {});
  // Queues a snack bar; one shows at a time, in order (a persistent one replaces an older persistent one).
  void showSnackBar(SnackBarSpec spec);
  void hideCurrentSnackBar();
  // Snack bars keep above `bar` (in its window) while it is shown, wherever the layout moves it.
  static void keepSnackBarsAbove(QWidget* bar);

  // Open modal entries, bottom first.
  QList<OverlayEntry*> entries() const;
  OverlayEntry* topEntry() const;
  QWidget* currentSnackBar() const { return snack_; }
  int queuedSnackBars() const { return int(snackQueue_.size()); }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  explicit OverlayHost(QWidget* root);
  void relayout();
  void placeSnackBar();
  void nextSnackBar();
  void updateInputMask();
  // The screen and every entry but the top one are inert while an entry is open.
  void updateInert();
  void watchWindow();
  QWidget* openerNow() const;
  void notePress(QWidget* widget);
  OverlayEntry* push(OverlayEntry* entry);

  std::deque<SnackBarSpec> snackQueue_;
  QPointer<QWidget> snack_;
  bool snackPersistent_ = false;
  int snackDurationMs_ = 0;
  QElapsedTimer snackShown_;
  QTimer snackTimer_;
  QPointer<QWidget> watchedWindow_;
  QPointer<QWidget> lastPressed_;  // the widget under the last mouse press in this window
  QElapsedTimer lastPressedAt_;
  friend class OverlayEntry;
  friend class OpenerWatch;
};

// One open sheet or dialog: the barrier over the whole window plus its content.
class OverlayEntry : public QWidget {
  Q_OBJECT
 public:
  enum class Kind { sheet, dialog };
  Kind kind() const { return kind_; }
  QWidget* content() const { return content_; }
  bool dismissible() const { return dismissible_; }
  // What Escape does where a tap outside does not close the entry: a dialog's own Cancel (it decides whether
  // it may be cancelled now). Without one, Escape closes only a dismissible entry.
  void setCancel(std::function<void()> cancel) { cancel_ = std::move(cancel); }
  // Escape: the cancel action, else closing when dismissible. True: the key is taken.
  bool escape();
  // Closes with `result`; the entry is deleted afterwards. A second call does nothing.
  void close(QVariant result = {});
  bool isClosing() const { return closing_; }
  void relayout();
  // The control that opened the entry; focus goes back to it on close.
  QWidget* opener() const { return opener_; }

 signals:
  void closed(QVariant result);

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  // Tab and Shift+Tab go round the entry's own controls.
  bool focusNextPrevChild(bool next) override;
  // The barrier dims the views beneath (black at 54 %, as modal sheets and dialogs usually do).
  void paintEvent(QPaintEvent*) override;

 private:
  friend class OverlayHost;
  OverlayEntry(QWidget* host, Kind kind, QWidget* content, bool dismissible, bool fullHeight,
               std::function<void(QVariant)> onClosed, int maxWidth = 0);
  Kind kind_;
  QPointer<QWidget> content_;
  bool dismissible_;
  bool fullHeight_;
  int maxWidth_ = 0;  // sheets: 0 for the window's width
  bool closing_ = false;
  std::function<void(QVariant)> onClosed_;
  std::function<void()> cancel_;
  QPointer<QWidget> opener_;
  bool openerHadFocus_ = false;
};

// Shows a dialog with the message as selectable text and one "OK" over `context`'s window; completes when it
// is closed (at once when the context has no overlay host).
QCoro::Task<void> showMessageDialog(QWidget* context, QString title, QString message);

}  // namespace app
