// What is said at the record press: how long after the press the first captured sound sits in the file, with
// the studio's whole start (the live session probing the stage and calling the recorder channel, the
// Recorder and its capture) against a private sound server whose microphone carries a tone that began before
// the press, as speech would. 0 means everything said from the press on is in the file.
//
//   start_gap_bench [presses=5]
//
// Two ways of starting: a fixed quality with nothing else to do first, and the studio's defaults (Auto
// quality, which times six stage captures first, and the camera off, so the microphone is opened and closed
// once through the WebRTC facility before the recorder starts; its real GStreamer capture on the private
// server). Per press: when the recorder's "start" arrived, where the file's time line begins, where in the
// file the first sound is, and the gap (time-line start + first sound - press), all in ms after the press.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>

#include "app/controllers/studio_controller.h"
#include "app/facilities/facilities.h"
#include "app/facilities/platform_folders.h"
#include "app/facilities/preferences.h"
#include "app/live/live_session.h"
#include "app/ui/kit/overlay.h"
#include "app/ui/widgets/stage_view.h"
#include "engine/binary_messenger.h"
#include "engine/method_channel.h"
#include "host/recorder.h"
#include "host/recorder_channel.h"
#include "platform/media/media_test_support.h"
#include "support/test_env.h"
#include "webrtc/webrtc_plugin.h"

using namespace std::chrono_literals;

namespace {

double msBetween(int64_t from100ns, int64_t to100ns) { return double(to100ns - from100ns) / 1e4; }

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
  qunsetenv("LUMENVALE_FAKE_MEDIA");  // the microphone check opens the private server's microphone
  QApplication application(argc, argv);
  const int presses = argc > 1 ? std::atoi(argv[1]) : 5;

  mediatest::PulseTestServer server;
  if (!server.start(/*separateMicrophone=*/true) || !server.startMicrophoneTone(1000, 600)) {
    std::fprintf(stderr, "no sound server\n");
    return 1;
  }
  QTemporaryDir dir;
  for (const char* sub : {"tmp", "videos", "home", "support"}) QDir(dir.path()).mkpath(sub);
  app::Facilities::set<app::Preferences>(std::make_shared<app::Preferences>(dir.filePath("preferences.json")),
                                         "preferences");
  app::Facilities::set<app::PlatformFolders>(
      std::make_shared<app::FixedPlatformFolders>(dir.filePath("tmp"), dir.filePath("support"),
                                                  dir.filePath("videos"), dir.filePath("home")),
      "platform_folders");

  engine::BinaryMessenger messenger;
  host::Recorder recorder;
  int64_t startArrived = 0;
  engine::MethodChannel channel(&messenger, app::kRecorderChannel);
  channel.setMethodCallHandler([&](engine::MethodCall& call, std::unique_ptr<engine::MethodResult> result) {
    if (call.method == "start") startArrived = host::MonotonicNow100ns();
    host::HandleRecorderCall(recorder, call, std::move(result));
  });

  QWidget root;
  root.resize(800, 600);
  app::OverlayHost::install(&root);
  auto* context = new QWidget(&root);
  auto* stage = new app::StageBoundary(&root);
  stage->resize(640, 360);
  root.show();

  struct Way {
    const char* name;
    int quality;
    bool webrtc;
  };
  for (const Way& way : {Way{"fixed quality (360p), no microphone check", 1, false},
                         Way{"studio defaults (Auto quality, camera off: microphone check first)", 0, true}}) {
    app::StudioController controller;
    controller.setRecordingQuality(way.quality);
    app::LiveSession live(controller, app::LiveSessionEnvironment{way.webrtc ? webrtc::createWebrtcFacility() : nullptr,
                                                                  &messenger, nullptr, {}});
    std::printf("%s: record press to first sound in the file, %d presses, microphone speaking throughout; ms after "
                "the press\n", way.name, presses);
    std::printf("%5s %12s %16s %16s %8s\n", "press", "start call", "time line from", "first sound at", "gap");
    std::vector<double> gaps;
    for (int i = 0; i < presses; ++i) {
      const int64_t press = host::MonotonicNow100ns();
      testenv::runTask(live.toggleRecording(stage, context, {}));
      if (!live.recording) {
        std::fprintf(stderr, "the recording did not start\n");
        return 1;
      }
      testenv::spin(1500ms);
      testenv::runTask(live.toggleRecording(stage, context, {}));
      const int64_t timeLine = recorder.timeLineStart();
      const QString path = live.lastRecordingPath.value_or(QString());
      const std::vector<int16_t> sound = mediatest::decodeAudio(path);
      size_t first = 0;
      while (first < sound.size() && std::abs(int(sound[first])) < 3000) ++first;
      if (first == sound.size()) {
        std::fprintf(stderr, "no sound in %s\n", qPrintable(path));
        return 1;
      }
      // The decoded track begins with the AAC encoder's 1024 priming samples, which lie before the time line.
      const double firstMs = (double(first) - 1024) / 48.0;
      const double gap = msBetween(press, timeLine) + firstMs;
      gaps.push_back(gap);
      std::printf("%5d %12.1f %16.1f %16.1f %8.1f\n", i + 1, msBetween(press, startArrived),
                  msBetween(press, timeLine), firstMs, gap);
      std::fflush(stdout);
    }
    std::printf("gap: min %.1f median %.1f ms\n\n", *std::min_element(gaps.begin(), gaps.end()), median(gaps));
    live.dispose();
  }
  app::Facilities::clear();
  return 0;
}
