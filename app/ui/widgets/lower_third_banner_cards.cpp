// Lower-third templates drawn as plate cards: cleanMinimal, royalBlackGold, neonGlass, corporateRibbon,
// cyberGradient and warmElegant.
#include <QPainter>

#include "app/ui/widgets/lower_third_banner.h"
#include "app/ui/widgets/lower_third_banner_kit.h"

namespace app {

using namespace lt;

namespace {
// Builds each card from the same parts: a text column, in some templates an accent bar or dot
// beside it, and a box around them that carries fill, border and shadow. Bars have a width but no
// height, so they depend on the Cross::stretch of their row to match the text. Ownership moves
// outward with std::move, and the returned root owns the whole tree. A missing title is passed on
// as a null entry, and spacing that belongs to it is left out under the same test.
const QColor kWhite(255, 255, 255);
const QColor kBlack(0, 0, 0);
}  // namespace

// Plate with a vertical accent bar.
auto LowerThirdBanner::_buildCleanMinimal(double N, double T) const -> Built {
  const QColor A = accent(), P = plate();
  BoxSpec bar;
  bar.width = 5;
  bar.fill = solid(A);
  // The card does not clip its children, so the bar rounds its own left corners with the card's
  // radius of 6. Change both together.
  bar.radii = {6, 0, 0, 6};
  BoxSpec block;
  block.padding = Insets::symmetric(cn(10, 14), cn(6, 8));
  BoxSpec card;
  card.fill = solid(P);
  card.radii = Radii::all(6);
  card.shadows = {{at(kBlack, 0.38), {0, 4}, 10}};
  auto texts = column(nodes(tagged(plainText(participant.name(), kWhite, 700, N, 0.2), "name"),
                            hasTitle() ? tagged(plainText(participant.title(), A, 500, T), "title") : nullptr));
  return tagged(box(card, row(nodes(tagged(box(bar), "accentBar"), box(block, std::move(texts))), Cross::stretch)),
                "card");
}

// Dark glass card with a gold bar.
auto LowerThirdBanner::_buildRoyalBlackGold(double N, double T) const -> Built {
  const QColor A = accent();
  BoxSpec bar;
  bar.width = 3.5;
  bar.margin = {cn(10, 14), cn(8, 11), cn(10, 14), cn(8, 11)};
  bar.radii = Radii::all(3);
  bar.fill = linear({towardWhite(A, 0.55), A, towardBlack(A, 0.4)}, false, true);
  BoxSpec block;
  // No left padding here: the right margin of the gold bar already makes the gap.
  block.padding = {0, cn(7, 10), cn(14, 20), cn(7, 10)};
  BoxSpec card;
  card.fill = linear({QColor::fromRgba(0xE60E0D12), QColor::fromRgba(0xE61B1509)}, true);
  card.borderColor = at(A, 0.55);
  card.borderWidth = 0.9;
  card.radii = Radii::all(14);
  // The blur shows because the fill is only about 90% opaque (0xE6). It is also a part that cannot
  // come from the cached picture, so a blur on a further template adds work to every frame.
  card.backdropBlur = 10;
  auto texts = column(nodes(
      tagged(_nameText(participant.name(), QColor::fromRgba(0xFFFFF6DC), 600, N + 1, {.ls = 0.5}), "name"),
      hasTitle() ? gap(0, cn(2, 3)) : nullptr,
      hasTitle() ? tagged(_titleText(participant.title(), A, 700, T - 2, {.ls = 1.8, .upper = true}), "title")
                 : nullptr));
  return tagged(box(card, row(nodes(tagged(box(bar), "goldBar"), box(block, std::move(texts))), Cross::stretch)),
                "card");
}

// Frosted glass card with a glowing dot.
auto LowerThirdBanner::_buildNeonGlass(double N, double T) const -> Built {
  const QColor A = accent(), P = plate();
  BoxSpec dot;
  dot.width = 9;
  dot.height = 9;
  dot.circle = true;
  dot.fill = solid(P);
  // With no offset the shadow spreads evenly and reads as a glow in the dot's own colour.
  dot.shadows = {{at(P, 0.9), {0, 0}, 8, 1}};
  BoxSpec card;
  card.padding = Insets::symmetric(cn(12, 16), cn(8, 11));
  // None of the three stops is more than 20% opaque, so the blurred picture behind supplies most
  // of what is seen.
  card.fill = linear({at(kWhite, 0.2), at(A, 0.18), at(P, 0.12)}, true);
  card.borderColor = at(kWhite, 0.42);
  card.borderWidth = 0.9;
  card.radii = Radii::all(18);
  card.backdropBlur = 18;
  // The glow lies under the card, following its radius.
  card.shadows = {{at(A, 0.3), {0, 6}, 22}};
  auto texts = column(nodes(tagged(_nameText(participant.name(), kWhite, 700, N, {.ls = 0.1}), "name"),
                            hasTitle() ? tagged(_titleText(participant.title(), at(kWhite, 0.78), 500, T - 0.5), "title")
                                       : nullptr));
  return tagged(box(card, row(nodes(tagged(box(dot), "dot"), gap(cn(9, 12)), std::move(texts)))), "card");
}

// Light card with an accent bar.
auto LowerThirdBanner::_buildCorporateRibbon(double N, double T) const -> Built {
  const QColor A = accent(), P = plate(), C = nameColour();
  BoxSpec bar;
  bar.width = 4;
  bar.margin = {cn(9, 12), cn(8, 10), cn(9, 12), cn(8, 10)};
  bar.fill = solid(A);
  bar.radii = Radii::all(3);
  BoxSpec block;
  block.padding = {0, cn(7, 10), cn(14, 20), cn(7, 10)};
  BoxSpec card;
  card.fill = solid(at(P, 0.96));
  card.borderColor = at(kBlack, 0.06);
  card.borderWidth = 0.8;
  card.radii = Radii::all(12);
  card.shadows = {{at(kBlack, 0.28), {0, 8}, 18}};
  // The card takes the preset's plate colour, so the name uses nameColour() and not a fixed white.
  auto texts = column(nodes(tagged(_nameText(participant.name(), C, 800, N + 0.5, {.ls = -0.1}), "name"),
                            hasTitle() ? tagged(_titleText(participant.title(), A, 700, T - 0.5, {.ls = 0.3}), "title")
                                       : nullptr));
  return tagged(box(card, row(nodes(tagged(box(bar), "accentBar"), box(block, std::move(texts))), Cross::stretch)),
                "card");
}

// Dark card in a gradient rim, with a gradient title.
auto LowerThirdBanner::_buildCyberGradient(double N, double T) const -> Built {
  const QColor A = accent(), P = plate();
  BoxSpec rim;
  // The rim is not a border but the outer box showing around the inner card, 1.4 wide on each
  // side.
  rim.padding = Insets::all(1.4);
  rim.fill = linear({A, P}, true);
  rim.radii = Radii::all(15);
  rim.shadows = {{at(A, 0.3), {0, 6}, 18}};
  BoxSpec card;
  card.padding = Insets::symmetric(cn(12, 17), cn(7, 10));
  card.fill = solid(QColor::fromRgba(0xF2100F1A));
  // The outer radius of 15 less the padding of 1.4, which keeps the rim equally thick round the
  // corners. All three values have to change together.
  card.radii = Radii::all(13.6);
  std::unique_ptr<TextNode> title;
  if (hasTitle()) {
    // White text multiplied by a gradient over its own bounds: the glyphs show the gradient.
    TextSpec spec = _titleText(participant.title(), kWhite, 700, T - 0.5, {.ls = 0.6})->spec();
    // The text must stay white: multiplying any other colour would darken or tint the gradient.
    spec.brush = linear({A, P});
    title = tagged(std::make_unique<TextNode>(std::move(spec)), "title");
  }
  auto texts = column(nodes(tagged(_nameText(participant.name(), kWhite, 800, N + 0.5, {.ls = 0.1}), "name"),
                            std::move(title)));
  return tagged(box(rim, box(card, std::move(texts))), "card");
}

// Ivory card, centred serif name, line-diamond-line divider.
auto LowerThirdBanner::_buildWarmElegant(double N, double T) const -> Built {
  const QColor A = accent(), P = plate(), C = nameColour();
  // Only a very light accent is darkened for the divider: yellow (255, 255, 0), luminance about
  // 0.93, goes through _ink, while orange (255, 165, 0), about 0.48, stays as it is. The title
  // below goes through _ink in either case.
  const QColor divider = luminance(A) > 0.6 ? _ink(A) : A;
  BoxSpec card;
  card.padding = Insets::symmetric(cn(16, 22), cn(7, 10));
  card.fill = linear({P, lerpColor(P, QColor::fromRgba(0xFFE9D5B8), 0.55)}, true);
  card.borderColor = at(A, 0.35);
  card.borderWidth = 0.9;
  card.radii = Radii::all(10);
  card.shadows = {{at(kBlack, 0.3), {0, 8}, 18}};
  NodePtr dividerRow;
  if (hasTitle()) {
    // A lambda, because each node has a single owner and the two lines need a node each. It
    // captures by reference, which is fine as it is called only within this block.
    auto line = [&] {
      BoxSpec spec;
      spec.width = cn(20, 28);
      spec.height = 1;
      spec.fill = solid(at(divider, 0.75));
      return box(spec);
    };
    // `divider` is captured by value, since painting happens after this function has returned.
    auto diamond = std::make_unique<PaintNode>(QSizeF(4.5, 4.5), [divider](QPainter& p, const QRectF& r) {
      // Move first, then rotate, so that the square turns about its own centre; the other way
      // round it would swing about the old origin. Turned, it is about 6.4 across, so its tips
      // reach 0.9 into the gaps of 6.
      p.translate(r.center());
      p.rotate(45);  // 0.785398 radians about the centre
      p.fillRect(QRectF(-r.width() / 2, -r.height() / 2, r.width(), r.height()), divider);
    });
    BoxSpec spacing;
    spacing.padding = Insets::symmetric(0, cn(3, 4));
    // Its width is fixed at 56.5 compact (20 + 6 + 4.5 + 6 + 20) and 72.5 otherwise, so with a
    // title a short name does not make the card narrower than that plus padding.
    dividerRow = tagged(box(spacing, row(nodes(line(), gap(6), tagged(std::move(diamond), "diamond"), gap(6), line()))),
                        "divider");
  }
  auto texts = column(
      nodes(tagged(_nameText(participant.name(), C, 600, N + 2, {.ls = 0.3, .family = "serif"}), "name"),
            std::move(dividerRow),
            hasTitle() ? tagged(_titleText(participant.title(), _ink(A), 700, T - 2, {.ls = 1.6, .upper = true}), "title")
                       : nullptr),
      Cross::center);
  return tagged(box(card, std::move(texts)), "card");
}

}  // namespace app
