// The view of one studio background: a picture from the application's assets, a scene painted from simple
// shapes, or the mode's diagonal gradient.
//
// Files: background_art.cpp (the view, the mode table, picture decoding and its caches),
// background_art_scenes.cpp (the scene painter's helpers and the outdoor scenes),
// background_art_rooms.cpp (the indoor scenes).
//
// Everything here runs on the UI thread. Pictures are decoded once per (path, decode width) and scaled once per
// target size; both results are kept in bounded caches, so painting the same background again at the same size
// costs a copy of nothing.
#pragma once

#include <optional>
#include <vector>

#include <QColor>
#include <QImage>
#include <QPainterPath>
#include <QSizeF>
#include <QString>
#include <QWidget>

#include "app/models/lighting_settings.h"

class QPainter;

namespace app {

// How a picture fills its box.
enum class BoxFit {
  cover,    // scaled to cover the box, centred, the overflow cut off
  contain,  // scaled to fit inside the box, centred
  fill,     // stretched to the box
};

// Paints the scene of one painted mode; paints nothing for any other mode. Holds only its mode.
class ScenePainter {
 public:
  explicit ScenePainter(VirtualBackgroundMode mode) : mode(mode) {}

  VirtualBackgroundMode mode;

  // The scene in the rectangle (0, 0) to `size`, in the painter's current coordinates.
  void paint(QPainter& canvas, QSizeF size) const;
  // True exactly when `previous` shows another mode.
  bool shouldRepaint(const ScenePainter& previous) const { return previous.mode != mode; }

  // Helpers of the scenes.
  static QBrush _p(QColor color);
  // Fills (0, 0, w, h × to) with a vertical gradient through `colors`, evenly spread, top to bottom.
  static void _sky(QPainter& canvas, QSizeF size, const std::vector<QColor>& colors, double to = 1.0);
  // A closed ridge outline from (0, h) along a sampled wave to (w, h); `amp` in logical pixels.
  static QPainterPath _ridge(QSizeF size, double base, double amp, double freq, double phase, double sharp = 1.0);
  // Three stacked triangles and a trunk, foot at `foot`, `height` tall.
  static void _tree(QPainter& canvas, QPointF foot, QColor color, double height);

 private:
  void mistyForest(QPainter& c, double w, double h) const;
  void sunsetMountains(QPainter& c, double w, double h) const;
  void oceanBeach(QPainter& c, double w, double h) const;
  void meadow(QPainter& c, double w, double h) const;
  void neonStudio(QPainter& c, double w, double h) const;
  void modernLoft(QPainter& c, double w, double h) const;
  void newsDesk(QPainter& c, double w, double h) const;
  void luxuryBlackGold(QPainter& c, double w, double h) const;
  void studioDark(QPainter& c, double w, double h) const;
};

// Fills `shape` with `color`, blurred with a normal (gaussian) blur of `sigma` logical pixels.
void fillBlurred(QPainter& canvas, const QPainterPath& shape, QColor color, double sigma);

class BackgroundArt : public QWidget {
  Q_OBJECT
 public:
  explicit BackgroundArt(VirtualBackgroundMode mode, BoxFit fit = BoxFit::cover,
                         std::optional<int> cacheWidth = std::nullopt, QWidget* parent = nullptr);

  VirtualBackgroundMode mode() const { return mode_; }
  BoxFit fit() const { return fit_; }
  std::optional<int> cacheWidth() const { return cacheWidth_; }
  // A new mode repaints only when it differs from the shown one.
  void setMode(VirtualBackgroundMode mode);

  // True for the nine modes shown as painted scenes.
  static bool _isPainted(VirtualBackgroundMode mode);
  // The asset path ("assets/...") of a picture mode, none for the others.
  static std::optional<QString> picturePath(VirtualBackgroundMode mode);
  // The file behind an asset path, in the project's data folder.
  static QString resolveAsset(const QString& assetPath);

  // Paints what the view shows for `mode` into `rect`: the picture fitted with `fit` (decoded at `cacheWidth`
  // physical pixels when given), or the scene over the mode's gradient box. Shared by the view and the stage.
  static void paint(QPainter& painter, const QRectF& rect, VirtualBackgroundMode mode, BoxFit fit = BoxFit::cover,
                    std::optional<int> cacheWidth = std::nullopt);

  // The decoded picture of an asset path at `cacheWidth` (full size when none); null when the file is missing
  // or unreadable. Decoded once, then served from the cache.
  static QImage decodedPicture(const QString& assetPath, std::optional<int> cacheWidth);
  // How many times a picture file has been decoded since start (for tests and benchmarks).
  static int decodeCount();
  // Empties both picture caches.
  static void clearPictureCache();

  QSize sizeHint() const override { return {160, 90}; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  VirtualBackgroundMode mode_;
  BoxFit fit_;
  std::optional<int> cacheWidth_;
};

}  // namespace app
