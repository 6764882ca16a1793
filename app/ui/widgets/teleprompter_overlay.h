// The teleprompter panel of the main column and its script editor.
//
// TeleprompterOverlay is a frosted purple card, 384 high, over the studio backdrop: a header with the text-size,
// auto-scroll, edit and close controls, the script's lines (TeleprompterLineList) with the current cue marked
// and the start countdown over them, and a wide "Next Speaker" button. It holds no teleprompter state: the
// script, the cue, playing and the countdown all live in the StudioController, and every control calls the
// controller. The overlay listens to the controller and updates its views in place.
//
// Auto-scroll: while the teleprompter is visible and playing, a 50 ms periodic timer moves the list 1.9 logical
// pixels per tick; reaching the end stops playing. The timer keeps running across notifications that leave the
// teleprompter playing, so the rhythm never restarts when something else in the studio changes, and at most
// one timer exists at a time.
//
// Painting cost while scrolling: the card's face (the blurred backdrop behind it under its gradient) is cached
// and composed again only when the card moves over the backdrop, changes size or the theme changes, and the
// backdrop keeps its own painted picture, so a scroll step costs copies of those pictures and the visible rows.
//
// The script editor (ScriptEditorSheet, a bottom sheet on the window's OverlayHost) edits the raw text, which
// the controller re-parses on every change, and saves, loads and deletes named scripts; NameScriptDialog asks
// for the name when saving. Everything runs on the UI thread.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include <QAbstractButton>
#include <QImage>
#include <QPointer>
#include <QTextLayout>
#include <QVariantAnimation>
#include <QWidget>

#include "app/core/change_notifier.h"
#include "app/core/periodic_timer.h"
#include "app/models/teleprompter_script.h"
#include "app/ui/kit/overlay.h"

class QPlainTextEdit;

namespace app {

class FlowLayout;
struct ShadowSpec;
class StudioController;
class TeleprompterOverlay;
class TextField;

using SavedScriptList = std::vector<std::map<QString, QString>>;

// The script's lines, one row each, scrolled by a fractional offset; the current cue's row is boxed and its
// chip says who speaks now; rows before it are dimmed. A tap on a row selects that cue. While the countdown is
// above 0 it covers the rows.
class TeleprompterLineList : public QWidget {
  Q_OBJECT
 public:
  static constexpr double kRowMargin = 4;
  static constexpr double kDimmedOpacity = 0.45;
  static constexpr int kHighlightMs = 220;

  explicit TeleprompterLineList(TeleprompterOverlay* overlay);

  // New lines, font size or cue; rows are laid out again only when something they show changed.
  void setScript(const TeleprompterScript& script, int cueIndex);
  void setCountdown(int countdown);
  void setOnSelect(std::function<void(int)> onSelect) { onSelect_ = std::move(onSelect); }

  // Scrolling, in logical pixels from the top of the first row.
  double offset() const { return offset_; }
  double maxScrollExtent() const;
  // False until the list has been laid out with a size (no scroll position yet).
  bool hasScrollPosition() const;
  // Moves to `offset` without animation; user scrolling keeps it within 0 … maxScrollExtent.
  void jumpTo(double offset);

  int rowCount() const { return int(rows_.size()); }
  QRectF rowRect(int index) const;  // the row's box in list coordinates at the current offset
  int rowAt(QPointF position) const;  // -1 outside every row
  QString chipText(int index) const;
  QRectF chipRect(int index) const;  // the row's speaker chip in list coordinates at the current offset
  double rowOpacity(int index) const;
  bool rowIsCurrent(int index) const { return index == cue_; }
  double contentHeight() const { return contentHeight_; }
  int countdown() const { return countdown_; }
  // The current cue's line as a screen reader reads it: "Speaker 1: text" (empty without lines).
  QString currentLineText() const;

  // The chip's text for a line: the microphone and "• SPEAKING NOW" on the current cue.
  static QString chipTextFor(const TeleprompterLine& line, bool current);

 protected:
  void paintEvent(QPaintEvent*) override;
  void resizeEvent(QResizeEvent*) override;
  void wheelEvent(QWheelEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  struct Row {
    double top = 0;     // of the box, in content coordinates
    double height = 0;  // of the box
    double chipWidth = 0, chipHeight = 0;
    double firstLineHeight = 0;
    bool chipAlone = false;  // the text starts below the chip (its first word does not fit beside it)
    QString chip;
    std::shared_ptr<QTextLayout> text;
  };
  Row makeRow(size_t index) const;  // laid out at the current width; its top is set by placeRows()
  void placeRows();
  void layoutRows();
  void paintRow(QPainter& p, int index, const Row& row, double y);
  void paintCountdown(QPainter& p);
  QRectF thumbRect() const;
  double emphasisOf(int index) const;  // 1 for the current row, easing between rows while the box animates

  TeleprompterOverlay* overlay_;
  std::vector<TeleprompterLine> lines_;
  double fontSize_ = 22;
  int cue_ = 0;
  int previousCue_ = -1;
  int countdown_ = 0;
  std::vector<Row> rows_;
  double contentHeight_ = 0;
  double laidOutWidth_ = -1;
  double offset_ = 0;
  QVariantAnimation highlight_;
  std::function<void(int)> onSelect_;
  // Pointer state: a press on a row that ends on it selects it; a press on the thumb drags it.
  int pressedRow_ = -1;
  bool draggingThumb_ = false;
  double dragStartY_ = 0, dragStartOffset_ = 0;
};

class TeleprompterOverlay : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kHeight = 384;
  static constexpr double kScrollStep = 1.9;
  static constexpr std::chrono::milliseconds kScrollTick{50};
  static constexpr double kMinFontSize = 14;
  static constexpr double kMaxFontSize = 40;

  explicit TeleprompterOverlay(StudioController* controller, QWidget* parent = nullptr,
                               TimerFactory timers = QtPeriodicTimer::factory());
  ~TeleprompterOverlay() override;

  StudioController* controller() const { return controller_; }
  TeleprompterLineList* lineList() const { return list_; }
  QAbstractButton* smallerButton() const { return smaller_; }
  QAbstractButton* biggerButton() const { return bigger_; }
  QAbstractButton* playButton() const { return play_; }
  QAbstractButton* editButton() const { return edit_; }
  QAbstractButton* closeButton() const { return close_; }
  QAbstractButton* nextSpeakerButton() const { return next_; }
  // The auto-scroll timer exists and runs.
  bool autoScrolling() const { return scrollTimer_ && scrollTimer_->isActive(); }

  // The card's shadow is painted by its parent beneath it. A place that clips the overlay to its own rectangle
  // hands itself here, and its parent paints the shadow of the place instead.
  void castShadowFrom(QWidget* holder);
  static ShadowSpec cardShadow();

  // Opens the script editor on the window's overlay host; null when the window has none.
  class ScriptEditorSheet* _openScriptEditorModal();

  // The name "Save this script" proposes: "Script " and the first number from the list's length + 1 upward
  // that no saved script uses, so accepting it never replaces a saved script.
  static QString proposedScriptName(const SavedScriptList& saved);

  // The card's face at this size and place over the backdrop: the blurred backdrop behind the card under
  // the card's gradient, clipped to its rounded shape (device pixels; transparent outside the shape).
  const QImage& cardFace();

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;
  void resizeEvent(QResizeEvent*) override;

 private:
  void _onControllerChanged();
  void _syncScrolling();
  void _tick();
  void refresh();
  void layoutChildren();
  void changeFontSize(double delta);
  QRectF contentRect() const;

  StudioController* controller_;
  ChangeNotifier::Handle listener_ = 0;
  TimerFactory timers_;
  std::unique_ptr<PeriodicTimer> scrollTimer_;
  std::unique_ptr<PeriodicTimer> retiredTimer_;  // replaced while it was ticking; freed later
  bool inTick_ = false;
  bool shown_ = false;
  QPointer<QWidget> shadowFrom_{this};
  bool applied_ = false;

  QAbstractButton* smaller_;
  QAbstractButton* bigger_;
  QAbstractButton* play_;
  QAbstractButton* edit_;
  QAbstractButton* close_;
  TeleprompterLineList* list_;
  QAbstractButton* next_;

  struct FaceKey {
    QSize size;
    double dpr = 0;
    QPoint atBackdrop;
    QSize backdropSize;
    bool dark = false;
    bool hasBackdrop = false;
    bool operator==(const FaceKey&) const = default;
  };
  struct BackdropKey {
    const QWidget* backdrop = nullptr;
    QSize size;
    bool dark = false;
    bool operator==(const BackdropKey&) const = default;
  };
  // The whole backdrop blurred, at a quarter of its size; made again only when it resizes or changes theme.
  const QImage& blurredBackdrop(QWidget* backdrop, const FaceKey& key);
  BackdropKey blurredKey_;
  QImage blurred_;
  FaceKey faceKey_;
  QImage face_;
};

// The bottom sheet that edits the raw script and keeps the saved scripts.
class ScriptEditorSheet : public QWidget {
  Q_OBJECT
 public:
  static inline const QString kHelp = QStringLiteral(
      "Start each line with who reads it, like [Speaker 1]: or [All]:. Tap \"Next Speaker\" to move to the next "
      "line.");

  explicit ScriptEditorSheet(StudioController* controller, QWidget* parent = nullptr);
  ~ScriptEditorSheet() override;

  QPlainTextEdit* field() const { return field_; }
  QAbstractButton* doneButton() const { return done_; }
  QAbstractButton* saveChip() const { return saveChip_; }
  // One chip per saved script, in list order.
  QList<QAbstractButton*> savedChips() const;
  QAbstractButton* deleteMark(int index) const;
  QWidget* savedLabel() const { return savedLabel_; }
  // "Save this script": the name dialog, null without an overlay host.
  class NameScriptDialog* askForName();

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  void rebuildSavedRow();
  void fitFieldHeight();

  StudioController* controller_;
  ChangeNotifier::Handle listener_ = 0;
  QWidget* savedRow_;
  FlowLayout* savedFlow_;
  QWidget* savedLabel_;
  QAbstractButton* saveChip_;
  QList<QAbstractButton*> chips_;
  SavedScriptList shownScripts_;
  bool shownOnce_ = false;
  QPlainTextEdit* field_;
  QAbstractButton* done_;
};

// "Name this script": one field holding a proposal, "Cancel" (no result) and "Save" (the field's text).
class NameScriptDialog : public QWidget {
  Q_OBJECT
 public:
  NameScriptDialog(const QString& proposal, QWidget* parent = nullptr);
  TextField* field() const { return field_; }
  QAbstractButton* cancelButton() const { return cancel_; }
  QAbstractButton* saveButton() const { return save_; }
  // Shows the dialog on `host`'s window; `onName` runs with the text when it closes through "Save".
  static NameScriptDialog* show(QWidget* host, const QString& proposal, std::function<void(QString)> onName);
  OverlayEntry* entry() const { return entry_; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  TextField* field_;
  QAbstractButton* cancel_;
  QAbstractButton* save_;
  QPointer<OverlayEntry> entry_;
};

}  // namespace app
