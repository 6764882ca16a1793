// Capturing a four-panel stage (two camera panels, two initials panels) at long edges of 960, 1280 and 1920
// pixels: captureStage() against QWidget::render of the same boundary. Reports ms per frame and, for the
// capture, the ratio to the bare render measured in the same run.
#include <chrono>
#include <map>
#include <memory>

#include <QApplication>
#include <QPainter>
#include <benchmark/benchmark.h>

#include "app/controllers/studio_controller.h"
#include "app/ui/kit/global_key.h"
#include "app/ui/theme/fonts.h"
#include "app/ui/theme/lv_theme.h"
#include "app/ui/widgets/background_art.h"
#include "app/ui/widgets/stage_view.h"
#include "app/ui/widgets/video_frame_source.h"

namespace {

class TestPattern : public app::VideoFrameSource {
 public:
  TestPattern() : frame_(1280, 720, QImage::Format_RGB32) {
    for (int y = 0; y < frame_.height(); ++y) {
      auto* row = reinterpret_cast<QRgb*>(frame_.scanLine(y));
      for (int x = 0; x < frame_.width(); ++x) row[x] = qRgb(x % 256, y % 256, (x + y) % 256);
    }
  }
  QImage currentFrame() const override { return frame_; }
  bool mirrored() const override { return true; }

 private:
  QImage frame_;
};

struct Stage {
  explicit Stage(int longEdge) {
    app::applyTheme(&host, app::lvThemeData(true));
    controller.setPanelCount(4);
    view = new app::StageView(&controller, &host);
    view->setIsOccupied([](int) { return true; });
    view->setVideoFor([this](int i) -> app::VideoFrameSource* { return i % 2 == 0 ? &video : nullptr; });
    view->setStageKey(&key);
    // The boundary is the card's inside (padding 8 each side).
    const int width = longEdge + 16;
    view->setGeometry(0, 0, width, view->heightForWidth(width));
    host.resize(view->size());
    host.show();
    view->rebuild();
    QApplication::processEvents();
  }
  QWidget host;
  app::StudioController controller;
  TestPattern video;
  app::GlobalKey key;
  app::StageView* view = nullptr;
};

using Clock = std::chrono::steady_clock;
std::map<int, double> g_renderMs;

double msPerIteration(Clock::time_point start, const benchmark::State& state) {
  const double total = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  return state.iterations() > 0 ? total / double(state.iterations()) : 0;
}

// Destroyed in main, before the application object.
std::map<int, std::unique_ptr<Stage>> g_stages;

Stage& stageFor(int longEdge) {
  auto& s = g_stages[longEdge];
  if (!s) s = std::make_unique<Stage>(longEdge);
  return *s;
}

void BM_BareRender(benchmark::State& state) {
  Stage& s = stageFor(int(state.range(0)));
  QWidget* boundary = s.view->boundary();
  const auto start = Clock::now();
  for (auto _ : state) {
    QImage image(boundary->size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    boundary->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    benchmark::DoNotOptimize(image.convertToFormat(QImage::Format_RGBA8888));
  }
  const double ms = msPerIteration(start, state);
  state.counters["ms"] = ms;
  g_renderMs[int(state.range(0))] = ms;
}

void BM_CaptureStage(benchmark::State& state) {
  Stage& s = stageFor(int(state.range(0)));
  const auto start = Clock::now();
  for (auto _ : state) benchmark::DoNotOptimize(app::captureStage(&s.key, 1.0));
  const double ms = msPerIteration(start, state);
  state.counters["ms"] = ms;
  auto it = g_renderMs.find(int(state.range(0)));
  if (it != g_renderMs.end() && it->second > 0) state.counters["x_render"] = ms / it->second;
}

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

void BM_CaptureGradientPanels(benchmark::State& state) {
  BackgroundStage& s = backgroundStageFor(int(state.range(0)), app::VirtualBackgroundMode::none);
  const auto start = Clock::now();
  for (auto _ : state) benchmark::DoNotOptimize(app::captureStage(&s.key, 1.0));
  const double ms = msPerIteration(start, state);
  state.counters["ms"] = ms;
  g_gradientMs[int(state.range(0))] = ms;
}

void BM_CapturePicturePanels(benchmark::State& state) {
  BackgroundStage& s = backgroundStageFor(int(state.range(0)), app::VirtualBackgroundMode::photoLibrary);
  const int decodes = app::BackgroundArt::decodeCount();
  const auto start = Clock::now();
  for (auto _ : state) benchmark::DoNotOptimize(app::captureStage(&s.key, 1.0));
  const double ms = msPerIteration(start, state);
  state.counters["ms"] = ms;
  state.counters["decodes"] = app::BackgroundArt::decodeCount() - decodes;
  auto it = g_gradientMs.find(int(state.range(0)));
  if (it != g_gradientMs.end() && it->second > 0) state.counters["x_gradient"] = ms / it->second;
}

BENCHMARK(BM_CaptureGradientPanels)->Arg(960)->Arg(1280)->Arg(1920)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CapturePicturePanels)->Arg(960)->Arg(1280)->Arg(1920)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK(BM_BareRender)->Arg(960)->Arg(1280)->Arg(1920)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CaptureStage)->Arg(960)->Arg(1280)->Arg(1920)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  app::loadBundledFonts();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  g_stages.clear();
  g_backgroundStages.clear();
  return 0;
}
