// Capturing a four-panel stage (two camera panels, two initials panels) at long edges of 960, 1280 and 1920
// pixels against the capture's floor: the work it cannot avoid (one frame of the output size allocated, filled
// and converted to RGBA, and the two camera frames scaled to their panels), with a bare QWidget::render of the
// same widgets beside them for reference. All three are timed in every iteration, in turn, so all see the same
// machine; five repetitions, min and median of each and of the ratios capture/floor (x_floor, wall time;
// x_floor_cpu, the process's CPU time) and capture/render. Each camera shows a new frame for every capture, as a
// live camera does; the two panels without a camera do not change, as in a recording where nobody edits the
// stage. The stage is laid out at the long edge itself (a pixel ratio of 1) and, as the studio records it, 900
// pixels wide on screen and captured at a larger size (a pixel ratio that is not a whole number).
//
// Banners: the same stage with a lower third on all four panels, in the templates that cost most per frame
// (the two glass cards blur what lies behind them in every frame; fine underline has the largest picture),
// against an identical stage with lower thirds switched off. Both are captured in the same iteration, one after
// the other, so both sides see the same machine; five repetitions, min and median. The budget is one frame
// period at 24 fps (41.7 ms); the recorder's Auto quality picks 720p only below 28 ms per capture.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <algorithm>
#include <map>
#include <optional>
#include <memory>

#include <QApplication>
#include <QPainter>
#include <benchmark/benchmark.h>

#include "app/controllers/studio_controller.h"
#include "app/ui/kit/global_key.h"
#include "app/ui/theme/fonts.h"
#include "app/ui/theme/lv_theme.h"
#include "app/ui/widgets/background_art.h"
#include "app/ui/widgets/lower_third_banner.h"
#include "app/ui/widgets/stage_view.h"
#include "app/ui/widgets/video_frame_source.h"

namespace {

// A mirrored 1280x720 camera; next() moves it to another frame (two alternate, each a different picture).
class TestPattern : public app::VideoFrameSource {
 public:
  TestPattern() {
    for (int f = 0; f < 2; ++f) {
      frames_[f] = QImage(1280, 720, QImage::Format_RGB32);
      for (int y = 0; y < 720; ++y) {
        auto* row = reinterpret_cast<QRgb*>(frames_[f].scanLine(y));
        for (int x = 0; x < 1280; ++x) row[x] = qRgb((x + f * 40) % 256, y % 256, (x + y) % 256);
      }
    }
  }
  QImage currentFrame() const override { return frames_[current_]; }
  bool mirrored() const override { return true; }
  void next() { current_ ^= 1; }

 private:
  QImage frames_[2];
  int current_ = 0;
};

// Without `banner` the lower thirds are switched off (the stage as measured before banners were drawn).
// `screenWidth`: the boundary's width on screen (0: the long edge).
struct Stage {
  explicit Stage(int longEdge, std::optional<app::LowerThirdTemplateId> banner = std::nullopt, int screenWidth = 0) {
    app::applyTheme(&host, app::lvThemeData(true));
    controller.setPanelCount(4);
    if (banner) {
      controller.selectLowerThirdTemplate(app::lowerThirdPresets()[size_t(*banner)]);
      const char* names[][2] = {{"Maya Okafor", "Host & Producer"}, {"Daniel Brooks", "Climate Scientist"},
                                {"Priya Raman", "Author of The Long Tide"}, {"Tom Lindqvist", "@tomtalks"}};
      for (int i = 0; i < 4; ++i) controller.editParticipant(i, QString(names[i][0]), QString(names[i][1]));
    } else if (controller.showLowerThirds()) {
      controller.toggleGlobalLowerThirds();
    }
    view = new app::StageView(&controller, &host);
    view->setIsOccupied([](int) { return true; });
    view->setVideoFor([this](int i) -> app::VideoFrameSource* { return i % 2 == 0 ? &videos[i / 2] : nullptr; });
    view->setStageKey(&key);
    // The boundary is the card's inside (padding 8 each side).
    const int width = (screenWidth > 0 ? screenWidth : longEdge) + 16;
    view->setGeometry(0, 0, width, view->heightForWidth(width));
    host.resize(view->size());
    host.show();
    view->rebuild();
    QApplication::processEvents();
  }
  QWidget host;
  app::StudioController controller;
  TestPattern videos[2];
  app::GlobalKey key;
  app::StageView* view = nullptr;
};

using Clock = std::chrono::steady_clock;

double msPerIteration(Clock::time_point start, const benchmark::State& state) {
  const double total = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  return state.iterations() > 0 ? total / double(state.iterations()) : 0;
}

// Destroyed in main, before the application object.
std::map<std::pair<int, int>, std::unique_ptr<Stage>> g_stages;

Stage& stageFor(int longEdge, int screenWidth) {
  auto& s = g_stages[{longEdge, screenWidth}];
  if (!s) s = std::make_unique<Stage>(longEdge, std::nullopt, screenWidth);
  return *s;
}

// A camera frame scaled to cover `device` pixels, centre-cropped, as a panel scales it.
QImage coverScaled(const QImage& frame, QSize device) {
  const double scale = std::max(double(device.width()) / frame.width(), double(device.height()) / frame.height());
  const QSize shown(std::min(frame.width(), int(std::lround(device.width() / scale))),
                    std::min(frame.height(), int(std::lround(device.height() / scale))));
  const QImage cropped(frame.constBits() + (frame.height() - shown.height()) / 2 * frame.bytesPerLine() +
                           (frame.width() - shown.width()) / 2 * 4,
                       shown.width(), shown.height(), frame.bytesPerLine(), frame.format());
  return cropped.scaled(device, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

// The floor of one capture at `ratio`: the frame allocated, filled and converted; each camera frame scaled to
// its panel.
void captureFloor(Stage& s, double ratio) {
  const QSize size = s.view->boundary()->size();
  QImage image(int(std::ceil(size.width() * ratio)), int(std::ceil(size.height() * ratio)),
               QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  image.convertTo(QImage::Format_RGBA8888);
  benchmark::DoNotOptimize(image.constBits());
  const QList<app::StagePanel*> panels = s.view->panels();
  for (int i : {0, 2}) {
    const QSize device(int(std::ceil(panels[i]->width() * ratio)), int(std::ceil(panels[i]->height() * ratio)));
    const QImage scaled = coverScaled(s.videos[i / 2].currentFrame(), device);
    benchmark::DoNotOptimize(scaled.constBits());
  }
}

// What QWidget::render of the boundary and its panels costs at `ratio`, converted to RGBA: the screen's own
// paint, for reference (it is not a lower bound: it paints everything on every frame).
void bareRender(Stage& s, double ratio) {
  QWidget* boundary = s.view->boundary();
  QImage image(int(std::ceil(boundary->width() * ratio)), int(std::ceil(boundary->height() * ratio)),
               QImage::Format_ARGB32_Premultiplied);
  image.setDevicePixelRatio(ratio);
  image.fill(Qt::transparent);
  boundary->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
  image.convertTo(QImage::Format_RGBA8888);
  benchmark::DoNotOptimize(image.constBits());
}

double processCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// range(0): long edge; range(1): the boundary's width on screen (0: the long edge, a pixel ratio of 1).
// Every iteration shows both cameras' next frame and then times the bare render, the floor and the capture, in
// an order that rotates from one iteration to the next, so that none of them always runs first (or always on
// caches the one before warmed). Wall time and the process's CPU time (all threads) of each.
void BM_CaptureAgainstFloor(benchmark::State& state) {
  const int edge = int(state.range(0));
  Stage& s = stageFor(edge, int(state.range(1)));
  const QSize size = s.view->boundary()->size();
  const double ratio = double(edge) / std::max(size.width(), size.height());
  benchmark::DoNotOptimize(app::captureStage(&s.key, ratio));  // first frame: cached pictures are made
  bareRender(s, ratio);
  enum { kRender, kFloor, kCapture };
  double wall[3] = {}, cpu[3] = {};
  QSize captured;
  int turn = 0;
  for (auto _ : state) {
    for (TestPattern& video : s.videos) video.next();
    for (int k = 0; k < 3; ++k) {
      const int which = (turn + k) % 3;
      const auto t0 = Clock::now();
      const double c0 = processCpuMs();
      if (which == kRender) {
        bareRender(s, ratio);
      } else if (which == kFloor) {
        captureFloor(s, ratio);
      } else {
        const QImage image = app::captureStage(&s.key, ratio);
        captured = image.size();
      }
      cpu[which] += processCpuMs() - c0;
      wall[which] += std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    }
    turn = (turn + 1) % 3;
  }
  const double n = double(std::max<benchmark::IterationCount>(1, state.iterations()));
  state.counters["ms_render"] = wall[kRender] / n;
  state.counters["ms_floor"] = wall[kFloor] / n;
  state.counters["ms_capture"] = wall[kCapture] / n;
  state.counters["x_floor"] = wall[kFloor] > 0 ? wall[kCapture] / wall[kFloor] : 0;
  state.counters["x_render"] = wall[kRender] > 0 ? wall[kCapture] / wall[kRender] : 0;
  state.counters["x_floor_cpu"] = cpu[kFloor] > 0 ? cpu[kCapture] / cpu[kFloor] : 0;
  state.SetLabel(QString("%1x%2 from a %3x%4 stage, pixel ratio %5")
                     .arg(captured.width()).arg(captured.height()).arg(size.width()).arg(size.height())
                     .arg(ratio, 0, 'f', 4).toStdString());
}

double minimum(const std::vector<double>& v) { return v.empty() ? 0 : *std::min_element(v.begin(), v.end()); }

BENCHMARK(BM_CaptureAgainstFloor)
    ->Args({960, 0})->Args({1280, 0})->Args({1920, 0})->Args({1280, 900})->Args({1920, 900})
    ->Repetitions(5)->ComputeStatistics("min", minimum)->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- Picture backgrounds ----------------------------------------------------------------------------------
// Four occupied panels without video showing a picture background, against the same four panels on the
// default gradient, measured the same way in the same run. After the first frame the picture is neither
// decoded nor scaled again: "decodes" counts picture decodes inside the timed loop and must stay 0.

struct BackgroundStage {
  BackgroundStage(int longEdge, app::VirtualBackgroundMode mode) {
    app::applyTheme(&host, app::lvThemeData(true));
    controller.setPanelCount(4);
    controller.setVirtualBackground(mode);
    view = new app::StageView(&controller, &host);
    view->setIsOccupied([](int) { return true; });
    view->setStageKey(&key);
    const int width = longEdge + 16;
    view->setGeometry(0, 0, width, view->heightForWidth(width));
    host.resize(view->size());
    host.show();
    view->rebuild();
    QApplication::processEvents();
    app::captureStage(&key, 1.0);  // the first frame decodes and fits the picture
  }
  QWidget host;
  app::StudioController controller;
  app::GlobalKey key;
  app::StageView* view = nullptr;
};

std::map<std::pair<int, int>, std::unique_ptr<BackgroundStage>> g_backgroundStages;
std::map<int, double> g_gradientMs;

BackgroundStage& backgroundStageFor(int longEdge, app::VirtualBackgroundMode mode) {
  auto& s = g_backgroundStages[{longEdge, int(mode)}];
  if (!s) s = std::make_unique<BackgroundStage>(longEdge, mode);
  return *s;
}

// A capture repaints only panels that changed since the last one, so each frame here first marks every panel
// changed (as an edit of the stage does); both sides pay for that the same.
void BM_CaptureGradientPanels(benchmark::State& state) {
  BackgroundStage& s = backgroundStageFor(int(state.range(0)), app::VirtualBackgroundMode::none);
  const auto start = Clock::now();
  for (auto _ : state) {
    s.view->rebuild();
    benchmark::DoNotOptimize(app::captureStage(&s.key, 1.0));
  }
  const double ms = msPerIteration(start, state);
  state.counters["ms"] = ms;
  g_gradientMs[int(state.range(0))] = ms;
}

void BM_CapturePicturePanels(benchmark::State& state) {
  BackgroundStage& s = backgroundStageFor(int(state.range(0)), app::VirtualBackgroundMode::photoLibrary);
  const int decodes = app::BackgroundArt::decodeCount();
  const auto start = Clock::now();
  for (auto _ : state) {
    s.view->rebuild();
    benchmark::DoNotOptimize(app::captureStage(&s.key, 1.0));
  }
  const double ms = msPerIteration(start, state);
  state.counters["ms"] = ms;
  state.counters["decodes"] = app::BackgroundArt::decodeCount() - decodes;
  auto it = g_gradientMs.find(int(state.range(0)));
  if (it != g_gradientMs.end() && it->second > 0) state.counters["x_gradient"] = ms / it->second;
}

BENCHMARK(BM_CaptureGradientPanels)->Arg(960)->Arg(1280)->Arg(1920)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CapturePicturePanels)->Arg(960)->Arg(1280)->Arg(1920)->Unit(benchmark::kMillisecond)->UseRealTime();

// Stages with names and titles, banners on or off, by (long edge, template or -1 for off).
std::map<std::pair<int, int>, std::unique_ptr<Stage>> g_bannerStages;

Stage& bannerStage(int longEdge, int templateIndex) {
  auto& s = g_bannerStages[{longEdge, templateIndex}];
  if (!s) {
    s = templateIndex < 0 ? std::make_unique<Stage>(longEdge, std::nullopt)
                          : std::make_unique<Stage>(longEdge, app::LowerThirdTemplateId(templateIndex));
    // The same names and titles on the stage without banners, so the two differ only by the banners.
    if (templateIndex < 0) {
      const char* names[] = {"Maya Okafor", "Daniel Brooks", "Priya Raman", "Tom Lindqvist"};
      for (int i = 0; i < 4; ++i) s->controller.editParticipant(i, QString(names[i]), QStringLiteral("Guest"));
      s->view->rebuild();
    }
  }
  return *s;
}

// range(0): long edge; range(1): template index. Each iteration captures the stage without banners and then
// the one with banners; the counters are ms per frame of each and their ratio. As in a recording, the camera
// panels are painted for every frame and the two others only when they change.
void BM_Banners(benchmark::State& state) {
  const int edge = int(state.range(0)), index = int(state.range(1));
  Stage& plain = bannerStage(edge, -1);
  Stage& banners = bannerStage(edge, index);
  if (plain.view->boundary()->size() != banners.view->boundary()->size()) {
    state.SkipWithError("the two stages differ in size");
    return;
  }
  benchmark::DoNotOptimize(app::captureStage(&banners.key, 1.0));  // the banners' pictures are made once
  double plainMs = 0, bannerMs = 0, plainCpu = 0, bannerCpu = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    const double c0 = processCpuMs();
    benchmark::DoNotOptimize(app::captureStage(&plain.key, 1.0));
    const auto t1 = Clock::now();
    const double c1 = processCpuMs();
    benchmark::DoNotOptimize(app::captureStage(&banners.key, 1.0));
    const auto t2 = Clock::now();
    const double c2 = processCpuMs();
    plainMs += std::chrono::duration<double, std::milli>(t1 - t0).count();
    bannerMs += std::chrono::duration<double, std::milli>(t2 - t1).count();
    plainCpu += c1 - c0;
    bannerCpu += c2 - c1;
  }
  const double n = double(std::max<benchmark::IterationCount>(1, state.iterations()));
  // Wall time per frame, and the process's CPU time (all threads), which a busy machine disturbs less.
  state.counters["ms_without"] = plainMs / n;
  state.counters["ms_with"] = bannerMs / n;
  state.counters["x_without"] = plainMs > 0 ? bannerMs / plainMs : 0;
  state.counters["cpu_without"] = plainCpu / n;
  state.counters["cpu_with"] = bannerCpu / n;
  state.counters["x_cpu"] = plainCpu > 0 ? bannerCpu / plainCpu : 0;
  const QSize size = banners.view->boundary()->size();
  state.SetLabel(QString("%1x%2 %3").arg(size.width()).arg(size.height())
                     .arg(app::lowerThirdPresets()[size_t(index)].displayName).toStdString());
}

// The first frame after a banner changes (a name edited, another template): every picture is made anew and
// every panel painted again.
void BM_BannersFirstFrame(benchmark::State& state) {
  Stage& banners = bannerStage(int(state.range(0)), int(state.range(1)));
  for (auto _ : state) {
    app::LowerThirdBanner::clearCache();
    banners.view->rebuild();
    benchmark::DoNotOptimize(app::captureStage(&banners.key, 1.0));
  }
}

// One banner on a 960x540 picture, after its first frame: what each panel adds to a frame, by template.
void BM_BannerPaint(benchmark::State& state) {
  QImage image(960, 540, QImage::Format_ARGB32_Premultiplied);
  image.fill(QColor(0x55, 0x60, 0x70));
  const app::LowerThirdBanner banner(app::Participant("speaker_1", "Maya Okafor", "Host & Producer"),
                                     app::lowerThirdPresets()[size_t(state.range(0))], false);
  QPainter p(&image);
  banner.paintInCorner(p, QRectF(12, 0, 450, 528));
  for (auto _ : state) banner.paintInCorner(p, QRectF(12, 0, 450, 528));
  state.SetLabel(app::lowerThirdPresets()[size_t(state.range(0))].displayName.toStdString());
}
BENCHMARK(BM_BannerPaint)->DenseRange(0, 16)->Unit(benchmark::kMicrosecond);

void bannerArgs(benchmark::internal::Benchmark* b) {
  using Id = app::LowerThirdTemplateId;
  for (int edge : {960, 1280, 1920}) {
    for (Id id : {Id::neonGlass, Id::royalBlackGold, Id::fineUnderline}) b->Args({edge, int(id)});
  }
}

BENCHMARK(BM_Banners)->Apply(bannerArgs)->Repetitions(5)->ComputeStatistics("min", minimum)
    ->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BannersFirstFrame)->Apply(bannerArgs)->Unit(benchmark::kMillisecond)->UseRealTime();


}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  // Text is part of every frame: without the bundled faces the figures would be of another picture.
  if (qEnvironmentVariableIsEmpty("LUMENVALE_FONTS_DIR") && qEnvironmentVariableIsEmpty("LV_BUILD_DIR")) {
    qputenv("LUMENVALE_FONTS_DIR", LV_BUNDLED_FONTS_DIR);
  }
  const int fonts = app::loadBundledFonts();
  if (fonts == 0) {
    std::fprintf(stderr, "no bundled fonts in %s: build the bundle first\n", qPrintable(app::bundledFontsFolder()));
    return 1;
  }
  std::printf("fonts: %d bundled faces from %s\n", fonts, qPrintable(app::bundledFontsFolder()));
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  g_stages.clear();
  g_backgroundStages.clear();
  g_bannerStages.clear();
  return 0;
}
