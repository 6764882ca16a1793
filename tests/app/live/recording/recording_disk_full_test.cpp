// The whole road of a recording whose temporary folder's disk fills up: the live session feeding the host's
// real recorder through the channel, onto a small filesystem. The session stops by itself, keeps what the
// file holds and says how long that is, in words. Mounting the filesystem needs root; elsewhere the test is
// skipped (the session's part is also covered against a scripted recorder).
#include <sys/mount.h>

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "app/controllers/studio_controller.h"
#include "app/facilities/facilities.h"
#include "app/facilities/platform_folders.h"
#include "app/facilities/preferences.h"
#include "app/facilities/wake_lock.h"
#include "app/live/live_session.h"
#include "app/ui/kit/overlay.h"
#include "app/ui/widgets/stage_view.h"
#include "engine/binary_messenger.h"
#include "engine/method_channel.h"
#include "host/recorder.h"
#include "host/recorder_channel.h"
#include "platform/media/mp4_fragments.h"
#include "support/test_env.h"

using namespace std::chrono_literals;

namespace app {
namespace {

QString textsOf(QWidget* widget) {
  QStringList texts;
  for (auto* label : widget->findChildren<QLabel*>()) texts << label->text();
  for (auto* button : widget->findChildren<QPushButton*>()) texts << "[" + button->text() + "]";
  return texts.join("\n");
}

TEST(RecordingDiskFull, TheSessionStopsAndTellsHowLongTheSavedRecordingIs) {
  QTemporaryDir dir;
  const QString temporary = dir.filePath("tmp");
  QDir().mkpath(temporary);
  const QByteArray mountPoint = temporary.toLocal8Bit();
  if (::mount("tmpfs", mountPoint.constData(), "tmpfs", MS_NOSUID | MS_NODEV, "size=600k,mode=0700") != 0) {
    GTEST_SKIP() << "cannot mount a small filesystem here (needs root)";
  }
  const auto unmount = qScopeGuard([&] { ::umount2(temporary.toLocal8Bit().constData(), MNT_DETACH); });
  // Most of it is taken already: the recording (of a still stage, which takes little room) gets about 30 kB.
  {
    QFile filler(temporary + "/filler");
    ASSERT_TRUE(filler.open(QIODevice::WriteOnly));
    ASSERT_EQ(filler.write(QByteArray(570 * 1024, 'x')), 570 * 1024);
  }
  for (const char* sub : {"videos", "home", "support"}) QDir(dir.path()).mkpath(sub);
  Facilities::set<Preferences>(std::make_shared<Preferences>(dir.filePath("preferences.json")), "preferences");
  Facilities::set<PlatformFolders>(std::make_shared<FixedPlatformFolders>(temporary, dir.filePath("support"),
                                                                          dir.filePath("videos"), dir.filePath("home")),
                                   "platform_folders");
  const auto clearing = qScopeGuard([] { Facilities::clear(); });

  engine::BinaryMessenger messenger;
  engine::MethodChannel channel(&messenger, kRecorderChannel);
  host::Recorder recorder(host::RecorderMedia{platform::media::CreateFfmpegMediaPlatform(), nullptr,
                                              host::MonotonicNow100ns, nullptr});
  channel.setMethodCallHandler([&](engine::MethodCall& call, std::unique_ptr<engine::MethodResult> result) {
    host::HandleRecorderCall(recorder, call, std::move(result));
  });

  QWidget root;
  root.resize(1000, 700);
  OverlayHost* overlay = OverlayHost::install(&root);
  auto* context = new QWidget(&root);
  auto* boundary = new StageBoundary(&root);
  boundary->resize(640, 360);
  root.show();
  StudioController controller;
  controller.setRecordingQuality(1);  // 640x360 at 15 fps
  ManualClock clock;
  auto wakeLock = std::make_shared<FakeWakeLock>();
  LiveSession live(controller, LiveSessionEnvironment{nullptr, &messenger, wakeLock, clock.factory()});

  testenv::runTask(live.toggleRecording(boundary, context, {}));
  ASSERT_TRUE(live.recording);
  // The clock shows far longer than the disk will hold.
  live.recordingStartedAt = QDateTime::currentDateTime().addSecs(-19);
  // Frames until the recorder can write no more; the session then stops without a press.
  for (int tick = 0; tick < 3000 && live.recording; ++tick) {
    const int sent = live.framesSent + live.captureErrors;
    clock.tick(66ms);
    ASSERT_TRUE(testenv::waitUntil([&] { return live.framesSent + live.captureErrors > sent || !live.recording; }));
  }
  ASSERT_FALSE(live.recording) << "the disk never filled";
  EXPECT_FALSE(controller.isRecording());
  ASSERT_TRUE(testenv::waitUntil([&] { return overlay->topEntry() != nullptr; }, 30s));
  const QString report = textsOf(overlay->topEntry());

  const QStringList kept = QDir(temporary).entryList({"lumenvale_*.mp4"}, QDir::Files);
  ASSERT_EQ(kept.size(), 1);
  const platform::media::Mp4Contents held = platform::media::ReadMp4Contents((temporary + "/" + kept[0]).toStdString());
  ASSERT_TRUE(held.readable);
  EXPECT_FALSE(held.torn());
  const QString seconds = QString::number(qint64(held.seconds()));
  const QString saved = dir.filePath("videos") + "/Lumenvale/" + kept[0];
  EXPECT_EQ(report, "Recording problem\nThe disk is full, so the recording stopped after " + seconds +
                        (seconds == "1" ? " second" : " seconds") +
                        ". Make room on the disk before you record again.\n\nSaved " + seconds + "s recording to " +
                        saved + "\n[OK]");
  EXPECT_FALSE(report.contains(QRegularExpression("0x[0-9A-F]{8}")));
  EXPECT_EQ(platform::media::ReadMp4Contents(saved.toStdString()).videoFrames(), held.videoFrames());
  std::printf("the disk filled after %d frames; the file holds %.2f s (%llu frames)\n", live.framesSent,
              held.seconds(), static_cast<unsigned long long>(held.videoFrames()));
  // The stop goes on once the report is closed, and tells its listeners last.
  int told = 0;
  const auto listening = live.addListener([&] { ++told; });
  overlay->topEntry()->close();
  ASSERT_TRUE(testenv::waitUntil([&] { return told > 0; }));
  live.removeListener(listening);
  EXPECT_FALSE(live.stoppingRecording);
  live.dispose();
}

}  // namespace
}  // namespace app
