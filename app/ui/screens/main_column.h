// The studio's main column: the scrolling middle of the screen between the header and the dock. Top to
// bottom: the feature carousel (narrow layout only), the offline banner, the stage, the teleprompter (its pill
// or the open overlay), the last recording with its Share button, the offer to add captions and the running
// recording clock.
//
// The column reads the studio screen's current inputs and the controller whenever the screen refreshes it,
// and updates its views in place. It lays its items out itself, so that the stage gets exactly the width of
// the stage rule and the whole stage, with its shadow, stays in view.
#pragma once

#include <chrono>

#include <QPointer>
#include <QScrollArea>

#include "app/models/lighting_settings.h"

class QLabel;
class QVariantAnimation;

namespace app {

class Glass;
class OfflineNotice;
class PillButton;
class StageView;
class StudioScreen;

class MainColumn : public QScrollArea {
  Q_OBJECT
 public:
  static constexpr int kSidePadding = 16;
  static constexpr int kTopPadding = 12;
  static constexpr int kBottomPadding = 12;
  // Room kept below the stage card for its shadow (offset 8, blur 18) when fitting it into view.
  static constexpr int kShadowRoom = 30;
  // Fitting into a short window never makes the stage card lower than this; the column scrolls instead. Low
  // enough that a narrow 800x600 window keeps the carousel, the offline banner and the whole card in view
  // (148 high there); only still shorter windows scroll, past the carousel, rather than shrink the stage on.
  static constexpr int kMinFittedCardHeight = 140;

  explicit MainColumn(StudioScreen* screen, QWidget* parent = nullptr);

  // Reads the screen's inputs and the controller again.
  void refresh();
  void setWide(bool wide);
  bool wide() const { return wide_; }

  StageView* stage() const { return stage_; }
  OfflineNotice* offlineNotice() const { return offline_; }
  QWidget* carousel() const { return carousel_; }
  PillButton* teleprompterPill() const { return teleprompterPill_; }
  QWidget* teleprompterHolder() const { return teleprompterHolder_; }
  QWidget* teleprompterOverlay() const { return teleprompterOverlay_; }
  Glass* lastRecordingCard() const { return recordingCard_; }
  QLabel* lastRecordingText() const { return summary_; }
  QWidget* shareButton() const { return share_; }
  PillButton* captionsPill() const { return captionsPill_; }
  QLabel* recordingClock() const { return clock_; }
  QWidget* content() const { return content_; }

  // The clock text of a duration: minutes and seconds, each modulo 60, two digits each ("02:05").
  static QString _fmt(std::chrono::seconds elapsed);
  // The stage's greatest width for the height the screen leaves the column. Wide layout: that height less
  // 140, clamped to 220-4000, times the stage's aspect (16/9 or 9/16). Otherwise no limit (infinity).
  static double maxStageWidth(double availableHeight, bool wide, StudioAspectRatio ratio);

  // Scrolls as little as brings the whole of `target` (a view inside the column) into view, animated over
  // 400 ms, ease out; a target taller than the view comes to the top. Nothing moves when it is in view.
  void scrollIntoView(QWidget* target);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  friend class MainColumnContent;
  void relayout();
  int layoutItems(int width, bool apply);
  double stageWidthFor(double innerWidth, double aboveStage) const;

  StudioScreen* screen_;
  bool wide_ = false;
  bool laying_ = false;
  QWidget* content_;
  QWidget* carousel_;
  OfflineNotice* offline_;
  StageView* stage_;
  PillButton* teleprompterPill_;
  QWidget* teleprompterHolder_;  // the 10 of space and the overlay; carries the teleprompter key
  QWidget* teleprompterOverlay_;
  Glass* recordingCard_;
  QLabel* summary_;
  QWidget* share_;
  PillButton* captionsPill_;
  QLabel* clock_;
  QPointer<QVariantAnimation> scrollAnimation_;
};

}  // namespace app
