// Capturing a four-panel stage (two camera panels, two initials panels) at long edges of 960, 1280 and 1920
// pixels: captureStage() against QWidget::render of the same boundary. Reports ms per frame and, for the
// capture, the ratio to the bare render measured in the same run.
//
// Banners: the same stage with a lower third on all four panels, in the templates that cost most per frame
// (the two glass cards blur what lies behind them in every frame; fine underline has the largest picture),
// against an identical stage with lower thirds switched off. Both are captured in the same iteration, one after
// the other, so both sides see the same machine; five repetitions, min and median. The budget is one frame
// period at 24 fps (41.7 ms); the recorder's Auto quality picks 720p only below 28 ms per capture.
#include <chrono>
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

// Without `banner` the lower thirds are switched off (the stage as measured before banners were drawn).
struct Stage {
  explicit Stage(int longEdge, std::optional<app::LowerThirdTemplateId> banner = std::nullopt) {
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

double processCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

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
// the one with banners; the counters are ms per frame of each and their ratio.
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

// The first frame after a banner changes (a name edited, another template): every picture is made anew.
void BM_BannersFirstFrame(benchmark::State& state) {
  Stage& banners = bannerStage(int(state.range(0)), int(state.range(1)));
  for (auto _ : state) {
    app::LowerThirdBanner::clearCache();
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

double minimum(const std::vector<double>& v) { return v.empty() ? 0 : *std::min_element(v.begin(), v.end()); }

void bannerArgs(benchmark::internal::Benchmark* b) {
  using Id = app::LowerThirdTemplateId;
  for (int edge : {960, 1280, 1920}) {
    for (Id id : {Id::neonGlass, Id::royalBlackGold, Id::fineUnderline}) b->Args({edge, int(id)});
  }
}

BENCHMARK(BM_Banners)->Apply(bannerArgs)->Repetitions(5)->ComputeStatistics("min", minimum)
    ->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BannersFirstFrame)->Apply(bannerArgs)->Unit(benchmark::kMillisecond)->UseRealTime();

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
  g_bannerStages.clear();
  return 0;
}
