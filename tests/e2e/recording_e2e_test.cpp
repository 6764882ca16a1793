// A recording made the way the studio makes it: the live session captures the stage and drives the channel
// "lumenvale/mp4", whose handler is the host's Recorder with the FFmpeg writer and PulseAudio capture from a
// private test server playing a tone. The saved copy must hold the stage and the tone.
#include <iostream>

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

// The window resized while recording, and recordings started at a size whose stage, scaled to the quality's
// long edge, is two pixels higher than the quality's size (the stage 584x329 makes 1280x722 and 1920x1082):
// the file is the quality's size, and the grabs of every phase reach it, at 1080p and at 720p.
TEST(RecordingEndToEnd, EveryFrameReachesTheFileWhateverSizeTheWindowGivesTheStage) {
  mediatest::PulseTestServer server;
  ASSERT_TRUE(server.start());
  QTemporaryDir dir;
  e2e::installPrivateFolders(dir);
  struct Case {
    int quality;
    QSize frame;
    std::vector<QSize> phases;  // the stage view's sizes, one after the other
  };
  const QSize large(1936, 1105), odd(600, 345);  // the stage 1920x1080, and 584x329
  const Case cases[] = {{4, {1920, 1080}, {large, odd, large}}, {3, {1280, 720}, {odd, large, odd}}};
  for (const Case& c : cases) {
    const std::string name = std::to_string(c.frame.width()) + "x" + std::to_string(c.frame.height());
    QString path;
    int sent = 0;
    {
      e2e::StageOnScreen screen;
      ASSERT_TRUE(screen.ready());
      screen.root.resize(2000, 1200);
      screen.controller.setRecordingQuality(c.quality);
      screen.stage->setGeometry(QRect(QPoint(0, 0), c.phases[0]));
      LiveSession live(screen.controller, LiveSessionEnvironment{nullptr, &screen.messenger, nullptr, {}});
      testenv::runTask(live.toggleRecording(screen.boundary, screen.context, {}));
      ASSERT_TRUE(live.recording) << name;
      for (size_t phase = 0; phase < c.phases.size(); ++phase) {
        screen.stage->setGeometry(QRect(QPoint(0, 0), c.phases[phase]));
        const int before = live.framesSent;
        EXPECT_TRUE(testenv::waitUntil([&] { return live.framesSent >= before + 12; }, 30s))
            << name << ": phase " << phase << " (stage " << screen.boundary->width() << "x"
            << screen.boundary->height() << ") wrote " << live.framesSent - before << " frames, "
            << live.captureErrors << " lost (" << live.lastCaptureError.value_or("").toStdString() << ")";
      }
      testenv::runTask(live.toggleRecording(screen.boundary, screen.context, {}));
      ASSERT_NE(screen.overlay->currentSnackBar(), nullptr) << name;
      const QString report = screen.overlay->currentSnackBar()->findChild<QLabel*>()->text();
      EXPECT_TRUE(report.startsWith("Saved ")) << report.toStdString();
      EXPECT_FALSE(report.contains("missing")) << report.toStdString();
      EXPECT_EQ(live.captureErrors, 0) << name << ": " << live.lastCaptureError.value_or("").toStdString();
      sent = live.framesSent;
      path = live.lastRecordingPath.value_or(QString());
      live.dispose();
    }
    auto p = mediatest::probe(path);
    ASSERT_TRUE(p.ok) << name;
    EXPECT_EQ(p.videoSummary().toStdString(), "h264 High " + name);
    EXPECT_EQ(mediatest::countVideoPackets(path), sent) << name;
    std::string perSecond;
    for (int frames : mediatest::videoFramesPerSecond(path)) perSecond += std::to_string(frames) + " ";
    std::cout << name << " frames per second of the file: " << perSecond << std::endl;
  }
  server.stop();
  Facilities::clear();
}

}  // namespace app
