// Lower-third templates built around a badge, pill or seal: podcastPill, lecture, socialHandle, softPastel and
// goldSeal.
#include <cmath>

#include <QPainter>
#include <QRegularExpression>

#include "app/ui/kit/painting.h"
#include "app/ui/theme/fonts.h"
#include "app/ui/widgets/lower_third_banner.h"
#include "app/ui/widgets/lower_third_banner_kit.h"

namespace app {

using namespace lt;

namespace {

// Turns a participant's name, title and initials into a tree of nodes, built from the inside out:
// specs are filled in first, box(), row() and column() wrap the children, and std::move hands
// ownership one level up until the root is returned. N and T are base sizes that a builder nudges
// for its own lines, and cn() picks the compact or the normal measure. Nothing is drawn meanwhile:
// icons and the medallion are lambdas that run when the tree is painted. The builders share no
// changing state, so they can be called in any order.
const QColor kWhite(255, 255, 255);
const QColor kBlack(0, 0, 0);

// Material Icons code points of the two glyphs these templates show.
constexpr char16_t kGraduationCap = 0xe80c;  // school
constexpr char16_t kAtSign = 0xe0e6;         // alternate_email

// The lambda outlives this call, so it copies `colour` although the parameter is a reference;
// capturing by reference would dangle. `side` is the space the node takes in the layout, `size`
// the glyph's own.
NodePtr icon(double side, char16_t code, double size, const QColor& colour) {
  return std::make_unique<PaintNode>(QSizeF(side, side), [code, size, colour](QPainter& p, const QRectF& r) {
    paintIcon(p, r, code, size, colour);
  });
}

}  // namespace

// Works in fractions of r, half the shorter side, so the seal stays round and centred in an oblong
// size. Order matters: the scallops go first, and the 0.91 r disc then covers their inner parts
// and leaves bumps at the rim. With centres at 0.9 r and a radius of 0.11 r the outline reaches
// 1.01 r, 27.27 for a size of 54.
void _SealPainter::paint(QPainter& canvas, QSizeF size) const {
  const QPointF c(size.width() / 2, size.height() / 2);
  const double r = std::min(size.width(), size.height()) / 2;
  const QColor light = towardWhite(color, 0.6), dark = towardBlack(color, 0.35);
  // Runs corner to corner across the square around the disc, in canvas coordinates and not per
  // shape. Scallops and disc share it, so no seam shows where they overlap.
  QLinearGradient shader(c - QPointF(r, r), c + QPointF(r, r));
  shader.setColorAt(0, light);
  shader.setColorAt(0.5, color);
  shader.setColorAt(1, dark);
  canvas.save();
  canvas.setRenderHint(QPainter::Antialiasing);
  canvas.setPen(Qt::NoPen);
  canvas.setBrush(shader);
  // The scalloped edge: 28 small discs around the rim, the first to the right, clockwise on screen.
  constexpr int kScallops = 28;
  // Steps of about 12.9 degrees put neighbouring centres about 0.2 r apart; at 0.22 r across, the
  // discs just overlap and leave no gap in the rim. Fewer scallops would need a larger radius.
  for (int i = 0; i < kScallops; ++i) {
    const double angle = i * 6.283185 / kScallops;
    canvas.drawEllipse(c + QPointF(0.9 * r * std::cos(angle), 0.9 * r * std::sin(angle)), 0.11 * r, 0.11 * r);
  }
  canvas.drawEllipse(c, 0.91 * r, 0.91 * r);
  canvas.setBrush(Qt::NoBrush);
  // fromRgba keeps the alpha byte, which the QColor(QRgb) constructor ignores: the outer ring is
  // about 70% opaque (0xB3), the inner one 40% (0x66). The brush is off by now, so the gold stays
  // visible inside the rings.
  canvas.setPen(QPen(QColor::fromRgba(0xB32A1D04), 1));
  canvas.drawEllipse(c, 0.76 * r, 0.76 * r);
  canvas.setPen(QPen(QColor::fromRgba(0x662A1D04), 1));
  canvas.drawEllipse(c, 0.66 * r, 0.66 * r);
  canvas.restore();
}

// Capsule with an initials ring and level bars.
auto LowerThirdBanner::_buildPodcastPill(double N, double T) const -> Built {
  const QColor A = accent();
  const double ringSide = cn(28, 36);
  BoxSpec ring;
  ring.width = ringSide;
  ring.height = ringSide;
  ring.circle = true;
  ring.fill = linear({A, towardWhite(A, 0.5)});
  // This padding is the visible rim: the dark disc lies inside it, so the gradient shows only as a
  // band 1.8 wide.
  ring.padding = Insets::all(1.8);
  BoxSpec disc;
  disc.circle = true;
  disc.fill = solid(QColor::fromRgba(0xFF1B1B22));
  disc.align = BoxSpec::Align::center;
  auto initials = tagged(plainText(participant.avatarInitials(), A, 800, cn(10.5, 13)), "initials");
  std::vector<NodePtr> bars;
  const char* barTags[] = {"levelBar1", "levelBar2", "levelBar3", "levelBar4"};
  // Fractions of the tallest bar: 6, 12, 8.4 and 4.8 high when compact, 8, 16, 11.2 and 6.4
  // otherwise. They are constants, not a measured sound level.
  for (double level : {0.5, 1.0, 0.7, 0.4}) {
    BoxSpec bar;
    bar.width = 2.6;
    bar.height = level * cn(12, 16);
    bar.margin = {1.1, 0, 1.1, 0};
    bar.fill = solid(A);
    bar.radii = Radii::all(2);
    // bars.size() is read before push_back adds the bar, so it is the index of the current one: 0
    // gives levelBar1. The levels and barTags must keep the same length, or the index would run
    // past the array.
    bars.push_back(tagged(box(bar), barTags[bars.size()]));
  }
  BoxSpec capsule;
  capsule.padding = {cn(5, 6), cn(5, 6), cn(14, 18), cn(5, 6)};
  capsule.fill = solid(QColor::fromRgba(0xE6121216));
  capsule.borderColor = at(kWhite, 0.14);
  capsule.borderWidth = 0.9;
  capsule.radii = Radii::all(999);
  capsule.shadows = {{at(kBlack, 0.4), {0, 6}, 16}};
  auto texts = column(nodes(tagged(_nameText(participant.name(), kWhite, 700, N), "name"),
                            hasTitle() ? tagged(_titleText(participant.title(), at(kWhite, 0.62), 500, T - 1), "title")
                                       : nullptr));
  return tagged(box(capsule, row(nodes(tagged(box(ring, box(disc, std::move(initials))), "ring"), gap(cn(9, 12)),
                                       std::move(texts), gap(cn(10, 14)), row(std::move(bars))))),
                "capsule");
}

// Green plate with a cap badge.
auto LowerThirdBanner::_buildLecture(double N, double T) const -> Built {
  const QColor A = accent(), P = plate();
  const double side = cn(30, 38);
  BoxSpec badge;
  badge.width = side;
  badge.height = side;
  badge.fill = solid(A);
  badge.radii = Radii::all(8);
  badge.align = BoxSpec::Align::center;
  BoxSpec card;
  card.padding = {cn(6, 8), cn(6, 8), cn(14, 20), cn(6, 8)};
  card.fill = solid(P);
  card.borderColor = at(kWhite, 0.16);
  card.borderWidth = 0.9;
  card.radii = Radii::all(11);
  card.shadows = {{at(kBlack, 0.38), {0, 7}, 16}};
  auto texts = column(nodes(tagged(_nameText(participant.name(), QColor::fromRgba(0xFFF7F5EC), 700, N + 0.5), "name"),
                            hasTitle() ? tagged(_titleText(participant.title(), A, 600, T - 0.5), "title") : nullptr));
  // The glyph takes 0.62 of the badge's side, 18.6 of 30 or 23.56 of 38. _on(A) makes it near
  // black on a light accent and white on a dark one.
  return tagged(box(card, row(nodes(tagged(box(badge, icon(0.62 * side, kGraduationCap, 0.62 * side, _on(A))), "capBadge"),
                                    gap(cn(10, 13)), std::move(texts)))),
                "card");
}

// Name card over a handle pill.
auto LowerThirdBanner::_buildSocialHandle(double N, double T) const -> Built {
  const QColor A = accent(), P = plate();
  static const QRegularExpression leadingAts(QStringLiteral("^@+"));
  // Trimming comes first, because a leading space would keep the anchored pattern from matching.
  // Only at signs at the start are removed: " @@a@b" becomes "a@b".
  QString handle = participant.title().trimmed();
  handle.replace(leadingAts, QString());
  BoxSpec card;
  card.padding = Insets::symmetric(cn(12, 16), cn(6, 8));
  card.fill = solid(P);
  card.radii = Radii::all(14);
  auto nameCard = tagged(box(card, tagged(_nameText(participant.name(), kWhite, 800, N, {.ls = 0.1}), "name")), "nameCard");
  NodePtr pill;
  // Tests the cleaned handle, not hasTitle(): a title of blanks or a lone "@" is not empty, yet it
  // would leave a pill without text.
  if (!handle.isEmpty()) {
    BoxSpec spec;
    spec.margin.top = cn(4, 5);
    spec.padding = {cn(4, 5), cn(3, 4), cn(11, 14), cn(3, 4)};
    spec.fill = linear({A, lerpColor(A, QColor::fromRgba(0xFF7C3AED), 0.45)});
    spec.radii = Radii::all(999);
    spec.shadows = {{at(A, 0.4), {0, 4}, 12}};
    const double disc = cn(17, 21), glyphSize = cn(12, 15);
    // The disc leaves 2.5 around the glyph when compact and 3 otherwise. The glyph lies on white,
    // hence _ink(A), which darkens a pale accent; the handle lies on the accent, hence _on(A).
    pill = tagged(box(spec, row(nodes(circle(disc, kWhite, icon(glyphSize, kAtSign, glyphSize, _ink(A))), gap(6),
                                      tagged(_titleText(handle, _on(A), 800, T, {.ls = 0.2}), "title")))),
                  "handlePill");
  }
  return column(nodes(std::move(nameCard), std::move(pill)));
}

// Rounded pastel card with an initials bubble.
auto LowerThirdBanner::_buildSoftPastel(double N, double T) const -> Built {
  const QColor A = accent(), P = plate(), C = nameColour();
  const double side = cn(30, 38);
  BoxSpec bubble;
  bubble.width = side;
  bubble.height = side;
  bubble.circle = true;
  bubble.fill = solid(A);
  bubble.borderColor = kWhite;
  bubble.borderWidth = 2;
  bubble.align = BoxSpec::Align::center;
  BoxSpec card;
  card.padding = {cn(6, 7), cn(6, 7), cn(16, 22), cn(6, 7)};
  card.fill = linear({towardWhite(A, 0.74), P});
  card.borderColor = kWhite;
  card.borderWidth = 1.4;
  card.radii = Radii::all(22);
  card.shadows = {{at(_ink(A), 0.32), {0, 7}, 18}};
  // The card is pale, so the title uses _ink(A): a pastel accent would be too faint as text. The
  // initials below lie on the accent itself and take _on(A).
  auto texts = column(nodes(tagged(_nameText(participant.name(), C, 800, N, {.ls = 0}), "name"),
                            hasTitle() ? tagged(_titleText(participant.title(), _ink(A), 600, T - 0.5, {.ls = 0.2}), "title")
                                       : nullptr));
  auto initials = tagged(plainText(participant.avatarInitials(), _on(A), 800, cn(10.5, 13)), "initials");
  return tagged(box(card, row(nodes(tagged(box(bubble, std::move(initials)), "bubble"), gap(cn(9, 12)), std::move(texts)))),
                "card");
}

// Gold initials medallion on a midnight plate.
auto LowerThirdBanner::_buildGoldSeal(double N, double T) const -> Built {
  const QColor A = accent(), P = plate();
  const double d = cn(42, 54);
  BoxSpec plateSpec;
  // The plate starts under the medallion's centre, and its left padding covers the other half plus
  // a gap. For d = 42 that is 21 + 21 + 9, so the text starts at 51, 9 past the medallion's edge.
  plateSpec.margin.left = d / 2;
  plateSpec.padding = {d / 2 + cn(9, 12), cn(6, 8), cn(16, 22), cn(6, 8)};
  // Takes effect when there is no title: at the normal size a lone name needs about 36 with its
  // padding, and this holds the plate at 45.36. centreMain below is there for that spare height.
  plateSpec.minHeight = 0.84 * d;
  plateSpec.fill = solid(P);
  plateSpec.borderColor = at(A, 0.8);
  plateSpec.borderWidth = 1;
  plateSpec.borderSides = BoxSpec::Sides::topAndBottom;
  plateSpec.radii = {0, 9, 9, 0};
  plateSpec.shadows = {{at(kBlack, 0.4), {0, 7}, 16}};
  auto texts = column(
      nodes(tagged(_nameText(participant.name(), QColor::fromRgba(0xFFFFF6DC), 600, N + 1.5, {.ls = 0.3, .family = "serif"}),
                   "name"),
            hasTitle() ? tagged(_titleText(participant.title(), A, 700, T - 2, {.ls = 1.5, .upper = true}), "title")
                       : nullptr),
      Cross::start, /*centreMain=*/true);
  TextSpec initials;
  initials.text = participant.avatarInitials();
  initials.color = QColor::fromRgba(0xFF2A1D04);
  initials.weight = 800;
  initials.size = 0.27 * d;
  initials.families = {QStringLiteral("serif"), QStringLiteral("Georgia"), QStringLiteral("Times New Roman")};
  // The lambda holds its own _SealPainter, so the node does not depend on this banner staying
  // alive.
  auto medallion = std::make_unique<PaintNode>(
      QSizeF(d, d), [seal = _SealPainter(A)](QPainter& p, const QRectF& r) {
        // The seal draws from (0, 0), so the origin has to move to the node's corner first.
        p.translate(r.topLeft());
        seal.paint(p, r.size());
      },
      tagged(std::make_unique<TextNode>(std::move(initials)), "initials"));
  // The plate goes in first and the medallion second, so that the medallion lies over the plate's
  // left end. The nodes are pushed one by one because an initializer list would have to copy them,
  // and a unique_ptr cannot be copied.
  std::vector<NodePtr> layers;
  layers.push_back(tagged(box(plateSpec, std::move(texts)), "plate"));
  layers.push_back(tagged(std::move(medallion), "medallion"));
  return std::make_unique<StackNode>(std::move(layers));
}

}  // namespace app
