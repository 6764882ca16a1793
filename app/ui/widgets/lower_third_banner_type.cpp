// Lower-third templates of open type on the picture: editorialSerif and fineUnderline.
#include "app/ui/widgets/lower_third_banner.h"
#include "app/ui/widgets/lower_third_banner_kit.h"

namespace app {

using namespace lt;

namespace {
const QColor kWhite(255, 255, 255);
const QColor kBlack(0, 0, 0);

// The two shadows that keep white type readable on any picture.
std::vector<Shadow> typeShadows() {
  return {{QColor::fromRgba(0xE6000000), {0, 1}, 6}, {QColor::fromRgba(0x99000000), {0, 0}, 14}};
}
}  // namespace

// Serif type on a fading shade with a short rule.
auto LowerThirdBanner::_buildEditorialSerif(double N, double T) const -> Built {
  const QColor A = accent();
  BoxSpec shade;
  shade.padding = {cn(12, 18), cn(8, 11), cn(28, 46), cn(8, 11)};
  shade.fill = linear({at(kBlack, 0.72), at(kBlack, 0)});
  BoxSpec rule;
  rule.width = cn(26, 38);
  rule.height = 2;
  rule.fill = solid(A);
  rule.margin.bottom = 6;
  auto texts = column(nodes(
      tagged(box(rule), "rule"),
      tagged(_nameText(participant.name(), kWhite, 500, N + 3, {.ls = 0.4, .family = "serif"}), "name"),
      hasTitle() ? gap(0, 3) : nullptr,
      hasTitle() ? tagged(_titleText(participant.title(), A, 700, T - 2, {.ls = 2.0, .upper = true}), "title")
                 : nullptr));
  return tagged(box(shade, std::move(texts)), "shade");
}

// Light type on the picture with one thin line, no box.
auto LowerThirdBanner::_buildFineUnderline(double N, double T) const -> Built {
  const QColor A = accent();
  TextSpec name = _nameText(participant.name(), kWhite, 400, N + 4, {.ls = 0.6})->spec();
  name.shadows = typeShadows();
  BoxSpec line;
  line.height = 1.4;
  line.margin = {0, cn(3, 4), 0, cn(3, 4)};
  line.fill = linear({A, at(A, 0.35)});
  line.shadows = {{QColor::fromRgba(0x80000000), {0, 0}, 4}};
  NodePtr title;
  if (hasTitle()) {
    TextSpec spec = _titleText(participant.title(), kWhite, 600, T - 2, {.ls = 2.2, .upper = true})->spec();
    spec.shadows = typeShadows();
    BoxSpec room;
    room.padding.right = 18;
    title = box(room, tagged(std::make_unique<TextNode>(std::move(spec)), "title"));
  }
  return column(nodes(tagged(std::make_unique<TextNode>(std::move(name)), "name"), tagged(box(line), "line"),
                      std::move(title)),
                Cross::stretch);
}

}  // namespace app
