// The recording pipeline as the studio runs it: on every frame tick the stage is captured at 1920 pixels
// (four panels, two with camera pictures, names and titles in lower thirds), its rows copied into the
// channel's byte list and pushed into the Recorder, which encodes with its sound on its own threads, all
// sharing the CPUs this process may use (pin it: taskset -c 2,3). For 1080p24 and 1080p30:
//   ticks delivered   ticks whose frame the recorder took; a tick is lost when the previous one ran past it
//                     (the studio's timer skips a tick while two grabs are still in flight)
//   tick time         p50 / p99 / max of capture + copy + push, against the frame period
//   frames encoded    what the finished file holds
//
// Usage: recorder_pipeline_bench [seconds=60] [on-screen stage long edge=1280] [rates=24,30]
// The stage is laid out at the given on-screen size and captured at 1920 / that many device pixels per pixel,
// as the studio captures the stage the window shows.
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include <QApplication>
#include <QTemporaryDir>

#include "app/controllers/studio_controller.h"
#include "app/ui/kit/global_key.h"
#include "app/ui/theme/fonts.h"
#include "app/ui/theme/lv_theme.h"
#include "app/ui/widgets/stage_view.h"
#include "app/ui/widgets/video_frame_source.h"
#include "host/recorder.h"

namespace {

using Clock = std::chrono::steady_clock;

class TestPattern : public app::VideoFrameSource {
 public:
  explicit TestPattern(int shift) : frame_(1280, 720, QImage::Format_RGB32) {
    for (int y = 0; y < frame_.height(); ++y) {
      auto* row = reinterpret_cast<QRgb*>(frame_.scanLine(y));
      for (int x = 0; x < frame_.width(); ++x) row[x] = qRgb((x + shift) % 256, y % 256, (x + y) % 256);
    }
  }
  QImage currentFrame() const override { return frame_; }
  bool mirrored() const override { return true; }

 private:
  QImage frame_;
};

struct Stage {
  explicit Stage(int longEdge) : cameraA(0), cameraB(97) {
    app::applyTheme(&host, app::lvThemeData(true));
    controller.setPanelCount(4);
    const char* names[][2] = {{"Maya Okafor", "Host & Producer"}, {"Daniel Brooks", "Climate Scientist"},
                              {"Priya Raman", "Author of The Long Tide"}, {"Tom Lindqvist", "@tomtalks"}};
    for (int i = 0; i < 4; ++i) controller.editParticipant(i, QString(names[i][0]), QString(names[i][1]));
    view = new app::StageView(&controller, &host);
    view->setIsOccupied([](int) { return true; });
    view->setVideoFor([this](int i) -> app::VideoFrameSource* {
      return i == 0 ? &cameraA : i == 2 ? &cameraB : nullptr;
    });
    view->setStageKey(&key);
    const int width = longEdge + 16;  // the card's padding of 8 on each side
    view->setGeometry(0, 0, width, view->heightForWidth(width));
    host.resize(view->size());
    host.show();
    view->rebuild();
    QApplication::processEvents();
  }
  QWidget host;
  app::StudioController controller;
  TestPattern cameraA, cameraB;
  app::GlobalKey key;
  app::StageView* view = nullptr;
};

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, size_t(p * double(v.size() - 1) + 0.5))];
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& text) {
    if (type != QtInfoMsg && type != QtDebugMsg) std::fprintf(stderr, "%s\n", text.toUtf8().constData());
  });
  // The studio's fonts, from the bundle next to this build's bin folder unless told otherwise.
  const QString fonts = app::bundledFontsFolder().isEmpty()
                            ? QCoreApplication::applicationDirPath() + "/../bundle/data/assets/fonts"
                            : app::bundledFontsFolder();
  if (app::loadBundledFonts(fonts) == 0) {
    std::fprintf(stderr, "no fonts in %s: the banners would be drawn in a fallback font\n", fonts.toUtf8().constData());
    return 1;
  }
  const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 60;
  const int screenEdge = argc > 2 ? std::max(64, std::atoi(argv[2])) : 1280;
  std::vector<uint32_t> rates;
  for (const QString& rate : QString(argc > 3 ? argv[3] : "24,30").split(',')) rates.push_back(rate.toUInt());

  cpu_set_t set;
  CPU_ZERO(&set);
  sched_getaffinity(0, sizeof set, &set);
  QString cpus;
  for (int c = 0; c < CPU_SETSIZE; ++c) {
    if (CPU_ISSET(c, &set)) cpus += (cpus.isEmpty() ? "" : ",") + QString::number(c);
  }
  std::printf("capture + copy + push per tick for %d s, stage %d px on screen captured at 1920 (x%.2f), on %d "
              "CPUs (%s)%s\n",
              seconds, screenEdge, 1920.0 / screenEdge, CPU_COUNT(&set), cpus.toUtf8().constData(),
              CPU_COUNT(&set) == 2 ? "" : "  [the goal is stated for 2: taskset -c A,B]");

  Stage stage(screenEdge);
  const double ratio = 1920.0 / screenEdge;
  {
    // The capture alone, without a recording, for reference.
    std::vector<double> alone;
    QImage probe;
    for (int i = 0; i < 48; ++i) {
      const auto before = Clock::now();
      probe = app::captureStage(&stage.key, ratio);
      alone.push_back(std::chrono::duration<double, std::milli>(Clock::now() - before).count());
    }
    std::printf("frame %dx%d; the capture alone (no recording): p50 %.1f ms, p99 %.1f ms\n\n", probe.width() & ~1,
                probe.height() & ~1, percentile(alone, 0.5), percentile(alone, 0.99));
  }
  std::printf("%-8s %9s %9s %9s %9s %9s %9s %8s\n", "rate", "delivered", "period", "p50 ms", "p99 ms", "max ms",
              "encoded", "result");
  for (uint32_t fps : rates) {
    QTemporaryDir dir;
    host::Recorder recorder;
    QImage first = app::captureStage(&stage.key, ratio);
    const int w = first.width() & ~1, h = first.height() & ~1;
    if (!recorder.BeginRecording(dir.filePath("pipeline.mp4").toStdString(), uint32_t(w), uint32_t(h), fps)) {
      std::fprintf(stderr, "start failed: %s\n", recorder.errorText().c_str());
      return 1;
    }
    const auto period = std::chrono::nanoseconds(1000000000LL / fps);
    const int expected = seconds * int(fps);
    int delivered = 0;
    std::vector<double> tickMs;
    tickMs.reserve(size_t(expected));
    const auto start = Clock::now() + std::chrono::milliseconds(100);
    for (int tick = 0; tick < expected; ++tick) {
      const auto due = start + tick * period;
      if (Clock::now() > due + period) continue;  // still busy with an earlier tick when the next one came
      std::this_thread::sleep_until(due);
      const auto before = Clock::now();
      QImage image = app::captureStage(&stage.key, ratio);
      bool written = false;
      if (image.format() == QImage::Format_RGBA8888 && (image.width() & ~1) == w && (image.height() & ~1) == h) {
        // What the studio sends over the channel: the rows of the even-sized picture as one byte list.
        std::vector<uint8_t> bytes(size_t(w) * size_t(h) * 4);
        for (int y = 0; y < h; ++y) std::memcpy(bytes.data() + size_t(y) * w * 4, image.constScanLine(y), size_t(w) * 4);
        image = QImage();
        written = recorder.PushVideoFrame(bytes, uint32_t(w), uint32_t(h));
      }
      tickMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - before).count());
      if (written) ++delivered;
    }
    auto ending = recorder.EndRecording();
    const double periodMs = 1000.0 / fps;
    const double p99 = percentile(tickMs, 0.99);
    const bool met = delivered == expected && p99 < periodMs;
    std::printf("%up%-4u %8.2f%% %6.1f ms %9.1f %9.1f %9.1f %9u %8s%s%s\n", unsigned(h), fps,
                100.0 * delivered / expected, periodMs, percentile(tickMs, 0.5), p99, percentile(tickMs, 1.0),
                ending.framesWritten, met ? "met" : "MISSED", ending.error.empty() ? "" : "  error: ",
                ending.error.c_str());
    std::fflush(stdout);
  }
  std::printf("\nmet: every tick delivered and p99 tick time under the frame period\n");
  return 0;
}
