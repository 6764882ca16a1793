// A recording made the way the studio makes it: the live session captures the stage and drives the channel
// "lumenvale/mp4", whose handler is the host's Recorder with the FFmpeg writer and PulseAudio capture from a
// private test server playing a tone. The saved copy must hold the stage and the tone.
#include <QDir>
#include <QLabel>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "app/controllers/studio_controller.h"
#include "app/facilities/facilities.h"
#include "app/facilities/platform_folders.h"
#include "app/facilities/preferences.h"
#include "app/live/live_session.h"
#include "app/ui/kit/global_key.h"
#include "app/ui/kit/overlay.h"
#include "app/ui/widgets/stage_view.h"
#include "engine/binary_messenger.h"
#include "host/recorder_channel.h"
#include "platform/media/media_test_support.h"
#include "support/test_env.h"
#include "stage_on_screen.h"

using namespace std::chrono_literals;

namespace app {

namespace {

// Mean absolute difference per channel between a decoded RGB24 frame and an RGBA image, optionally read
// upside down.
double meanDifference(const std::vector<uint8_t>& rgb, const QImage& rgba, bool flipped) {
  const int w = rgba.width(), h = rgba.height();
  double sum = 0;
  for (int y = 0; y < h; ++y) {
    const uchar* ref = rgba.constScanLine(flipped ? h - 1 - y : y);
    for (int x = 0; x < w; ++x) {
      for (int c = 0; c < 3; ++c) sum += std::abs(int(rgb[(size_t(y) * w + x) * 3 + c]) - int(ref[x * 4 + c]));
    }
  }
  return sum / (double(w) * h * 3);
}

}  // namespace

TEST(RecordingEndToEnd, TheSavedFileHoldsTheStageAndTheSound) {
  mediatest::PulseTestServer server;
  ASSERT_TRUE(server.start());
  ASSERT_TRUE(server.startTone(440, 30.0));
  QTemporaryDir dir;

  e2e::installPrivateFolders(dir);
  QImage reference;  // what the stage shows, captured at the recorded size
  {
    // The real stage, two panels: the own panel with its badge and avatar, an invitation beside it.
    e2e::StageOnScreen screen;
    ASSERT_TRUE(screen.ready());
    engine::BinaryMessenger& messenger = screen.messenger;
    StudioController& controller = screen.controller;
    OverlayHost* overlay = screen.overlay;
    QWidget* context = screen.context;
    QWidget* boundary = screen.boundary;

    LiveSession live(controller, LiveSessionEnvironment{nullptr, &messenger, nullptr, {}});
    testenv::runTask(live.toggleRecording(boundary, context, {}));
    ASSERT_TRUE(live.recording);
    ASSERT_TRUE(testenv::waitUntil([&] { return live.framesSent >= 24; }, 20s));  // about 1.6 s of frames
    testenv::runTask(live.toggleRecording(boundary, context, {}));
    EXPECT_FALSE(live.recording);
    ASSERT_NE(overlay->currentSnackBar(), nullptr);
    const QString report = overlay->currentSnackBar()->findChild<QLabel*>()->text();
    EXPECT_TRUE(report.startsWith("Saved ")) << report.toStdString();
    EXPECT_TRUE(report.contains("s recording to " + dir.filePath("videos") + "/Lumenvale/lumenvale_"))
        << report.toStdString();
    EXPECT_EQ(live.captureErrors, 0);
    live.dispose();
    reference = captureStage(&screen.stageKey, 640.0 / boundary->width());
  }
  server.stop();

  const QStringList saved = QDir(dir.filePath("videos") + "/Lumenvale").entryList({"lumenvale_*.mp4"}, QDir::Files);
  ASSERT_EQ(saved.size(), 1);
  const QString path = dir.filePath("videos") + "/Lumenvale/" + saved[0];
  auto p = mediatest::probe(path);
  ASSERT_TRUE(p.ok);
  EXPECT_EQ(p.videoSummary(), "h264 High 640x360");
  EXPECT_GE(mediatest::countVideoPackets(path), 24);
  EXPECT_EQ(p.audioSummary(), "aac LC 48000 2");
  EXPECT_GT(p.duration(), 1.4);
  // A decoded frame is the stage as the screen shows it: the right way up, in its colours.
  ASSERT_EQ(reference.size(), QSize(640, 360));
  auto frame = mediatest::decodeVideoFrame(path, 640, 360, 10);
  ASSERT_EQ(frame.size(), size_t(640) * 360 * 3);
  const double difference = meanDifference(frame, reference, false);
  EXPECT_LT(difference, 8.0);
  EXPECT_LT(difference * 2, meanDifference(frame, reference, true));

  auto sound = mediatest::decodeAudio(path);
  ASSERT_GT(sound.size(), 48000u);
  std::vector<int16_t> tail(sound.end() - 48000, sound.end());  // the last second
  EXPECT_GT(mediatest::toneLevel(tail, 440), 0.1);
  Facilities::clear();
}

}  // namespace app
