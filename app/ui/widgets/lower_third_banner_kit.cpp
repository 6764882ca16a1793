/*
 * Turns a tree of nodes into sizes, then rectangles, then pixels, and supplies the shadow and
 * backdrop blurs that go with them. layout() runs down the tree through measure() and stores a
 * size in each node it reaches. place() then runs down through arrange(), which reads those sizes
 * and stores the final rectangles. paint(), visualBounds() and collectBackdrops() work from the
 * stored rectangles, so the order is layout, place, then the rest, and a changed width limit means
 * starting again at layout. Backdrop blurs take a separate path: collected outlines become
 * device-pixel masks, and paintBackdropBlur() reads the pixels already on the painter's device
 * through them.
 */
#include "app/ui/widgets/lower_third_banner_kit.h"

#include <algorithm>
#include <cmath>

#include <QFontMetricsF>
#include <QImage>
#include <QPaintEngine>
#include <QPainter>
#include <QPainterPathStroker>
#include <QPixmap>

#include "app/ui/kit/painting.h"
#include "app/ui/theme/fonts.h"

namespace app::lt {

namespace {

// Points per logical pixel, as uiFont sets them.
constexpr double kPointsPerPixel = 72.0 / 96.0;

// The determinant is the factor by which areas grow, so its square root is the scale of lengths: a
// 2x transform has determinant 4 and gives 2. The absolute value copes with mirrored transforms,
// and the floor of 0.01 keeps a collapsed transform from giving 0.
double deviceScale(const QPainter& p) {
  const QTransform t = p.deviceTransform();
  return std::max(0.01, std::sqrt(std::abs(t.determinant())));
}

QRectF grown(const QRectF& r, double by) { return r.adjusted(-by, -by, by, by); }

// How far a shadow reaches beyond its shape.
QRectF shadowReach(const QRectF& shape, const Shadow& s) {
  // A gaussian has almost faded out three sigmas from the edge; the extra 1 leaves room for
  // antialiasing and rounding.
  return grown(shape.translated(s.offset), s.spread + 3 * blurSigma(s.blur) + 1);
}

// `paint` drawn into an Alpha8 picture of `area` (logical) at the painter's device scale, blurred and tinted,
// then drawn back over `area` moved by `offset`.
void paintBlurredCoverage(QPainter& p, const QRectF& area, double blur, const QColor& colour, QPointF offset,
                          const std::function<void(QPainter&)>& paint) {
  // A fully transparent colour or an empty area would leave no mark, so the picture and the blur
  // are skipped.
  if (colour.alpha() == 0 || area.isEmpty()) return;
  const double k = deviceScale(p);
  const QRectF bounds = area.toAlignedRect();
  // Rounded up, so that a fractional device size still covers the last partial pixel.
  const QSize device(int(std::ceil(bounds.width() * k)), int(std::ceil(bounds.height() * k)));
  if (device.isEmpty()) return;
  QImage alpha(device, QImage::Format_Alpha8);
  // A new QImage holds undefined bytes, so it must be cleared to zero coverage before drawing.
  alpha.fill(0);
  {
    // The inner scope ends this painter before the picture is blurred. Scaling by k and moving the
    // corner of `bounds` to the origin lets `paint` draw in the same logical coordinates as it
    // would on `p`.
    QPainter a(&alpha);
    a.setRenderHint(QPainter::Antialiasing);
    a.setRenderHint(QPainter::TextAntialiasing);
    a.scale(k, k);
    a.translate(-bounds.topLeft());
    paint(a);
  }
  // The blur works on device pixels, hence the sigma times k: a sigma of 4 at a 2x scale becomes 8
  // pixels, which looks the same size on screen.
  const QImage tinted = blurredTint(alpha, blurSigma(blur) * k, colour);
  p.save();
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  // The offset is applied only here, so the coverage is drawn and blurred in place and then moved
  // as a finished picture.
  p.drawImage(QRectF(bounds.topLeft() + offset, bounds.size()), tinted);
  p.restore();
}

// Three passes of a box blur over premultiplied ARGB approximate a gaussian of `sigma` pixels.
void blurArgb(QImage& img, double sigma) {
  // A sigma this small would hardly show, yet the radius below is at least 1 and would soften the
  // picture visibly.
  if (sigma <= 0.3) return;
  // A box of radius r has variance r(r+1)/3, so three passes add up to r(r+1). Setting that equal
  // to sigma squared and solving for r gives this formula: sigma 2.5 gives 2.05, rounded to 2,
  // whose 2*3 = 6 is close to 6.25.
  const int r = std::max(1, int(std::lround((std::sqrt(4 * sigma * sigma + 1) - 1) / 2)));
  const int w = img.width(), h = img.height();
  // Division by the window's width as a multiplication (16-bit fixed point, rounded).
  const uint32_t scale = (1u << 16) / uint32_t(2 * r + 1);
  // One scratch line serves rows and columns alike, so it needs the longer of the two lengths.
  std::vector<QRgb> line(size_t(std::max(w, h)));
  // Blurs n pixels lying `stride` apart, in place. The source is copied to `line` first because
  // the window still needs original values to the left of i after they have been overwritten in
  // `data`.
  auto pass = [&](QRgb* data, int n, int stride) {
    for (int i = 0; i < n; ++i) line[size_t(i)] = data[i * stride];
    int sum[4] = {0, 0, 0, 0};
    auto add = [&](QRgb px, int sign) {
      sum[0] += sign * int(qAlpha(px));
      sum[1] += sign * int(qRed(px));
      sum[2] += sign * int(qGreen(px));
      sum[3] += sign * int(qBlue(px));
    };
    // Fills the window for pixel 0. Positions outside the line repeat the edge pixel, so borders
    // do not fade toward transparent.
    for (int i = -r; i <= r; ++i) add(line[size_t(std::clamp(i, 0, n - 1))], 1);
    for (int i = 0; i < n; ++i) {
      // With r = 2 the scale is 65536 / 5 = 13107; five pixels of 255 sum to 1275, and the rounded
      // product shifts back down to 255.
      auto mean = [scale](int total) { return int((uint32_t(total) * scale + (1u << 15)) >> 16); };
      data[i * stride] = qRgba(mean(sum[1]), mean(sum[2]), mean(sum[3]), mean(sum[0]));
      // Slides the window one step: the pixel entering on the right is added and the one leaving
      // on the left is taken out, so the cost per pixel does not depend on r. Both indices are
      // clamped to repeat the edges as the first fill does.
      add(line[size_t(std::min(i + r + 1, n - 1))], 1);
      add(line[size_t(std::max(i - r, 0))], -1);
    }
  };
  auto* bits = reinterpret_cast<QRgb*>(img.bits());
  // The step between rows in pixels, taken from the bytes per line because rows may be padded
  // beyond the width.
  const int stride = int(img.bytesPerLine() / 4);
  for (int k = 0; k < 3; ++k) {
    for (int y = 0; y < h; ++y) pass(bits + y * stride, w, 1);
    for (int x = 0; x < w; ++x) pass(bits + x, h, stride);
  }
}

// The mean of each `factor` x `factor` block of premultiplied ARGB: a cheap reduction ahead of a wide blur, on
// this thread (QImage::scaled hands large images to a thread pool, which costs more than it saves here).
QImage downsample(const QImage& source, int factor) {
  // Integer division drops the pixels that do not fill a last block: a width of 10 with factor 4
  // gives 2 blocks and leaves columns 8 and 9 out. The result is at least one pixel each way.
  const int w = std::max(1, source.width() / factor), h = std::max(1, source.height() / factor);
  QImage out(w, h, QImage::Format_ARGB32_Premultiplied);
  // When the source is smaller than the factor, the block shrinks to the source, so the single
  // output pixel averages what there is and no read goes past the edge.
  const int fx = std::max(1, std::min(factor, source.width())), fy = std::max(1, std::min(factor, source.height()));
  const int area = fx * fy;
  std::vector<int> sums(size_t(w) * 4);
  for (int y = 0; y < h; ++y) {
    // The sums hold one row of blocks at a time, four channels per output pixel, and start afresh
    // for each output row. This keeps the reads in the order of the source rows.
    std::fill(sums.begin(), sums.end(), 0);
    for (int dy = 0; dy < fy; ++dy) {
      const auto* row = reinterpret_cast<const QRgb*>(source.constScanLine(y * fy + dy));
      for (int x = 0; x < w; ++x) {
        int* s = &sums[size_t(x) * 4];
        for (int dx = 0; dx < fx; ++dx) {
          const QRgb px = row[x * fx + dx];
          s[0] += qAlpha(px);
          s[1] += qRed(px);
          s[2] += qGreen(px);
          s[3] += qBlue(px);
        }
      }
    }
    auto* outRow = reinterpret_cast<QRgb*>(out.scanLine(y));
    for (int x = 0; x < w; ++x) {
      const int* s = &sums[size_t(x) * 4];
      // Averaging is right channel by channel because the values are premultiplied: transparent
      // pixels add no colour, and no channel can end up above alpha.
      outRow[x] = qRgba(s[1] / area, s[2] / area, s[3] / area, s[0] / area);
    }
  }
  return out;
}

}  // namespace

// Radii are clamped to half the shorter side, so arcs on one side cannot overlap: a 200 x 40
// rectangle asked for 30 gets 20. The rectangle must not have a negative side, since clamp needs
// an upper bound no lower than 0.
QPainterPath roundedPath(const QRectF& rect, const Radii& radii) {
  const double cap = std::min(rect.width(), rect.height()) / 2;
  const double tl = std::clamp(radii.topLeft, 0.0, cap), tr = std::clamp(radii.topRight, 0.0, cap);
  const double br = std::clamp(radii.bottomRight, 0.0, cap), bl = std::clamp(radii.bottomLeft, 0.0, cap);
  QPainterPath path;
  // Compared after clamping, so different requested radii that hit the same cap also take this
  // simpler path.
  if (tl == tr && tr == br && br == bl) {
    if (tl == 0) {
      path.addRect(rect);
    } else {
      path.addRoundedRect(rect, tl, tl);
    }
    return path;
  }
  // Runs clockwise from the end of the top-left arc. Qt counts angles counter-clockwise from three
  // o'clock, so each corner sweeps -90 degrees. A corner of radius 0 needs no arc, because the
  // line before it already ends in the corner.
  path.moveTo(rect.left() + tl, rect.top());
  path.lineTo(rect.right() - tr, rect.top());
  if (tr > 0) path.arcTo(QRectF(rect.right() - 2 * tr, rect.top(), 2 * tr, 2 * tr), 90, -90);
  path.lineTo(rect.right(), rect.bottom() - br);
  if (br > 0) path.arcTo(QRectF(rect.right() - 2 * br, rect.bottom() - 2 * br, 2 * br, 2 * br), 0, -90);
  path.lineTo(rect.left() + bl, rect.bottom());
  if (bl > 0) path.arcTo(QRectF(rect.left(), rect.bottom() - 2 * bl, 2 * bl, 2 * bl), 270, -90);
  path.lineTo(rect.left(), rect.top() + tl);
  if (tl > 0) path.arcTo(QRectF(rect.left(), rect.top(), 2 * tl, 2 * tl), 180, -90);
  path.closeSubpath();
  return path;
}

BrushFn solid(const QColor& colour) {
  return [colour](const QRectF&) { return QBrush(colour); };
}

// The channels are mixed without weighting by alpha, so mixing toward a transparent black darkens
// the colour as well as fading it. `t` is not clamped; callers keep it within 0-1.
QColor lerpColor(const QColor& a, const QColor& b, double t) {
  auto mix = [t](float x, float y) { return double(x) + (double(y) - double(x)) * t; };
  return QColor::fromRgbF(float(mix(a.redF(), b.redF())), float(mix(a.greenF(), b.greenF())),
                          float(mix(a.blueF(), b.blueF())), float(mix(a.alphaF(), b.alphaF())));
}

// The colours are kept in the returned function, and the gradient is built anew for each
// rectangle. `diagonal` wins when both flags are set.
BrushFn linear(std::vector<QColor> colours, bool diagonal, bool vertical) {
  return [colours = std::move(colours), diagonal, vertical](const QRectF& r) {
    QLinearGradient g = diagonal   ? QLinearGradient(r.topLeft(), r.bottomRight())
                        : vertical ? QLinearGradient(QPointF(r.center().x(), r.top()), QPointF(r.center().x(), r.bottom()))
                                   : QLinearGradient(QPointF(r.left(), r.center().y()), QPointF(r.right(), r.center().y()));
    for (size_t i = 0; i < colours.size(); ++i) {
      // Stops are evenly spaced: three colours land at 0, 0.5 and 1. A single colour is put at 0
      // to avoid dividing by zero.
      g.setColorAt(colours.size() == 1 ? 0.0 : double(i) / double(colours.size() - 1), colours[i]);
    }
    return QBrush(g);
  };
}

// ---- Node ----------------------------------------------------------------------------------------------------

QSizeF Node::layout(double maxWidth) {
  // The result is stored because the arrange() of a parent reads it back through size(); placing a
  // tree that was not laid out would use empty sizes.
  size_ = measure(maxWidth);
  return size_;
}

void Node::place(const QRectF& rect) {
  // arrange() gets the moved rectangle, so the offset carries the whole subtree along while
  // siblings, placed from size() alone, stay where they are. The rectangle may be larger than
  // size() when a parent stretches the node.
  rect_ = rect.translated(offset);
  arrange(rect_);
}

void Node::collectBackdrops(std::vector<Backdrop>& out) const {
  forEachChild([&out](const Node& child) { child.collectBackdrops(out); });
}

const Node* Node::find(const QString& wanted) const {
  // The node itself is tested before its children, so the outermost match on a branch wins.
  if (tag == wanted) return this;
  const Node* found = nullptr;
  forEachChild([&](const Node& child) {
    // forEachChild() cannot be stopped early; the check keeps the first match and skips searching
    // the remaining children.
    if (!found) found = child.find(wanted);
  });
  return found;
}

// ---- TextNode ------------------------------------------------------------------------------------------------

TextNode::TextNode(TextSpec spec) : spec_(std::move(spec)) {
  if (spec_.families.isEmpty()) {
    font_ = uiFont(spec_.size, spec_.weight, spec_.letterSpacing);
  } else {
    font_.setFamilies(spec_.families);
    // QFont takes points while the spec gives logical pixels: 16 pixels become 12 points.
    font_.setPointSizeF(spec_.size * kPointsPerPixel);
    font_.setWeight(static_cast<QFont::Weight>(std::clamp(spec_.weight, 100, 900)));
    if (spec_.letterSpacing != 0) font_.setLetterSpacing(QFont::AbsoluteSpacing, spec_.letterSpacing);
    // Without hinting, glyph widths scale evenly, so text measured in logical units also fits when
    // painted at another device scale.
    font_.setHintingPreference(QFont::PreferNoHinting);
  }
  font_.setItalic(spec_.italic);
  shown_ = spec_.text;
}

double TextNode::lineHeight() const {
  const QFontMetricsF fm(font_);
  // A factor of 1.5 on a size of 20 gives a line of 30. Without a factor the line is ascent plus
  // descent, with the font's leading left out.
  return spec_.height ? *spec_.height * spec_.size : fm.ascent() + fm.descent();
}

// With ascent 15, descent 5 and a line height of 30, the baseline lies at 15 * 30 / 20 = 22.5: of
// the 10 extra, 7.5 go above the glyphs and 2.5 below.
double TextNode::baseline() const {
  const QFontMetricsF fm(font_);
  const double natural = fm.ascent() + fm.descent();
  // The extra leading of a line height is shared above and below in proportion to ascent and descent.
  return natural > 0 ? fm.ascent() * lineHeight() / natural : fm.ascent();
}

QSizeF TextNode::measure(double maxWidth) {
  const QFontMetricsF fm(font_);
  const double natural = fm.horizontalAdvance(spec_.text);
  // Reset on every call, as an earlier layout with a narrower limit may have left a cut text or
  // the wrapped state behind.
  shown_ = spec_.text;
  wrapped_ = false;
  // An unbounded limit always ends here, so text is neither cut nor wrapped unless some holder
  // sets a finite width.
  if (natural <= maxWidth) return {natural, lineHeight()};
  const double room = std::max(0.0, maxWidth);
  if (spec_.oneLine) {
    shown_ = fm.elidedText(spec_.text, Qt::ElideRight, room);
    // The ellipsis alone can be wider than a very small room; the minimum keeps the reported width
    // within the limit.
    return {std::min(room, fm.horizontalAdvance(shown_)), lineHeight()};
  }
  wrapped_ = true;
  // The height of 1e6 is there so that only the width constrains the wrapping. The height of
  // wrapped text comes from the font metrics, not from lineHeight().
  const QRectF wrapped = fm.boundingRect(QRectF(0, 0, room, 1e6), Qt::TextWordWrap, spec_.text);
  return {std::min(room, wrapped.width()), wrapped.height()};
}

QRectF TextNode::visualBounds() const {
  QRectF bounds = rect();
  for (const Shadow& s : spec_.shadows) bounds |= shadowReach(rect(), s);
  return bounds;
}

void TextNode::paint(QPainter& p) const {
  const QRectF r = rect();
  // Uses the measured size, not that of rect(), which a stretching parent may have widened. The
  // lines then break where measure() expected, and a gradient brush spans the text and not the
  // stretched area.
  const QRectF own(r.topLeft(), size());
  auto draw = [&](QPainter& painter) {
    painter.setFont(font_);
    if (wrapped_) {
      painter.drawText(own, Qt::TextWordWrap, spec_.text);
    } else {
      painter.drawText(QPointF(own.left(), own.top() + baseline()), shown_);
    }
  };
  for (const Shadow& s : spec_.shadows) {
    paintBlurredCoverage(p, grown(own, 3 * blurSigma(s.blur) + 1), s.blur, s.color, s.offset, [&](QPainter& a) {
      // Only coverage is recorded in the alpha picture, so an opaque pen is what matters here; the
      // shadow's colour is applied after the blur.
      a.setPen(Qt::black);
      draw(a);
    });
  }
  p.save();
  p.setRenderHint(QPainter::TextAntialiasing);
  if (spec_.brush) {
    // Text is filled with the brush of the pen, so this is how a gradient reaches the glyphs.
    p.setPen(QPen(spec_.brush(own), 0));
  } else {
    p.setPen(spec_.color);
  }
  draw(p);
  p.restore();
}

// ---- BoxNode -------------------------------------------------------------------------------------------------

BoxNode::BoxNode(BoxSpec spec, NodePtr child) : spec_(std::move(spec)), child_(std::move(child)) {}

Insets BoxNode::inner() const {
  Insets in = spec_.padding;
  const double b = spec_.borderWidth;
  if (b > 0) {
    // Each value of Sides includes the bottom edge, so it is added without a test. With padding 8
    // and a border of 2, topAndBottom gives 10 above and below but leaves 8 at the sides.
    in.bottom += b;
    if (spec_.borderSides != BoxSpec::Sides::bottom) in.top += b;
    if (spec_.borderSides == BoxSpec::Sides::all) {
      in.left += b;
      in.right += b;
    }
  }
  return in;
}

QSizeF BoxNode::measure(double maxWidth) {
  const Insets in = inner();
  const Insets& m = spec_.margin;
  // The width left for the content. With a limit of 300, margins of 10 and padding of 12 on each
  // side, the child gets 300 - 20 - 24 = 256; an unbounded limit stays unbounded.
  double childMax = spec_.width ? *spec_.width - in.horizontal() : maxWidth - m.horizontal() - in.horizontal();
  // A tighter limit also narrows the child of a fixed-width box, though the box still reports its
  // fixed width: width 200 under the limit 180, with the same insets, gives the child min(176,
  // 136) = 136.
  if (spec_.width && std::isfinite(maxWidth)) childMax = std::min(childMax, maxWidth - m.horizontal() - in.horizontal());
  const QSizeF c = child_ ? child_->layout(std::max(0.0, childMax)) : QSizeF(0, 0);
  double w = spec_.width ? *spec_.width : c.width() + in.horizontal();
  double h = spec_.height ? *spec_.height : c.height() + in.vertical();
  // The minimums apply after the child was measured, so they enlarge the box without giving the
  // child another layout.
  if (spec_.minWidth) w = std::max(w, *spec_.minWidth);
  if (spec_.minHeight) h = std::max(h, *spec_.minHeight);
  return {w + m.horizontal(), h + m.vertical()};
}

QRectF BoxNode::boxRect() const {
  const Insets& m = spec_.margin;
  return rect().adjusted(m.left, m.top, -m.right, -m.bottom);
}

// A custom outline takes precedence over `circle`, which takes precedence over the radii. The
// custom function works at (0, 0), so its path is moved to the box. `circle` draws an ellipse if
// the box is not square.
QPainterPath BoxNode::outlinePath() const {
  const QRectF box = boxRect();
  if (spec_.outline) return spec_.outline(box.size()).translated(box.topLeft());
  QPainterPath path;
  if (spec_.circle) {
    path.addEllipse(box);
    return path;
  }
  return roundedPath(box, spec_.radii);
}

void BoxNode::arrange(const QRectF& rect) {
  if (!child_) return;
  const Insets& m = spec_.margin;
  const Insets in = inner();
  const QRectF area = rect.adjusted(m.left + in.left, m.top + in.top, -(m.right + in.right), -(m.bottom + in.bottom));
  // Centring keeps the child at its measured size. Otherwise the child gets the whole content
  // area, which can exceed what it measured when a fixed or minimum size made the box larger.
  if (spec_.align == BoxSpec::Align::center) {
    const QSizeF c = child_->size();
    child_->place(QRectF(area.center() - QPointF(c.width() / 2, c.height() / 2), c));
  } else {
    child_->place(area);
  }
}

void BoxNode::forEachChild(const std::function<void(const Node&)>& fn) const {
  if (child_) fn(*child_);
}

QRectF BoxNode::visualBounds() const {
  QRectF bounds = boxRect();
  for (const Shadow& s : spec_.shadows) bounds |= shadowReach(boxRect(), s);
  // The child is joined in because its own shadows or offset may reach outside this box.
  if (child_) bounds |= child_->visualBounds();
  return bounds;
}

void BoxNode::collectBackdrops(std::vector<Backdrop>& out) const {
  // Added before the child's entries, so the list runs from outer boxes to inner ones. The outline
  // comes from the placed rectangle, so place() must have run.
  if (spec_.backdropBlur > 0) out.push_back({outlinePath(), spec_.backdropBlur});
  Node::collectBackdrops(out);
}

// Draws from back to front: shadows, fill, border, child. The outer save and restore confine the
// render hint and the clip to this box.
void BoxNode::paint(QPainter& p) const {
  const QRectF box = boxRect();
  // An empty box with a child goes on, since the child may still paint beyond it; a gap without
  // height ends here.
  if (box.isEmpty() && !child_) return;
  const QPainterPath outline = outlinePath();
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  for (const Shadow& s : spec_.shadows) {
    QPainterPath shape = outline;
    if (s.spread > 0) {
      QPainterPathStroker stroker;
      // A stroke straddles the outline, so twice the spread puts exactly the spread outside it: 4
      // needs a width of 8. Uniting it with the outline and simplifying gives one solid shape to
      // blur.
      stroker.setWidth(2 * s.spread);
      stroker.setJoinStyle(Qt::RoundJoin);
      shape = (stroker.createStroke(outline) + outline).simplified();
    }
    paintPathShadow(p, shape, s);
  }
  // The brush gets the box rectangle, so a gradient spans the box even where a custom outline
  // covers less of it.
  if (spec_.fill) p.fillPath(outline, spec_.fill(box));
  if (spec_.borderWidth > 0 && spec_.borderColor.alpha() > 0) {
    const double b = spec_.borderWidth;
    if (spec_.borderSides == BoxSpec::Sides::all) {
      // The border lies inside the box: the outline less the outline shrunk by the border's width.
      QPainterPath innerPath;
      const QRectF in = box.adjusted(b, b, -b, -b);
      if (spec_.circle) {
        innerPath.addEllipse(in);
      } else if (spec_.outline) {
        innerPath = spec_.outline(in.size()).translated(in.topLeft());
      } else {
        // Inner corners lose the border's width, which keeps the border equally thick round the
        // bend: an outer radius of 12 with a border of 2 has an inner one of 10. Radii thinner
        // than the border become square corners.
        const Radii& r = spec_.radii;
        innerPath = roundedPath(in, {std::max(0.0, r.topLeft - b), std::max(0.0, r.topRight - b),
                                     std::max(0.0, r.bottomRight - b), std::max(0.0, r.bottomLeft - b)});
      }
      p.fillPath(outline.subtracted(innerPath), spec_.borderColor);
    } else {
      // Single sides are straight strips, cut by the rounded outline.
      p.save();
      p.setClipPath(outline, Qt::IntersectClip);
      if (spec_.borderSides == BoxSpec::Sides::topAndBottom) {
        p.fillRect(QRectF(box.left(), box.top(), box.width(), b), spec_.borderColor);
      }
      p.fillRect(QRectF(box.left(), box.bottom() - b, box.width(), b), spec_.borderColor);
      p.restore();
    }
  }
  if (child_) {
    // Intersecting keeps the clip of any enclosing box in force; the restore at the end removes
    // this one.
    if (spec_.clip) p.setClipPath(outline, Qt::IntersectClip);
    child_->paint(p);
  }
  p.restore();
}

NodePtr gap(double width, double height) {
  BoxSpec spec;
  spec.width = width;
  spec.height = height;
  return std::make_unique<BoxNode>(std::move(spec));
}

// ---- FlexNode ------------------------------------------------------------------------------------------------

FlexNode::FlexNode(bool horizontal, std::vector<NodePtr> children, Cross cross, bool centreMain)
    : horizontal_(horizontal), children_(std::move(children)), cross_(cross), centreMain_(centreMain) {
  // Dropping null children here lets the other methods dereference each entry without a check.
  children_.erase(std::remove(children_.begin(), children_.end(), nullptr), children_.end());
}

// A container with text somewhere below counts as flexible, so a limit set far up reaches the text
// through nested rows and columns.
bool FlexNode::flexible() const {
  return std::any_of(children_.begin(), children_.end(), [](const NodePtr& c) { return c->flexible(); });
}

QSizeF FlexNode::measure(double maxWidth) {
  double w = 0, h = 0;
  if (!horizontal_) {
    for (auto& c : children_) {
      // In a column the children do not compete for width, so each gets the full limit.
      const QSizeF s = c->layout(maxWidth);
      w = std::max(w, s.width());
      h += s.height();
    }
    return {w, h};
  }
  // A row: fixed children first, then the ones holding text share what is left under a limit.
  int flexCount = 0;
  for (auto& c : children_) {
    // With an unbounded limit no child is held back, and all are measured at their natural width
    // in this first loop.
    if (std::isfinite(maxWidth) && c->flexible()) {
      ++flexCount;
      continue;
    }
    const QSizeF s = c->layout(kUnbounded);
    w += s.width();
    h = std::max(h, s.height());
  }
  if (flexCount > 0) {
    // With a limit of 400, 60 taken by fixed children and two flexible ones, each may use up to
    // 170. A text needing only 40 takes 40; what it leaves is not passed on to the other. If the
    // fixed children use up the limit, the share is 0.
    const double share = std::max(0.0, maxWidth - w) / flexCount;
    for (auto& c : children_) {
      if (!c->flexible()) continue;
      const QSizeF s = c->layout(share);
      w += s.width();
      h = std::max(h, s.height());
    }
  }
  return {w, h};
}

void FlexNode::arrange(const QRectF& rect) {
  if (horizontal_) {
    double x = rect.left();
    for (auto& c : children_) {
      const QSizeF s = c->size();
      double y = rect.top(), height = s.height();
      // Stretching changes only the rectangle handed to the child; its size() stays as measured,
      // so the advance along the row is unaffected.
      if (cross_ == Cross::stretch) height = rect.height();
      // A child of height 20 in a row of 60 starts 20 below the top. One taller than the row gets
      // a negative shift and sticks out equally above and below.
      if (cross_ == Cross::center) y = rect.top() + (rect.height() - s.height()) / 2;
      c->place(QRectF(x, y, s.width(), height));
      x += s.width();
    }
    return;
  }
  double total = 0;
  for (auto& c : children_) total += c->size().height();
  // Spare height is split evenly above and below the whole group, not between the children.
  double y = rect.top() + (centreMain_ ? (rect.height() - total) / 2 : 0);
  for (auto& c : children_) {
    const QSizeF s = c->size();
    double x = rect.left(), width = s.width();
    if (cross_ == Cross::stretch) width = rect.width();
    if (cross_ == Cross::center) x = rect.left() + (rect.width() - s.width()) / 2;
    c->place(QRectF(x, y, width, s.height()));
    y += s.height();
  }
}

void FlexNode::forEachChild(const std::function<void(const Node&)>& fn) const {
  for (const auto& c : children_) fn(*c);
}

QRectF FlexNode::visualBounds() const {
  QRectF bounds = rect();
  for (const auto& c : children_) bounds |= c->visualBounds();
  return bounds;
}

void FlexNode::collectBackdrops(std::vector<Backdrop>& out) const { Node::collectBackdrops(out); }

void FlexNode::paint(QPainter& p) const {
  for (const auto& c : children_) c->paint(p);
}

NodePtr row(std::vector<NodePtr> children, Cross cross) {
  return std::make_unique<FlexNode>(true, std::move(children), cross);
}

NodePtr column(std::vector<NodePtr> children, Cross cross, bool centreMain) {
  return std::make_unique<FlexNode>(false, std::move(children), cross, centreMain);
}

// ---- StackNode -----------------------------------------------------------------------------------------------

StackNode::StackNode(std::vector<NodePtr> children) : children_(std::move(children)) {}

bool StackNode::flexible() const {
  return std::any_of(children_.begin(), children_.end(), [](const NodePtr& c) { return c->flexible(); });
}

QSizeF StackNode::measure(double maxWidth) {
  double w = 0, h = 0;
  for (auto& c : children_) {
    // Layers overlap, so each may use the full limit, and the stack takes the largest width and
    // the largest height, possibly from different children.
    const QSizeF s = c->layout(maxWidth);
    w = std::max(w, s.width());
    h = std::max(h, s.height());
  }
  return {w, h};
}

void StackNode::arrange(const QRectF& rect) {
  for (auto& c : children_) {
    const QSizeF s = c->size();
    // Every layer keeps its measured size; a stack does not stretch its children even when it is
    // given a larger rectangle itself.
    c->place(QRectF(rect.left(), rect.top() + (rect.height() - s.height()) / 2, s.width(), s.height()));
  }
}

void StackNode::forEachChild(const std::function<void(const Node&)>& fn) const {
  for (const auto& c : children_) fn(*c);
}

QRectF StackNode::visualBounds() const {
  QRectF bounds = rect();
  for (const auto& c : children_) bounds |= c->visualBounds();
  return bounds;
}

void StackNode::collectBackdrops(std::vector<Backdrop>& out) const { Node::collectBackdrops(out); }

void StackNode::paint(QPainter& p) const {
  for (const auto& c : children_) c->paint(p);
}

// ---- PaintNode -----------------------------------------------------------------------------------------------

PaintNode::PaintNode(QSizeF size, PaintFn paint, NodePtr child)
    : fixed_(size), paint_(std::move(paint)), child_(std::move(child)) {}

QSizeF PaintNode::measure(double) {
  // The child is laid out only so that it has a size to be centred with. The limit is ignored and
  // the child does not influence the reported size, so a larger child overhangs the figure on all
  // sides.
  if (child_) child_->layout(kUnbounded);
  return fixed_;
}

void PaintNode::arrange(const QRectF& rect) {
  if (!child_) return;
  const QSizeF c = child_->size();
  child_->place(QRectF(rect.center() - QPointF(c.width() / 2, c.height() / 2), c));
}

void PaintNode::forEachChild(const std::function<void(const Node&)>& fn) const {
  if (child_) fn(*child_);
}

void PaintNode::paint(QPainter& p) const {
  // Restored before the child is painted, so pens, transforms or clips set by the figure's
  // function do not reach the child.
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  if (paint_) paint_(p, rect());
  p.restore();
  if (child_) child_->paint(p);
}

// ---- shorthands -------------------------------------------------------------------------------------------

std::unique_ptr<TextNode> plainText(const QString& text, const QColor& colour, int weight, double size,
                                    double letterSpacing) {
  TextSpec spec;
  spec.text = text;
  spec.color = colour;
  spec.weight = weight;
  spec.size = size;
  spec.letterSpacing = letterSpacing;
  return std::make_unique<TextNode>(std::move(spec));
}

NodePtr box(BoxSpec spec, NodePtr child) { return std::make_unique<BoxNode>(std::move(spec), std::move(child)); }

NodePtr circle(double diameter, const QColor& fill, NodePtr child) {
  BoxSpec spec;
  spec.width = diameter;
  spec.height = diameter;
  spec.circle = true;
  spec.fill = solid(fill);
  // Centring leaves the child at its own size instead of spreading it over the square around the
  // circle.
  spec.align = BoxSpec::Align::center;
  return box(std::move(spec), std::move(child));
}

QColor at(const QColor& c, double opacity) {
  QColor copy = c;
  copy.setAlphaF(float(std::clamp(opacity, 0.0, 1.0)));
  return copy;
}

// ---- painting helpers ----------------------------------------------------------------------------------------

void paintPathShadow(QPainter& p, const QPainterPath& shape, const Shadow& s) {
  if (s.color.alpha() == 0 || shape.isEmpty()) return;
  const QRectF area = grown(shape.boundingRect(), 3 * blurSigma(s.blur) + 1);
  paintBlurredCoverage(p, area, s.blur, s.color, s.offset, [&](QPainter& a) {
    a.setPen(Qt::NoPen);
    a.fillPath(shape, Qt::black);
  });
}

BackdropMask makeBackdropMask(const Backdrop& backdrop, double k) {
  BackdropMask made;
  const QRectF bounds = backdrop.outline.boundingRect();
  // Scaled to device pixels and widened to whole ones: an outline from 10.3 to 110.3 at scale 1.5
  // spans 15.45 to 165.45 and gets the columns from 15 up to 166.
  made.rect = QRectF(bounds.topLeft() * k, bounds.size() * k).toAlignedRect();
  made.sigma = backdrop.sigma * k;
  // At least one pixel, so that the painter has a valid image even for an empty outline; the
  // rectangle itself stays empty, and paintBackdropBlur() then returns early.
  made.mask = QImage(made.rect.size().expandedTo(QSize(1, 1)), QImage::Format_ARGB32_Premultiplied);
  made.mask.fill(Qt::transparent);
  QPainter p(&made.mask);
  p.setRenderHint(QPainter::Antialiasing);
  // The call made last acts first on the points, so the outline is scaled to device pixels and
  // then moved by the whole-pixel corner. In the opposite order the corner would be scaled too.
  p.translate(-made.rect.topLeft());
  p.scale(k, k);
  p.fillPath(backdrop.outline, Qt::white);
  return made;
}

// Must run after the background is on the device and before the box above it is painted, since it
// blurs whatever the device holds at that moment.
void paintBackdropBlur(QPainter& p, QPoint origin, const BackdropMask& m) {
  QPaintEngine* engine = p.paintEngine();
  QPaintDevice* device = engine ? engine->paintDevice() : nullptr;
  if (!device || m.sigma <= 0 || m.rect.isEmpty()) return;
  const bool image = device->devType() == QInternal::Image;
  if (!image && device->devType() != QInternal::Pixmap) return;
  const QRect bounds = image ? static_cast<QImage*>(device)->rect() : static_cast<QPixmap*>(device)->rect();
  const QRect wanted = m.rect.translated(origin);
  const int margin = int(std::ceil(3 * m.sigma));
  // The copied area is larger than the mask by the reach of the blur, so that colours just outside
  // the outline bleed in. At the device's border it is cut, and blurArgb() repeats the edge pixels
  // instead.
  const QRect source = wanted.adjusted(-margin, -margin, margin, margin) & bounds;
  if (!wanted.intersects(bounds) || source.isEmpty()) return;

  // Blurred at a reduced size: a wide gaussian loses nothing from it, and it costs a fraction.
  const int factor = std::clamp(int(m.sigma / 2.5), 1, 8);
  const QImage region = (image ? static_cast<QImage*>(device)->copy(source)
                               : static_cast<QPixmap*>(device)->copy(source).toImage())
                            .convertToFormat(QImage::Format_ARGB32_Premultiplied);
  QImage small = downsample(region, factor);
  const QSize reduced = small.size();
  // Taken from the actual sizes, as the integer division in downsample() can make the ratio differ
  // from 1 / factor.
  const double sx = double(reduced.width()) / source.width(), sy = double(reduced.height()) / source.height();
  blurArgb(small, m.sigma * sx);

  // The blurred picture under the mask only, then through the mask's coverage.
  QImage out(wanted.size(), QImage::Format_ARGB32_Premultiplied);
  out.fill(Qt::transparent);
  {
    QPainter o(&out);
    o.setRenderHint(QPainter::SmoothPixmapTransform);
    // The mask's rectangle expressed in pixels of the reduced picture; drawing it over the whole
    // of `out` enlarges it back and leaves the extra margin behind.
    const QRectF from((wanted.left() - source.left()) * sx, (wanted.top() - source.top()) * sy, wanted.width() * sx,
                      wanted.height() * sy);
    o.drawImage(QRectF(QPointF(0, 0), QSizeF(wanted.size())), small, from);
    // Keeps the blurred pixels in proportion to the mask's alpha: full inside the outline, partial
    // along its antialiased edge, nothing outside.
    o.setCompositionMode(QPainter::CompositionMode_DestinationIn);
    o.drawImage(0, 0, m.mask);
  }
  p.save();
  // Device pixels: the world transform that makes the whole mapping a plain translation.
  const QTransform world = p.worldTransform();
  // Qt applies the leftmost matrix first. The inverse device transform times the world transform
  // leaves the inverse of what the painter adds after the world transform, so that part cancels
  // out and `out` lands pixel for pixel at `wanted`, without resampling.
  p.setWorldTransform(QTransform::fromTranslate(wanted.left(), wanted.top()) * p.deviceTransform().inverted() * world);
  p.drawImage(0, 0, out);
  p.restore();
}

}  // namespace app::lt
