// The stage: one to four panels in a 16:9 or 9:16 frame, inside a glass card.
//
// Structure, outside in: StageView (glass card, padding 8) > aspect box > StageBoundary (carries the stage key;
// everything from here inwards is what a recording contains) > StagePanel children, one per visible panel
// (each carries its seat key). The boundary and the panels paint through the same functions on screen and in
// captureStage(), so a recorded frame is exactly what the screen shows of the boundary.
//
// Views are updated in place: rebuild() reads the controller and asks isOccupied/videoFor again.
#pragma once

#include <functional>
#include <optional>
#include <vector>

#include <QFont>
#include <QImage>
#include <QPointer>
#include <QWidget>

#include "app/models/lighting_settings.h"
#include "app/models/lower_third_style.h"
#include "app/models/participant.h"
#include "app/ui/theme/lv_theme.h"

namespace app {

class Glass;
class GlobalKey;
class StudioController;
class VideoFrameSource;
struct LvPalette;

// Hooks for views that other parts of the screen supply. Left empty, the background is BackgroundArt's and
// the banner is the participant's LowerThirdBanner.
struct StagePainters {
  // Paints `mode` to fill `rect` (cover fit).
  static inline std::function<void(QPainter&, const QRectF& rect, VirtualBackgroundMode mode)> background;
  // Replaces the banner: paints a participant's banner in the bottom-left corner of `area` (the panel minus the
  // banner insets), scaling it down to fit the width and never up.
  static inline std::function<void(QPainter&, const QRectF& area, const Participant&, const LowerThirdStyle&,
                                   bool compact)>
      lowerThird;
};

// One line of text a panel paints: the words, the box they are centred in and the font. The box lies inside
// the panel's rounded corners, and the text's measured width fits the box.
struct PanelText {
  QString text;
  QRectF rect;
  QFont font;
};

// Everything one panel paints from.
struct PanelContent {
  Participant participant{"speaker_1", "", ""};
  int index = 0;
  bool occupied = false;
  QPointer<VideoFrameSource> video;
  LightingSettings lighting;
  bool showLowerThirds = true;
  std::optional<LowerThirdStyle> style;
};

class StagePanel : public QWidget {
  Q_OBJECT
 public:
  StagePanel(int index, QWidget* parent);
  void setContent(PanelContent content);
  const PanelContent& content() const { return content_; }
  // Raised by every setContent: what the panel paints may have changed.
  quint64 revision() const { return revision_; }
  void setOnTap(std::function<void()> onTap) { onTap_ = std::move(onTap); }
  // What a screen reader reads for the panel: "Panel 2: Ann", or "Panel 2: Waiting for guest".
  static QString accessibleNameFor(const PanelContent& content);

  bool isCompact() const { return isCompact(QSizeF(size())); }
  static bool isCompact(QSizeF size);
  bool isEmptyPanel() const;  // neither occupied nor showing video: the invitation
  // Whether paintContent fills the panel's rounded box with opaque pixels (what lies below them is hidden).
  bool paintsOpaqueBox() const;
  QString badgeText() const;  // empty for the invitation
  // The texts the panel paints at `size`: the invitation's lines, or the badge. Each wraps at its words and
  // shrinks (never grows) until it fits the panel, however small the stage makes it, since the recording
  // holds exactly what the panel shows.
  std::vector<PanelText> texts(QSizeF size) const;
  // The initials' avatar size at `size`: 46 compact / 78 normal, smaller where its ring would not fit.
  static double avatarSize(QSizeF size);

  // Paints the panel into (0, 0, size) in `painter`'s coordinates; `palette` is the theme's.
  void paintContent(QPainter& painter, QSizeF size, const LvPalette& palette);
  // Scales (and filters) the current video frame for the next paint at `size` and `pixelRatio` ahead of it, so
  // that a capture can do this for all its panels at once on several threads. Does nothing without video.
  // Touches nothing but this panel's own picture, so panels may prepare at the same time.
  void prepareVideoPicture(QSizeF size, double pixelRatio);
  // Forgets a prepared picture no paint took.
  void dropPreparedPicture() { preparedPicture_ = QImage(); }

 protected:
  void paintEvent(QPaintEvent*) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  QImage filteredPicture(QSizeF size, double pixelRatio);
  QImage videoPicture(QSize device, const ColorMatrix& matrix) const;
  // The video picture made by prepareVideoPicture, for the device size and filter it was made for; taken by
  // the next paint at that size.
  QImage preparedPicture_;
  QSize preparedDevice_;
  QString preparedMatrix_;
  struct Invitation {
    QRectF icon;
    double iconSize = 0;
    std::vector<PanelText> title, hint;
  };
  const Invitation& invitation(QSizeF size) const;
  PanelText badge(QSizeF size) const;
  PanelContent content_;
  quint64 revision_ = 0;
  std::function<void()> onTap_;
  QMetaObject::Connection videoConnection_;
  // The filtered background-with-initials picture, reused while nothing it depends on changes.
  QImage pictureCache_;
  QString pictureKey_;
  // The invitation laid out for one size.
  mutable QSizeF invitationSize_;
  mutable Invitation invitation_;
};

class StageBoundary : public QWidget {
  Q_OBJECT
 public:
  explicit StageBoundary(QWidget* parent);
  QList<StagePanel*> panels() const;
  // The boundary and every visible panel, as the screen shows them, into `painter` at (0, 0). `targetUnset`:
  // the target's pixels are not set yet (the frame then clears what it does not cover). `only`: when given,
  // just the panels it flags (and any whose pixels they share) are painted, over the frame beneath them.
  // Returns the device pixels it painted.
  QRegion paintStage(QPainter& painter, bool targetUnset = false, std::vector<bool>* only = nullptr);
  // `skip`: device pixels painted over with opaque paint afterwards.
  void paintFrame(QPainter& painter, bool targetUnset = false, const QRegion& skip = {});

  // The stage as RGBA8888 at `pixelRatio` (see captureStage).
  QImage capture(double pixelRatio);

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  // What the last capture painted, kept so that the next one repaints only what changed: panels showing
  // video, panels whose content was set again, or everything when the size, the scale, the palette or the
  // panels' places differ.
  struct PaintedPanel {
    const StagePanel* panel;
    QRect geometry;
    quint64 revision;
  };
  // capture() on the calling thread.
  QImage captureHere(double pixelRatio);
  QImage canvas_;  // premultiplied; never handed out
  QImage output_;  // the last capture, reused once every copy of it is released
  bool outputCurrent_ = false;  // output_ holds the canvas as it was after the last capture
  double canvasRatio_ = 0;
  std::optional<LvPalette> canvasPalette_;
  std::vector<PaintedPanel> canvasPanels_;
};

class StageView : public QWidget {
  Q_OBJECT
 public:
  using IsOccupied = std::function<bool(int)>;
  using VideoFor = std::function<VideoFrameSource*(int)>;

  explicit StageView(StudioController* controller, QWidget* parent = nullptr);
  ~StageView() override;

  void setStageKey(GlobalKey* key);
  void setSeatKeys(std::vector<GlobalKey*> keys);
  void setOnTapPanel(std::function<void(int)> onTap) { onTapPanel_ = std::move(onTap); }
  void setIsOccupied(IsOccupied fn) { isOccupied_ = std::move(fn); }
  void setVideoFor(VideoFor fn) { videoFor_ = std::move(fn); }
  // Reads the controller and the callbacks again and updates the panels in place.
  void rebuild();

  StageBoundary* boundary() const { return boundary_; }
  // The glass card's fill: 0x22FFFFFF on the dark palette, 0x94FFFFFF on the light one.
  QColor cardColor() const;
  QList<StagePanel*> panels() const;
  double aspect() const;

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;

  // The panel rectangles for `count` visible panels (1-4; more are cut to 4) in `area`, gaps of 3.
  static std::vector<QRectF> layoutPanels(int count, StudioAspectRatio ratio, const QRectF& area);

 protected:
  void resizeEvent(QResizeEvent*) override;
  void paintEvent(QPaintEvent*) override;

 private:
  void placeBoundary();
  StudioController* controller_;
  QWidget* aspectBox_;  // the card's inside, within its padding of 8
  StageBoundary* boundary_;
  std::vector<StagePanel*> panels_;
  GlobalKey* stageKey_ = nullptr;
  std::vector<GlobalKey*> seatKeys_;
  std::function<void(int)> onTapPanel_;
  IsOccupied isOccupied_;
  VideoFor videoFor_;
};

// Renders the boundary that carries `stageKey` exactly as the screen shows it, at `pixelRatio` device pixels
// per logical pixel, as RGBA8888 (straight alpha; the rounded corners are transparent). A null image when no
// boundary carries the key.
QImage captureStage(const GlobalKey* stageKey, double pixelRatio);

// Applies a colour matrix to every pixel of `image` (ARGB32 or ARGB32_Premultiplied of an opaque picture).
void applyColorMatrix(QImage& image, const ColorMatrix& matrix);

}  // namespace app
