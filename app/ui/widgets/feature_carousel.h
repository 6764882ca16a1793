// The feature carousel: a 100-high strip of five paged cards above the stage in the narrow layout. Each card
// names one studio setting, shows its current value under a small painted illustration, and opens the place
// where that setting is changed. The card nearest the centre is drawn full size and bright, its neighbours
// smaller and fainter, over a soft glow in the current card's colour.
//
// Files: feature_carousel.cpp (the strip, paging and the cards), feature_carousel_art.cpp (the card painters).
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <vector>

#include <QColor>
#include <QImage>
#include <QVariantAnimation>
#include <QWidget>

#include "app/core/change_notifier.h"
#include "app/models/lighting_settings.h"
#include "app/ui/widgets/design_tab.h"

namespace app {

class StudioController;

// A card's illustration: holds one value and repaints only when that value changes.
class CardPainter {
 public:
  virtual ~CardPainter() = default;
  virtual void paint(QPainter& canvas, QSizeF size) const = 0;
  // True when `previous` is of another kind or holds another value.
  virtual bool shouldRepaint(const CardPainter& previous) const = 0;
};

class PanelsArt : public CardPainter {
 public:
  explicit PanelsArt(int count) : count(count) {}
  int count;
  void paint(QPainter& canvas, QSizeF size) const override;
  bool shouldRepaint(const CardPainter& previous) const override;
};

class AspectArt : public CardPainter {
 public:
  explicit AspectArt(bool vertical) : vertical(vertical) {}
  bool vertical;
  void paint(QPainter& canvas, QSizeF size) const override;
  bool shouldRepaint(const CardPainter& previous) const override;
  static void _frame(QPainter& canvas, const QRectF& frame, bool active, bool play = false);
};

class LowerThirdArt : public CardPainter {
 public:
  explicit LowerThirdArt(QColor accent) : accent(accent) {}
  QColor accent;
  void paint(QPainter& canvas, QSizeF size) const override;
  bool shouldRepaint(const CardPainter& previous) const override;
};

class BeautyArt : public CardPainter {
 public:
  explicit BeautyArt(bool on) : on(on) {}
  bool on;
  void paint(QPainter& canvas, QSizeF size) const override;
  bool shouldRepaint(const CardPainter& previous) const override;
  static void _star(QPainter& canvas, QPointF centre, double size, double opacity);
};

// The Background card's illustration: the mode's gradient colours with sun, clouds, hills and a person
// (never the picture or scene that BackgroundArt shows).
class BackgroundCardArt : public CardPainter {
 public:
  explicit BackgroundCardArt(VirtualBackgroundMode mode) : mode(mode) {}
  VirtualBackgroundMode mode;
  void paint(QPainter& canvas, QSizeF size) const override;
  bool shouldRepaint(const CardPainter& previous) const override;
};

// The person figure of the card art: a head and shoulders in `rect`, white at `alpha`.
void _person(QPainter& canvas, const QRectF& rect, double alpha = 0.9);
QBrush _fill(QColor color);

struct CardSpec {
  QString title;
  QString subtitle;
  std::array<QColor, 2> colors;
  std::shared_ptr<const CardPainter> painter;
  std::function<void()> onTap;
};

// One card, drawn centred in its page slot at the scale and opacity the carousel gives it.
class FeatureCard : public QWidget {
  Q_OBJECT
 public:
  static constexpr double kHeight = 100, kAspect = 0.72, kCaption = 30;
  static constexpr double kShadowRoom = 48;  // room beside the page slot for the card's shadow
  explicit FeatureCard(QWidget* parent);
  void setSpec(CardSpec spec);
  const CardSpec& spec() const { return spec_; }
  void setLook(double scale, double opacity, bool selected);
  bool selected() const { return selected_; }
  double scale() const { return scale_; }
  double opacity() const { return opacity_; }
  // The card's rectangle as drawn (scaled), in the card widget's coordinates.
  QRectF cardRect() const;
  // How many times the illustration has been painted (it is kept while its value is unchanged).
  int artPaints() const { return artPaints_; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QRectF unscaledRect() const;
  CardSpec spec_;
  double scale_ = 1, opacity_ = 1;
  bool selected_ = false;
  QImage art_;
  bool artStale_ = true;
  int artPaints_ = 0;
};

class FeatureCarousel : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kHeight = 100;
  static constexpr double kViewportFraction = 0.235;
  static constexpr int kInitialPage = 2;

  FeatureCarousel(StudioController* controller, std::function<void()> onPanels, std::function<void()> onAspect,
                  std::function<void(DesignTab)> onDesign, QWidget* parent = nullptr);
  ~FeatureCarousel() override;

  // The five cards for the controller's current state, in page order.
  std::vector<CardSpec> _cards() const;

  double page() const { return page_; }
  int current() const { return _current; }
  const std::vector<FeatureCard*>& cards() const { return cardViews_; }
  // The glow's colour as drawn now (it moves to a new card's colour over 450 ms).
  QColor glowColor() const { return glow_; }
  // A tap on card `index`: the strip slides it to the centre in 280 ms and its action runs at once.
  void tapCard(int index);
  // Moves the strip to `page` at once (a drag does the same, frame by frame).
  void jumpToPage(double page);
  void animateToPage(int page, int durationMs);

  QSize sizeHint() const override { return {420, kHeight}; }

 protected:
  void paintEvent(QPaintEvent*) override;
  void resizeEvent(QResizeEvent*) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void changeEvent(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void rebuild();
  void setPage(double page);
  void layoutCards();
  void setCurrent(int index);
  double pageWidth() const { return std::max(1.0, width() * kViewportFraction); }
  int cardAt(QPointF point) const;

  StudioController* controller_;
  std::function<void()> onPanels_;
  std::function<void()> onAspect_;
  std::function<void(DesignTab)> onDesign_;
  ChangeNotifier::Handle listener_ = 0;
  std::vector<FeatureCard*> cardViews_;

  // The page controller: the page shown, moved by drags, wheel steps and animations.
  double page_ = kInitialPage;
  QVariantAnimation _pc;
  int _current = kInitialPage;
  QColor glow_;
  QVariantAnimation glowAnimation_;

  // A drag in progress.
  bool pressed_ = false, dragging_ = false;
  QPointF pressPos_;
  double pressPage_ = 0;
  qint64 lastMoveMs_ = 0;
  double lastMoveX_ = 0, velocity_ = 0;  // logical pixels per second
};

}  // namespace app
