#include "app/ui/widgets/stage_view.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <QCoreApplication>
#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QThreadPool>
#include <QThread>
#include <QSemaphore>
#include <QVBoxLayout>

#include <condition_variable>
#include <exception>
#include <functional>
#include <limits>
#include <mutex>

#include "app/controllers/studio_controller.h"
#include "app/ui/kit/global_key.h"
#include "app/ui/kit/painting.h"
#include "app/ui/kit/tap_target.h"
#include "app/ui/theme/fonts.h"
#include "app/ui/theme/lv_theme.h"
#include "app/ui/widgets/background_art.h"
#include "app/ui/widgets/glass.h"
#include "app/ui/widgets/lower_third_banner.h"
#include "app/ui/widgets/video_frame_source.h"

namespace app {

namespace {

constexpr double kPanelRadius = 18;
constexpr double kBoundaryRadius = 22;
constexpr double kFramePadding = 3;
constexpr double kGap = 3;
constexpr double kInvitationShadowBlur = 4;
// Texts keep this far from the panel's edges: inside it, a corner of radius 18 cuts nothing off.
constexpr double kTextInset = 6;

// `text` broken at its blanks into lines no wider than `width` where a word allows it.
QStringList wrapWords(const QString& text, const QFontMetricsF& metrics, double width) {
  QStringList lines;
  QString line;
  for (const QString& word : text.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
    const QString longer = line.isEmpty() ? word : line + QLatin1Char(' ') + word;
    if (!line.isEmpty() && metrics.horizontalAdvance(longer) > width) {
      lines << line;
      line = word;
    } else {
      line = longer;
    }
  }
  if (!line.isEmpty()) lines << line;
  return lines;
}

QColor frameColor(const LvPalette& pal) { return pal.isDark ? argb(0xFF2D303C) : argb(0xFFDDE3FF); }

std::vector<QColor> modeColours(VirtualBackgroundMode mode) {
  std::vector<QColor> colours;
  for (QRgb c : VirtualBackgroundModeExt::gradientColors(mode)) colours.push_back(QColor::fromRgba(c));
  return colours;
}

void paintBackground(QPainter& p, const QRectF& rect, VirtualBackgroundMode mode) {
  if (StagePainters::background) {
    StagePainters::background(p, rect, mode);
    return;
  }
  BackgroundArt::paint(p, rect, mode, BoxFit::cover);  // decoded at full size
}

// `image` scaled to cover `device` pixels (centre crop); null when there is no frame. The crop is a view on the
// frame's pixels, so the only new buffer is the scaled picture. The picture returned owns its pixels or holds
// the frame: it may be painted after the frame's source has let the frame go (and reused its memory).
QImage coverScaled(const QImage& image, QSize device) {
  if (image.isNull() || device.isEmpty()) return {};
  const double scale = std::max(double(device.width()) / image.width(), double(device.height()) / image.height());
  const QSize shown(std::min(image.width(), int(std::lround(device.width() / scale))),
                    std::min(image.height(), int(std::lround(device.height() / scale))));
  const QRect source((image.width() - shown.width()) / 2, (image.height() - shown.height()) / 2, shown.width(),
                     shown.height());
  const QImage frame = image.depth() == 32 ? image : image.convertToFormat(QImage::Format_RGB32);
  if (source.size() == device) {
    // Nothing to scale: the toolkit would hand back the view itself, which does not keep the frame alive.
    return source == frame.rect() ? frame : frame.copy(source);
  }
  const QImage cropped(frame.constBits() + source.y() * frame.bytesPerLine() + source.x() * 4, source.width(),
                       source.height(), frame.bytesPerLine(), frame.format());
  return cropped.scaled(device, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

// Rows of premultiplied ARGB32 pixels to RGBA8888, the red and blue bytes swapped, which is the whole
// conversion for an opaque pixel; the pixels that are not opaque are listed for the exact conversion after.
struct RowSpan {
  int y, x0, x1;
};
void swapRedBlue(const QImage& in, QImage& out, const RowSpan* spans, size_t count, std::vector<QPoint>& notOpaque) {
  using Pixels = quint32 __attribute__((vector_size(16)));
  for (size_t i = 0; i < count; ++i) {
    const RowSpan& span = spans[i];
    const auto* from = reinterpret_cast<const quint32*>(in.constScanLine(span.y)) + span.x0;
    auto* to = reinterpret_cast<quint32*>(out.scanLine(span.y)) + span.x0;
    const int n = span.x1 - span.x0;
    Pixels all = {~0u, ~0u, ~0u, ~0u};
    int x = 0;
    for (; x + 4 <= n; x += 4) {
      Pixels v;
      std::memcpy(&v, from + x, sizeof v);
      all &= v;
      const Pixels swapped = (v & 0xFF00FF00u) | ((v >> 16) & 0xFFu) | ((v & 0xFFu) << 16);
      std::memcpy(to + x, &swapped, sizeof swapped);
    }
    quint32 alpha = all[0] & all[1] & all[2] & all[3];
    for (; x < n; ++x) {
      const quint32 v = from[x];
      alpha &= v;
      to[x] = (v & 0xFF00FF00u) | ((v >> 16) & 0xFFu) | ((v & 0xFFu) << 16);
    }
    if ((alpha >> 24) == 0xFFu) continue;
    for (x = 0; x < n; ++x) {
      if (qAlpha(from[x]) != 255) notOpaque.emplace_back(span.x0 + x, span.y);
    }
  }
}

// Runs work(0) ... work(count - 1), on idle threads of the global pool where there are any and here otherwise;
// returns when all have run.
void inParallel(int count, const std::function<void(int)>& work) {
  QSemaphore done;
  int started = 0;
  for (int i = 1; i < count; ++i) {
    if (QThreadPool::globalInstance()->tryStart([&, i] {
          work(i);
          done.release();
        })) {
      ++started;
    } else {
      work(i);
    }
  }
  if (count > 0) work(0);
  done.acquire(started);
}

// `area` of `in` (premultiplied ARGB32) into `out` (RGBA8888, straight alpha), exactly as the toolkit's own
// conversion gives it, on several threads for a large area.
void convertToStraightRgba(const QImage& in, QImage& out, const QRegion& area) {
  std::vector<RowSpan> spans;
  qint64 pixels = 0;
  for (const QRect& r : area & in.rect()) {
    for (int y = r.top(); y <= r.bottom(); ++y) spans.push_back({y, r.left(), r.right() + 1});
    pixels += qint64(r.width()) * r.height();
  }
  const int parts = int(std::clamp<qint64>(pixels >> 18, 1, std::max(1, QThread::idealThreadCount())));
  auto notOpaque = std::vector<std::vector<QPoint>>(size_t(parts));
  const size_t per = (spans.size() + size_t(parts) - 1) / size_t(parts);
  const auto convertPart = [&](int part) {
    const size_t first = std::min(spans.size(), size_t(part) * per);
    swapRedBlue(in, out, spans.data() + first, std::min(per, spans.size() - first), notOpaque[size_t(part)]);
  };
  // Parts go to idle pool threads only: a pool busy with other work (a file being copied) must not hold up a
  // frame, so a part no thread takes at once is converted here.
  inParallel(parts, convertPart);
  std::vector<QPoint> rim;
  for (const auto& list : notOpaque) rim.insert(rim.end(), list.begin(), list.end());
  if (rim.empty()) return;
  // The rim of the frame, through the toolkit's conversion (its rounding of straight alpha is what the screen's
  // pictures get).
  QImage premultiplied(int(rim.size()), 1, QImage::Format_ARGB32_Premultiplied);
  auto* colours = reinterpret_cast<quint32*>(premultiplied.scanLine(0));
  for (size_t i = 0; i < rim.size(); ++i) colours[i] = reinterpret_cast<const quint32*>(in.constScanLine(rim[i].y()))[rim[i].x()];
  const QImage straight = premultiplied.convertToFormat(QImage::Format_RGBA8888);
  const auto* converted = reinterpret_cast<const quint32*>(straight.constScanLine(0));
  for (size_t i = 0; i < rim.size(); ++i) reinterpret_cast<quint32*>(out.scanLine(rim[i].y()))[rim[i].x()] = converted[i];
}

QString matrixKey(const ColorMatrix& m) {
  QString key;
  for (double v : m.m) key += QString::number(v, 'g', 6) + ',';
  return key;
}

}  // namespace

void applyColorMatrix(QImage& image, const ColorMatrix& matrix) {
  if (matrix.isIdentity()) return;
  if (image.format() != QImage::Format_ARGB32 && image.format() != QImage::Format_ARGB32_Premultiplied &&
      image.format() != QImage::Format_RGB32) {
    image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  }
  bool diagonal = true;
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 4; ++c) {
      if (c != r && matrix.at(r, c) != 0) diagonal = false;
    }
  }
  const int w = image.width(), h = image.height();
  if (diagonal && matrix.at(3, 3) == 1 && matrix.at(3, 4) == 0 && matrix.at(3, 0) == 0 && matrix.at(3, 1) == 0 &&
      matrix.at(3, 2) == 0) {
    // Each colour channel depends only on itself: three lookup tables.
    uchar lut[3][256];
    for (int ch = 0; ch < 3; ++ch) {
      for (int v = 0; v < 256; ++v) {
        lut[ch][v] = uchar(std::clamp(std::lround(matrix.at(ch, ch) * v + matrix.at(ch, 4)), 0L, 255L));
      }
    }
    for (int y = 0; y < h; ++y) {
      auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
      for (int x = 0; x < w; ++x) {
        const QRgb px = row[x];
        row[x] = qRgba(lut[0][qRed(px)], lut[1][qGreen(px)], lut[2][qBlue(px)], qAlpha(px));
      }
    }
    return;
  }
  for (int y = 0; y < h; ++y) {
    auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < w; ++x) row[x] = matrix.apply(row[x]);
  }
}

// ---- StagePanel ------------------------------------------------------------------------------------------

StagePanel::StagePanel(int index, QWidget* parent) : QWidget(parent) {
  content_.index = index;
  setCursor(Qt::PointingHandCursor);
  // A Tab stop like any control: Space or Enter opens the panel's seat sheet as a tap does. The focus ring is
  // drawn on screen only; a recording paints the panel through paintContent and never shows it.
  makeTappable(this, accessibleNameFor(content_), [this] {
    if (onTap_) onTap_();
  }, {QAccessible::Button, [] { return kPanelRadius; }, {}});
}

QString StagePanel::accessibleNameFor(const PanelContent& content) {
  const QString panel = QStringLiteral("Panel ") + QString::number(content.index + 1);
  if (!content.occupied && !content.video) return panel + QStringLiteral(": Waiting for guest");
  return panel + QStringLiteral(": ") + content.participant.name();
}

void StagePanel::setContent(PanelContent content) {
  if (content_.video != content.video) {
    disconnect(videoConnection_);
    if (content.video) {
      videoConnection_ = connect(content.video.data(), &VideoFrameSource::frameChanged, this, [this] { update(); });
    }
  }
  content_ = std::move(content);
  ++revision_;
  const QString name = accessibleNameFor(content_);
  if (name != accessibleName()) setAccessibleName(name);
  update();
}

bool StagePanel::isCompact(QSizeF size) { return size.height() < 200 || size.width() < 220; }

bool StagePanel::isEmptyPanel() const { return !content_.occupied && !content_.video; }

bool StagePanel::paintsOpaqueBox() const {
  if (isEmptyPanel()) {
    return QBrush(evenGradient(QRectF(rect()), modeColours(content_.lighting.backgroundMode))).isOpaque();
  }
  if (!content_.video) return true;  // the background with the initials, painted over black
  const QImage frame = content_.video->currentFrame();
  return !frame.isNull() && !frame.hasAlphaChannel();
}

double StagePanel::avatarSize(QSizeF size) {
  // The ring is 1.2 times the size across; it stays inside the panel's inset.
  const double room = (std::min(size.width(), size.height()) - 2 * kTextInset) / 1.2;
  return std::max(1.0, std::min(isCompact(size) ? 46.0 : 78.0, room));
}

const StagePanel::Invitation& StagePanel::invitation(QSizeF size) const {
  if (size == invitationSize_) return invitation_;
  invitationSize_ = size;
  // A column of the icon, 8 of space, the title and the hint, centred. Where it does not fit, the texts
  // wrap at their words, and then the whole column shrinks until it does.
  const bool compact = isCompact(size);
  const double iconSize = compact ? 28 : 44, titleSize = compact ? 11 : 15, hintSize = compact ? 9 : 12;
  const double room = std::max(1.0, size.width() - 2 * kTextInset);
  const double tall = std::max(1.0, size.height() - 2 * kTextInset);
  const QString titleText = QStringLiteral("Waiting for guest"), hintText = QStringLiteral("Share your room code");
  Invitation out;
  QFont title, hint;
  QStringList titleLines, hintLines;
  double scale = 1, titleH = 0, hintH = 0;
  for (int step = 0; step < 80; ++step, scale *= 0.95) {
    title = uiFont(titleSize * scale, 800);
    hint = uiFont(hintSize * scale, 400);
    const QFontMetricsF tm(title), hm(hint);
    titleLines = wrapWords(titleText, tm, room);
    hintLines = wrapWords(hintText, hm, room);
    double widest = 0;
    for (const QString& line : titleLines) widest = std::max(widest, tm.horizontalAdvance(line));
    for (const QString& line : hintLines) widest = std::max(widest, hm.horizontalAdvance(line));
    titleH = tm.height();
    hintH = hm.height();
    const double height = (iconSize + 8) * scale + titleLines.size() * titleH + hintLines.size() * hintH;
    if (widest <= room && height <= tall) break;
  }
  out.iconSize = iconSize * scale;
  const double total = out.iconSize + 8 * scale + titleLines.size() * titleH + hintLines.size() * hintH;
  double y = (size.height() - total) / 2;
  out.icon = QRectF(0, y, size.width(), out.iconSize);
  y += out.iconSize + 8 * scale;
  for (const QString& line : titleLines) {
    out.title.push_back({line, QRectF(kTextInset, y, room, titleH), title});
    y += titleH;
  }
  for (const QString& line : hintLines) {
    out.hint.push_back({line, QRectF(kTextInset, y, room, hintH), hint});
    y += hintH;
  }
  invitation_ = std::move(out);
  return invitation_;
}

PanelText StagePanel::badge(QSizeF size) const {
  // A pill with padding 7 by 2, 6 from the top and the right; scaled down as a whole, padding with the text,
  // where the panel is narrower than the pill.
  const QString text = badgeText();
  const double base = isCompact(size) ? 6.5 : 8.5;
  const double room = size.width() - 2 * kTextInset, tall = size.height() - 2 * kTextInset;
  double scale = 1;
  QFont font;
  QSizeF pill;
  for (int step = 0; step < 80; ++step, scale *= 0.95) {
    font = uiFont(base * scale, 800, 0.3 * scale);
    const QFontMetricsF metrics(font);
    pill = QSizeF(metrics.horizontalAdvance(text) + 14 * scale, metrics.height() + 4 * scale);
    if (pill.width() <= room && pill.height() <= tall) break;
  }
  return {text, QRectF(size.width() - kTextInset - pill.width(), kTextInset, pill.width(), pill.height()), font};
}

std::vector<PanelText> StagePanel::texts(QSizeF size) const {
  if (isEmptyPanel()) {
    const Invitation& inv = invitation(size);
    std::vector<PanelText> all = inv.title;
    all.insert(all.end(), inv.hint.begin(), inv.hint.end());
    return all;
  }
  return {badge(size)};
}

QString StagePanel::badgeText() const {
  if (isEmptyPanel()) return {};
  const QString number = QString::number(content_.index + 1);
  if (content_.participant.isSpeaking()) return QStringLiteral("SPEAKING • CAM ") + number;
  if (content_.index == 0) return QStringLiteral("HOST • CAM 1");
  return QStringLiteral("GUEST • CAM ") + number;
}

QImage StagePanel::filteredPicture(QSizeF size, double pixelRatio) {
  const ColorMatrix matrix = content_.lighting.toColorFilter();
  const QSize device(int(std::ceil(size.width() * pixelRatio)), int(std::ceil(size.height() * pixelRatio)));
  const bool compact = isCompact(size);
  const bool video = content_.video != nullptr;
  const QString key = video ? QString()
                            : QString("%1x%2@%3|%4|%5|%6|%7")
                                  .arg(size.width()).arg(size.height()).arg(pixelRatio)
                                  .arg(int(content_.lighting.backgroundMode))
                                  .arg(content_.participant.avatarInitials()).arg(compact)
                                  .arg(matrixKey(matrix));
  if (!video && key == pictureKey_ && !pictureCache_.isNull()) return pictureCache_;

  QImage picture;
  if (video) {
    if (!preparedPicture_.isNull() && preparedDevice_ == device && preparedMatrix_ == matrixKey(matrix)) {
      return std::exchange(preparedPicture_, QImage());
    }
    return videoPicture(device, matrix);
  } else {
    picture = QImage(device, QImage::Format_ARGB32_Premultiplied);
    picture.setDevicePixelRatio(std::max(1.0, pixelRatio));
    picture.fill(Qt::black);
    QPainter p(&picture);
    if (pixelRatio < 1) p.scale(pixelRatio, pixelRatio);  // a painter ignores a device pixel ratio below 1
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    const QRectF rect(QPointF(0, 0), size);
    paintBackground(p, rect, content_.lighting.backgroundMode);
    IridescentAvatar::paint(p, rect.center(), content_.participant.avatarInitials(), avatarSize(size));
  }
  if (picture.isNull()) return picture;  // a video view without a frame yet: an empty box
  picture.setDevicePixelRatio(1.0);
  applyColorMatrix(picture, matrix);
  if (!video) {
    // Painted over black, so every pixel is opaque: drawn as such, it is a plain copy.
    if (picture.format() == QImage::Format_ARGB32_Premultiplied) picture.reinterpretAsFormat(QImage::Format_RGB32);
    pictureCache_ = picture;
    pictureKey_ = key;
  }
  return picture;
}

QImage StagePanel::videoPicture(QSize device, const ColorMatrix& matrix) const {
  QImage picture = coverScaled(content_.video->currentFrame(), device);
  if (picture.isNull()) return picture;  // no frame yet: an empty box
  picture.setDevicePixelRatio(1.0);
  applyColorMatrix(picture, matrix);
  return picture;
}

void StagePanel::prepareVideoPicture(QSizeF size, double pixelRatio) {
  if (!content_.video) return;
  const ColorMatrix matrix = content_.lighting.toColorFilter();
  preparedDevice_ = QSize(int(std::ceil(size.width() * pixelRatio)), int(std::ceil(size.height() * pixelRatio)));
  preparedMatrix_ = matrixKey(matrix);
  preparedPicture_ = videoPicture(preparedDevice_, matrix);
}

void StagePanel::paintContent(QPainter& p, QSizeF size, const LvPalette& pal) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::TextAntialiasing);
  const QRectF rect(QPointF(0, 0), size);
  const bool compact = isCompact(size);

  if (isEmptyPanel()) {
    fillRoundedRect(p, rect, kPanelRadius, evenGradient(rect, modeColours(content_.lighting.backgroundMode)));
    paintRoundedBox(p, rect, kPanelRadius, Qt::NoBrush, pal.border, 1);
    const Invitation& inv = invitation(size);
    paintIcon(p, inv.icon, Icons::personAdd, inv.iconSize, withAlpha(Qt::white, 0.9));
    for (const PanelText& line : inv.title) {
      p.setFont(line.font);
      paintShadowedText(p, line.rect, line.text, Qt::white, Qt::black, kInvitationShadowBlur);
    }
    for (const PanelText& line : inv.hint) {
      p.setFont(line.font);
      paintShadowedText(p, line.rect, line.text, withAlpha(Qt::white, 0.85), Qt::black, kInvitationShadowBlur);
    }
    p.restore();
    return;
  }

  // The picture, through the lighting filter, clipped to the rounded box. A video view that has no frame yet
  // is an empty box: the frame colour shows through instead of a black flash.
  const double pr = std::max(0.05, p.deviceTransform().m11());
  const QImage picture = filteredPicture(size, pr);
  if (!picture.isNull()) {
    // A textured rounded box: the anti-aliased edge without the cost of a clip path; inside the edge the
    // picture is copied.
    QBrush texture(picture);
    if (content_.video && content_.video->mirrored()) {
      // Mirrored about the picture's own middle, so it still starts on a whole device pixel.
      texture.setTransform(QTransform::fromScale(-1.0 / pr, 1.0 / pr) *
                           QTransform::fromTranslate(picture.width() / pr, 0));
    } else {
      texture.setTransform(QTransform::fromScale(1.0 / pr, 1.0 / pr));
    }
    fillRoundedRect(p, rect, kPanelRadius, texture);
  }
  p.save();

  // Badge, 6 from the top and the right; not filtered.
  const PanelText badgeLine = badge(size);
  const bool speaking = content_.participant.isSpeaking();
  paintRoundedBox(p, badgeLine.rect, badgeLine.rect.height() / 2,
                  speaking ? argb(0xFF3B82F6) : withAlpha(Qt::white, 0.85), Qt::transparent, 0);
  p.setFont(badgeLine.font);
  p.setPen(speaking ? QColor(Qt::white) : argb(0xFF232645));
  p.drawText(badgeLine.rect, Qt::AlignCenter, badgeLine.text);

  // Banner area: the panel less the insets.
  if (content_.showLowerThirds && content_.style) {
    QPainterPath clip;
    clip.addRoundedRect(rect, kPanelRadius, kPanelRadius);
    p.setClipPath(clip, Qt::IntersectClip);
    const QRectF area = rect.adjusted(compact ? 6 : 12, 0, -(compact ? 6 : 16), -(compact ? 6 : 12));
    if (StagePainters::lowerThird) {
      StagePainters::lowerThird(p, area, content_.participant, *content_.style, compact);
    } else {
      LowerThirdBanner(content_.participant, *content_.style, compact).paintInCorner(p, area);
    }
  }
  p.restore();

  // Border on top of the picture.
  const QColor accent = QColor::fromRgba(content_.participant.accentColor());
  paintRoundedBox(p, rect, kPanelRadius, Qt::NoBrush, speaking ? withAlpha(accent, 0.9) : pal.border,
                  speaking ? 2 : 1);
  p.restore();
}

void StagePanel::paintEvent(QPaintEvent*) {
  QPainter p(this);
  paintContent(p, QSizeF(size()), LvPalette::of(this));
}

void StagePanel::mouseReleaseEvent(QMouseEvent* event) {
  if (rect().contains(event->position().toPoint()) && onTap_) onTap_();
}

// ---- StageBoundary ---------------------------------------------------------------------------------------

StageBoundary::StageBoundary(QWidget* parent) : QWidget(parent) { setObjectName("lvStageBoundary"); }

QList<StagePanel*> StageBoundary::panels() const {
  QList<StagePanel*> list;
  for (QObject* o : children()) {
    if (auto* panel = qobject_cast<StagePanel*>(o); panel && !panel->isHidden()) list << panel;
  }
  return list;
}

void StageBoundary::paintFrame(QPainter& p, bool targetUnset, const QRegion& skip) {
  fillRoundedRect(p, QRectF(rect()), kBoundaryRadius, frameColor(LvPalette::of(this)), targetUnset, skip);
}

QRegion StageBoundary::paintStage(QPainter& p, bool targetUnset, std::vector<bool>* only) {
  const LvPalette& pal = LvPalette::of(this);
  const QTransform device = p.deviceTransform();
  const bool scaled = device.type() <= QTransform::TxScale && device.m11() > 0 && device.m22() > 0;
  const QList<StagePanel*> shown = panels();
  std::vector<QPointF> origins;
  std::vector<QRect> touched;  // device pixels each panel's paint may reach
  for (StagePanel* panel : shown) {
    QPointF origin = panel->pos();
    if (scaled) {
      // Each panel starts on a whole device pixel (at most half a pixel from where the scale puts it), so its
      // picture is copied rather than resampled when the scale is not a whole number.
      const QPointF at = device.map(origin);
      origin += QPointF((std::round(at.x()) - at.x()) / device.m11(), (std::round(at.y()) - at.y()) / device.m22());
    }
    origins.push_back(origin);
    touched.push_back(device.mapRect(QRectF(origin, QSizeF(panel->size()))).toAlignedRect());
  }
  std::vector<bool> painted(size_t(shown.size()), true);
  QRegion area = device.mapRect(QRectF(rect())).toAlignedRect();
  p.save();
  if (only) {
    // The area to paint again: the flagged panels', grown by any other panel that shares a pixel with it.
    painted = *only;
    painted.resize(size_t(shown.size()), true);
    for (bool grown = true; grown;) {
      grown = false;
      area = QRegion();
      for (size_t i = 0; i < painted.size(); ++i) {
        if (painted[i]) area += touched[i];
      }
      for (size_t i = 0; i < painted.size(); ++i) {
        if (!painted[i] && area.intersects(touched[i])) painted[i] = grown = true;
      }
    }
    *only = painted;
    bool invertible = false;
    const QTransform inverse = device.inverted(&invertible);
    if (invertible) {
      const QTransform world = p.worldTransform();
      p.setWorldTransform(inverse * world);  // device pixels
      p.setClipRegion(area, Qt::IntersectClip);
      p.setWorldTransform(world);
    }
  }
  QRegion covered;  // what the panels cover with opaque pixels: the frame need not fill it first
  for (int i = 0; i < shown.size(); ++i) {
    if (painted[size_t(i)] && shown[i]->paintsOpaqueBox()) {
      covered += roundedRectInterior(QTransform::fromTranslate(origins[size_t(i)].x(), origins[size_t(i)].y()) * device,
                                     QRectF(QPointF(0, 0), QSizeF(shown[i]->size())), kPanelRadius);
    }
  }
  paintFrame(p, targetUnset, covered);
  for (int i = 0; i < shown.size(); ++i) {
    if (!painted[size_t(i)]) continue;
    StagePanel* panel = shown[i];
    p.save();
    p.translate(origins[size_t(i)]);
    p.setClipRect(QRect(QPoint(0, 0), panel->size()), Qt::IntersectClip);  // as a child widget is clipped
    panel->paintContent(p, QSizeF(panel->size()), pal);
    p.restore();
  }
  p.restore();
  return area;
}

void StageBoundary::paintEvent(QPaintEvent*) {
  QPainter p(this);
  paintFrame(p);  // the panels paint themselves as children, through the same paintContent
}

namespace {

// The thread that paints every capture, while the caller waits.
//
// Painting from any thread outside the global pool, the toolkit's raster engine splits each large fill over the
// pool's threads and waits for them: dozens of round trips through the scheduler per frame, each of which
// costs more than its fill when the cores are busy (the encoder, the calls' video, other programs), and the
// frame timer's ticks were lost waiting. On a thread of the pool it paints alone. So the capture thread is one
// task of the global pool, beside the pool's others (its limit is raised by one for it), started at the first
// capture and kept from then on: a later capture never waits for a thread of the pool, whatever work the pool
// holds, and every capture is painted on the same thread, whose font caches, which decide the last bit of a
// glyph's edge, stay the same from frame to frame. (A task started again after an idle spell could wait in the
// pool's queue behind work given to it meanwhile.) As the application is destroyed it is stopped, before the
// toolkit waits for the pool's work.
class CaptureThread {
 public:
  static CaptureThread& instance() {
    static CaptureThread* thread = new CaptureThread;  // its task is stopped at exit; the object stays
    return *thread;
  }

  // Runs `job` on the capture thread and returns when it has run.
  void run(const std::function<void()>& job) {
    std::unique_lock lock(mutex_);
    if (!running_) {
      running_ = true;
      stopping_ = false;
      QThreadPool* pool = QThreadPool::globalInstance();
      // First in the queue, should the pool be busy, and then the limit is raised for it.
      pool->start([this] { serve(); }, std::numeric_limits<int>::max());
      pool->setMaxThreadCount(pool->maxThreadCount() + 1);
      if (!stopsAtExit_) {
        stopsAtExit_ = true;
        qAddPostRoutine([] { instance().stop(); });
      }
    }
    job_ = &job;
    ++requested_;
    const uint64_t ticket = requested_;
    wake_.notify_all();
    doneCv_.wait(lock, [&] { return done_ >= ticket; });
  }

 private:
  void serve() {
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [&] { return done_ < requested_ || stopping_; });
      if (done_ < requested_ && !stopping_) {
        const std::function<void()>* job = job_;
        lock.unlock();
        (*job)();
        lock.lock();
        done_ = requested_;
        doneCv_.notify_all();
        continue;
      }
      running_ = false;  // stopped: the thread goes back to the pool
      QThreadPool* pool = QThreadPool::globalInstance();
      pool->setMaxThreadCount(pool->maxThreadCount() - 1);
      doneCv_.notify_all();
      return;
    }
  }

  // Ends the thread (it goes back to the pool) and returns once it has left its loop.
  void stop() {
    std::unique_lock lock(mutex_);
    if (!running_) return;
    stopping_ = true;
    wake_.notify_all();
    doneCv_.wait(lock, [&] { return !running_; });
  }

  std::mutex mutex_;
  std::condition_variable wake_, doneCv_;
  const std::function<void()>* job_ = nullptr;
  uint64_t requested_ = 0, done_ = 0;
  bool running_ = false, stopping_ = false, stopsAtExit_ = false;
};

}  // namespace

QImage StageBoundary::capture(double pixelRatio) {
  if (width() <= 0 || height() <= 0 || pixelRatio <= 0) return {};
  // Nothing else runs on this (the widgets') thread while the capture thread paints, so the widgets are read
  // as they stand.
  if (QThreadPool::globalInstance()->contains(QThread::currentThread())) return captureHere(pixelRatio);
  QImage image;
  std::exception_ptr failure;  // thrown on the capture thread, rethrown to this caller
  CaptureThread::instance().run([&] {
    try {
      image = captureHere(pixelRatio);
    } catch (...) {
      failure = std::current_exception();
    }
  });
  if (failure) std::rethrow_exception(failure);
  return image;
}

QImage StageBoundary::captureHere(double pixelRatio) {
  const QSize device(int(std::ceil(width() * pixelRatio)), int(std::ceil(height() * pixelRatio)));
  const LvPalette& pal = LvPalette::of(this);
  const QList<StagePanel*> shown = panels();
  std::vector<PaintedPanel> now;
  for (const StagePanel* panel : shown) now.push_back({panel, panel->geometry(), panel->revision()});

  // Painters supplied from outside may paint anything at any time: with them, every capture paints it all.
  bool full = StagePainters::background || StagePainters::lowerThird || canvas_.size() != device ||
              canvasRatio_ != pixelRatio || !canvasPalette_ || !(*canvasPalette_ == pal) ||
              now.size() != canvasPanels_.size();
  std::vector<bool> dirty(now.size(), true);
  for (size_t i = 0; !full && i < now.size(); ++i) {
    const PaintedPanel& before = canvasPanels_[i];
    if (before.panel != now[i].panel || before.geometry != now[i].geometry) full = true;
    dirty[i] = before.revision != now[i].revision || shown[int(i)]->content().video;
  }
  if (canvas_.size() != device) {
    canvas_ = QImage(device, QImage::Format_ARGB32_Premultiplied);
    if (canvas_.isNull()) return {};
  }
  // A painter ignores a device pixel ratio below 1: a smaller picture than the screen's is scaled explicitly.
  const bool smaller = pixelRatio < 1;
  canvas_.setDevicePixelRatio(smaller ? 1.0 : pixelRatio);
  canvasPanels_.clear();  // until the paint below has finished
  QRegion repainted;
  if (full || std::find(dirty.begin(), dirty.end(), true) != dirty.end()) {
    // The camera pictures, each scaled to its panel, are made first and side by side: on this thread the
    // raster engine would make them one after another.
    std::vector<StagePanel*> videos;
    for (StagePanel* panel : shown) {
      if (panel->content().video) videos.push_back(panel);
    }
    inParallel(int(videos.size()), [&](int i) { videos[size_t(i)]->prepareVideoPicture(QSizeF(videos[size_t(i)]->size()), pixelRatio); });
    QPainter p(&canvas_);
    if (smaller) p.scale(pixelRatio, pixelRatio);
    // The frame covers the picture; its rim is cleared first, as the pixels below are old.
    repainted = paintStage(p, /*targetUnset=*/true, full ? nullptr : &dirty);
    p.end();
    for (StagePanel* panel : videos) panel->dropPreparedPicture();
  }
  canvas_.setDevicePixelRatio(1.0);
  canvasRatio_ = pixelRatio;
  canvasPalette_ = pal;
  canvasPanels_ = std::move(now);

  // RGBA with straight alpha, into the buffer of the last capture once nobody holds it any more: no new
  // memory to map and clear for every frame, and only what was painted again needs converting.
  if (output_.size() != device || !output_.isDetached() || !outputCurrent_) {
    output_ = QImage(device, QImage::Format_RGBA8888);
    if (output_.isNull()) return {};
    repainted = QRegion(output_.rect());
  }
  outputCurrent_ = false;  // until converted
  convertToStraightRgba(canvas_, output_, repainted);
  outputCurrent_ = true;
  return output_;
}

QImage captureStage(const GlobalKey* stageKey, double pixelRatio) {
  if (!stageKey) return {};
  auto* boundary = qobject_cast<StageBoundary*>(stageKey->currentWidget());
  if (!boundary) return {};
  return boundary->capture(pixelRatio);
}

// ---- StageView -------------------------------------------------------------------------------------------

StageView::StageView(StudioController* controller, QWidget* parent) : QWidget(parent), controller_(controller) {
  // The view is the glass card itself (radius 30, padding 8, shadow), so that its parent paints the shadow.
  aspectBox_ = new QWidget(this);
  boundary_ = new StageBoundary(aspectBox_);
  installShadowCaster(this, [this]() -> std::optional<ShadowSpec> {
    return ShadowSpec{30, LvPalette::of(this).shadow, QPointF(0, 8), 18};
  });
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
  rebuild();
}

// Keys may already be gone (the screen's state releases them before its child widgets); they forget the
// boundary by themselves, through their QPointer.
StageView::~StageView() = default;

void StageView::setStageKey(GlobalKey* key) {
  if (stageKey_ && stageKey_ != key && stageKey_->currentWidget() == boundary_) stageKey_->attach(nullptr);
  stageKey_ = key;
  if (key) key->attach(boundary_);
}

void StageView::setSeatKeys(std::vector<GlobalKey*> keys) {
  seatKeys_ = std::move(keys);
  rebuild();
}

QList<StagePanel*> StageView::panels() const { return boundary_->panels(); }

double StageView::aspect() const {
  const bool vertical = controller_ && controller_->aspectRatio() == StudioAspectRatio::vertical9x16;
  return vertical ? 9.0 / 16.0 : 16.0 / 9.0;
}

int StageView::heightForWidth(int width) const { return int(std::lround((width - 16) / aspect())) + 16; }

QSize StageView::sizeHint() const { return QSize(640, heightForWidth(640)); }

std::vector<QRectF> StageView::layoutPanels(int count, StudioAspectRatio ratio, const QRectF& a) {
  count = std::clamp(count, 0, 4);
  const double halfW = (a.width() - kGap) / 2, halfH = (a.height() - kGap) / 2;
  const QRectF topLeft(a.left(), a.top(), halfW, halfH);
  const QRectF topRight(a.left() + halfW + kGap, a.top(), halfW, halfH);
  switch (count) {
    case 0: return {};
    case 1: return {a};
    case 2:
      if (ratio == StudioAspectRatio::vertical9x16) {
        return {QRectF(a.left(), a.top(), a.width(), halfH), QRectF(a.left(), a.top() + halfH + kGap, a.width(), halfH)};
      }
      return {QRectF(a.left(), a.top(), halfW, a.height()), QRectF(a.left() + halfW + kGap, a.top(), halfW, a.height())};
    case 3:
      return {topLeft, topRight, QRectF(a.left(), a.top() + halfH + kGap, a.width(), halfH)};
    default:
      return {topLeft, topRight, topLeft.translated(0, halfH + kGap), topRight.translated(0, halfH + kGap)};
  }
}

void StageView::rebuild() {
  update();  // the card's colour follows the palette
  std::vector<Participant> visible = controller_ ? controller_->visibleParticipants() : std::vector<Participant>{};
  if (visible.size() > 4) visible.erase(visible.begin() + 4, visible.end());
  while (panels_.size() < visible.size()) {
    const int index = int(panels_.size());
    auto* panel = new StagePanel(index, boundary_);
    panel->setOnTap([this, index] {
      if (onTapPanel_) onTapPanel_(index);
    });
    panels_.push_back(panel);
  }
  for (size_t i = 0; i < panels_.size(); ++i) {
    StagePanel* panel = panels_[i];
    if (i >= visible.size()) {
      // A panel that is no longer laid out carries no key, as a slot that left the stage would not.
      if (i < seatKeys_.size() && seatKeys_[i] && seatKeys_[i]->currentWidget() == panel) seatKeys_[i]->attach(nullptr);
      panel->hide();
      continue;
    }
    const int index = int(i);
    PanelContent content;
    content.participant = visible[i];
    content.index = index;
    content.occupied = isOccupied_ ? isOccupied_(index) : false;
    content.video = videoFor_ ? videoFor_(index) : nullptr;
    content.lighting = controller_->lighting();
    content.showLowerThirds = controller_->showLowerThirds();
    content.style = controller_->currentLowerThirdStyle();
    panel->setContent(std::move(content));
    if (i < seatKeys_.size() && seatKeys_[i]) seatKeys_[i]->attach(panel);
    panel->show();
  }
  boundary_->update();
  updateGeometry();
  placeBoundary();
}

QColor StageView::cardColor() const {
  return LvPalette::of(this).isDark ? argb(0x22FFFFFF) : argb(0x94FFFFFF);
}

void StageView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const Glass::Params card{30, QMargins(8, 8, 8, 8), cardColor(), true};
  Glass::paintDecoration(p, QRectF(rect()), LvPalette::of(this), card, cardColor());
}

void StageView::resizeEvent(QResizeEvent*) {
  aspectBox_->setGeometry(rect().adjusted(8, 8, -8, -8));
  placeBoundary();
}

void StageView::placeBoundary() {
  // The largest box of the stage's aspect inside the card's padding, centred.
  const QRect area = aspectBox_->rect();
  const double ar = aspect();
  double w = area.width(), h = w / ar;
  if (h > area.height()) {
    h = area.height();
    w = h * ar;
  }
  const QRect box(int(std::lround((area.width() - w) / 2)), int(std::lround((area.height() - h) / 2)),
                  int(std::lround(w)), int(std::lround(h)));
  boundary_->setGeometry(box);
  const QRectF inner = QRectF(QPointF(0, 0), QSizeF(box.size())).adjusted(kFramePadding, kFramePadding,
                                                                          -kFramePadding, -kFramePadding);
  const QList<StagePanel*> shown = boundary_->panels();
  const auto ratio = controller_ ? controller_->aspectRatio() : StudioAspectRatio::landscape16x9;
  const std::vector<QRectF> rects = layoutPanels(int(shown.size()), ratio, inner);
  for (int i = 0; i < shown.size() && i < int(rects.size()); ++i) {
    // Whole pixels, edges rounded independently so the gaps stay even.
    const QRectF& r = rects[size_t(i)];
    shown[i]->setGeometry(QRect(QPoint(int(std::lround(r.left())), int(std::lround(r.top()))),
                                QPoint(int(std::lround(r.right())) - 1, int(std::lround(r.bottom())) - 1)));
  }
}

}  // namespace app
