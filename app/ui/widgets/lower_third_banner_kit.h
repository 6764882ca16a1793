// The small layout kit the lower-third templates are built from: boxes, rows, columns, stacks, texts and
// painted figures, laid out shrink-wrapped (each takes the size of its content) and painted with QPainter.
//
// Three passes: layout(maxWidth) measures (a finite maxWidth is a holder that limits the width: texts then cut
// with an ellipsis), place(rect) fixes every node's rectangle, paint() draws. Backdrop blurs are not painted by
// paint(): they depend on what lies behind the banner in every frame, so the banner collects them with
// collectBackdrops() and paints them live (see lower_third_banner.cpp), while everything else is cached.
#pragma once

#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

#include <QBrush>
#include <QColor>
#include <QFont>
#include <QImage>
#include <QPainterPath>
#include <QRectF>
#include <QString>
#include <QStringList>

class QPainter;

namespace app::lt {

inline constexpr double kUnbounded = std::numeric_limits<double>::infinity();

struct Insets {
  double left = 0, top = 0, right = 0, bottom = 0;
  static Insets all(double v) { return {v, v, v, v}; }
  static Insets symmetric(double horizontal, double vertical) { return {horizontal, vertical, horizontal, vertical}; }
  double horizontal() const { return left + right; }
  double vertical() const { return top + bottom; }
};

struct Radii {
  double topLeft = 0, topRight = 0, bottomRight = 0, bottomLeft = 0;
  static Radii all(double r) { return {r, r, r, r}; }
};

// A rounded rectangle with its own radius per corner (clamped to half the shorter side, as a box does).
QPainterPath roundedPath(const QRectF& rect, const Radii& radii);

// A box shadow: colour, offset, blur radius and spread (the shape grown by it before blurring).
struct Shadow {
  QColor color;
  QPointF offset;
  double blur = 0;
  double spread = 0;
};

// Fills that depend on the rectangle they cover (gradients).
using BrushFn = std::function<QBrush(const QRectF&)>;
BrushFn solid(const QColor& colour);

// Interpolation of a toward b by t on alpha, red, green and blue as values 0-1.
QColor lerpColor(const QColor& a, const QColor& b, double t);
// A left-to-right gradient from `from` to `to` across the rectangle (or top-left to bottom-right when
// `diagonal`, or top to bottom when `vertical`).
BrushFn linear(std::vector<QColor> colours, bool diagonal = false, bool vertical = false);

// A backdrop blur the banner wants behind one of its boxes: the outline in banner coordinates and the sigma.
struct Backdrop {
  QPainterPath outline;
  double sigma = 0;
};

class Node {
 public:
  virtual ~Node() = default;

  QSizeF layout(double maxWidth);
  void place(const QRectF& rect);
  virtual void paint(QPainter& painter) const = 0;

  // Whether the node holds text, and so gives up width when a holder limits it.
  virtual bool flexible() const { return false; }
  // The area the node paints, shadows included.
  virtual QRectF visualBounds() const { return rect_; }
  virtual void collectBackdrops(std::vector<Backdrop>& out) const;

  QSizeF size() const { return size_; }
  QRectF rect() const { return rect_; }
  // The first node of the subtree (this one included) carrying `tag`, or null.
  const Node* find(const QString& tag) const;

  QString tag;
  // Paints the node moved by this much without changing what its parent measures.
  QPointF offset;

 protected:
  virtual QSizeF measure(double maxWidth) = 0;
  virtual void arrange(const QRectF& rect) { (void)rect; }
  virtual void forEachChild(const std::function<void(const Node&)>& fn) const { (void)fn; }

 private:
  QSizeF size_;
  QRectF rect_;
};

using NodePtr = std::unique_ptr<Node>;

// ---- text ----------------------------------------------------------------------------------------------------

struct TextSpec {
  QString text;
  QColor color = Qt::white;
  int weight = 400;
  double size = 14;
  double letterSpacing = 0;
  std::optional<double> height;  // line height as a factor of the size; none: the font's own
  bool oneLine = false;          // one line cut with an ellipsis; otherwise it wraps under a limit
  bool italic = false;
  QStringList families;          // empty: the theme's font
  std::vector<Shadow> shadows;   // text shadows (offset and blur; no spread)
  BrushFn brush;                 // when set, the glyphs are filled with it, spread over the text's bounds
};

class TextNode : public Node {
 public:
  explicit TextNode(TextSpec spec);
  void paint(QPainter& painter) const override;
  bool flexible() const override { return true; }
  QRectF visualBounds() const override;

  const TextSpec& spec() const { return spec_; }
  const QFont& font() const { return font_; }
  // The text as drawn: upper-cased by the caller already, cut with "…" when a limit made it necessary.
  const QString& shownText() const { return shown_; }
  bool elided() const { return shown_ != spec_.text; }

 protected:
  QSizeF measure(double maxWidth) override;

 private:
  double lineHeight() const;
  double baseline() const;  // from the top of a line
  TextSpec spec_;
  QFont font_;
  QString shown_;
  bool wrapped_ = false;
};

// ---- boxes ---------------------------------------------------------------------------------------------------

struct BoxSpec {
  Insets margin;
  Insets padding;
  std::optional<double> width, height;        // fixed sizes (outside the margin excluded)
  std::optional<double> minWidth, minHeight;  // lower bounds of the decorated box
  BrushFn fill;
  QColor borderColor;
  double borderWidth = 0;
  enum class Sides { all, topAndBottom, bottom } borderSides = Sides::all;
  Radii radii;
  bool circle = false;
  // An outline in place of the rounded rectangle, for a box of the given size at (0, 0).
  std::function<QPainterPath(QSizeF)> outline;
  std::vector<Shadow> shadows;
  double backdropBlur = 0;  // sigma of a blur of what lies behind, confined to the outline
  bool clip = false;        // the child is clipped to the outline
  enum class Align { fill, center } align = Align::fill;
};

class BoxNode : public Node {
 public:
  BoxNode(BoxSpec spec, NodePtr child = nullptr);
  void paint(QPainter& painter) const override;
  bool flexible() const override { return child_ && child_->flexible(); }
  QRectF visualBounds() const override;
  void collectBackdrops(std::vector<Backdrop>& out) const override;
  // The decorated box: the node's rectangle less the margin.
  QRectF boxRect() const;
  QPainterPath outlinePath() const;
  const BoxSpec& spec() const { return spec_; }

 protected:
  QSizeF measure(double maxWidth) override;
  void arrange(const QRectF& rect) override;
  void forEachChild(const std::function<void(const Node&)>& fn) const override;

 private:
  Insets inner() const;  // padding plus the border's width on its sides
  BoxSpec spec_;
  NodePtr child_;
};

// An empty box of a fixed size (a gap).
NodePtr gap(double width, double height = 0);

// ---- rows, columns and stacks --------------------------------------------------------------------------------

enum class Cross { start, center, stretch };

class FlexNode : public Node {
 public:
  FlexNode(bool horizontal, std::vector<NodePtr> children, Cross cross, bool centreMain = false);
  void paint(QPainter& painter) const override;
  bool flexible() const override;
  QRectF visualBounds() const override;
  void collectBackdrops(std::vector<Backdrop>& out) const override;

 protected:
  QSizeF measure(double maxWidth) override;
  void arrange(const QRectF& rect) override;
  void forEachChild(const std::function<void(const Node&)>& fn) const override;

 private:
  bool horizontal_;
  std::vector<NodePtr> children_;
  Cross cross_;
  bool centreMain_;
};

// A row of children; with Cross::stretch it is as tall as its tallest child and every child takes that height.
NodePtr row(std::vector<NodePtr> children, Cross cross = Cross::center);
// A column of children; with Cross::stretch every child takes the width of the widest. `centreMain` centres the
// children vertically when the column is given more height than it needs.
NodePtr column(std::vector<NodePtr> children, Cross cross = Cross::start, bool centreMain = false);

// Children on top of one another (first at the back), aligned to the left edge and centred vertically.
class StackNode : public Node {
 public:
  explicit StackNode(std::vector<NodePtr> children);
  void paint(QPainter& painter) const override;
  bool flexible() const override;
  QRectF visualBounds() const override;
  void collectBackdrops(std::vector<Backdrop>& out) const override;

 protected:
  QSizeF measure(double maxWidth) override;
  void arrange(const QRectF& rect) override;
  void forEachChild(const std::function<void(const Node&)>& fn) const override;

 private:
  std::vector<NodePtr> children_;
};

// A figure of a fixed size painted by a function (dots, diamonds, the seal), with an optional child centred
// over it.
class PaintNode : public Node {
 public:
  using PaintFn = std::function<void(QPainter&, const QRectF&)>;
  PaintNode(QSizeF size, PaintFn paint, NodePtr child = nullptr);
  void paint(QPainter& painter) const override;

 protected:
  QSizeF measure(double maxWidth) override;
  void arrange(const QRectF& rect) override;
  void forEachChild(const std::function<void(const Node&)>& fn) const override;

 private:
  QSizeF fixed_;
  PaintFn paint_;
  NodePtr child_;
};

// ---- shorthands the templates share -----------------------------------------------------------------------

// A plain text: only its style, no line limit and no line height of its own (it wraps under a limit).
std::unique_ptr<TextNode> plainText(const QString& text, const QColor& colour, int weight, double size,
                                    double letterSpacing = 0);
// Children for a row or column; null entries (parts left out) are dropped.
template <class... Nodes>
std::vector<NodePtr> nodes(Nodes&&... parts) {
  std::vector<NodePtr> list;
  (list.push_back(std::forward<Nodes>(parts)), ...);
  return list;
}
// `node` carrying `tag` (how tests and callers find a part of a banner).
template <class N>
std::unique_ptr<N> tagged(std::unique_ptr<N> node, const char* tag) {
  node->tag = QString::fromLatin1(tag);
  return node;
}
// A box around `child`.
NodePtr box(BoxSpec spec, NodePtr child = nullptr);
// A filled circle `diameter` across, with an optional child centred in it.
NodePtr circle(double diameter, const QColor& fill, NodePtr child = nullptr);
inline QColor towardWhite(const QColor& c, double t) { return lerpColor(c, QColor(255, 255, 255, 255), t); }
inline QColor towardBlack(const QColor& c, double t) { return lerpColor(c, QColor(0, 0, 0, 255), t); }
// The colour with its opacity replaced by `opacity` (0-1).
QColor at(const QColor& c, double opacity);

// ---- painting helpers ----------------------------------------------------------------------------------------

// A soft shadow of `shape` (any path), drawn whole beneath the shape as a box shadow is.
void paintPathShadow(QPainter& painter, const QPainterPath& shape, const Shadow& shadow);

// A backdrop blur prepared for one device scale: the outline's coverage in device pixels (opaque white where
// it covers), placed relative to the banner's origin in device pixels, and the sigma in device pixels.
struct BackdropMask {
  QRect rect;
  QImage mask;
  double sigma = 0;
};
BackdropMask makeBackdropMask(const Backdrop& backdrop, double deviceScale);

// Blurs what `painter`'s device already holds under the mask (its rectangle moved to `origin`, device pixels)
// and draws it back through the mask. Does nothing on a device whose pixels cannot be read (the screen's
// backing store, a capture image and a grabbed pixmap can be).
void paintBackdropBlur(QPainter& painter, QPoint origin, const BackdropMask& mask);

}  // namespace app::lt
