// The studio's glass look: translucent cards and pills, the avatar, the two backdrops and the logo tile.
// Each view paints from its parameters and `LvPalette::of(this)`, so a theme change needs only a repaint.
#pragma once

#include <functional>
#include <optional>

#include <QColor>
#include <QImage>
#include <QMargins>
#include <QPointer>
#include <QWidget>

class QVBoxLayout;

namespace app {

struct LvPalette;

// A translucent card around one child: fill (the palette's card colour unless `color` is given), a 1.2 border
// in the palette's border colour, rounded corners and an optional soft shadow (0, 8, blur 18). The shadow is
// painted by the parent beneath all its children (see installShadowCaster), so the card's own area stays clean.
class Glass : public QWidget {
  Q_OBJECT
 public:
  struct Params {
    double radius = 18;
    std::optional<QMargins> padding;
    std::optional<QColor> color;
    bool shadow = false;
  };
  explicit Glass(Params params, QWidget* child = nullptr, QWidget* parent = nullptr);

  void setChild(QWidget* child);
  QWidget* child() const { return child_; }
  void setColor(std::optional<QColor> color);
  const Params& params() const { return params_; }

  QColor fillColor() const;  // what the card is filled with under the current palette

  // Paints the card's decoration into `rect` (shared with views that draw a glass box themselves).
  static void paintDecoration(QPainter& painter, const QRectF& rect, const LvPalette& palette,
                              const Params& params, const QColor& fill);

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  Params params_;
  QVBoxLayout* layout_;
  QPointer<QWidget> child_;
};

// Shadows of children that sit outside their own rectangles: the parent paints them before its children.
// A widget that wants one sets the "lvShadow" property to a ShadowSpec and calls installShadowCaster(self).
struct ShadowSpec {
  double radius = 0;
  QColor color;
  QPointF offset;
  double blur = 0;
};
void installShadowCaster(QWidget* widget, std::function<std::optional<ShadowSpec>()> spec);

class RoundIconButton : public QWidget {
  Q_OBJECT
 public:
  RoundIconButton(char16_t icon, QString tooltip, std::function<void()> onTap, QWidget* parent = nullptr);
  void setIcon(char16_t icon);
  char16_t icon() const { return icon_; }
  void setOnTap(std::function<void()> onTap) { onTap_ = std::move(onTap); }
  QSize sizeHint() const override { return {46, 46}; }

 protected:
  void paintEvent(QPaintEvent*) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  char16_t icon_;
  std::function<void()> onTap_;
};

class PillButton : public QWidget {
  Q_OBJECT
 public:
  struct Params {
    QString label;
    char16_t icon = 0;
    std::optional<QString> badge;
    bool highlighted = false;
    bool expand = false;
    double height = 48;
    double fontSize = 13;
    bool stacked = false;
  };
  PillButton(Params params, std::function<void()> onTap, QWidget* parent = nullptr);
  void setParams(Params params);
  const Params& params() const { return params_; }
  void setOnTap(std::function<void()> onTap) { onTap_ = std::move(onTap); }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

  // Geometry and look under the current size and palette (what paintEvent draws).
  double cornerRadius() const;
  QColor fillColor() const;
  QColor borderColor() const;
  double borderWidth() const;
  bool showsBadge() const;
  QFont labelFont() const;        // the label's font after shrinking to fit (row form)
  QStringList labelLines() const; // the label as drawn, one entry per line (ellipsis included)

 protected:
  void paintEvent(QPaintEvent*) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  double labelRoom() const;  // row form: the width left for the label
  double badgeWidth() const;
  Params params_;
  std::function<void()> onTap_;
};

class IridescentAvatar : public QWidget {
  Q_OBJECT
 public:
  IridescentAvatar(QString initials, double size, QWidget* parent = nullptr);
  void setInitials(QString initials);
  QSize sizeHint() const override;
  double outerSize() const { return 1.7 * size_; }
  QFont initialsFont() const;

  // Paints the avatar centred on `centre` (also used by the stage's panels).
  static void paint(QPainter& painter, QPointF centre, const QString& initials, double size);

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QString initials_;
  double size_;
};

// One blob of colour of a backdrop: radial, centred at an alignment point (-1..1 on both axes), radius as a
// fraction of the area's shorter side, fading to transparent at the radius.
struct Blob {
  QPointF alignment;
  QColor color;
  double radius;
};

// A backdrop: a gradient with three blobs under a child that fills it. Blobs take no input.
class BackdropBase : public QWidget {
  Q_OBJECT
 public:
  explicit BackdropBase(QWidget* child, QWidget* parent);
  void setChild(QWidget* child);
  QWidget* child() const { return child_; }

 protected:
  virtual QBrush backgroundBrush(const QRectF& rect) const = 0;
  virtual std::vector<Blob> blobs() const = 0;
  void paintEvent(QPaintEvent*) override;

 private:
  QVBoxLayout* layout_;
  QPointer<QWidget> child_;
  QImage picture_;  // the painted backdrop, reused while size, pixel ratio and palette stay
  const LvPalette* picturePalette_ = nullptr;
};

class LvBackdrop : public BackdropBase {
  Q_OBJECT
 public:
  explicit LvBackdrop(QWidget* child = nullptr, QWidget* parent = nullptr) : BackdropBase(child, parent) {}
  static std::vector<Blob> blobsFor(const LvPalette& palette);

 protected:
  QBrush backgroundBrush(const QRectF& rect) const override;
  std::vector<Blob> blobs() const override;
};

class PurpleGlassBackdrop : public BackdropBase {
  Q_OBJECT
 public:
  explicit PurpleGlassBackdrop(QWidget* child = nullptr, QWidget* parent = nullptr)
      : BackdropBase(child, parent) {}

 protected:
  QBrush backgroundBrush(const QRectF& rect) const override;
  std::vector<Blob> blobs() const override;
};

class LogoTile : public QWidget {
  Q_OBJECT
 public:
  explicit LogoTile(double size, QWidget* parent = nullptr);
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  double size_;
};

// The application's icon picture (assets/lumenvale-icon.png); a painted stand-in when the file is missing.
QImage appIconPicture();

}  // namespace app
