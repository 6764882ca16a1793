// One person's lower third: name and title in one of the 17 templates, coloured by a LowerThirdStyle preset.
//
// `LowerThirdBanner` is a value: three inputs, a build() that makes the banner's view tree, and the painting
// functions the stage and the design panel use. `LowerThirdBannerView` is the widget form for previews.
//
// Painting is cheap after the first frame: the banner is drawn once per (inputs, device scale) into a cached
// picture that later frames copy; only backdrop blurs (two templates) are redone live, because they blur what
// lies behind the banner in that frame.
//
// Usage:
//   // On a paint path (the stage, a capture): the bottom-left corner of `area`, scaled down to its width.
//   LowerThirdBanner(participant, style, compact).paintInCorner(painter, area);
//   // As a widget: natural size as its size hint, scaled down when given less width.
//   auto* preview = new LowerThirdBannerView(participant, style, /*compact=*/true, parent);
#pragma once

#include <memory>
#include <optional>

#include <QColor>
#include <QPainterPath>
#include <QWidget>

#include "app/models/lower_third_style.h"
#include "app/models/participant.h"

namespace app {

namespace lt {
class Node;
class TextNode;
}  // namespace lt

// Named arguments of the two text helpers.
struct LowerThirdNameOptions {
  double ls = 0.2;  // letter spacing
  QString family = {};  // none: the theme's font
};
struct LowerThirdTitleOptions {
  double ls = 0.4;  // letter spacing
  bool upper = false;
};

class LowerThirdBanner {
 public:
  LowerThirdBanner(Participant participant, LowerThirdStyle style, bool compact);

  const Participant participant;
  const LowerThirdStyle style;
  const bool compact;  // the smaller variant (compact stage panels, design previews)

  // Name size N and title size T: 13 and 10.5 compact, 16 and 12.5 otherwise.
  struct TextSizes {
    double name;
    double title;
  };
  static TextSizes textSizes(bool compact);

  // The builder that draws a template: its own for 0-15, goldSeal for 16 and every other value.
  static LowerThirdTemplateId builderFor(LowerThirdTemplateId id);

  // The banner's view tree, laid out at its natural size; null (an empty box of zero size) when the
  // participant's lower third is switched off.
  std::unique_ptr<lt::Node> build() const;
  // Lays the tree out under `maxWidth` (infinite: natural size) and places it at (0, 0).
  std::unique_ptr<lt::Node> buildLaidOut(double maxWidth) const;

  // The natural size: as wide as the longest text plus decoration. Zero when switched off.
  QSizeF naturalSize() const;

  // Paints the banner with its top-left corner at `topLeft` at its natural size, or under a holder that limits
  // the width to `maxWidth`, where names and titles are cut with an ellipsis.
  void paint(QPainter& painter, QPointF topLeft, std::optional<double> maxWidth = std::nullopt) const;
  // Paints the banner in the bottom-left corner of `area`, scaled down uniformly when it is wider than the area
  // and never enlarged: how the stage and the previews hold it.
  void paintInCorner(QPainter& painter, const QRectF& area) const;
  // The scale paintInCorner uses for an area `width` wide.
  double fitScale(double width) const;

  // Readable text on a fill: near black (0xFF101014) when the fill's luminance is above 0.4, else white.
  static QColor _on(const QColor& fill);
  // Darkens toward black by 0.15 per step until the luminance is 0.16 or less; dark colours come back as given.
  static QColor _ink(const QColor& colour);
  // Relative luminance (WCAG 2) of the colour's red, green and blue; alpha does not count.
  static double luminance(const QColor& colour);

  // One line of name text: ellipsis, line height 1.15. A family of "serif" means the serif face, falling back
  // to Georgia and then Times New Roman.
  using NameOptions = LowerThirdNameOptions;
  static std::unique_ptr<lt::TextNode> _nameText(const QString& text, const QColor& colour, int weight, double size,
                                                 const NameOptions& options = {});
  // One line of title text: ellipsis, line height 1.2, the theme's font; upper-cased when `upper`.
  using TitleOptions = LowerThirdTitleOptions;
  static std::unique_ptr<lt::TextNode> _titleText(const QString& text, const QColor& colour, int weight,
                                                  double size, const TitleOptions& options = {});

  // Drops every cached banner picture (tests; fonts loaded late).
  static void clearCache();

 private:
  using Built = std::unique_ptr<lt::Node>;
  // A value that differs between the compact and the normal form.
  double cn(double compactValue, double normalValue) const { return compact ? compactValue : normalValue; }
  bool hasTitle() const { return !participant.title().isEmpty(); }
  QColor accent() const;
  QColor plate() const;
  QColor nameColour() const;

  // Plate cards.
  Built _buildCleanMinimal(double N, double T) const;
  Built _buildRoyalBlackGold(double N, double T) const;
  Built _buildNeonGlass(double N, double T) const;
  Built _buildCorporateRibbon(double N, double T) const;
  Built _buildCyberGradient(double N, double T) const;
  Built _buildWarmElegant(double N, double T) const;
  // Broadcast bars.
  Built _buildClassicBroadcast(double N, double T) const;
  Built _buildBreakingNews(double N, double T) const;
  Built _buildSportsSlant(double N, double T) const;
  Built _buildNewsroomSplit(double N, double T) const;
  // Badges, pills and seals.
  Built _buildPodcastPill(double N, double T) const;
  Built _buildLecture(double N, double T) const;
  Built _buildSocialHandle(double N, double T) const;
  Built _buildSoftPastel(double N, double T) const;
  Built _buildGoldSeal(double N, double T) const;
  // Open type on the picture.
  Built _buildEditorialSerif(double N, double T) const;
  Built _buildFineUnderline(double N, double T) const;
};

// The parallelogram outline of the sports bars: left and right edges lean right by `slant` over the height.
class _SlantClipper {
 public:
  explicit _SlantClipper(double slant) : slant(slant) {}
  const double slant;
  QPainterPath getClip(QSizeF size) const;
  bool shouldReclip(const _SlantClipper& old) const { return old.slant != slant; }
};

// The gold medallion of the seal template: a scalloped disc with two engraved rings.
class _SealPainter {
 public:
  explicit _SealPainter(QColor color) : color(color) {}
  const QColor color;
  void paint(QPainter& canvas, QSizeF size) const;
  bool shouldRepaint(const _SealPainter& old) const { return old.color != color; }
};

// The banner as a widget (design previews): its natural size as size hint; when given less width it scales
// the banner down to fit, in its bottom-left corner.
class LowerThirdBannerView : public QWidget {
  Q_OBJECT
 public:
  LowerThirdBannerView(Participant participant, LowerThirdStyle style, bool compact, QWidget* parent = nullptr);

  void setParticipant(Participant participant);
  void setStyle(LowerThirdStyle style);
  void setCompact(bool compact);
  const LowerThirdBanner& banner() const { return *banner_; }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return {0, 0}; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  void replace(LowerThirdBanner banner);
  std::optional<LowerThirdBanner> banner_;  // a value with constant inputs: replaced whole
};

}  // namespace app
