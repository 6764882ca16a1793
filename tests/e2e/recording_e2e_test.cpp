// A recording made the way the studio makes it: the live session captures the stage and drives the channel
// "lumenvale/mp4", whose handler is the host's Recorder with the FFmpeg writer and PulseAudio capture from a
// private test server playing a tone. The saved copy must hold the stage and the tone.
#include <QDir>
#include <QLabel>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "app/controllers/studio_controller.h"
#include "app/facilities/facilities.h"
#include "app/facilities/platform_folders.h"
#include "app/facilities/preferences.h"
#include "app/live/live_session.h"
#include "app/ui/kit/overlay.h"
#include "app/ui/widgets/stage_view.h"
#include "engine/binary_messenger.h"
#include "host/recorder_channel.h"
#include "platform/media/media_test_support.h"
#include "support/test_env.h"

using namespace std::chrono_literals;

namespace app {

TEST(RecordingEndToEnd, TheSavedFileHoldsTheStageAndTheSound) {
  mediatest::PulseTestServer server;
  ASSERT_TRUE(server.start());
  QTemporaryDir dir;
  const QString tone = dir.filePath("tone.wav");
  ASSERT_TRUE(mediatest::writeToneWav(tone, 440, 30.0, 0.4));
  QProcess player;
  player.start("paplay", {"--latency-msec=10", "--server=" + server.address(), tone});
  ASSERT_TRUE(player.waitForStarted());
  ASSERT_TRUE(mediatest::waitForSoundAtMonitor());

  for (const char* sub : {"tmp", "videos", "home", "support"}) QDir(dir.path()).mkpath(sub);
  Facilities::set<Preferences>(std::make_shared<Preferences>(dir.filePath("preferences.json")), "preferences");
  Facilities::set<PlatformFolders>(std::make_shared<FixedPlatformFolders>(dir.filePath("tmp"), dir.filePath("support"),
                                                                          dir.filePath("videos"), dir.filePath("home")),
                                   "platform_folders");
  {
    engine::BinaryMessenger messenger;
    host::InstallRecorderChannel(&messenger);
    StudioController controller;
    controller.setRecordingQuality(1);  // 640 pixels at 15 fps
    QWidget root;
    root.resize(800, 600);
    OverlayHost* overlay = OverlayHost::install(&root);
    auto* context = new QWidget(&root);
    auto* boundary = new StageBoundary(&root);
    boundary->resize(320, 180);
    root.show();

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
  }
  player.kill();
  player.waitForFinished();

  const QStringList saved = QDir(dir.filePath("videos") + "/Lumenvale").entryList({"lumenvale_*.mp4"}, QDir::Files);
  ASSERT_EQ(saved.size(), 1);
  const QString path = dir.filePath("videos") + "/Lumenvale/" + saved[0];
  auto p = mediatest::probe(path);
  ASSERT_TRUE(p.ok);
  EXPECT_EQ(p.video.value("codec_name").toString(), "h264");
  EXPECT_EQ(p.video.value("profile").toString(), "High");
  EXPECT_EQ(p.video.value("width").toInt(), 640);
  EXPECT_EQ(p.video.value("height").toInt(), 360);
  EXPECT_GE(mediatest::countVideoPackets(path), 24);
  EXPECT_EQ(p.audio.value("codec_name").toString(), "aac");
  EXPECT_EQ(p.audio.value("sample_rate").toString(), "48000");
  EXPECT_EQ(p.audio.value("channels").toInt(), 2);
  EXPECT_GT(p.duration(), 1.4);
  auto sound = mediatest::decodeAudio(path);
  ASSERT_GT(sound.size(), 24000u);
  std::vector<int16_t> tail(sound.end() - 24000, sound.end());
  EXPECT_GT(mediatest::toneLevel(tail, 440), 0.2);
  Facilities::clear();
}

}  // namespace app
