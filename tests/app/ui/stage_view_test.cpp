#include <atomic>
#include <cmath>
#include <functional>

#include <QCoreApplication>
#include <QPainter>
#include <QProcess>
#include <QSemaphore>
#include <QTest>
#include <QThreadPool>
#include <gtest/gtest.h>

#include "app/controllers/studio_controller.h"
#include "app/ui/kit/global_key.h"
#include "app/ui/kit/painting.h"
#include "app/ui/theme/lv_theme.h"
#include "app/ui/widgets/glass.h"
#include "app/ui/widgets/stage_view.h"
#include "app/ui/widgets/video_frame_source.h"
#include "support/test_env.h"
#include "ui_test_support.h"

using namespace app;

namespace {

class FakeVideo : public VideoFrameSource {
 public:
  explicit FakeVideo(bool mirrored) : mirrored_(mirrored) {
    frame_ = QImage(320, 180, QImage::Format_RGB32);
    for (int y = 0; y < 180; ++y) {
      for (int x = 0; x < 320; ++x) frame_.setPixel(x, y, qRgb(x * 255 / 320, y * 255 / 180, 90));
    }
  }
  QImage currentFrame() const override { return frame_; }
  bool mirrored() const override { return mirrored_; }
  void tint(int blue) {  // a new frame
    frame_ = frame_.copy();
    for (int y = 0; y < frame_.height(); ++y) {
      for (int x = 0; x < frame_.width(); ++x) frame_.setPixel(x, y, (frame_.pixel(x, y) & 0xFFFFFF00u) | uint(blue));
    }
  }

 private:
  QImage frame_;
  bool mirrored_;
};

// Hands out a new frame at every call, as a renderer does while frames come faster than the stage asks, and
// writes the frame it let go with a later picture (green) as soon as nobody else holds it, as a renderer
// reuses its images. Every frame it hands out is red.
class RecyclingVideo : public VideoFrameSource {
 public:
  explicit RecyclingVideo(QSize size) : size_(size) {}
  QImage currentFrame() const override {
    QImage next(size_, QImage::Format_RGB32);
    next.fill(Qt::red);
    QImage previous = std::exchange(latest_, next);
    if (!previous.isNull() && previous.isDetached()) {
      previous.fill(Qt::green);
      reused_.push_back(previous);  // kept, so that a picture still pointing into it shows green, not a crash
    }
    return latest_;
  }
  bool mirrored() const override { return false; }

 private:
  QSize size_;
  mutable QImage latest_;
  mutable std::vector<QImage> reused_;
};

struct StageFixture {
  StageFixture(bool dark, int panels, StudioAspectRatio ratio, QSize size = {900, 560}) {
    host.reset(uitest::themedHost(dark, size));
    controller = std::make_unique<StudioController>();
    controller->setPanelCount(panels);
    controller->setAspectRatio(ratio);
    stage = new StageView(controller.get(), host.get());
    for (auto& k : seats) k = std::make_unique<GlobalKey>();
    stage->setStageKey(&stageKey);
    stage->setSeatKeys({seats[0].get(), seats[1].get(), seats[2].get(), seats[3].get()});
    const int w = ratio == StudioAspectRatio::landscape16x9 ? size.width() : int(size.height() * 0.5625) + 16;
    stage->setGeometry(0, 0, w, std::min(size.height(), stage->heightForWidth(w)));
    host->show();
    stage->rebuild();
  }
  GlobalKey stageKey;
  std::unique_ptr<GlobalKey> seats[4];
  std::unique_ptr<StudioController> controller;
  std::unique_ptr<QWidget> host;  // destroyed first: the stage goes before its controller
  StageView* stage = nullptr;
};

QString ratioName(StudioAspectRatio r) { return r == StudioAspectRatio::landscape16x9 ? "16x9" : "9x16"; }

}  // namespace

TEST(StageLayout, PanelRectanglesFollowCountAndShape) {
  const QRectF a(3, 3, 303, 203);  // halves of 150 x 100 with a 3 gap
  using R = std::vector<QRectF>;
  struct Case {
    int count;
    StudioAspectRatio ratio;
    R expected;
  };
  const auto L = StudioAspectRatio::landscape16x9, V = StudioAspectRatio::vertical9x16;
  const Case cases[] = {
      {1, L, {a}},
      {2, L, {QRectF(3, 3, 150, 203), QRectF(156, 3, 150, 203)}},
      {2, V, {QRectF(3, 3, 303, 100), QRectF(3, 106, 303, 100)}},
      {3, L, {QRectF(3, 3, 150, 100), QRectF(156, 3, 150, 100), QRectF(3, 106, 303, 100)}},
      {3, V, {QRectF(3, 3, 150, 100), QRectF(156, 3, 150, 100), QRectF(3, 106, 303, 100)}},
      {4, V, {QRectF(3, 3, 150, 100), QRectF(156, 3, 150, 100), QRectF(3, 106, 150, 100), QRectF(156, 106, 150, 100)}},
      {6, L, {QRectF(3, 3, 150, 100), QRectF(156, 3, 150, 100), QRectF(3, 106, 150, 100), QRectF(156, 106, 150, 100)}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(StageView::layoutPanels(c.count, c.ratio, a), c.expected) << c.count << ratioName(c.ratio).toStdString();
  }
}

TEST(StageLayout, WidgetsSitInTheFrameWithSeatKeysAndTaps) {
  StageFixture f(true, 4, StudioAspectRatio::landscape16x9);
  StageBoundary* boundary = f.stage->boundary();
  EXPECT_EQ(f.stageKey.currentWidget(), boundary);
  // The boundary keeps the stage's aspect inside the card's padding of 8.
  EXPECT_EQ(boundary->width(), f.stage->width() - 16);
  EXPECT_NEAR(double(boundary->width()) / boundary->height(), 16.0 / 9.0, 0.01);
  const QList<StagePanel*> panels = f.stage->panels();
  ASSERT_EQ(panels.size(), 4);
  const auto rects = StageView::layoutPanels(4, StudioAspectRatio::landscape16x9,
                                             QRectF(boundary->rect()).adjusted(3, 3, -3, -3));
  std::vector<int> tapped;
  f.stage->setOnTapPanel([&](int i) { tapped.push_back(i); });
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(f.seats[i]->currentWidget(), panels[i]);
    EXPECT_NEAR(panels[i]->geometry().left(), rects[size_t(i)].left(), 0.51);
    EXPECT_NEAR(panels[i]->geometry().width(), rects[size_t(i)].width(), 1.01);
    QTest::mouseClick(panels[i], Qt::LeftButton, {}, QPoint(panels[i]->width() - 8, 8));  // on the badge corner
  }
  EXPECT_EQ(tapped, (std::vector<int>{0, 1, 2, 3}));

  f.controller->setPanelCount(1);
  f.stage->rebuild();
  EXPECT_EQ(f.stage->panels().size(), 1);
  EXPECT_EQ(f.stage->panels()[0]->geometry(), boundary->rect().adjusted(3, 3, -3, -3));
  // Only the slots still on the stage carry their seat keys.
  EXPECT_EQ(f.seats[0]->currentWidget(), f.stage->panels()[0]);
  for (int i = 1; i < 4; ++i) EXPECT_EQ(f.seats[i]->currentWidget(), nullptr) << i;
}

TEST(StagePanel, CompactRuleBadgesAndInvitation) {
  struct Size {
    QSizeF size;
    bool compact;
  };
  for (const Size& s : {Size{{219, 500}, true}, Size{{900, 199}, true}, Size{{220, 200}, false}}) {
    EXPECT_EQ(StagePanel::isCompact(s.size), s.compact) << s.size.width() << "x" << s.size.height();
  }
  StagePanel panel(0, nullptr);
  struct Badge {
    int index;
    bool speaking;
    bool occupied;
    QString text;
  };
  const Badge badges[] = {{0, false, true, "HOST • CAM 1"},      {3, false, true, "GUEST • CAM 4"},
                          {3, true, true, "SPEAKING • CAM 4"},   {0, true, true, "SPEAKING • CAM 1"},
                          {2, false, false, ""}};
  for (const Badge& b : badges) {
    PanelContent c;
    c.index = b.index;
    c.occupied = b.occupied;
    c.participant = Participant("speaker_9", "Someone Else", "Guest", {}, 0xFFF59E0B, std::nullopt, true, b.speaking);
    panel.setContent(c);
    EXPECT_EQ(panel.badgeText(), b.text) << b.index;
    EXPECT_EQ(panel.isEmptyPanel(), !b.occupied);
  }
}

// Light pixels a panel paints outside its box (grown by the reach of its border): text, or a badge's pill, that
// the stage would cut off. The invitation's black shadow does not count.
int spilledPixels(StagePanel& panel, QSizeF size, const LvPalette& pal) {
  const int margin = 40;
  QImage image(QSize(int(std::ceil(size.width())), int(std::ceil(size.height()))) + QSize(2 * margin, 2 * margin),
               QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  {
    QPainter p(&image);
    p.translate(margin, margin);
    panel.paintContent(p, size, pal);
  }
  const QRectF inside = QRectF(QPointF(margin, margin), size).adjusted(-2, -2, 2, 2);
  int count = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      const QRgb px = image.pixel(x, y);
      if (!inside.contains(QPointF(x + 0.5, y + 0.5)) && qAlpha(px) > 48 && qGray(px) > 96) ++count;
    }
  }
  return count;
}

// Every panel the smallest stage lays out (the studio's card is never less than 140 high; the stage is recorded,
// so a cut text would be in the file), and a few larger ones: the invitation's lines and the badge fit inside
// the panel's rounded box, wrapping at words and shrinking, and no light pixel falls outside it.
TEST(StagePanel, TextsFitTheSmallestPanelsTheStageMakes) {
  uitest::loadFonts();
  const LvPalette& pal = LvPalette::light();
  const double insideCorner = 18 * (1 - 1 / std::sqrt(2.0));  // a point this far in from both edges is inside
  for (StudioAspectRatio ratio : {StudioAspectRatio::vertical9x16, StudioAspectRatio::landscape16x9}) {
    const double aspect = ratio == StudioAspectRatio::landscape16x9 ? 16.0 / 9.0 : 9.0 / 16.0;
    for (double cardHeight : {140.0, 180.0, 260.0, 420.0}) {
      const double boxH = cardHeight - 16, boxW = boxH * aspect;
      for (int count = 1; count <= 4; ++count) {
        for (const QRectF& r : StageView::layoutPanels(count, ratio, QRectF(3, 3, boxW - 6, boxH - 6))) {
          const QSizeF size(std::round(r.width()), std::round(r.height()));
          const QString where = QString("%1x%2 in a %3-panel stage").arg(size.width()).arg(size.height()).arg(count);
          struct Kind {
            int index;
            bool occupied, speaking;
          };
          for (const Kind& kind : {Kind{0, false, false}, Kind{0, true, true}, Kind{3, true, true}, Kind{0, true, false},
                                   Kind{3, true, false}}) {
            StagePanel panel(kind.index, nullptr);
            PanelContent c;
            c.index = kind.index;
            c.occupied = kind.occupied;
            c.participant = Participant("speaker_1", "Maya Chen", "Host", {}, 0xFFF59E0B, std::nullopt, true,
                                        kind.speaking);
            c.style = lowerThirdPresets().front();
            panel.setContent(c);
            const std::vector<PanelText> texts = panel.texts(size);
            ASSERT_FALSE(texts.empty()) << where.toStdString();
            QStringList words;
            for (const PanelText& t : texts) {
              EXPECT_LE(QFontMetricsF(t.font).horizontalAdvance(t.text), t.rect.width() + 0.01)
                  << t.text.toStdString() << " " << where.toStdString();
              EXPECT_TRUE(QRectF(QPointF(0, 0), size).adjusted(insideCorner, insideCorner, -insideCorner, -insideCorner)
                              .contains(t.rect))
                  << t.text.toStdString() << " " << where.toStdString();
              words << t.text;
            }
            EXPECT_EQ(words.join(' '), kind.occupied ? panel.badgeText()
                                                     : QString("Waiting for guest Share your room code"))
                << where.toStdString();
            EXPECT_EQ(spilledPixels(panel, size, pal), 0) << where.toStdString() << " index " << kind.index;
          }
        }
      }
    }
  }
}

// Pixels whose premultiplied channels differ by more than `tolerance` (a translucent pixel one level apart
// premultiplied can be many levels apart once divided by its alpha).
int differingPremultiplied(const QImage& a, const QImage& b, int tolerance) {
  if (a.size() != b.size()) return a.width() * a.height() + 1;
  const QImage x = a.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  const QImage y = b.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  int count = 0;
  for (int r = 0; r < x.height(); ++r) {
    const uchar* p = x.constScanLine(r);
    const uchar* q = y.constScanLine(r);
    for (int i = 0; i < x.width() * 4; i += 4) {
      for (int ch = 0; ch < 4; ++ch) {
        if (std::abs(int(p[i + ch]) - int(q[i + ch])) > tolerance) {
          ++count;
          break;
        }
      }
    }
  }
  return count;
}

// The stage fills its frame and panels through fillRoundedRect, which copies what the shape covers and paints
// only the rim: pixel for pixel what an anti-aliased drawRoundedRect gives, on any scale and placement.
TEST(StageCapture, RoundedFillEqualsTheAntialiasedPath) {
  QImage picture(260, 150, QImage::Format_RGB32);
  for (int y = 0; y < picture.height(); ++y) {
    for (int x = 0; x < picture.width(); ++x) picture.setPixel(x, y, qRgb(x, y * 3 / 2, (x * y) % 256));
  }
  QLinearGradient gradient(0, 0, 250, 140);
  gradient.setColorAt(0, QColor(0xFF72EFDD));
  gradient.setColorAt(1, QColor(0x80F472B6));  // translucent: bands and rim blend like the path
  struct Case {
    double scale;
    QPointF at;
    QRectF rect;
  };
  const Case cases[] = {{1.0, {3, 3}, {0, 0, 250, 140}},     {2.0, {3, 3}, {0, 0, 250, 140}},
                        {2.1333, {6.4, 3.7}, {0, 0, 250, 140}}, {0.71, {2, 2}, {0, 0, 250, 140}},
                        {1.0, {0, 0}, {0.5, 0.25, 249.3, 139.6}}, {1.5, {1, 1}, {0, 0, 40, 30}}};
  for (const Case& c : cases) {
    for (int kind = 0; kind < 4; ++kind) {
      QBrush brush = kind == 0 ? QBrush(QColor(0xFF2D303C)) : kind == 1 ? QBrush(gradient) : QBrush(picture);
      if (kind == 2) brush.setTransform(QTransform::fromScale(1 / c.scale, 1 / c.scale));  // picture on device pixels
      if (kind == 3) brush.setTransform(QTransform::fromTranslate(0.3, 0));                 // resampled, not copied
      const QSize device(int(std::ceil(c.scale * 300)), int(std::ceil(c.scale * 180)));
      auto paint = [&](bool fast, QColor under) {
        QImage image(device, QImage::Format_ARGB32_Premultiplied);
        image.fill(under);
        QPainter p(&image);
        p.scale(c.scale, c.scale);
        p.translate(c.at);
        if (fast) {
          fillRoundedRect(p, c.rect, 18, brush, /*clearRim=*/under == Qt::magenta);
        } else {
          p.setRenderHint(QPainter::Antialiasing);
          p.setPen(Qt::NoPen);
          p.setBrush(brush);
          p.drawRoundedRect(c.rect, 18, 18);
        }
        return image;
      };
      const QString where = QString("scale %1 kind %2 rect %3").arg(c.scale).arg(kind).arg(c.rect.width());
      // A gradient filled as rectangles rounds a few pixels one level apart from the path.
      const int tolerance = kind == 1 ? 1 : 0;
      EXPECT_EQ(differingPremultiplied(paint(true, Qt::gray), paint(false, Qt::gray), tolerance), 0)
          << where.toStdString();
      // Over pixels never set (magenta here), the rim is cleared first: what lies outside the shape is clear.
      const QImage cleared = paint(true, Qt::magenta), reference = paint(false, Qt::transparent);
      const QRect touched = QTransform::fromScale(c.scale, c.scale)
                                .mapRect(c.rect.translated(c.at)).toAlignedRect();
      EXPECT_EQ(differingPremultiplied(cleared.copy(touched), reference.copy(touched), tolerance), 0)
          << where.toStdString();
    }
  }
}

TEST(StageCapture, EqualsTheScreenPixelsOfTheBoundary) {
  for (bool dark : {false, true}) {
    StageFixture f(dark, 3, StudioAspectRatio::landscape16x9);
    FakeVideo video(true);
    f.stage->setIsOccupied([](int i) { return i != 2; });
    f.stage->setVideoFor([&](int i) -> VideoFrameSource* { return i == 1 ? &video : nullptr; });
    f.controller->updateLighting(std::nullopt, 0.1, 1.2, std::nullopt, 0.4);  // a non-identity filter
    f.stage->rebuild();

    const QImage screen = f.stage->boundary()->grab().toImage();
    const QImage captured = captureStage(&f.stageKey, 1.0);
    ASSERT_EQ(captured.format(), QImage::Format_RGBA8888);
    ASSERT_EQ(captured.size(), f.stage->boundary()->size());
    EXPECT_EQ(uitest::differingPixels(screen, captured), 0) << "dark=" << dark;
    // The theme's frame colour shows in the gap between panels, inside the recorded area.
    const QList<StagePanel*> panels = f.stage->panels();
    const QPoint gap(panels[0]->geometry().right() + 2, panels[0]->geometry().center().y());
    EXPECT_EQ(captured.pixelColor(gap).rgb(), dark ? 0xFF2D303Cu : 0xFFDDE3FFu);
    EXPECT_EQ(qAlpha(captured.pixel(0, 0)), 0);  // rounded corners stay clear

    const QImage twice = captureStage(&f.stageKey, 2.0);
    EXPECT_EQ(twice.size(), captured.size() * 2);

    // Recorded at a scale that is not a whole number, the stage looks as the screen paints it at that scale:
    // only anti-aliased edges (and the camera picture, by at most a device pixel) sit a fraction of a pixel away.
    for (double scale : {1.5, 2.1333}) {
      const QImage recorded = captureStage(&f.stageKey, scale);
      QImage painted(recorded.size(), QImage::Format_ARGB32_Premultiplied);
      painted.setDevicePixelRatio(scale);
      painted.fill(Qt::transparent);
      f.stage->boundary()->render(&painted, QPoint(), QRegion(), QWidget::DrawChildren);
      painted.setDevicePixelRatio(1.0);
      const int pixels = recorded.width() * recorded.height();
      EXPECT_LT(uitest::differingPixels(recorded, painted, 48), pixels / 100) << "scale " << scale;
    }
  }
  GlobalKey unattached;
  EXPECT_TRUE(captureStage(&unattached, 1.0).isNull());
}

// Captures paint again only what changed since the last one; whatever changed, each equals the screen (and, at
// a scale that is not a whole number, a capture painted from scratch), and a capture still held by its caller is
// never painted over.
TEST(StageCapture, EveryCaptureShowsTheLatestStage) {
  // `shown` is captured at the screen's scale, the others at 2.1333 and at 0.3 (smaller than the screen): each
  // repaints what changed since its last capture.
  StageFixture shown(false, 4, StudioAspectRatio::landscape16x9), large(false, 4, StudioAspectRatio::landscape16x9),
      tiny(false, 4, StudioAspectRatio::landscape16x9);
  const std::pair<StageFixture*, double> recorded[] = {{&large, 2.1333}, {&tiny, 0.3}};
  FakeVideo videos[3] = {FakeVideo(true), FakeVideo(true), FakeVideo(true)};
  const std::vector<std::pair<const char*, std::function<void(StageFixture&, FakeVideo&)>>> changes = {
      {"nothing", [](StageFixture&, FakeVideo&) {}},
      {"a new camera frame", [](StageFixture&, FakeVideo& video) { video.tint(200); }},
      {"the speaker", [](StageFixture& f, FakeVideo&) {
         f.controller->replaceParticipant(0, f.controller->participants()[0].copyWith({.isSpeaking = false}));
         f.controller->replaceParticipant(2, f.controller->participants()[2].copyWith({.isSpeaking = true}));
       }},
      {"a name", [](StageFixture& f, FakeVideo&) { f.controller->editParticipant(2, QStringLiteral("Priya"), QStringLiteral("Author")); }},
      {"the lighting", [](StageFixture& f, FakeVideo&) {
         f.controller->toggleBeautyEffect();
         f.controller->updateLighting(0.4, 0.1, std::nullopt, std::nullopt, std::nullopt);
       }},
      {"a guest leaving", [](StageFixture& f, FakeVideo&) { f.stage->setIsOccupied([](int i) { return i < 2; }); }},
      {"the theme", [](StageFixture& f, FakeVideo&) { applyTheme(f.host.get(), lvThemeData(true)); }},
      {"the panel count", [](StageFixture& f, FakeVideo&) { f.controller->setPanelCount(3); }},
  };
  for (int i = 0; i < 3; ++i) {
    StageFixture& f = i == 0 ? shown : *recorded[i - 1].first;
    FakeVideo* video = &videos[i];
    f.stage->setIsOccupied([](int i) { return i != 3; });
    f.stage->setVideoFor([video](int i) -> VideoFrameSource* { return i == 1 ? video : nullptr; });
    f.stage->rebuild();
  }
  const QImage first = captureStage(&shown.stageKey, 1.0);
  const QImage firstCopy = first.copy();
  for (const auto& [f, scale] : recorded) captureStage(&f->stageKey, scale);
  for (const auto& [what, change] : changes) {
    change(shown, videos[0]);
    shown.stage->rebuild();
    const QImage screen = shown.stage->boundary()->grab().toImage();
    EXPECT_EQ(uitest::differingPixels(screen, captureStage(&shown.stageKey, 1.0)), 0) << what;
    for (int i = 0; i < 2; ++i) {
      const auto& [f, scale] = recorded[i];
      change(*f, videos[i + 1]);
      f->stage->rebuild();
      const QImage painted = captureStage(&f->stageKey, scale).copy();
      captureStage(&f->stageKey, 1.5);  // another scale: the next capture paints everything
      EXPECT_EQ(uitest::differingPixels(painted, captureStage(&f->stageKey, scale)), 0) << what << " at " << scale;
    }
  }
  EXPECT_EQ(uitest::differingPixels(first, firstCopy), 0);
}

// A recording smaller than the stage on screen (360p of a wide window) holds the whole stage, not its
// top-left corner at full size.
TEST(StageCapture, SmallerThanTheScreenHoldsTheWholeStage) {
  StageFixture f(true, 4, StudioAspectRatio::landscape16x9, {1200, 700});
  FakeVideo video(true);
  f.stage->setIsOccupied([](int i) { return i != 3; });
  f.stage->setVideoFor([&](int i) -> VideoFrameSource* { return i == 0 ? &video : nullptr; });
  f.stage->rebuild();
  const QImage full = captureStage(&f.stageKey, 1.0);
  const double ratio = 640.0 / f.stage->boundary()->width();
  const QImage small = captureStage(&f.stageKey, ratio);
  ASSERT_EQ(small.width(), 640);
  // Every corner of the stage is in the picture (clear, outside the rounded frame), and the gap between the
  // panels sits where the scale puts it, in the frame's colour.
  for (QPoint corner : {QPoint(0, 0), QPoint(639, 0), QPoint(0, small.height() - 1), QPoint(639, small.height() - 1)}) {
    EXPECT_EQ(qAlpha(small.pixel(corner)), 0) << corner.x() << "," << corner.y();
  }
  const QRect first = f.stage->panels()[0]->geometry();
  const QPoint gap(int(std::lround((first.right() + 2.5) * ratio)), int(first.center().y() * ratio));
  EXPECT_EQ(small.pixelColor(gap).rgb(), 0xFF2D303Cu);
  // And the rest is the full-size capture scaled down, give or take resampling at edges and in text.
  const QImage expected = full.scaled(small.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  EXPECT_LT(uitest::differingPixels(small, expected, 64), small.width() * small.height() / 30);
}

// A camera picture made ready for a capture stays the frame it was made from, even when it needs no scaling
// and its source lets that frame go (and writes it again) before the capture paints it.
TEST(StageCapture, APreparedCameraPictureKeepsItsFrame) {
  StageFixture f(false, 1, StudioAspectRatio::landscape16x9);
  f.stage->setIsOccupied([](int) { return true; });
  StagePanel* panel = f.stage->panels()[0];
  const QSize box = panel->size();
  // The frame the panel's size (shown whole), and one wider, of which the panel shows the middle.
  for (QSize frame : {box, QSize(box.width() + 100, box.height())}) {
    RecyclingVideo video(frame);
    f.stage->setVideoFor([&](int) -> VideoFrameSource* { return &video; });
    f.stage->rebuild();
    const QImage captured = captureStage(&f.stageKey, 1.0);
    const QColor middle = captured.pixelColor(panel->geometry().center());
    EXPECT_EQ(middle, QColor(Qt::red)) << "a " << frame.width() << "x" << frame.height() << " frame showed "
                                       << middle.name().toStdString();
    f.stage->setVideoFor(nullptr);
    f.stage->rebuild();
  }
}

// A capture never waits for other work of the shared thread pool: with every thread of the pool busy and
// more work queued (recordings being copied), also after a while without captures, it is painted at once.
TEST(StageCapture, NeverWaitsBehindOtherWorkOfThePool) {
  StageFixture f(false, 2, StudioAspectRatio::landscape16x9);
  f.stage->setIsOccupied([](int) { return true; });
  f.stage->rebuild();
  ASSERT_FALSE(captureStage(&f.stageKey, 1.0).isNull());
  QTest::qWait(1200);  // more than a second without captures
  QThreadPool* pool = QThreadPool::globalInstance();
  QSemaphore finish, finished;
  std::atomic<int> gaveUp{0};
  const int tasks = pool->maxThreadCount() + 3;
  for (int i = 0; i < tasks; ++i) {
    pool->start([&] {
      if (!finish.tryAcquire(1, 10000)) ++gaveUp;  // only a capture that waited for this work lets it time out
      finished.release();
    });
  }
  const QImage captured = captureStage(&f.stageKey, 1.0);
  const int waited = gaveUp.load();
  finish.release(tasks);
  finished.acquire(tasks);
  EXPECT_FALSE(captured.isNull());
  EXPECT_EQ(waited, 0) << "the capture waited until other work of the pool gave up";
}

// The capture thread does not outlive the application: a program that captured ends when its main returns.
TEST(StageCapture, AProgramThatCapturedEnds) {
  if (qEnvironmentVariableIsSet("LV_STAGE_CAPTURE_CHILD")) {
    // In the child: capture, and let the program end.
    StageFixture f(false, 2, StudioAspectRatio::landscape16x9);
    ASSERT_FALSE(captureStage(&f.stageKey, 1.0).isNull());
    return;
  }
  QProcess child;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("LV_STAGE_CAPTURE_CHILD", "1");
  child.setProcessEnvironment(env);
  child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  child.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=StageCapture.AProgramThatCapturedEnds"});
  ASSERT_TRUE(child.waitForStarted());
  const bool ended = child.waitForFinished(60000);
  if (!ended) child.kill(), child.waitForFinished();
  EXPECT_TRUE(ended) << "the program did not end after its capture";
  EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(child.exitCode(), 0) << child.readAllStandardOutput().toStdString();
}

TEST(StageCapture, LightingFiltersThePictureButNotTheBadge) {
  StageFixture f(false, 1, StudioAspectRatio::landscape16x9);
  f.stage->setIsOccupied([](int) { return true; });
  f.stage->rebuild();
  const QImage before = captureStage(&f.stageKey, 1.0);
  f.controller->updateLighting(std::nullopt, 0.3, std::nullopt, std::nullopt, std::nullopt);
  f.stage->rebuild();
  const QImage after = captureStage(&f.stageKey, 1.0);
  StagePanel* panel = f.stage->panels()[0];
  const QPoint picture = panel->geometry().topLeft() + QPoint(40, panel->height() / 2);
  EXPECT_GT(qRed(after.pixel(picture)), qRed(before.pixel(picture)) + 40);
  const QPoint badge = panel->geometry().topRight() + QPoint(-12, 10);  // inside the badge pill
  EXPECT_EQ(after.pixel(badge), before.pixel(badge));
}

TEST(StageCapture, SpeakingBorderFollowsTheSpeaker) {
  StageFixture f(true, 2, StudioAspectRatio::landscape16x9);
  f.stage->setIsOccupied([](int) { return true; });
  auto edgeColour = [&] {
    f.stage->rebuild();
    const QImage shot = captureStage(&f.stageKey, 1.0);
    const QRect panel = f.stage->panels()[0]->geometry();
    return shot.pixelColor(panel.left(), panel.center().y());  // the left border at mid-height
  };
  ASSERT_TRUE(f.controller->participants()[0].isSpeaking());  // the host starts as the speaker
  const QColor speaking = edgeColour();
  EXPECT_NEAR(speaking.red(), 0x7C, 30);
  EXPECT_NEAR(speaking.blue(), 0xFF, 30);
  f.controller->replaceParticipant(0, f.controller->participants()[0].copyWith({.isSpeaking = false}));
  const QColor quiet = edgeColour();
  EXPECT_GT(std::abs(quiet.red() - speaking.red()) + std::abs(quiet.green() - speaking.green()), 40);
  EXPECT_EQ(f.stage->panels()[0]->badgeText(), "HOST • CAM 1");
}

TEST(StageCapture, BannersOnlyOnOccupiedPanelsWhileSwitchedOn) {
  std::vector<QString> drawn;
  StagePainters::lowerThird = [&](QPainter&, const QRectF& area, const Participant& who, const LowerThirdStyle&,
                                  bool compact) {
    drawn.push_back(who.id());
    EXPECT_FALSE(compact);
    EXPECT_GT(area.width(), 0);
  };
  StageFixture f(false, 3, StudioAspectRatio::landscape16x9, {1400, 900});
  f.stage->setIsOccupied([](int i) { return i != 1; });  // panel 1 invites a guest
  f.stage->rebuild();
  captureStage(&f.stageKey, 1.0);
  EXPECT_EQ(drawn, (std::vector<QString>{"speaker_1", "speaker_3"}));
  drawn.clear();
  f.controller->toggleGlobalLowerThirds();
  f.stage->rebuild();
  captureStage(&f.stageKey, 1.0);
  EXPECT_TRUE(drawn.empty());
  StagePainters::lowerThird = nullptr;
}

TEST(StageScreenshots, OneToFourPanelsInBothShapes) {
  const QString dir = testenv::artefactDir("ui");
  for (StudioAspectRatio ratio : {StudioAspectRatio::landscape16x9, StudioAspectRatio::vertical9x16}) {
    for (int n = 1; n <= 4; ++n) {
      StageFixture f(n % 2 == 0, n, ratio, ratio == StudioAspectRatio::landscape16x9 ? QSize(900, 560) : QSize(420, 760));
      FakeVideo video(false);
      f.stage->setIsOccupied([](int i) { return i != 2; });
      f.stage->setVideoFor([&](int i) -> VideoFrameSource* { return i == 3 ? &video : nullptr; });
      f.stage->rebuild();
      QImage shot(f.stage->size(), QImage::Format_ARGB32_Premultiplied);
      shot.fill(f.controller->isDarkMode() && n % 2 == 0 ? QColor(0x17, 0x1A, 0x25) : QColor(0xDF, 0xE7, 0xFF));
      f.stage->render(&shot, QPoint(), QRegion(), QWidget::DrawChildren);
      const QString name = QString("%1/stage_%2_%3panels.png").arg(dir, ratioName(ratio)).arg(n);
      EXPECT_TRUE(shot.save(name)) << name.toStdString();
    }
  }
}
