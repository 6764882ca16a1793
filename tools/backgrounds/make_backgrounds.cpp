// Draws the studio's background pictures that no freely licensed photograph in Debian's wallpaper packages
// fits, and prepares the ones that do. Built and run by make-backgrounds.sh; see ORIGINS.md in the pictures'
// folder for what each file is.
//
//   make_backgrounds draw OUT_DIR             every drawn picture, as OUT_DIR/<name>.jpg
//   make_backgrounds crop IN OUT [FX FY]      IN cut to 16:9 around (FX, FY) (fractions, default the centre),
//                                             scaled to 1920x1080, written as OUT
//
// Every drawn scene is a room or a street seen straight on, defocused a little as a background behind a person
// is, with a vignette and a fine grain. All randomness comes from generators seeded per scene, and the painting
// uses no system fonts, so the same Qt build writes the same files.
#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <random>

#include <QGuiApplication>
#include <QImage>
#include <QImageReader>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

namespace {

// Scene fractions are multiplied by these and a crop is scaled to them, so both modes write 16:9
// pictures. Widths given in pixels, such as those of pens, don't follow a change here.
constexpr int kW = 1920, kH = 1080;
constexpr int kQuality = 82;

// Takes 0xRRGGBB. The result is opaque, because Qt ignores the top byte here; use alpha() for a
// translucent colour.
QColor rgb(quint32 v) { return QColor::fromRgb(v); }
// Replaces the opacity, from 0 (clear) to 1, and leaves the caller's colour as it was.
QColor alpha(QColor c, double a) {
  c.setAlphaF(float(a));
  return c;
}
// Linear blend: t = 0 gives a, t = 1 gives b, and white mixed with black at 0.25 keeps 0.75 of
// each channel. Only red, green and blue are blended and the result is opaque, so alpha() has to
// be applied after mix(), darker() or lighter(), not before.
QColor mix(QColor a, QColor b, double t) {
  return QColor::fromRgbF(float(a.redF() + (b.redF() - a.redF()) * t), float(a.greenF() + (b.greenF() - a.greenF()) * t),
                          float(a.blueF() + (b.blueF() - a.blueF()) * t));
}
// Here t is the share of black from 0 to 1, unlike the percentage that QColor::darker takes.
QColor darker(QColor c, double t) { return mix(c, Qt::black, t); }
QColor lighter(QColor c, double t) { return mix(c, Qt::white, t); }

// A canvas in fractions of the picture: x and y from 0 to 1.
struct Scene {
  // Borrowed from the caller and must outlive the scene. Most helpers leave their pen and brush
  // set on it, so each one sets what it needs before drawing and code that uses the painter
  // directly must do the same.
  QPainter& p;
  // One stream feeds the whole scene, so an added, removed or reordered draw changes every random
  // detail painted after it.
  std::mt19937 random;
  // Divides a 32-bit output by 2^32, which gives 0 up to but never 1.
  double uniform() { return double(random()) / 4294967296.0; }
  double between(double a, double b) { return a + (b - a) * uniform(); }

  // Fractions to pixels: (0.5, 0.5) becomes (960, 540). The same fraction is longer across than
  // down, 0.1 being 192 pixels in x and 108 in y.
  QPointF at(double x, double y) const { return {x * kW, y * kH}; }
  // The last two arguments are the right and bottom edges, not a width and height.
  QRectF box(double l, double t, double r, double b) const { return QRectF(at(l, t), at(r, b)); }

  // This overload takes a rectangle already in pixels, as box() returns it; the next one takes
  // fractions.
  void fill(const QRectF& r, const QBrush& brush) { p.fillRect(r, brush); }
  void fill(double l, double t, double r, double b, const QBrush& brush) { p.fillRect(box(l, t, r, b), brush); }
  // The radius is a fraction of the height on both axes, which keeps the corners circular: 0.02 is
  // 21.6 pixels each way.
  void rounded(double l, double t, double r, double b, double radius, const QBrush& brush) {
    p.setPen(Qt::NoPen);
    p.setBrush(brush);
    p.drawRoundedRect(box(l, t, r, b), radius * kH, radius * kH);
  }
  // rx counts in picture widths and ry in heights, so a round dot needs ry about 16/9 of rx. Radii
  // of 0.006 and 0.011 give 11.5 by 11.9 pixels.
  void ellipse(double cx, double cy, double rx, double ry, const QBrush& brush) {
    p.setPen(Qt::NoPen);
    p.setBrush(brush);
    p.drawEllipse(at(cx, cy), rx * kW, ry * kH);
  }
  void polygon(std::initializer_list<QPointF> fractions, const QBrush& brush) {
    QPolygonF poly;
    for (const QPointF& f : fractions) poly << at(f.x(), f.y());
    p.setPen(Qt::NoPen);
    p.setBrush(brush);
    p.drawPolygon(poly);
  }
  // The width is in pixels, while the end points are fractions. Round caps reach half that width
  // past each end.
  void line(double x1, double y1, double x2, double y2, QColor color, double width) {
    p.setPen(QPen(color, width, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(at(x1, y1), at(x2, y2));
  }
  // Spreads the colours evenly: three of them sit at 0, 0.5 and 1. A single colour goes to stop 0,
  // which avoids dividing by zero. The gradient is fixed to the canvas, not to the shape it fills,
  // so top and bottom should match the edges of that shape.
  QLinearGradient vertical(double top, double bottom, std::initializer_list<QColor> colors) const {
    QLinearGradient g(at(0, top), at(0, bottom));
    int i = 0;
    const int n = int(colors.size());
    for (const QColor& c : colors) g.setColorAt(n > 1 ? double(i++) / (n - 1) : 0, c);
    return g;
  }
  // As vertical(), but running from left to right.
  QLinearGradient horizontal(double left, double right, std::initializer_list<QColor> colors) const {
    QLinearGradient g(at(left, 0), at(right, 0));
    int i = 0;
    const int n = int(colors.size());
    for (const QColor& c : colors) g.setColorAt(n > 1 ? double(i++) / (n - 1) : 0, c);
    return g;
  }
  // A soft pool of light: an elliptical radial gradient, brightest at the centre.
  void glow(double cx, double cy, double rx, double ry, QColor color, double strength) {
    // The painter is moved to the centre and then stretched, so that a unit circle with a round
    // gradient lands as an ellipse of rx by ry. The restore at the end is essential: without it
    // everything drawn later would be scaled too.
    p.save();
    p.translate(at(cx, cy));
    p.scale(rx * kW, ry * kH);
    QRadialGradient g(QPointF(0, 0), 1);
    g.setColorAt(0, alpha(color, strength));
    // Slightly under half strength at half the radius, so the light drops faster near the centre
    // and trails off softly. With strength 0.6 the opacities are 0.6, 0.27 and 0.
    g.setColorAt(0.5, alpha(color, strength * 0.45));
    g.setColorAt(1, alpha(color, 0));
    p.setPen(Qt::NoPen);
    p.setBrush(g);
    p.drawEllipse(QPointF(0, 0), 1, 1);
    p.restore();
  }

  // ---- Room parts --------------------------------------------------------------------------------------

  // Back wall from the top to `horizon`, floor below it with boards converging towards the centre.
  void room(QColor wallTop, QColor wallBottom, QColor floorFar, QColor floorNear, double horizon = 0.74,
            bool boards = true) {
    // The wall and floor together cover the whole canvas, so a scene calls this first and paints
    // everything else over it.
    fill(0, 0, 1, horizon, vertical(0, horizon, {wallTop, wallBottom}));
    fill(0, horizon, 1, 1, vertical(horizon, 1, {floorFar, floorNear}));
    fill(0, horizon - 0.012, 1, horizon, QBrush(darker(wallBottom, 0.25)));  // skirting
    if (boards) {
      // The lines are 0.045 apart at the horizon and 0.16 apart at the bottom edge, which gives
      // the perspective. With i up to 14 the far ends reach from -0.13 to 1.13, past both sides,
      // so no part of the floor is left without boards.
      for (int i = -14; i <= 14; ++i) {
        const double x0 = 0.5 + i * 0.045, x1 = 0.5 + i * 0.16;
        line(x0, horizon, x1, 1.0, alpha(darker(floorNear, 0.4), 0.35), 2);
      }
    }
  }
  // Vertical slats across a part of the wall.
  void slats(double l, double t, double r, double b, QColor color, int count) {
    // Each slat takes 82% of its step and the wall shows through the rest. Across 0.92 of the
    // width, 34 slats are about 43 pixels wide with 9-pixel gaps. The count must not be zero.
    const double step = (r - l) / count;
    for (int i = 0; i < count; ++i) {
      const double x = l + i * step;
      fill(x, t, x + step * 0.82, b, horizontal(x, x + step * 0.82, {lighter(color, 0.08), darker(color, 0.12)}));
    }
  }
  void window(double l, double t, double r, double b, QColor skyTop, QColor skyBottom, QColor frame, int columns = 2,
              int rows = 2, bool skyline = false) {
    // Sky, skyline, bars and light are painted in that order, so the bars cross in front of the
    // buildings.
    fill(l, t, r, b, vertical(t, b, {skyTop, skyBottom}));
    if (skyline) {
      // A separate generator with a fixed seed: windows of the same size get the same skyline in
      // every scene, and switching it on doesn't shift the scene's own random stream.
      std::mt19937 city(7);
      double x = l;
      while (x < r) {
        const double bw = 0.02 + 0.03 * double(city()) / 4294967296.0;
        const double bh = 0.08 + 0.25 * double(city()) / 4294967296.0;
        // The factor of 2 makes the buildings 16% to 66% of the window's height. The last one is
        // cut at the right edge so that it can't spill onto the wall.
        fill(x, b - (b - t) * bh * 2, std::min(r, x + bw), b, QBrush(alpha(mix(skyBottom, rgb(0x3B4A66), 0.6), 0.85)));
        x += bw + 0.004;
      }
    }
    const double fw = 0.008;
    // The loops include both ends, so two columns need three bars and the outer bars form the
    // frame. Vertical bars are fw wide and horizontal ones 2 * fw high, which comes to 15 and 17
    // pixels, nearly equal on a 16:9 canvas.
    for (int c = 0; c <= columns; ++c) {
      const double x = l + (r - l) * c / columns;
      fill(x - fw / 2, t, x + fw / 2, b, QBrush(frame));
    }
    for (int rr = 0; rr <= rows; ++rr) {
      const double y = t + (b - t) * rr / rows;
      fill(l, y - fw, r, y + fw, QBrush(frame));
    }
    // Daylight spilling below the sill, drawn last so that it also brightens the lower bar.
    glow((l + r) / 2, b + 0.06, (r - l) * 0.7, 0.12, lighter(skyBottom, 0.5), 0.35);
  }
  // Books stand on shelfY and rise by at most maxH. Every branch moves x forward, so the loop
  // ends; it stops once 0.006 or less is left, and the last book is clipped at r.
  void books(double l, double r, double shelfY, double maxH, const std::vector<QColor>& palette) {
    double x = l;
    while (x < r - 0.006) {
      const double bw = between(0.008, 0.016);
      const double bh = maxH * between(0.65, 1.0);
      // Width and height are drawn before this test, so a gap uses those numbers too but takes no
      // colour from the palette.
      if (uniform() < 0.12) {  // a gap or a small object
        x += bw * 1.5;
        continue;
      }
      // The palette must not be empty, or the remainder would divide by zero.
      const QColor c = palette[size_t(random() % palette.size())];
      fill(x, shelfY - bh, std::min(r, x + bw), shelfY, horizontal(x, x + bw, {lighter(c, 0.12), darker(c, 0.2)}));
      x += bw + 0.001;
    }
  }
  // A bookcase with `shelves` rows, lit from under each shelf when `lit`.
  void bookcase(double l, double t, double r, double b, QColor wood, int shelves, bool lit,
                const std::vector<QColor>& palette) {
    // The dark back goes first, then each row in turn: light, books, and the board they stand on.
    fill(l, t, r, b, QBrush(darker(wood, 0.35)));
    const double row = (b - t) / shelves;
    for (int i = 0; i < shelves; ++i) {
      // y is the lower edge of row i. From 0.06 to 0.74 with five shelves a row is 0.136 high, and
      // its books reach at most 0.098, which leaves air above them.
      const double y = t + row * (i + 1);
      // Placed near the top of the row and painted before the books, so they stand in front of the
      // light.
      if (lit) glow((l + r) / 2, y - row * 0.85, (r - l) * 0.55, row * 0.35, rgb(0xFFD9A0), 0.55);
      books(l + 0.01, r - 0.01, y - 0.008, row * 0.72, palette);
      // The board starts 0.002 above the feet of the books and hides their lower edges.
      fill(l, y - 0.01, r, y, QBrush(lighter(wood, 0.08)));
    }
    // The sides lie outside l and r and the top above t, so neighbouring bookcases need at least
    // 0.016 between them.
    fill(l - 0.008, t, l, b, QBrush(wood));
    fill(r, t, r + 0.008, b, QBrush(wood));
    fill(l - 0.008, t - 0.012, r + 0.008, t, QBrush(lighter(wood, 0.05)));
  }
  void plant(double x, double floorY, double size, QColor pot, QColor leaf) {
    for (int i = 0; i < 9; ++i) {
      // Nine leaves fan out from -2.6 to -0.36 radians, about -149 to -21 degrees. y grows
      // downwards, so negative angles point up. The small random turn keeps the fan from looking
      // regular.
      const double angle = -2.6 + i * 0.28 + between(-0.08, 0.08);
      const double len = size * between(0.7, 1.0);
      p.save();
      // Moving to the stem before rotating makes each leaf turn about the top of the pot. Its
      // ellipse is centred half a length away, so one tip stays on that point.
      p.translate(at(x, floorY - size * 0.35));
      p.rotate(angle * 180 / M_PI);
      p.setPen(Qt::NoPen);
      p.setBrush(i % 2 ? leaf : darker(leaf, 0.2));
      p.drawEllipse(QPointF(len * kH * 0.5, 0), len * kH * 0.5, len * kH * 0.12);
      p.restore();
    }
    // Painted after the leaves, and with a rim just above the point where they meet, so the pot
    // hides their lower ends.
    rounded(x - size * 0.22, floorY - size * 0.38, x + size * 0.22, floorY, 0.008,
            horizontal(x - size * 0.22, x + size * 0.22, {lighter(pot, 0.1), darker(pot, 0.2)}));
  }
  void sofa(double l, double r, double floorY, double height, QColor color) {
    // Note the argument order: both sides come first, then the floor line and the height. The seat
    // lies 45% of the height above the floor. Back, arms, seat, cushions and feet follow in that
    // order, each covering the joins of those before it.
    const double seat = floorY - height * 0.45;
    rounded(l, floorY - height, r, seat + 0.02, 0.02, vertical(floorY - height, seat, {lighter(color, 0.06), color}));
    rounded(l - 0.02, seat - height * 0.1, l + 0.035, floorY - 0.01, 0.015, QBrush(darker(color, 0.1)));
    rounded(r - 0.035, seat - height * 0.1, r + 0.02, floorY - 0.01, 0.015, QBrush(darker(color, 0.1)));
    rounded(l + 0.02, seat - 0.01, r - 0.02, floorY - 0.02, 0.012, vertical(seat, floorY, {lighter(color, 0.1), darker(color, 0.15)}));
    // One cushion for each full 0.12 of width, but at least two. A sofa from 0.26 to 0.8 is 0.54
    // wide and gets four, each (0.54 - 0.06) / 4 = 0.12 across.
    const int cushions = std::max(2, int((r - l) / 0.12));
    const double cw = (r - l - 0.06) / cushions;
    for (int i = 0; i < cushions; ++i) {
      const double x = l + 0.03 + i * cw;
      rounded(x + 0.004, floorY - height * 0.95, x + cw - 0.004, seat, 0.02,
              vertical(floorY - height, seat, {lighter(color, 0.14), darker(color, 0.05)}));
    }
    fill(l + 0.01, floorY - 0.012, l + 0.02, floorY, QBrush(darker(color, 0.6)));
    fill(r - 0.02, floorY - 0.012, r - 0.01, floorY, QBrush(darker(color, 0.6)));
  }
  void frame(double l, double t, double r, double b, QColor border, const std::vector<QColor>& art) {
    // A faint shadow, shifted right and down, painted first so that only its edge shows.
    fill(l + 0.004, t + 0.008, r + 0.004, b + 0.008, QBrush(alpha(Qt::black, 0.12)));
    fill(l, t, r, b, QBrush(border));
    // The border is 12% of the smaller fraction. Scaling it by kH / kW for the sides makes it the
    // same number of pixels all round: a 0.18 by 0.3 picture gets m = 0.0216, or 23 pixels on each
    // edge.
    const double m = std::min(r - l, b - t) * 0.12;
    const QRectF inner = box(l + m * kH / kW, t + m, r - m * kH / kW, b - m);
    p.fillRect(inner, Qt::white);
    p.save();
    // The blobs may be larger than the picture, so they are clipped to it. The restore after the
    // loop lifts the clip again; otherwise later shapes would vanish outside this frame.
    p.setClipRect(inner);
    // One blob for each colour, later ones on top. Each takes four random numbers, so a longer
    // list also shifts what follows in the scene.
    for (size_t i = 0; i < art.size(); ++i) {
      p.setPen(Qt::NoPen);
      p.setBrush(art[i]);
      const QPointF c(inner.left() + inner.width() * between(0.2, 0.8), inner.top() + inner.height() * between(0.2, 0.8));
      const double rad = inner.width() * between(0.25, 0.5);
      p.drawEllipse(c, rad, rad * between(0.6, 1.0));
    }
    p.restore();
  }
  void floorLamp(double x, double floorY, double height, QColor shade, bool on) {
    line(x, floorY, x, floorY - height, rgb(0x2B2B2B), 5);
    fill(x - 0.02, floorY - 0.006, x + 0.02, floorY, QBrush(rgb(0x2B2B2B)));
    // Wider at the bottom than at the top. It reaches 0.08 above the given height and overlaps the
    // pole by 0.01, so no gap shows.
    polygon({{x - 0.03, floorY - height + 0.01}, {x + 0.03, floorY - height + 0.01}, {x + 0.02, floorY - height - 0.08},
             {x - 0.02, floorY - height - 0.08}},
            QBrush(on ? lighter(shade, 0.3) : shade));
    if (on) glow(x, floorY - height - 0.03, 0.12, 0.2, rgb(0xFFE2B0), 0.6);
  }
  // The cord hangs from the top edge down to drop, and the shade continues 0.05 below it. Unlike
  // the floor lamp, it is always lit.
  void pendant(double x, double drop, QColor color) {
    line(x, 0, x, drop, rgb(0x222222), 2);
    polygon({{x - 0.025, drop + 0.05}, {x + 0.025, drop + 0.05}, {x + 0.01, drop}, {x - 0.01, drop}}, QBrush(color));
    glow(x, drop + 0.08, 0.08, 0.12, rgb(0xFFDDA0), 0.7);
  }
  // Takes both sides before the two heights, not the left, top, right, bottom order of fill(). The
  // body is set in by 0.01 under the top so that the edge overhangs.
  void desk(double l, double r, double top, double floorY, QColor wood) {
    fill(l, top, r, top + 0.025, vertical(top, top + 0.025, {lighter(wood, 0.15), darker(wood, 0.1)}));
    fill(l + 0.01, top + 0.025, r - 0.01, floorY, vertical(top, floorY, {darker(wood, 0.15), darker(wood, 0.45)}));
  }
  // (x, y) is where the arm meets the head. The arm goes up and left to an elbow and then down to
  // the left. Scale changes the lengths but not the line widths, which stay at 7 pixels.
  void microphone(double x, double y, double scale) {
    line(x - 0.12 * scale, y - 0.35 * scale, x, y, rgb(0x1F1F22), 7);
    line(x - 0.12 * scale, y - 0.35 * scale, x - 0.2 * scale, y - 0.1 * scale, rgb(0x1F1F22), 7);
    rounded(x - 0.018 * scale, y - 0.04 * scale, x + 0.018 * scale, y + 0.12 * scale, 0.02 * scale,
            horizontal(x - 0.02, x + 0.02, {rgb(0x55575E), rgb(0x1A1B1E)}));
  }
  void foam(double l, double t, double r, double b, QColor color, int columns, int rows) {
    const double cw = (r - l) / columns, rh = (b - t) / rows;
    for (int c = 0; c < columns; ++c) {
      for (int rr = 0; rr < rows; ++rr) {
        const double x = l + c * cw, y = t + rr * rh;
        // Neighbouring tiles alternate like a chessboard between grooves running down and across;
        // the dark middle colour of the gradient makes the groove. The margins of 0.002 and 0.003
        // are both between 3 and 4 pixels.
        const bool turn = (c + rr) % 2;
        fill(x + 0.002, y + 0.003, x + cw - 0.002, y + rh - 0.003,
             turn ? horizontal(x, x + cw, {lighter(color, 0.1), darker(color, 0.25), lighter(color, 0.1)})
                  : vertical(y, y + rh, {lighter(color, 0.1), darker(color, 0.25), lighter(color, 0.1)}));
      }
    }
  }
  void rug(double cx, double y, double rx, double ry, QColor color) {
    ellipse(cx, y, rx, ry, QBrush(color));
    // ellipse() has left a solid brush and no pen, so both must be set again to draw just an
    // outline for the inner ring.
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(lighter(color, 0.25), 3));
    p.drawEllipse(at(cx, y), rx * kW * 0.85, ry * kH * 0.8);
  }
};

// ---- Finishing: defocus, vignette, grain ------------------------------------------------------------------

void boxBlur(QImage& img, int r) {
  // Blurs in place, rows and then columns, three times over: repeated box averages come close to a
  // Gaussian. Pixels are read as QRgb, so the image must use 32 bits per pixel. r must not be
  // negative.
  const int w = img.width(), h = img.height();
  // Holds the averages until a row or column is finished, because the running sum still has to
  // read unblurred pixels. Sized for the longer side, so it serves both directions.
  std::vector<QRgb> line(size_t(std::max(w, h)));
  auto pass = [&](auto get, auto set, int n) {
    // Sums of red, green, blue and alpha over the window. They are updated step by step, so the
    // cost per pixel doesn't grow with the radius.
    int s[4] = {0, 0, 0, 0};
    auto add = [&](QRgb c, int k) {
      s[0] += k * qRed(c); s[1] += k * qGreen(c); s[2] += k * qBlue(c); s[3] += k * qAlpha(c);
    };
    // The window around pixel 0. Positions before the start repeat the edge pixel: with r = 2 it
    // holds pixels 0, 0, 0, 1 and 2. This keeps the borders from darkening.
    for (int i = -r; i <= r; ++i) add(get(std::clamp(i, 0, n - 1)), 1);
    for (int i = 0; i < n; ++i) {
      const int d = 2 * r + 1;
      line[size_t(i)] = qRgba(s[0] / d, s[1] / d, s[2] / d, s[3] / d);
      // Slides the window one step: the pixel entering on the right is added, the one leaving on
      // the left taken away. With r = 2, going from pixel 0 to 1 adds pixel 3 and drops one copy
      // of pixel 0. The limits must match those of the first fill, or the sums would drift.
      add(get(std::min(i + r + 1, n - 1)), 1);
      add(get(std::max(i - r, 0)), -1);
    }
    for (int i = 0; i < n; ++i) set(i, line[size_t(i)]);
  };
  for (int k = 0; k < 3; ++k) {
    for (int y = 0; y < h; ++y) {
      auto* row = reinterpret_cast<QRgb*>(img.scanLine(y));
      pass([row](int x) { return row[x]; }, [row](int x, QRgb c) { row[x] = c; }, w);
    }
    for (int x = 0; x < w; ++x) {
      pass([&](int y) { return reinterpret_cast<QRgb*>(img.scanLine(y))[x]; },
           [&](int y, QRgb c) { reinterpret_cast<QRgb*>(img.scanLine(y))[x] = c; }, h);
    }
  }
}

// Works on its own image and returns it, leaving the caller's unchanged. The order matters: grain
// added before the blur would be smoothed away.
QImage finish(QImage img, int seed) {
  boxBlur(img, 2);
  {
    // The painter lives only in this block, so it has finished with the image before the grain
    // loop writes to the pixels directly.
    QPainter p(&img);
    // The radius is about 1190 pixels and the darkening starts at 55% of it, 655 pixels from the
    // centre. The corners, 1101 pixels out, get an alpha of about 67 of the 80 at the rim.
    QRadialGradient v(QPointF(kW / 2.0, kH / 2.0), kW * 0.62);
    v.setColorAt(0.55, QColor(0, 0, 0, 0));
    v.setColorAt(1, QColor(0, 0, 0, 80));
    p.fillRect(img.rect(), v);
  }
  // A generator apart from the scene's, so the grain of a picture depends on its seed and size and
  // not on how many numbers the scene has used.
  std::mt19937 grain(uint32_t(seed) * 7919u + 13u);
  for (int y = 0; y < img.height(); ++y) {
    auto* row = reinterpret_cast<QRgb*>(img.scanLine(y));
    for (int x = 0; x < img.width(); ++x) {
      // -4 to 4, the same for all three channels, which makes the grain change brightness but not
      // hue. Clamping keeps 254 + 4 at 255 instead of spilling into the next channel.
      const int n = int(grain() % 9) - 4;
      const QRgb c = row[x];
      row[x] = qRgb(std::clamp(qRed(c) + n, 0, 255), std::clamp(qGreen(c) + n, 0, 255), std::clamp(qBlue(c) + n, 0, 255));
    }
  }
  return img;
}

// ---- The scenes ----------------------------------------------------------------------------------------

const std::vector<QColor> kWarmBooks = {rgb(0x8C3B2E), rgb(0x2F4B5E), rgb(0xC9A66B), rgb(0x556B3E), rgb(0x7A5C8E),
                                        rgb(0xD8CFC0), rgb(0xA0522D), rgb(0x3E3E44)};
const std::vector<QColor> kBrightBooks = {rgb(0xE76F51), rgb(0x2A9D8F), rgb(0xE9C46A), rgb(0x264653), rgb(0xF4A261),
                                          rgb(0x8AB17D), rgb(0xEDE7D9)};

// As in all the scenes, nothing has a depth: what is painted later stands in front. The foam is
// laid before the glow so that the light falls on it, and the microphones come after the desk.
void podcastStudio(Scene& s) {
  s.room(rgb(0x3A2618), rgb(0x2A1A10), rgb(0x3B2A1E), rgb(0x1E140E));
  s.foam(0.06, 0.12, 0.34, 0.58, rgb(0x5A3A26), 4, 4);
  s.foam(0.66, 0.12, 0.94, 0.58, rgb(0x5A3A26), 4, 4);
  s.glow(0.5, 0.3, 0.3, 0.35, rgb(0xFFB35C), 0.45);
  // A sign in three layers: a dark plate, a halo, and a small bright core on top.
  s.rounded(0.4, 0.16, 0.6, 0.4, 0.02, QBrush(rgb(0x1B120C)));
  s.glow(0.5, 0.28, 0.09, 0.08, rgb(0xFF6A3D), 0.9);
  s.ellipse(0.5, 0.28, 0.04, 0.06, QBrush(alpha(rgb(0xFF8A50), 0.9)));
  s.desk(0.18, 0.82, 0.66, 0.78, rgb(0x6B4228));
  s.microphone(0.36, 0.56, 0.6);
  s.microphone(0.66, 0.56, 0.6);
  s.plant(0.9, 0.74, 0.16, rgb(0x3D2A1E), rgb(0x3F6B35));
}

void warmMinimalist(Scene& s) {
  s.room(rgb(0xEFE6DA), rgb(0xE2D5C4), rgb(0xCDB79C), rgb(0xB89B7A));
  s.glow(0.3, 0.25, 0.45, 0.4, rgb(0xFFF3E0), 0.6);
  // The shelf's upper edge, 0.38, is repeated as the foot of the objects standing on it, so they
  // have to move together.
  s.fill(0.56, 0.38, 0.86, 0.395, QBrush(rgb(0xA07850)));
  s.rounded(0.6, 0.27, 0.635, 0.38, 0.02, QBrush(rgb(0xD9C7B0)));
  s.ellipse(0.7, 0.35, 0.022, 0.03, QBrush(rgb(0x8C6B4F)));
  s.line(0.72, 0.345, 0.75, 0.22, rgb(0x7A6A55), 3);
  s.line(0.72, 0.345, 0.70, 0.24, rgb(0x7A6A55), 3);
  s.fill(0.78, 0.31, 0.83, 0.38, QBrush(rgb(0xC2A27F)));
  s.frame(0.16, 0.2, 0.34, 0.5, rgb(0xB99470), {rgb(0xE9D8C4), rgb(0xD4A373), rgb(0xCCD5AE)});
  // A bench whose legs end at 0.74, the default horizon, so it stands against the wall.
  s.fill(0.5, 0.6, 0.78, 0.62, QBrush(rgb(0x9C7A58)));
  s.fill(0.52, 0.62, 0.53, 0.74, QBrush(rgb(0x7B5E43)));
  s.fill(0.75, 0.62, 0.76, 0.74, QBrush(rgb(0x7B5E43)));
  s.floorLamp(0.09, 0.74, 0.42, rgb(0xF1E4D0), true);
  s.plant(0.88, 0.74, 0.2, rgb(0xCDB79C), rgb(0x6F8F5A));
}

void tealLivingRoom(Scene& s) {
  s.room(rgb(0x1F5E63), rgb(0x17494D), rgb(0x9B7B5C), rgb(0x6E533C));
  s.glow(0.5, 0.3, 0.45, 0.4, rgb(0x9FE0DA), 0.25);
  s.frame(0.3, 0.16, 0.46, 0.38, rgb(0xD9B46A), {rgb(0xF2C57C), rgb(0xE07A5F)});
  s.frame(0.5, 0.2, 0.62, 0.36, rgb(0xD9B46A), {rgb(0x81B29A), rgb(0xF4F1DE)});
  s.frame(0.66, 0.16, 0.76, 0.3, rgb(0xD9B46A), {rgb(0x3D405B), rgb(0xF2CC8F)});
  // Before the sofa, which would otherwise be covered by the rug. The sofa's floor line lies below
  // the horizon, which brings it forward from the wall.
  s.rug(0.52, 0.86, 0.33, 0.07, rgb(0xC9A27E));
  s.sofa(0.26, 0.8, 0.76, 0.3, rgb(0xE8DCC8));
  s.floorLamp(0.16, 0.76, 0.42, rgb(0xF2E3C6), true);
  s.plant(0.9, 0.76, 0.26, rgb(0xC96F4A), rgb(0x3E7C4B));
}

void litBookshelf(Scene& s) {
  s.room(rgb(0x2C2420), rgb(0x241D19), rgb(0x3A2D24), rgb(0x1F1814));
  // Two mirrored cases that stand on the default horizon; the narrow glow below lights the strip
  // of wall between them.
  s.bookcase(0.05, 0.06, 0.47, 0.74, rgb(0x5C4030), 5, true, kWarmBooks);
  s.bookcase(0.53, 0.06, 0.95, 0.74, rgb(0x5C4030), 5, true, kWarmBooks);
  s.glow(0.5, 0.45, 0.12, 0.5, rgb(0xFFC98A), 0.2);
}

void neutralPanels(Scene& s) {
  s.room(rgb(0xD8CCBC), rgb(0xCBBDAA), rgb(0xBFAE98), rgb(0xA08E77));
  // The slats stop at 0.73, just past the upper edge of the skirting, and come before the glow so
  // that the light washes over them.
  s.slats(0.04, 0.0, 0.96, 0.73, rgb(0xC8AE8C), 34);
  s.glow(0.5, 0.2, 0.5, 0.4, rgb(0xFFF4E2), 0.45);
  s.fill(0.36, 0.56, 0.64, 0.58, QBrush(rgb(0x6E5A46)));
  s.fill(0.38, 0.58, 0.39, 0.73, QBrush(rgb(0x5A4838)));
  s.fill(0.61, 0.58, 0.62, 0.73, QBrush(rgb(0x5A4838)));
  s.rounded(0.42, 0.46, 0.45, 0.56, 0.01, QBrush(rgb(0xEDE6DA)));
  s.line(0.435, 0.46, 0.42, 0.36, rgb(0x8A7A62), 3);
  s.line(0.435, 0.46, 0.45, 0.38, rgb(0x8A7A62), 3);
  s.ellipse(0.56, 0.535, 0.03, 0.025, QBrush(rgb(0xB59B7C)));
  s.plant(0.14, 0.74, 0.26, rgb(0xE8E0D2), rgb(0x5F7F4E));
}

void neutralLounge(Scene& s) {
  s.room(rgb(0xE9E2D8), rgb(0xDCD3C6), rgb(0xC9B8A2), rgb(0xA99479));
  s.window(0.06, 0.08, 0.3, 0.6, rgb(0xDDEBF2), rgb(0xF3F1EA), rgb(0xF6F2EC), 2, 3);
  s.frame(0.5, 0.16, 0.7, 0.36, rgb(0x3A3A3A), {rgb(0xD6CCC2), rgb(0x9A8C7E)});
  s.rug(0.56, 0.88, 0.34, 0.07, rgb(0xD9CDBD));
  s.sofa(0.36, 0.86, 0.77, 0.28, rgb(0xCFC3B2));
  s.floorLamp(0.92, 0.76, 0.46, rgb(0xF2EBDD), true);
  // After the sofa, so that the pot stands in front of its left arm.
  s.plant(0.33, 0.76, 0.2, rgb(0x9C8B75), rgb(0x6B8A5C));
}

void cottageDoor(Scene& s) {
  // Fills the whole canvas first; it stays visible as mortar between the stones.
  s.fill(0, 0, 1, 1, s.vertical(0, 1, {rgb(0x9C9488), rgb(0x7C746A)}));
  // Stone courses.
  for (int row = 0; row < 16; ++row) {
    const double y = row / 16.0;
    // Odd rows start 0.04 outside the picture, which offsets their joints. The last stone in each
    // row simply runs over the right edge.
    double x = (row % 2) * -0.04;
    while (x < 1) {
      const double w = s.between(0.05, 0.1);
      const QColor c = mix(rgb(0xB8AE9E), rgb(0x8E8374), s.uniform());
      s.rounded(x + 0.003, y + 0.004, x + w - 0.003, y + 1 / 16.0 - 0.004, 0.008, QBrush(c));
      x += w;
    }
  }
  QPainterPath arch;
  arch.moveTo(s.at(0.36, 0.92));
  arch.lineTo(s.at(0.36, 0.3));
  // A quadratic curve passes halfway between its control point and its ends: with the control at
  // 0.08 and the ends at 0.3, the door's top is at 0.19.
  arch.quadTo(s.at(0.5, 0.08), s.at(0.64, 0.3));
  arch.lineTo(s.at(0.64, 0.92));
  arch.closeSubpath();
  // The 22-pixel pen draws the surround and the brush the door in one call. The pen is centred on
  // the outline, so half of it lies over the door.
  s.p.setPen(QPen(rgb(0x6E665A), 22));
  s.p.setBrush(s.horizontal(0.36, 0.64, {rgb(0x3F6E7A), rgb(0x2F5661)}));
  s.p.drawPath(arch);
  for (int i = 1; i < 5; ++i) s.line(0.36 + i * 0.056, 0.2, 0.36 + i * 0.056, 0.92, alpha(rgb(0x1F3A41), 0.7), 3);
  s.ellipse(0.6, 0.6, 0.008, 0.014, QBrush(rgb(0xC9A45C)));
  // After the door, to give the surround a straight lower edge at the ground.
  s.fill(0, 0.92, 1, 1, s.vertical(0.92, 1, {rgb(0x6F675D), rgb(0x4E483F)}));
  // Climbing plant and flowers on both sides.
  for (int side = 0; side < 2; ++side) {
    for (int i = 0; i < 60; ++i) {
      // Leaf centres stay outside 0.34 to 0.66, which keeps the doorway itself free.
      const double cx = side ? s.between(0.66, 0.98) : s.between(0.02, 0.34);
      const double cy = s.between(0.05, 0.9);
      s.ellipse(cx, cy, s.between(0.012, 0.03), s.between(0.02, 0.05), QBrush(mix(rgb(0x3F6B35), rgb(0x7FA35B), s.uniform())));
      // About a third of the leaves carry a flower. It is drawn straight after its leaf, so later
      // leaves may partly cover it.
      if (s.uniform() < 0.35) s.ellipse(cx, cy, 0.006, 0.011, QBrush(s.uniform() < 0.5 ? rgb(0xE8A0BF) : rgb(0xF4F1DE)));
    }
  }
}

void gardenPergola(Scene& s) {
  s.fill(0, 0, 1, 0.6, s.vertical(0, 0.6, {rgb(0x8EC5E8), rgb(0xDCEFF7)}));
  s.fill(0, 0.5, 1, 0.62, s.vertical(0.5, 0.62, {rgb(0x5E8A4A), rgb(0x4C7A3C)}));
  s.fill(0, 0.62, 1, 1, s.vertical(0.62, 1, {rgb(0x6FA356), rgb(0x3F6E2E)}));
  // Bushes centred around the top of the hedge break up its straight edge against the sky.
  for (int i = 0; i < 40; ++i) s.ellipse(s.between(0, 1), s.between(0.42, 0.55), s.between(0.03, 0.07), s.between(0.05, 0.1), QBrush(mix(rgb(0x3D6B3A), rgb(0x5C8C4A), s.uniform())));
  // Posts and beams.
  const QColor wood = rgb(0xE9E1D3);
  for (double x : {0.12, 0.4, 0.6, 0.88}) s.fill(x - 0.012, 0.16, x + 0.012, 0.86, s.horizontal(x - 0.012, x + 0.012, {wood, darker(wood, 0.2)}));
  s.fill(0.04, 0.14, 0.96, 0.175, QBrush(wood));
  // Short rafters, 0.085 apart, laid over the beam and sticking out above and below it.
  for (int i = 0; i < 12; ++i) s.fill(0.03 + i * 0.085, 0.1, 0.045 + i * 0.085, 0.2, QBrush(darker(wood, 0.08)));
  // Climbing roses along the beam.
  for (int i = 0; i < 90; ++i) {
    // Centred between 0.08 and 0.3, so the leaves spread over the beam and hang below it.
    const double x = s.between(0.03, 0.97), y = s.between(0.08, 0.3);
    s.ellipse(x, y, s.between(0.01, 0.02), s.between(0.015, 0.03), QBrush(mix(rgb(0x3F6B35), rgb(0x6E9A4E), s.uniform())));
    if (s.uniform() < 0.4) s.ellipse(x, y, 0.006, 0.011, QBrush(s.uniform() < 0.6 ? rgb(0xE76F8A) : rgb(0xF7D6E0)));
  }
  // Stone path and flower beds.
  s.polygon({{0.42, 0.62}, {0.58, 0.62}, {0.72, 1.0}, {0.28, 1.0}}, s.vertical(0.62, 1, {rgb(0xCFC6B6), rgb(0xA89C88)}));
  for (int i = 0; i < 120; ++i) {
    // The first number picks a side and the second a place on it, which leaves the middle for the
    // path.
    const double x = s.uniform() < 0.5 ? s.between(0.0, 0.3) : s.between(0.7, 1.0);
    const QColor c = std::vector<QColor>{rgb(0xF4A261), rgb(0xE76F51), rgb(0xF1FAEE), rgb(0xB56576), rgb(0xE9C46A)}[size_t(s.random() % 5)];
    s.ellipse(x, s.between(0.66, 0.98), 0.007, 0.012, QBrush(c));
  }
}

void frontPorch(Scene& s) {
  // White siding.
  s.fill(0, 0, 1, 0.78, s.vertical(0, 0.78, {rgb(0xF2F0EA), rgb(0xDCD8CE)}));
  // Boards 0.03 high; the last line is at 0.75, above the porch floor.
  for (int i = 0; i < 26; ++i) s.line(0, i * 0.03, 1, i * 0.03, alpha(rgb(0xA8A397), 0.6), 2);
  // Door with a glass panel, windows.
  s.fill(0.42, 0.16, 0.58, 0.78, s.horizontal(0.42, 0.58, {rgb(0x2F4F6F), rgb(0x243D57)}));
  s.fill(0.45, 0.2, 0.55, 0.4, QBrush(rgb(0xBFD6E6)));
  s.ellipse(0.555, 0.5, 0.006, 0.011, QBrush(rgb(0xD8B45A)));
  s.window(0.1, 0.18, 0.3, 0.52, rgb(0x9DB8CC), rgb(0xC9DAE6), rgb(0xF7F6F2), 2, 2);
  s.window(0.7, 0.18, 0.9, 0.52, rgb(0x9DB8CC), rgb(0xC9DAE6), rgb(0xF7F6F2), 2, 2);
  s.fill(0.08, 0.16, 0.32, 0.18, QBrush(rgb(0x2F4F6F)));
  s.fill(0.68, 0.16, 0.92, 0.18, QBrush(rgb(0x2F4F6F)));
  // Porch floor, posts, railing.
  s.fill(0, 0.78, 1, 1, s.vertical(0.78, 1, {rgb(0x9C7B5B), rgb(0x6E5238)}));
  for (int i = 0; i < 8; ++i) s.line(0, 0.8 + i * 0.028, 1, 0.8 + i * 0.028, alpha(rgb(0x4E3A28), 0.5), 2);
  for (double x : {0.03, 0.36, 0.64, 0.97}) s.fill(x - 0.012, 0.0, x + 0.012, 0.8, s.horizontal(x - 0.012, x + 0.012, {rgb(0xFFFFFF), rgb(0xD9D6CE)}));
  s.fill(0, 0.6, 0.36, 0.62, QBrush(rgb(0xFAFAF7)));
  s.fill(0.64, 0.6, 1, 0.62, QBrush(rgb(0xFAFAF7)));
  for (int i = 0; i < 14; ++i) {
    // Each picket on the left has a mirror image on the right, hence 1 - x - 0.008 for its left
    // edge. The last one ends at 0.347, just short of the post that begins at 0.348.
    const double x = 0.04 + i * 0.023;
    s.fill(x, 0.62, x + 0.008, 0.78, QBrush(rgb(0xF4F3EF)));
    s.fill(1 - x - 0.008, 0.62, 1 - x, 0.78, QBrush(rgb(0xF4F3EF)));
  }
  s.plant(0.38, 0.8, 0.16, rgb(0x8C5A3C), rgb(0x4E7D3A));
  s.plant(0.62, 0.8, 0.16, rgb(0x8C5A3C), rgb(0x4E7D3A));
}

void newsSet(Scene& s) {
  s.fill(0, 0, 1, 1, s.vertical(0, 1, {rgb(0x0B1A3A), rgb(0x06102A)}));
  for (int i = 0; i < 9; ++i) s.fill(0.03 + i * 0.108, 0.06, 0.11 + i * 0.108, 0.62, s.vertical(0.06, 0.62, {rgb(0x15306A), rgb(0x0E2250)}));
  // Video wall with a world map of dots.
  s.rounded(0.2, 0.1, 0.8, 0.52, 0.01, s.vertical(0.1, 0.52, {rgb(0x1C4FA0), rgb(0x123A7C)}));
  // Scatters 700 candidate dots and keeps those where a sum of waves exceeds 0.25, which clusters
  // them into patches like continents. At the centre u and v are 0, so the value is sin(0.3) =
  // 0.296 and the dot is kept. The position is drawn either way, so changing the threshold leaves
  // the other dots in place.
  for (int i = 0; i < 700; ++i) {
    const double x = s.between(0.22, 0.78), y = s.between(0.14, 0.48);
    const double u = (x - 0.5) * 3.2, v = (y - 0.31) * 5;
    const bool land = std::sin(u * 2.1 + 0.3) * std::cos(v * 1.7) + 0.35 * std::sin(u * 5 + v * 3) > 0.25;
    if (land) s.ellipse(x, y, 0.0022, 0.0038, QBrush(alpha(rgb(0x8FC3FF), 0.85)));
  }
  // Painted after the dots, which reach down to 0.48, so the band hides those below 0.46.
  s.fill(0.2, 0.46, 0.8, 0.52, QBrush(rgb(0xC81E1E)));
  s.fill(0.22, 0.475, 0.4, 0.505, QBrush(alpha(Qt::white, 0.85)));
  // Wide slanted streaks at 5% white, as a faint sheen. The floor painted next cuts them off at
  // 0.62.
  for (int i = 0; i < 7; ++i) s.line(0.1 + i * 0.13, 0.0, 0.02 + i * 0.13, 0.7, alpha(Qt::white, 0.05), 40);
  s.fill(0, 0.62, 1, 1, s.vertical(0.62, 1, {rgb(0x0A1430), rgb(0x040A1A)}));
  // Anchor desk.
  s.polygon({{0.1, 0.7}, {0.9, 0.7}, {0.84, 1.0}, {0.16, 1.0}}, s.vertical(0.7, 1, {rgb(0x1B2E5C), rgb(0x0C1734)}));
  s.fill(0.1, 0.685, 0.9, 0.705, QBrush(rgb(0xD9E6FF)));
  s.fill(0.16, 0.76, 0.84, 0.775, QBrush(rgb(0xC81E1E)));
  // Centred on the top edge, so only the lower half shows, like light from above.
  s.glow(0.5, 0.0, 0.5, 0.3, rgb(0xBFD8FF), 0.3);
}

void busStop(Scene& s) {
  s.fill(0, 0, 1, 0.62, s.vertical(0, 0.62, {rgb(0xA9C6DE), rgb(0xE3E9EE)}));
  // Buildings across the street.
  double x = 0;
  // Buildings of random width, separated by 0.004, until the right edge is passed. Their walls end
  // at 0.6, where the street begins.
  while (x < 1) {
    const double bw = s.between(0.08, 0.16), top = s.between(0.08, 0.3);
    const QColor c = mix(rgb(0xB9A89A), rgb(0x8D8F99), s.uniform());
    s.fill(x, top, x + bw, 0.6, QBrush(c));
    // Window rows start above 0.55 and columns stop 0.02 before the wall's edge; a window is 0.016
    // wide, so it stays inside.
    for (double wy = top + 0.04; wy < 0.55; wy += 0.06) {
      for (double wx = x + 0.012; wx < x + bw - 0.02; wx += 0.03) s.fill(wx, wy, wx + 0.016, wy + 0.035, QBrush(alpha(rgb(0x3E4B5C), 0.55)));
    }
    x += bw + 0.004;
  }
  s.fill(0, 0.6, 1, 0.7, QBrush(rgb(0x5B5E63)));
  for (int i = 0; i < 8; ++i) s.fill(0.02 + i * 0.13, 0.645, 0.09 + i * 0.13, 0.655, QBrush(rgb(0xE8E4D8)));
  s.fill(0, 0.7, 1, 1, s.vertical(0.7, 1, {rgb(0xA9A69F), rgb(0x85827B)}));
  for (int i = 0; i < 9; ++i) s.line(i * 0.125, 0.7, i * 0.125 - 0.05, 1, alpha(rgb(0x6B6862), 0.6), 2);
  // Shelter: glass panes, roof, bench, sign.
  s.fill(0.18, 0.16, 0.82, 0.2, QBrush(rgb(0x3C4450)));
  // Only 35% opaque, so the street behind shows through. It has to follow the street and come
  // before the poster and bench.
  s.fill(0.2, 0.2, 0.8, 0.76, QBrush(alpha(rgb(0xD9E8F2), 0.35)));
  for (double px : {0.2, 0.4, 0.6, 0.8}) s.fill(px - 0.006, 0.2, px + 0.006, 0.8, QBrush(rgb(0x3C4450)));
  s.rounded(0.44, 0.28, 0.58, 0.56, 0.006, s.vertical(0.28, 0.56, {rgb(0xF7C948), rgb(0xF08C2E)}));
  s.fill(0.26, 0.62, 0.74, 0.645, QBrush(rgb(0x6B4F3A)));
  s.fill(0.28, 0.645, 0.29, 0.74, QBrush(rgb(0x3C4450)));
  s.fill(0.71, 0.645, 0.72, 0.74, QBrush(rgb(0x3C4450)));
  s.fill(0.88, 0.12, 0.894, 0.8, QBrush(rgb(0x3C4450)));
  s.ellipse(0.887, 0.12, 0.03, 0.05, QBrush(rgb(0x1E6FBF)));
}

void softGallery(Scene& s) {
  s.room(rgb(0xF4F2EF), rgb(0xE9E6E1), rgb(0xD8D2C8), rgb(0xBDB5A8), 0.76, false);
  s.fill(0, 0.76, 1, 1, s.vertical(0.76, 1, {rgb(0xD9D3C9), rgb(0xC2BAAD)}));
  const double xs[3] = {0.12, 0.41, 0.7};
  const std::vector<QColor> arts[3] = {{rgb(0xF2C6B4), rgb(0xA8C5DA)}, {rgb(0xD8E2DC), rgb(0xFFCAD4), rgb(0x9D8189)},
                                       {rgb(0xF9DCC4), rgb(0xB8C0FF)}};
  for (int i = 0; i < 3; ++i) {
    // Lights the wall before the frame is hung on it, so the picture keeps its own colours. The
    // 0.09 here and below is half the frame's width of 0.18.
    s.glow(xs[i] + 0.09, 0.16, 0.1, 0.2, rgb(0xFFF8EC), 0.6);
    s.frame(xs[i], 0.2, xs[i] + 0.18, 0.52, rgb(0xF9F9F7), arts[i]);
    s.line(xs[i] + 0.09, 0.0, xs[i] + 0.09, 0.04, rgb(0x333333), 3);
    s.rounded(xs[i] + 0.075, 0.03, xs[i] + 0.105, 0.06, 0.005, QBrush(rgb(0x333333)));
  }
  s.rounded(0.36, 0.66, 0.64, 0.7, 0.006, QBrush(rgb(0xC8B8A2)));
  s.fill(0.38, 0.7, 0.39, 0.78, QBrush(rgb(0x9C8C76)));
  s.fill(0.61, 0.7, 0.62, 0.78, QBrush(rgb(0x9C8C76)));
}

void modernLounge(Scene& s) {
  s.room(rgb(0x3A3D42), rgb(0x2E3035), rgb(0x5A534C), rgb(0x3A3530));
  s.window(0.52, 0.06, 0.96, 0.7, rgb(0x2B3A55), rgb(0x6C7FA0), rgb(0x1E1F22), 3, 1, true);
  s.fill(0.06, 0.12, 0.4, 0.5, s.horizontal(0.06, 0.4, {rgb(0x6B4E3A), rgb(0x5A3F2E)}));
  for (int i = 0; i < 10; ++i) s.line(0.06 + i * 0.034, 0.12, 0.06 + i * 0.034, 0.5, alpha(rgb(0x3A281C), 0.6), 2);
  s.pendant(0.24, 0.1, rgb(0xD9A441));
  s.rug(0.4, 0.9, 0.36, 0.07, rgb(0x6E6A66));
  s.sofa(0.08, 0.5, 0.8, 0.26, rgb(0x4F5661));
  s.plant(0.47, 0.78, 0.22, rgb(0x2C2C2C), rgb(0x4F7F4A));
}

void classroom(Scene& s) {
  s.room(rgb(0xE8E2CF), rgb(0xDDD5BE), rgb(0xB08D62), rgb(0x8A6C48));
  s.rounded(0.2, 0.1, 0.8, 0.48, 0.006, QBrush(rgb(0x6B4F35)));
  s.fill(0.215, 0.125, 0.785, 0.455, s.vertical(0.125, 0.455, {rgb(0x2F5D4A), rgb(0x254C3C)}));
  for (int i = 0; i < 5; ++i) {
    const double y = 0.18 + i * 0.05;
    // Chalk lines with random ends between 0.46 and 0.71, within the board.
    s.line(0.26, y, 0.26 + s.between(0.2, 0.45), y, alpha(Qt::white, 0.55), 4);
  }
  s.fill(0.2, 0.48, 0.8, 0.495, QBrush(rgb(0x8C6B4A)));
  s.window(0.03, 0.1, 0.16, 0.6, rgb(0xBFE0F5), rgb(0xF1F7FA), rgb(0xF5F1E6), 1, 3);
  s.window(0.84, 0.1, 0.97, 0.6, rgb(0xBFE0F5), rgb(0xF1F7FA), rgb(0xF5F1E6), 1, 3);
  for (int row = 0; row < 2; ++row) {
    // The nearer row is lower and has a smaller inset, so its desks are wider. In row 0 the inset
    // is 0.08 and the first desk spans 0.10 to 0.27; in row 1 it is 0.02 and the desk spans 0.04
    // to 0.24. The legs of the near row run off the bottom.
    const double y = 0.78 + row * 0.12, inset = 0.08 - row * 0.06;
    for (int i = 0; i < 4; ++i) {
      const double l = inset + i * (1 - 2 * inset) / 4 + 0.02, r = l + (1 - 2 * inset) / 4 - 0.04;
      s.fill(l, y, r, y + 0.025, QBrush(rgb(0xC9A677)));
      s.fill(l + 0.01, y + 0.025, l + 0.018, y + 0.12, QBrush(rgb(0x5A5A5A)));
      s.fill(r - 0.018, y + 0.025, r - 0.01, y + 0.12, QBrush(rgb(0x5A5A5A)));
    }
  }
}

void library(Scene& s) {
  // The horizon is lowered to 0.8 to meet the bottom of the bookcases.
  s.room(rgb(0x3B2A1F), rgb(0x2E2118), rgb(0x5B3F2B), rgb(0x33241A), 0.8);
  for (int i = 0; i < 4; ++i) s.bookcase(0.02 + i * 0.245, 0.04, 0.22 + i * 0.245, 0.8, rgb(0x6A4631), 6, false, kWarmBooks);
  s.glow(0.5, 0.35, 0.35, 0.35, rgb(0xFFD08A), 0.25);
  // Its floor line is the bottom of the picture, so the desk reads as standing close to the
  // viewer.
  s.desk(0.25, 0.75, 0.84, 1.0, rgb(0x6A4631));
  s.line(0.62, 0.84, 0.62, 0.72, rgb(0xB08A3E), 4);
  s.ellipse(0.62, 0.71, 0.03, 0.015, QBrush(rgb(0x2E6B4A)));
  s.glow(0.62, 0.8, 0.1, 0.08, rgb(0xFFE3A3), 0.6);
}

void cafeCorner(Scene& s) {
  // Brick wall.
  s.fill(0, 0, 1, 0.74, QBrush(rgb(0x7A3F2C)));
  for (int row = 0; row < 30; ++row) {
    const double y = row * 0.025;
    // Odd rows are shifted left by half a brick, 0.03, starting outside the picture so that no gap
    // is left at the edge.
    for (double x = (row % 2) * -0.03; x < 1; x += 0.06) {
      s.fill(x + 0.002, y + 0.002, x + 0.058, y + 0.023, QBrush(mix(rgb(0xA35A40), rgb(0x8A4632), s.uniform())));
    }
  }
  s.rounded(0.08, 0.12, 0.34, 0.42, 0.01, QBrush(rgb(0x1E1E1E)));
  for (int i = 0; i < 6; ++i) s.line(0.11, 0.17 + i * 0.04, 0.11 + s.between(0.1, 0.2), 0.17 + i * 0.04, alpha(Qt::white, 0.7), 3);
  s.fill(0.5, 0.32, 0.95, 0.335, QBrush(rgb(0x4A3222)));
  for (int i = 0; i < 7; ++i) {
    const double x = 0.53 + i * 0.06;
    s.rounded(x, 0.26, x + 0.035, 0.32, 0.008, QBrush(std::vector<QColor>{rgb(0xEDE6DA), rgb(0x3C5A6B), rgb(0xB5653F)}[size_t(i % 3)]));
  }
  // The exact comparison works because x is taken from the same literal 0.5. The middle lamp hangs
  // at 0.10, the others at 0.06.
  for (double x : {0.2, 0.5, 0.8}) s.pendant(x, 0.06 + (x == 0.5 ? 0.04 : 0), rgb(0x2D2D2D));
  s.fill(0, 0.74, 1, 1, s.vertical(0.74, 1, {rgb(0x4B3A2E), rgb(0x2C211A)}));
  s.fill(0.05, 0.6, 0.95, 0.625, QBrush(rgb(0x5A3B27)));
  s.fill(0.06, 0.625, 0.94, 0.76, s.vertical(0.625, 0.76, {rgb(0x3F2A1D), rgb(0x2B1C13)}));
  for (double x : {0.2, 0.4, 0.6, 0.8}) {
    s.ellipse(x, 0.8, 0.035, 0.012, QBrush(rgb(0x2A2A2A)));
    s.fill(x - 0.004, 0.8, x + 0.004, 0.98, QBrush(rgb(0x2A2A2A)));
  }
  // The cups and the plant end at 0.6, the top of the counter.
  s.rounded(0.24, 0.56, 0.27, 0.6, 0.008, QBrush(rgb(0xF4EFE6)));
  s.rounded(0.7, 0.56, 0.73, 0.6, 0.008, QBrush(rgb(0xF4EFE6)));
  s.plant(0.9, 0.6, 0.14, rgb(0xC9B8A0), rgb(0x4E7D3A));
}

void executiveOffice(Scene& s) {
  s.room(rgb(0x4A3426), rgb(0x3A281C), rgb(0x2F2A28), rgb(0x1E1A18));
  s.slats(0.0, 0.0, 0.36, 0.73, rgb(0x6B4A33), 6);
  s.window(0.4, 0.06, 0.96, 0.66, rgb(0x7DA7D9), rgb(0xD6E4F0), rgb(0x2A221C), 3, 1, true);
  // Over the slats, which stay visible around it.
  s.bookcase(0.04, 0.1, 0.32, 0.7, rgb(0x5A3C28), 4, true, kWarmBooks);
  s.desk(0.3, 0.9, 0.72, 1.0, rgb(0x5A3A26));
  s.rounded(0.52, 0.5, 0.68, 0.74, 0.03, s.vertical(0.5, 0.74, {rgb(0x2A1E18), rgb(0x161010)}));
  s.rounded(0.34, 0.66, 0.4, 0.72, 0.005, QBrush(rgb(0x1E1E22)));
  s.line(0.82, 0.72, 0.82, 0.62, rgb(0xB89A55), 4);
  s.ellipse(0.82, 0.61, 0.025, 0.018, QBrush(rgb(0x1F4D3A)));
  s.glow(0.82, 0.68, 0.08, 0.07, rgb(0xFFE3A3), 0.5);
}

void navyStage(Scene& s) {
  s.fill(0, 0, 1, 1, s.vertical(0, 1, {rgb(0x0B1A3D), rgb(0x081230)}));
  // Curtain folds.
  for (int i = 0; i < 24; ++i) {
    // Each fold goes from mid to light to dark blue, so the jump at the next fold reads as a
    // crease.
    const double x = i / 24.0;
    s.fill(x, 0, x + 1 / 24.0, 0.78, s.horizontal(x, x + 1 / 24.0, {rgb(0x13285A), rgb(0x1D3A7A), rgb(0x0E1F48)}));
  }
  s.fill(0, 0, 1, 0.08, s.vertical(0, 0.08, {rgb(0x0A1430), rgb(0x16306A)}));
  for (double x : {0.2, 0.5, 0.8}) {
    // Translucent cones that widen and fade downwards. The stage floor comes later and trims them
    // at 0.78.
    s.polygon({{x - 0.02, 0.0}, {x + 0.02, 0.0}, {x + 0.16, 0.8}, {x - 0.16, 0.8}}, s.vertical(0, 0.8, {alpha(rgb(0xDDE8FF), 0.22), alpha(rgb(0xDDE8FF), 0.04)}));
    s.glow(x, 0.82, 0.16, 0.05, rgb(0xDDE8FF), 0.45);
  }
  s.fill(0, 0.78, 1, 1, s.vertical(0.78, 1, {rgb(0x1A2140), rgb(0x0B0F20)}));
  s.fill(0, 0.78, 1, 0.79, QBrush(alpha(rgb(0x9FB6E6), 0.5)));
}

void amberPodcast(Scene& s) {
  s.room(rgb(0x5A3412), rgb(0x40240C), rgb(0x3A2412), rgb(0x1C1108));
  s.glow(0.5, 0.35, 0.55, 0.5, rgb(0xFFB347), 0.55);
  s.foam(0.04, 0.1, 0.26, 0.6, rgb(0x7A4A1E), 3, 5);
  s.foam(0.74, 0.1, 0.96, 0.6, rgb(0x7A4A1E), 3, 5);
  // A round neon ring on the back wall.
  s.p.setBrush(Qt::NoBrush);
  s.p.setPen(QPen(rgb(0xFFD27F), 10));
  // Both radii are taken from the width, which makes a true circle of 134 pixels; Scene::ellipse()
  // would measure the second in heights. With no brush, the wall shows inside the ring.
  s.p.drawEllipse(s.at(0.5, 0.32), 0.07 * kW, 0.07 * kW);
  s.glow(0.5, 0.32, 0.12, 0.22, rgb(0xFFB347), 0.8);
  s.bookcase(0.32, 0.46, 0.68, 0.62, rgb(0x6B431F), 1, true, kWarmBooks);
  s.desk(0.14, 0.86, 0.7, 0.78, rgb(0x3A220E));
  s.microphone(0.32, 0.6, 0.55);
  s.microphone(0.7, 0.6, 0.55);
}

}  // namespace

int main(int argc, char** argv) {
  // Must be set before the application object is created, because Qt picks its platform then.
  // Offscreen lets the program run without a display.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  const QStringList args = app.arguments();
  // The focus point is optional and FX may be given alone. Text that isn't a number is read as 0,
  // which means the left or top edge.
  if (args.size() >= 4 && args[1] == "crop") {
    QImageReader reader(args[2]);
    // Applies the orientation stored in the file, so that width, height and focus refer to the
    // picture as it is seen.
    reader.setAutoTransform(true);
    const QImage in = reader.read();
    if (in.isNull()) {
      std::fprintf(stderr, "cannot read %s\n", qPrintable(args[2]));
      return 1;
    }
    const double fx = args.size() > 4 ? args[4].toDouble() : 0.5, fy = args.size() > 5 ? args[5].toDouble() : 0.5;
    // The largest 16:9 cut: full width if the height allows, else full height. 4000x3000 gives
    // 4000x2250; 3000x1000 would need 1688 rows, so it becomes 1778x1000.
    QSize cut(in.width(), int(std::lround(in.width() * 9.0 / 16.0)));
    if (cut.height() > in.height()) cut = QSize(int(std::lround(in.height() * 16.0 / 9.0)), in.height());
    // Centres the cut on the focus point and pushes it back inside the picture. At 4000x3000 with
    // FY 0.2 the top would be 600 - 1125 = -525, so it becomes 0. The cut never exceeds the
    // picture, so the upper limit isn't negative.
    const int x = std::clamp(int(std::lround(in.width() * fx - cut.width() / 2.0)), 0, in.width() - cut.width());
    const int y = std::clamp(int(std::lround(in.height() * fy - cut.height() / 2.0)), 0, in.height() - cut.height());
    // The cut is 16:9 apart from rounding to whole pixels, so ignoring the ratio gives exactly the
    // target size without visible stretching.
    const QImage out = in.copy(QRect(QPoint(x, y), cut)).scaled(kW, kH, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return out.convertToFormat(QImage::Format_RGB32).save(args[3], "JPG", kQuality) ? 0 : 1;
  }
  // Also reached by a crop with too few arguments. Wrong usage returns 2, a failed read or write
  // 1.
  if (args.size() != 3 || args[1] != "draw") {
    std::fprintf(stderr, "usage: make_backgrounds draw OUT_DIR | crop IN OUT [FX FY]\n");
    return 2;
  }
  // The key is the file name without its ending. The map is sorted by key and seeds are handed out
  // in that order (amber_podcast 1, bg-podcast-studio 2, bus_stop 3), so a new or renamed scene
  // changes the random details of those sorted after it.
  const std::map<QString, void (*)(Scene&)> scenes = {
      {"bg-podcast-studio", podcastStudio}, {"warm_minimalist", warmMinimalist}, {"teal_living_room", tealLivingRoom},
      {"lit_bookshelf", litBookshelf},     {"neutral_panels", neutralPanels},   {"neutral_lounge", neutralLounge},
      {"cottage_door", cottageDoor},       {"garden_pergola", gardenPergola},   {"front_porch", frontPorch},
      {"news_set", newsSet},               {"bus_stop", busStop},               {"soft_gallery", softGallery},
      {"modern_lounge", modernLounge},     {"classroom", classroom},            {"library", library},
      {"cafe_corner", cafeCorner},         {"executive_office", executiveOffice}, {"navy_stage", navyStage},
      {"amber_podcast", amberPodcast},
  };
  int seed = 1;
  for (const auto& [name, draw] : scenes) {
    // Four bytes per pixel, the layout that boxBlur() and finish() rely on when they read rows as
    // QRgb.
    QImage image(kW, kH, QImage::Format_RGB32);
    image.fill(Qt::black);
    {
      // Ends with this block, so all painting is complete before finish() works on the pixels.
      QPainter p(&image);
      p.setRenderHint(QPainter::Antialiasing);
      // A fresh generator for each scene, so one scene's use of random numbers can't affect
      // another.
      Scene scene{p, std::mt19937(uint32_t(seed))};
      draw(scene);
    }
    const QString path = args[2] + '/' + name + ".jpg";
    // The first failure ends the run; pictures already written stay. OUT_DIR isn't created here,
    // so it must exist.
    if (!finish(image, seed).save(path, "JPG", kQuality)) {
      std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
      return 1;
    }
    std::printf("%s\n", qPrintable(path));
    ++seed;
  }
  return 0;
}
