// Lower-third templates drawn as broadcast bars: classicBroadcast, breakingNews, sportsSlant and
// newsroomSplit.
#include "app/ui/widgets/lower_third_banner.h"
#include "app/ui/widgets/lower_third_banner_kit.h"

namespace app {

using namespace lt;

namespace {
// Builds bars as filled boxes stacked in a column, with the title's bar made only when there is a
// title, so that no empty strip is left under the name. Colours come from the accent and plate,
// with fixed ones where a template needs a constant ground or text colour. Slanted shapes are
// passed to their boxes as outline functions, which compute the path from whatever size they are
// given.
const QColor kWhite(255, 255, 255);
const QColor kBlack(0, 0, 0);
}  // namespace

// Both slanted edges move left by `slant` from top to bottom. For a size of 40 x 20 and a slant of
// 8 the corners are (8, 0), (40, 0), (32, 20) and (0, 20), so the shape is w - slant wide at every
// height. The width must exceed the slant; when they are equal the shape collapses to a line.
QPainterPath _SlantClipper::getClip(QSizeF size) const {
  const double w = size.width(), h = size.height();
  QPainterPath path;
  path.moveTo(slant, 0);
  path.lineTo(w, 0);
  path.lineTo(w - slant, h);
  path.lineTo(0, h);
  path.closeSubpath();
  return path;
}

// Two stacked boxes.
auto LowerThirdBanner::_buildClassicBroadcast(double N, double T) const -> Built {
  const QColor A = accent(), P = plate();
  BoxSpec nameBox;
  nameBox.fill = solid(A);
  // The bottom corners are square so that the name box meets the title bar without a notch.
  nameBox.radii = {4, 8, 0, 0};
  nameBox.padding = Insets::symmetric(cn(10, 14), cn(4, 6));
  NodePtr titleBar;
  if (hasTitle()) {
    BoxSpec bar;
    bar.fill = solid(P);
    bar.radii = {0, 4, 6, 4};
    bar.padding = Insets::symmetric(cn(10, 14), cn(3, 5));
    titleBar = tagged(box(bar, tagged(plainText(participant.title(), QColor::fromRgba(0xFFE2E8F0), 500, T), "title")),
                      "titleBar");
  }
  return column(nodes(
      tagged(box(nameBox, tagged(plainText(participant.name().toUpper(), kWhite, 800, N, 0.8), "name")), "nameBox"),
      std::move(titleBar)));
}

// Live badge over a navy bar.
auto LowerThirdBanner::_buildBreakingNews(double N, double T) const -> Built {
  const QColor A = accent();
  BoxSpec badge;
  badge.margin = {10, 0, 0, 5};
  badge.padding = Insets::symmetric(cn(8, 10), 3);
  badge.fill = solid(A);
  badge.radii = Radii::all(99);
  badge.shadows = {{at(A, 0.5), {0, 0}, 10}};
  // "LIVE" is fixed text; no state of the participant switches it on or off.
  auto live = row(nodes(circle(6, kWhite), gap(5), plainText(QStringLiteral("LIVE"), kWhite, 900, cn(8.5, 10), 1.4)));
  BoxSpec bar;
  bar.padding = {cn(12, 16), cn(7, 9), cn(14, 20), cn(7, 9)};
  bar.fill = linear({QColor::fromRgba(0xF2101B3B), QColor::fromRgba(0xE60B1226)});
  bar.borderColor = A;
  bar.borderWidth = 2.2;
  bar.borderSides = BoxSpec::Sides::bottom;
  bar.radii = Radii::all(10);
  // The bottom border is a straight line, and the clip cuts its ends to the rounded corners.
  bar.clip = true;
  auto texts = column(nodes(tagged(_nameText(participant.name(), kWhite, 800, N + 1, {.ls = 0.2}), "name"),
                            hasTitle() ? tagged(_titleText(participant.title(), QColor::fromRgba(0xFFB6C2E2), 600,
                                                           T - 1, {.ls = 0.6}),
                                                "title")
                                       : nullptr));
  return column(nodes(tagged(box(badge, std::move(live)), "badge"), tagged(box(bar, std::move(texts)), "bar")));
}

// Slanted match-day bars in bold italics.
auto LowerThirdBanner::_buildSportsSlant(double N, double T) const -> Built {
  const QColor A = accent(), P = plate();
  const double s = cn(8, 11);
  const auto slanted = [clipper = _SlantClipper(s)](QSizeF size) { return clipper.getClip(size); };
  BoxSpec chip;
  // The outline takes s off the width, which leaves a chip 7 wide at every height.
  chip.width = 7 + s;
  chip.fill = solid(A);
  chip.outline = slanted;
  BoxSpec nameBar;
  nameBar.fill = solid(P);
  // Side paddings include s because the slant eats into the box: the text keeps 8 clear of the
  // left edge at its top and 12 clear of the right edge at its bottom.
  nameBar.padding = {8 + s, cn(6, 8), 12 + s, cn(6, 8)};
  nameBar.outline = slanted;
  // Takes the spec by value, because the temporary node is destroyed at the end of this statement;
  // the changed spec then goes into a new node.
  TextSpec name = _nameText(participant.name().toUpper(), kWhite, 900, N + 1.5, {.ls = 0.5})->spec();
  name.italic = true;
  auto bar = tagged(box(nameBar, tagged(std::make_unique<TextNode>(std::move(name)), "name")), "nameBar");
  // Compact, s = 8: the chip is 15 wide and the bar moves left by 5 to x = 10, so its top edge
  // starts at 18 against the chip's end at 15.
  bar->offset = QPointF(-(s - 3), 0);  // a stripe 3 wide separates it from the chip
  NodePtr strip;
  if (hasTitle()) {
    BoxSpec spec;
    spec.margin.left = 4 + s;
    spec.fill = solid(A);
    spec.padding = {6 + s, cn(2.5, 3.5), 10 + s, cn(2.5, 3.5)};
    spec.outline = slanted;
    TextSpec title = _titleText(participant.title(), _on(A), 900, T - 1, {.ls = 1.0, .upper = true})->spec();
    title.italic = true;
    title.height = 1.15;
    strip = tagged(box(spec, tagged(std::make_unique<TextNode>(std::move(title)), "title")), "titleStrip");
  }
  // The chip sets no height of its own; stretch gives it the name bar's.
  return column(nodes(row(nodes(tagged(box(chip), "chip"), std::move(bar)), Cross::stretch), std::move(strip)));
}

// Colour block with initials beside a white name bar and a dark title bar.
auto LowerThirdBanner::_buildNewsroomSplit(double N, double T) const -> Built {
  const QColor A = accent(), P = plate();
  // Horizontal padding shared by both bars, so that name and title start at the same x.
  const double h = cn(11, 15);
  BoxSpec block;
  block.width = cn(36, 48);
  block.minHeight = cn(34, 44);
  block.fill = solid(A);
  block.align = BoxSpec::Align::center;
  BoxSpec nameBar;
  nameBar.fill = solid(kWhite);
  nameBar.padding = Insets::symmetric(h, cn(5, 7));
  NodePtr titleBar;
  if (hasTitle()) {
    BoxSpec spec;
    spec.fill = solid(P);
    spec.padding = Insets::symmetric(h, cn(3, 4.5));
    titleBar = tagged(
        box(spec, tagged(_titleText(participant.title(), kWhite, 700, T - 1.5, {.ls = 1.2, .upper = true}), "title")),
        "titleBar");
  }
  // Stretch makes both bars as wide as the wider one. centreMain matters without a title, when the
  // name bar is about 33 high at the normal size beside a block of at least 44.
  auto bars = column(
      nodes(tagged(box(nameBar,
                       tagged(_nameText(participant.name(), QColor::fromRgba(0xFF0F172A), 800, N + 0.5, {.ls = -0.1}),
                              "name")),
                   "nameBar"),
            std::move(titleBar)),
      Cross::stretch, /*centreMain=*/true);
  auto initials = tagged(plainText(participant.avatarInitials(), _on(A), 900, cn(13, 17), 0.5), "initials");
  // Clip and shadow sit on separate boxes: the inner one cuts the square corners of block and bars
  // to a radius of 4, the outer one carries only the shadow.
  BoxSpec clip;
  clip.radii = Radii::all(4);
  clip.clip = true;
  BoxSpec shadow;  // square-cornered, behind everything
  shadow.shadows = {{at(kBlack, 0.35), {0, 6}, 16}};
  return box(shadow, box(clip, row(nodes(tagged(box(block, std::move(initials)), "initialsBlock"), std::move(bars)),
                                   Cross::stretch)));
}

}  // namespace app
