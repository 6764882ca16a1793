// The live session's recording pipeline against a scripted recorder channel: start with its retry, frames,
// stop reports, saving with blocked folders, and the clean-up of old temporary recordings.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>

#include <QDir>
#include <QDirIterator>
#include <QProcess>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>

#include "app/controllers/studio_controller.h"
#include "app/facilities/facilities.h"
#include "app/facilities/share_sheet.h"
#include "app/facilities/platform_folders.h"
#include "app/facilities/preferences.h"
#include "app/facilities/wake_lock.h"
#include "app/live/live_session.h"
#include "app/live/recording_marker.h"
#include "app/live/recording_rules.h"
#include "app/ui/kit/global_key.h"
#include "app/ui/theme/lv_theme.h"
#include "app/ui/kit/overlay.h"
#include "app/ui/widgets/stage_view.h"
#include "engine/binary_messenger.h"
#include "engine/method_channel.h"
#include "platform/media/media_test_support.h"
#include "platform/media/mp4_fragments.h"
#include "platform/media/test_recording.h"
#include "platform/deployment_settings.h"
#include "support/test_env.h"

// Sizes in failure messages as 1280x720.
inline void PrintTo(const QSize& size, std::ostream* out) { *out << size.width() << "x" << size.height(); }

using namespace std::chrono_literals;
using engine::EncodableList;
using engine::EncodableMap;
using engine::EncodableValue;

namespace app {
namespace {

struct RecorderCall {
  std::string method;
  EncodableValue arguments;
};

QString textsOf(QWidget* widget) {
  QStringList texts;
  for (auto* label : widget->findChildren<QLabel*>()) texts << label->text();
  for (auto* button : widget->findChildren<QPushButton*>()) texts << "[" + button->text() + "]";
  return texts.join("\n");
}

class RecordingSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    for (const char* sub : {"lumenvale_tmp", "videos", "home", "support"}) QDir(dir.path()).mkpath(sub);
    auto prefs = std::make_shared<Preferences>(dir.filePath("preferences.json"));
    preferences = prefs;
    Facilities::set<Preferences>(std::move(prefs), "preferences");
    Facilities::set<PlatformFolders>(std::make_shared<FixedPlatformFolders>(
                                         dir.filePath("lumenvale_tmp"), dir.filePath("support"), dir.filePath("videos"),
                                         dir.filePath("home")),
                                     "platform_folders");
    recorder.setMethodCallHandler([this](const engine::MethodCall& call, std::unique_ptr<engine::MethodResult> result) {
      calls.push_back({call.method, call.arguments});
      if (call.method == "start") {
        if (startFailures > 0) {
          --startFailures;
          result->error("start_failed", "Cannot create the output file (0xFFFFFFFE)");
        } else {
          startedPath = QString::fromStdString(*call.arguments.find("path")->getIf<std::string>());
          startedSize = QSize(*call.arguments.find("width")->getIf<int32_t>(), *call.arguments.find("height")->getIf<int32_t>());
          QFile file(startedPath);
          file.open(QIODevice::WriteOnly);
          file.write("mp4 bytes");
          file.close();
          if (onStart) onStart(startedPath);
          result->success(true);
        }
      } else if (call.method == "frame") {
        if (const auto* data = call.arguments.find("data")) frameMemory.push_back(data->getIf<engine::ByteList>()->data());
        if (holdFrames) {
          heldFrames.push_back(std::move(result));
          return;
        }
        // As the host's recorder: a frame of another size than the start announced is not written.
        const QSize size(*call.arguments.find("w")->getIf<int32_t>(), *call.arguments.find("h")->getIf<int32_t>());
        if (frameError) result->error(frameError->first, frameError->second);
        else result->success(!refuseFrames && (startedSize.isEmpty() || size == startedSize));
      } else if (call.method == "stop") {
        if (stopReply) result->success(stopReply(startedPath));
        else result->error("stop_failed", "the recorder went away");
      } else {
        result->success();
      }
    });
    root.resize(1000, 700);
    overlay = OverlayHost::install(&root);
    context = new QWidget(&root);
    boundary = new StageBoundary(&root);
    boundary->resize(640, 360);
    root.show();
    controller.setRecordingQuality(2);  // 540p at 24 fps: 960x540 from this stage
  }
  void TearDown() override {
    if (session) session->dispose();
    Facilities::clear();
    // A settings save the set-up started holds the preferences until it has run on the event loop; one that
    // ran after the test would write into a folder already removed, making it anew.
    EXPECT_TRUE(testenv::waitUntil([this] { return preferences.expired(); })) << "a settings save never finished";
  }

  LiveSession& make() {
    session = std::make_unique<LiveSession>(controller, LiveSessionEnvironment{nullptr, &messenger, wakeLock, clock.factory()});
    return *session;
  }

  std::vector<RecorderCall> callsOf(const std::string& method) const {
    std::vector<RecorderCall> out;
    for (const auto& c : calls) {
      if (c.method == method) out.push_back(c);
    }
    return out;
  }

  // Starts a recording and checks that it runs.
  void startRecording(LiveSession& live) {
    testenv::runTask(live.toggleRecording(boundary, context, {}));
    ASSERT_TRUE(live.recording);
  }

  // Runs a stop that began a second and a half ago; returns the text of the report (dialog or snack bar),
  // closing a dialog so that the stop completes.
  QString stopAndReport(LiveSession& live, qint64 agoMs = 1500) {
    live.recordingStartedAt = QDateTime::currentDateTime().addMSecs(-agoMs);
    bool done = false;
    auto run = [&]() -> QCoro::Task<void> {
      auto toggling = live.toggleRecording(boundary, context, {});
      co_await std::move(toggling);
      done = true;
    };
    auto running = run();
    EXPECT_TRUE(testenv::waitUntil([&] { return done || overlay->topEntry() || overlay->currentSnackBar(); }));
    QString text;
    if (OverlayEntry* entry = overlay->topEntry()) {
      text = textsOf(entry);
      entry->close();
    } else if (overlay->currentSnackBar()) {
      text = textsOf(overlay->currentSnackBar());
    }
    EXPECT_TRUE(testenv::waitUntil([&] { return done; }));
    return text;
  }

  static EncodableValue savedReply(const QString& path, int32_t encoded = 12, std::string error = {}) {
    return EncodableMap{{"path", path.toStdString()}, {"encoded", encoded}, {"error", error}, {"persons", EncodableList{}}};
  }

  QTemporaryDir dir;
  std::shared_ptr<FakeWakeLock> wakeLock = std::make_shared<FakeWakeLock>();
  engine::BinaryMessenger messenger;
  engine::MethodChannel recorder{&messenger, kRecorderChannel};
  std::vector<RecorderCall> calls;
  std::vector<const uint8_t*> frameMemory;  // where each "frame" call's bytes were decoded
  int startFailures = 0;
  QString startedPath;
  QSize startedSize;  // what the last "start" announced
  bool refuseFrames = false;  // "frame" answers false
  bool holdFrames = false;    // "frame" is answered (true) only when the test answers heldFrames
  std::vector<std::unique_ptr<engine::MethodResult>> heldFrames;
  std::function<void(const QString& path)> onStart;  // runs as "start" is answered
  std::optional<std::pair<std::string, std::string>> frameError;  // "frame" answers this error (code, message)
  std::function<EncodableValue(const QString& path)> stopReply = [](const QString& path) { return savedReply(path); };
  ManualClock clock;
  StudioController controller;
  QWidget root;
  OverlayHost* overlay = nullptr;
  QWidget* context = nullptr;
  StageBoundary* boundary = nullptr;
  std::unique_ptr<LiveSession> session;
  std::weak_ptr<Preferences> preferences;
};

TEST_F(RecordingSessionTest, StartAnnouncesTheStageAndFramesFollowTheTimer) {
  LiveSession& live = make();
  controller.toggleMic();  // microphone off: "mute" follows the start
  startRecording(live);

  // The sound is prepared at the press, before anything else, with the microphone's switch.
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls[0].method, "prepare");
  EXPECT_EQ(*calls[0].arguments.find("muted"), EncodableValue(true));
  auto starts = callsOf("start");
  ASSERT_EQ(starts.size(), 1u);
  const EncodableValue& args = starts[0].arguments;
  EXPECT_EQ(*args.find("width"), EncodableValue(int32_t(960)));
  EXPECT_EQ(*args.find("height"), EncodableValue(int32_t(540)));
  EXPECT_EQ(*args.find("fps"), EncodableValue(int32_t(24)));
  EXPECT_EQ(*args.find("audio"), EncodableValue("mic"));
  EXPECT_TRUE(startedPath.startsWith(dir.filePath("lumenvale_tmp") + "/lumenvale_"));
  EXPECT_TRUE(startedPath.endsWith(".mp4"));
  EXPECT_EQ(QString::fromStdString(*args.find("wavPath")->getIf<std::string>()), startedPath.chopped(4) + ".wav");
  ASSERT_TRUE(testenv::waitUntil([&] { return !callsOf("mute").empty(); }));
  EXPECT_EQ(*callsOf("mute")[0].arguments.find("muted"), EncodableValue(true));
  EXPECT_TRUE(controller.isRecording());
  EXPECT_TRUE(wakeLock->enabled());

  clock.tick(41ms);
  ASSERT_TRUE(testenv::waitUntil([&] { return live.framesSent == 1; }));
  auto frames = callsOf("frame");
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(*frames[0].arguments.find("w"), EncodableValue(int32_t(960)));
  EXPECT_EQ(*frames[0].arguments.find("h"), EncodableValue(int32_t(540)));
  EXPECT_EQ(frames[0].arguments.find("data")->getIf<engine::ByteList>()->size(), 960u * 540u * 4u);

  // A second press within a second of the start does nothing.
  testenv::runTask(live.toggleRecording(boundary, context, {}));
  EXPECT_TRUE(live.recording);
  EXPECT_TRUE(callsOf("stop").empty());
}

TEST_F(RecordingSessionTest, OddStageImagesAreSentWithoutTheLastColumnAndRow) {
  LiveSession& live = make();
  boundary->resize(961, 541);
  live.captureLongEdge = 961;
  live.recording = true;
  testenv::runTask(live._grab(boundary));
  auto frames = callsOf("frame");
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(*frames[0].arguments.find("w"), EncodableValue(int32_t(960)));
  EXPECT_EQ(*frames[0].arguments.find("h"), EncodableValue(int32_t(540)));
  EXPECT_EQ(frames[0].arguments.find("data")->getIf<engine::ByteList>()->size(), 960u * 540u * 4u);
  EXPECT_EQ(live.inFlight, 0);

  live.recording = false;  // a tick after the stop began does nothing
  testenv::runTask(live._grab(boundary));
  EXPECT_EQ(callsOf("frame").size(), 1u);
}

// Each tick of the recording's frame clock grabs a frame for its own slot: the frame carries the slot's time
// (on the steady clock, in the recorder's 100 ns units), so that one taken late is still shown at its slot.
// A grab without a tick leaves the timing to the recorder.
TEST_F(RecordingSessionTest, FramesCarryTheTimeOfTheirTicksSlot) {
  struct HeldTimer : PeriodicTimer {
    bool active = true;
    void cancel() override { active = false; }
    bool isActive() const override { return active; }
  };
  std::function<void(const FrameTick&)> tick;
  int rate = 0;
  LiveSessionEnvironment environment{nullptr, &messenger, wakeLock, clock.factory()};
  environment.frameTimers = [&](int perSecond, std::function<void(const FrameTick&)> onTick) {
    rate = perSecond;
    tick = std::move(onTick);
    return std::make_unique<HeldTimer>();
  };
  session = std::make_unique<LiveSession>(controller, std::move(environment));
  startRecording(*session);
  ASSERT_TRUE(tick);
  EXPECT_EQ(rate, 24);
  const std::chrono::steady_clock::time_point start(std::chrono::seconds(5000));
  const std::chrono::nanoseconds period(1'000'000'000 / 24);
  int sent = 0;
  for (long long slot : {0, 1, 3}) {
    tick(FrameTick{slot, start + period * slot});
    ASSERT_TRUE(testenv::waitUntil([&] { return session->framesSent == sent + 1; })) << slot;
    ++sent;
  }
  testenv::runTask(session->_grab(boundary));
  const auto frames = callsOf("frame");
  ASSERT_EQ(frames.size(), 4u);
  const int64_t at[] = {50'000'000'000, 50'000'000'000 + 416'666, 50'000'000'000 + 1'249'999};
  for (size_t i = 0; i < 3; ++i) {
    const EncodableValue* value = frames[i].arguments.find("at");
    ASSERT_NE(value, nullptr) << "frame " << i;
    EXPECT_EQ(*value, EncodableValue(at[i])) << "frame " << i;
  }
  EXPECT_EQ(frames[3].arguments.find("at"), nullptr);
}

// Grabs go on while earlier frames wait for the recorder's answer, four at most: a tick beyond them takes no
// picture, and once the answers have come, ticks take pictures again. (With two, ticks on a busy machine were
// lost waiting for the answers to frames that the recorder had already taken.)
TEST_F(RecordingSessionTest, FourGrabsAtMostAwaitTheRecordersAnswer) {
  LiveSession& live = make();
  startRecording(live);
  holdFrames = true;
  for (int n = 1; n <= 5; ++n) clock.tick(41ms);
  ASSERT_TRUE(testenv::waitUntil([&] { return heldFrames.size() == 4u; })) << heldFrames.size() << " frames";
  EXPECT_EQ(live.inFlight, 4);
  EXPECT_EQ(live.grabCalls, 5);
  EXPECT_EQ(callsOf("frame").size(), 4u);
  for (auto& result : heldFrames) result->success(EncodableValue(true));
  heldFrames.clear();
  ASSERT_TRUE(testenv::waitUntil([&] { return live.framesSent == 4 && live.inFlight == 0; }));
  clock.tick(41ms);
  ASSERT_TRUE(testenv::waitUntil([&] { return heldFrames.size() == 1u; }));
  EXPECT_EQ(callsOf("frame").size(), 5u);
  heldFrames.front()->success(EncodableValue(true));
  heldFrames.clear();
  ASSERT_TRUE(testenv::waitUntil([&] { return live.framesSent == 5 && live.inFlight == 0; }));
}

// Each frame carries the stage exactly as captured at the time of its grab, in the order grabbed, and once
// the stream runs the frames take no new memory: they are encoded into and decoded from the same buffers.
TEST_F(RecordingSessionTest, FramesCarryTheStageAsCapturedInTheirOwnMemory) {
  LiveSession& live = make();
  live.captureLongEdge = 640;  // the stage's own size: 640x360
  live.recording = true;
  GlobalKey key;
  key.attach(boundary);
  std::vector<QImage> stages;
  for (bool dark : {true, false, true, false}) {
    applyTheme(&root, lvThemeData(dark));  // the stage's frame changes colour
    testenv::runTask(live._grab(boundary));
    stages.push_back(captureStage(&key, 1.0).copy());
  }
  auto frames = callsOf("frame");
  ASSERT_EQ(frames.size(), 4u);
  for (size_t i = 0; i < frames.size(); ++i) {
    const QImage& stage = stages[i];
    ASSERT_EQ(stage.size(), QSize(640, 360));
    const auto& data = *frames[i].arguments.find("data")->getIf<engine::ByteList>();
    ASSERT_EQ(data.size(), size_t(stage.sizeInBytes())) << i;
    EXPECT_EQ(std::memcmp(data.data(), stage.constBits(), data.size()), 0) << "frame " << i;
    if (i > 0) EXPECT_NE(stages[i], stages[i - 1]) << "the stage did not change before frame " << i;
  }
  ASSERT_EQ(frameMemory.size(), 4u);
  EXPECT_EQ(frameMemory[1], frameMemory[2]);
  EXPECT_EQ(frameMemory[2], frameMemory[3]);
  EXPECT_EQ(live.framesSent, 4);
  EXPECT_EQ(live.inFlight, 0);
}

// The window sizes the stage freely, and its box is whole pixels: scaled to the quality's long edge, the
// stage is a pixel or two more or less across than the quality's size at many sizes (584x329 makes 1280x722
// and 1920x1082). Whatever size the stage has at the start and while recording, every frame has the size
// the start announced, the quality's in the stage's shape, and the recorder (which refuses any other) takes
// it. Turned after the start, the stage fits inside the frame, with black beside it.
TEST_F(RecordingSessionTest, EveryFrameHasTheQualitysSizeWhateverSizeTheWindowGivesTheStage) {
  StageView stage(&controller, &root);
  stage.show();
  // The stage view's sizes: tall windows whose width limits the stage, and wide ones whose height does (the
  // rules' test goes through every size of the stage's box).
  const std::vector<QSize> sizes{{216, 2000}, {600, 2000}, {1001, 2000}, {1296, 2000}, {1936, 2000},
                                 {2000, 136},  {2000, 345}, {2000, 701},  {2000, 1105}};
  struct Case {
    int quality;
    StudioAspectRatio shape;
    QSize start;  // the stage view's size at the start
    QSize frame;
  };
  const Case cases[] = {
      {3, StudioAspectRatio::landscape16x9, {600, 2000}, {1280, 720}},
      {4, StudioAspectRatio::landscape16x9, {600, 2000}, {1920, 1080}},
      {4, StudioAspectRatio::landscape16x9, {1296, 2000}, {1920, 1080}},
      {1, StudioAspectRatio::landscape16x9, {209, 2000}, {640, 360}},
      {3, StudioAspectRatio::vertical9x16, {2000, 600}, {720, 1280}},
  };
  LiveSession& live = make();
  for (const Case& c : cases) {
    const std::string name = std::to_string(c.frame.width()) + "x" + std::to_string(c.frame.height()) + " from " +
                             std::to_string(c.start.width()) + "x" + std::to_string(c.start.height());
    controller.setRecordingQuality(c.quality);
    controller.setAspectRatio(c.shape);
    stage.rebuild();
    stage.resize(c.start);
    calls.clear();
    testenv::runTask(live.toggleRecording(&stage, context, {}));
    ASSERT_TRUE(live.recording) << name;
    EXPECT_EQ(startedSize, c.frame) << name;
    for (const QSize& size : sizes) {
      stage.resize(size);
      testenv::runTask(live._grab(&stage));
    }
    const auto frames = callsOf("frame");
    ASSERT_EQ(frames.size(), sizes.size()) << name;
    for (size_t i = 0; i < frames.size(); ++i) {
      const QSize sent(*frames[i].arguments.find("w")->getIf<int32_t>(), *frames[i].arguments.find("h")->getIf<int32_t>());
      ASSERT_EQ(sent, c.frame) << name << ", stage view " << sizes[i].width() << "x" << sizes[i].height();
    }
    EXPECT_EQ(live.framesSent, int(sizes.size())) << name;
    EXPECT_EQ(live.captureErrors, 0) << name << ": " << live.lastCaptureError.value_or("").toStdString();
    stopAndReport(live);
  }

  // A vertical recording whose stage is turned to landscape: the frame keeps its size, the stage lies across
  // its middle, and above and below it the frame is black, not what its buffer held before.
  controller.setAspectRatio(StudioAspectRatio::vertical9x16);
  stage.rebuild();
  stage.resize(2000, 600);
  testenv::runTask(live.toggleRecording(&stage, context, {}));
  ASSERT_TRUE(live.recording);
  testenv::runTask(live._grab(&stage));
  controller.setAspectRatio(StudioAspectRatio::landscape16x9);
  stage.rebuild();
  calls.clear();
  testenv::runTask(live._grab(&stage));
  const auto frames = callsOf("frame");
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(*frames[0].arguments.find("w"), EncodableValue(int32_t(720)));
  EXPECT_EQ(*frames[0].arguments.find("h"), EncodableValue(int32_t(1280)));
  const auto& data = *frames[0].arguments.find("data")->getIf<engine::ByteList>();
  ASSERT_EQ(data.size(), 720u * 1280u * 4u);
  auto rowIsBlack = [&](int y) {
    return std::all_of(data.begin() + y * 720 * 4, data.begin() + (y + 1) * 720 * 4, [](uint8_t v) { return v == 0; });
  };
  EXPECT_TRUE(rowIsBlack(0));
  EXPECT_TRUE(rowIsBlack(1279));
  EXPECT_FALSE(rowIsBlack(640));
  EXPECT_EQ(live.captureErrors, 0);
  stopAndReport(live);
}

// A frame the recorder does not write is a frame lost: it is counted, and the report of the saved recording
// says that the picture has gaps instead of reporting it whole.
TEST_F(RecordingSessionTest, FramesTheRecorderRefusesAreCountedAndReported) {
  LiveSession& live = make();
  startRecording(live);
  clock.tick(41ms);
  ASSERT_TRUE(testenv::waitUntil([&] { return live.framesSent == 1; }));
  refuseFrames = true;
  for (int lost = 1; lost <= 3; ++lost) {
    clock.tick(41ms);
    ASSERT_TRUE(testenv::waitUntil([&] { return live.captureErrors == lost && live.inFlight == 0; })) << lost;
  }
  EXPECT_EQ(live.framesSent, 1);
  EXPECT_EQ(live.lastCaptureError.value_or(""), "the recorder refused a 960x540 frame");
  const QString saved = dir.filePath("videos") + "/Lumenvale/" + QFileInfo(startedPath).fileName();
  EXPECT_EQ(stopAndReport(live), "Saved 2s recording to " + saved +
                                     "\n\nSome of the picture is missing: 3 frames could not be recorded (the "
                                     "recorder refused a 960x540 frame).\n[Share]");
}

TEST_F(RecordingSessionTest, FailedStartsReport) {
  struct Case {
    const char* name;
    int failures;
    bool stage;
    const char* snack;
    size_t starts;
    bool blockedFolder = false;  // a file where the temporary folder should be
  };
  const QString blocked = dir.filePath("blocked/tmp");
  const QString unwritable = "Could not start recording: Lumenvale cannot write in the folder " + blocked +
                             ", where a recording is kept until it is saved. Make sure you may write to that folder "
                             "and that its disk has room, then record again.";
  QFile blocker(dir.filePath("blocked"));
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  for (const Case& c : {Case{"two refusals", 2, true, "Could not start recording: Cannot create the output file (0xFFFFFFFE)", 2},
                        Case{"no stage", 0, false, "Could not start recording: the studio picture could not be captured.", 0},
                        Case{"no folder to write in", 0, true, "", 0, true}}) {
    calls.clear();
    overlay->hideCurrentSnackBar();
    startFailures = c.failures;
    Facilities::set<PlatformFolders>(
        std::make_shared<FixedPlatformFolders>(c.blockedFolder ? blocked : dir.filePath("lumenvale_tmp"),
                                               dir.filePath("support"), dir.filePath("videos"), dir.filePath("home")),
        "platform_folders");
    LiveSession& live = make();
    testenv::runTask(live.toggleRecording(c.stage ? boundary : nullptr, context, {}));
    EXPECT_FALSE(live.recording) << c.name;
    EXPECT_EQ(clock.activeCount(), 0) << c.name;
    EXPECT_FALSE(controller.isRecording()) << c.name;
    auto starts = callsOf("start");
    ASSERT_EQ(starts.size(), c.starts) << c.name;
    if (c.starts == 2) {
      EXPECT_EQ(*starts[1].arguments.find("audio"), EncodableValue("mic"));
    }
    ASSERT_NE(overlay->currentSnackBar(), nullptr) << c.name;
    EXPECT_EQ(textsOf(overlay->currentSnackBar()), c.blockedFolder ? unwritable : QString::fromUtf8(c.snack));
    session->dispose();
  }
}

TEST_F(RecordingSessionTest, OneRefusalIsRetriedWithThePlainMicrophone) {
  startFailures = 1;
  LiveSession& live = make();
  startRecording(live);
  EXPECT_EQ(callsOf("start").size(), 2u);
}

TEST_F(RecordingSessionTest, StopSavesIntoTheVideosFolderAndOffersShare) {
  LiveSession& live = make();
  startRecording(live);
  stopReply = [](const QString& path) { return savedReply(path, 30, "Finalizing the file failed (0x80000001)"); };
  const QString report = stopAndReport(live, 1500);
  const QString saved = dir.filePath("videos") + "/Lumenvale/" + QFileInfo(startedPath).fileName();
  EXPECT_EQ(report, "Saved 2s recording to " + saved + "\n\nFinalizing the file failed (0x80000001)\n[Share]");
  EXPECT_TRUE(QFileInfo::exists(saved));
  EXPECT_TRUE(QFileInfo::exists(startedPath));  // the temporary file stays
  EXPECT_FALSE(QFileInfo::exists(startedPath + ".recording"));  // seen through: nothing to recover
  EXPECT_EQ(live.lastRecordingSummary, "Last recording · 2s · saved to " + saved);
  // Share offers the saved copy, not the temporary file that the clean-up removes.
  EXPECT_EQ(live.lastRecordingPath, saved);
  EXPECT_EQ(live.shareFiles, QStringList{saved});
  ASSERT_TRUE(live.lastSession);
  EXPECT_EQ(live.lastSession->path, startedPath);
  EXPECT_EQ(live.lastSession->saved, saved);
  EXPECT_EQ(live.lastSession->wav, startedPath.chopped(4) + ".wav");
  EXPECT_FALSE(live.recording);
  EXPECT_FALSE(live.stoppingRecording);
  EXPECT_FALSE(controller.isRecording());
  EXPECT_EQ(clock.activeCount(), 0);
}

// The saved notice stays until it is dismissed or a newer one replaces it: a second recording's report takes
// its place at once instead of waiting behind it.
TEST_F(RecordingSessionTest, ANewerSavedNoticeReplacesTheOlderOneAtOnce) {
  LiveSession& live = make();
  startRecording(live);
  EXPECT_TRUE(stopAndReport(live, 15000).startsWith("Saved 15s recording to "));
  startRecording(live);
  stopAndReport(live, 5000);
  ASSERT_NE(overlay->currentSnackBar(), nullptr);
  EXPECT_TRUE(textsOf(overlay->currentSnackBar()).startsWith("Saved 5s recording to "));
  EXPECT_EQ(overlay->queuedSnackBars(), 0);
}

TEST_F(RecordingSessionTest, LengthIsRoundedHalvesUp) {
  LiveSession& live = make();
  startRecording(live);
  EXPECT_TRUE(stopAndReport(live, 1400).startsWith("Saved 1s recording to "));
}

TEST_F(RecordingSessionTest, BlockedFoldersFallBackAndFinallyKeepTheFile) {
  // A file where a folder should be blocks that folder.
  auto block = [&](const QString& path) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  };
  LiveSession& live = make();
  block(dir.filePath("videos/Lumenvale"));
  startRecording(live);
  QString report = stopAndReport(live);
  const QString inHome = dir.filePath("home") + "/Lumenvale Recordings/" + QFileInfo(startedPath).fileName();
  // The dialog names what is in the way, not permissions or a full disk.
  EXPECT_EQ(report, "Saved in a different folder\nSaved 2s recording to " + inHome +
                        "\n\nThe video was saved there instead of your Videos folder because " +
                        dir.filePath("videos/Lumenvale") +
                        " is a file, where Lumenvale needs a folder of that name. To save in the Videos folder "
                        "again, rename or move that file.\n[OK]");
  EXPECT_TRUE(QFileInfo::exists(inHome));

  QDir(dir.filePath("home")).removeRecursively();
  block(dir.filePath("home"));
  QDir(dir.filePath("support")).removeRecursively();
  block(dir.filePath("support"));
  const auto previousSummary = live.lastRecordingSummary;
  startRecording(live);
  report = stopAndReport(live);
  const QString kept = dir.filePath("lumenvale_tmp") + "/unsaved_recording-" + QFileInfo(startedPath).fileName().mid(10);
  EXPECT_TRUE(report.startsWith("Recording problem\nRecorded, but the video could not be saved to a folder. It is "
                                "still here:\n" + kept + "\n\nCopy it somewhere safe. ("))
      << report.toStdString();
  EXPECT_TRUE(QFileInfo::exists(kept));
  EXPECT_FALSE(QFileInfo::exists(startedPath));
  EXPECT_EQ(live.lastRecordingSummary, previousSummary);
}

TEST_F(RecordingSessionTest, AFolderBesideTheVideosFolderCountsAsElsewhere) {
  // A desktop whose videos folder is the home folder: "Lumenvale Recordings" sits beside "Lumenvale".
  Facilities::set<PlatformFolders>(std::make_shared<FixedPlatformFolders>(dir.filePath("lumenvale_tmp"),
                                                                          dir.filePath("support"), dir.filePath("home"),
                                                                          dir.filePath("home")),
                                   "platform_folders");
  QFile blocker(dir.filePath("home/Lumenvale"));
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  LiveSession& live = make();
  startRecording(live);
  const QString report = stopAndReport(live);
  const QString inHome = dir.filePath("home") + "/Lumenvale Recordings/" + QFileInfo(startedPath).fileName();
  EXPECT_TRUE(report.startsWith("Saved in a different folder\nSaved 2s recording to " + inHome + "\n\n"))
      << report.toStdString();
}

TEST_F(RecordingSessionTest, FailedStopsExplainThemselves) {
  struct Case {
    const char* name;
    std::function<EncodableValue(const QString&)> reply;  // empty: the recorder answers with an error
    const char* text;
  };
  for (const Case& c : {
           Case{"no path", [](const QString&) { return EncodableValue(EncodableMap{{"encoded", int32_t(3)}}); },
                "Recording problem\nNothing was recorded.\n[OK]"},
           Case{"no video", [](const QString& p) { return savedReply(p, 0, "Writing a video frame failed (0x80000002)"); },
                "Recording problem\nThe recording captured no video, so it was not saved.\n\nDetails: frames sent 0, "
                "capture errors 0, encoder: Writing a video frame failed (0x80000002).\n[OK]"},
           Case{"error reply", nullptr, "Recording problem\nStopping the recording failed: the recorder went away\n[OK]"},
           Case{"unreadable path",
                [](const QString&) { return EncodableValue(EncodableMap{{"path", int32_t(7)}, {"encoded", int32_t(3)}}); },
                "Recording problem\nStopping the recording failed: the recorder's reply could not be read (\"path\" is "
                "not a text)\n[OK]"},
           Case{"not a map", [](const QString&) { return EncodableValue("done"); },
                "Recording problem\nStopping the recording failed: the recorder's reply could not be read (not a "
                "map)\n[OK]"},
       }) {
    LiveSession& live = make();
    startRecording(live);
    stopReply = c.reply;
    EXPECT_EQ(stopAndReport(live), c.text) << c.name;
    EXPECT_FALSE(live.lastRecordingSummary) << c.name;
    session->dispose();
  }
}

TEST_F(RecordingSessionTest, CleanUpRemovesOnlyOldTemporaryRecordings) {
  // The folder's own name holds "lumenvale_": only file names count.
  const QString tmp = dir.filePath("lumenvale_tmp");
  QDir(tmp).mkpath("lumenvale_folder");
  auto file = [&](const QString& name, int hoursAgo) {
    QFile f(tmp + "/" + name);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("x");
    f.flush();  // else closing writes later and moves the time again
    EXPECT_TRUE(f.setFileTime(QDateTime::currentDateTime().addSecs(-hoursAgo * 3600), QFileDevice::FileModificationTime));
  };
  file("lumenvale_1.mp4", 49);
  file("lumenvale_1.srt", 49);
  file("lumenvale_2.mp4", 47);
  file("unsaved_recording-3.mp4", 49);
  file("notes.txt", 49);
  file("lumenvale_folder/inside.mp4", 49);
  LiveSession& live = make();
  testenv::runTask(live._cleanOldTemp());
  QStringList left = QDir(tmp).entryList(QDir::Files);
  left.sort();
  EXPECT_EQ(left, (QStringList{"lumenvale_2.mp4", "notes.txt", "unsaved_recording-3.mp4"}));
  EXPECT_TRUE(QFileInfo::exists(tmp + "/lumenvale_folder/inside.mp4"));
}

// With the cache folder unusable, the temporary folder is the fallback under the system's temporary folder.
// What an earlier run left there is cleaned up by the next run's start-up like anything else: old recordings
// go, newer ones stay. (Each run used to get a new fallback folder, so full copies of recordings piled up.)
TEST_F(RecordingSessionTest, OldRecordingsInTheFallbackTemporaryFolderAreCleanedUpByALaterRun) {
  QTemporaryDir cache, system;
  const QByteArray previousCache = qgetenv("XDG_CACHE_HOME"), previousTmp = qgetenv("TMPDIR");
  qputenv("XDG_CACHE_HOME", cache.path().toUtf8());
  qputenv("TMPDIR", system.path().toUtf8());
  QFile blocker(cache.filePath("Lumenvale"));  // where the product's cache folder should be
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  platform::DeploymentSettings settings;
  settings.productName = QStringLiteral("Lumenvale");
  auto run = [&] {
    auto folders = std::make_shared<XdgPlatformFolders>(settings);
    Facilities::set<PlatformFolders>(folders, "platform_folders");
    return folders->temporaryDirectory();
  };
  const QString earlier = run();
  ASSERT_FALSE(earlier.startsWith(cache.path()));
  for (const auto& [name, hoursAgo] : {std::pair{"lumenvale_1.mp4", 49}, {"lumenvale_1.wav", 49}, {"lumenvale_2.mp4", 1}}) {
    QFile f(earlier + "/" + name);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("x");
    f.flush();
    ASSERT_TRUE(f.setFileTime(QDateTime::currentDateTime().addSecs(-hoursAgo * 3600), QFileDevice::FileModificationTime));
  }
  run();  // the next start of the studio
  LiveSession& live = make();
  testenv::runTask(live._cleanOldTemp());
  QStringList left;
  QDirIterator all(system.path(), QDir::Files, QDirIterator::Subdirectories);
  while (all.hasNext()) left << QFileInfo(all.next()).fileName();
  EXPECT_EQ(left.join(", ").toStdString(), "lumenvale_2.mp4");
  qputenv("XDG_CACHE_HOME", previousCache);
  if (previousTmp.isNull()) qunsetenv("TMPDIR");
  else qputenv("TMPDIR", previousTmp);
  if (previousCache.isNull()) qunsetenv("XDG_CACHE_HOME");
}

}  // namespace
}  // namespace app

namespace app {
namespace {

TEST_F(RecordingSessionTest, ClosingTheStudioWhileRecordingKeepsTheVideoFromTheCleanUp) {
  LiveSession& live = make();
  startRecording(live);
  ASSERT_TRUE(QFile::exists(startedPath));
  live.dispose();
  session.reset();
  // The host finalises the file as it shuts down; its name no longer marks it as a temporary recording.
  EXPECT_FALSE(QFile::exists(startedPath));
  const QStringList kept = QDir(dir.filePath("lumenvale_tmp")).entryList({"unsaved_recording-*.mp4"}, QDir::Files);
  ASSERT_EQ(kept.size(), 1);

  // The next start saves it under its first name and says where it went.
  LiveSession& next = make();
  testenv::runTask(next._cleanOldTemp());
  const QString saved = dir.filePath("videos") + "/Lumenvale/" + QFileInfo(startedPath).fileName();
  EXPECT_TRUE(QFileInfo::exists(saved));
  ASSERT_NE(overlay->topEntry(), nullptr);
  EXPECT_EQ(textsOf(overlay->topEntry()), "Recording recovered\nLumenvale closed before your last recording was saved. "
                                          "It was saved to " + saved + "\n[OK]");
}

TEST_F(RecordingSessionTest, AFinishedRecordingIsLeftAloneOnClose) {
  LiveSession& live = make();
  startRecording(live);
  EXPECT_EQ(stopAndReport(live).isEmpty(), false);
  live.dispose();
  session.reset();
  EXPECT_TRUE(QDir(dir.filePath("lumenvale_tmp")).entryList({"unsaved_recording-*"}, QDir::Files).isEmpty());
}

class RecordingShareSheet : public ShareSheet {
 public:
  std::vector<QStringList> shared;
  QString mimeType, text;
  QCoro::Task<share_sheet::ShareOutcome> shareFiles(QStringList paths, QString mime, QString t,
                                                    share_sheet::LateFailure) override {
    shared.push_back(paths);
    mimeType = mime;
    text = t;
    co_return share_sheet::ShareOutcome::revealedInFileManager;
  }
  share_sheet::ShareOutcome shareText(const QString&) override { return share_sheet::ShareOutcome::failed; }
};

TEST_F(RecordingSessionTest, ShareOffersTheSavedFilesOrNothing) {
  auto sheet = std::make_shared<RecordingShareSheet>();
  Facilities::set<ShareSheet>(sheet, "share_sheet");
  LiveSession& live = make();
  testenv::runTask(live.shareLastRecording(context));
  EXPECT_TRUE(sheet->shared.empty());  // nothing recorded yet

  startRecording(live);
  stopAndReport(live);
  ASSERT_FALSE(live.shareFiles.isEmpty());
  testenv::runTask(live.shareLastRecording(context));
  ASSERT_EQ(sheet->shared.size(), 1u);
  EXPECT_EQ(sheet->shared[0], live.shareFiles);
  EXPECT_EQ(sheet->mimeType, "video/mp4");
  EXPECT_EQ(sheet->text, "Recorded with Lumenvale");

  live.shareFiles.clear();  // falls back to the last recording alone
  testenv::runTask(live.shareLastRecording(context));
  ASSERT_EQ(sheet->shared.size(), 2u);
  EXPECT_EQ(sheet->shared[1], QStringList{*live.lastRecordingPath});
}

// When the temporary folder is the first recordings folder, saving finds the video already there: it stays,
// whole, and the start-up clean-up leaves that folder alone.
TEST_F(RecordingSessionTest, ATemporaryFolderThatIsARecordingsFolderKeepsTheFile) {
  QDir(dir.path()).mkpath("videos/Lumenvale");
  Facilities::set<PlatformFolders>(std::make_shared<FixedPlatformFolders>(dir.filePath("videos/Lumenvale"),
                                                                          dir.filePath("support"), dir.filePath("videos"),
                                                                          dir.filePath("home")),
                                   "platform_folders");
  LiveSession& live = make();
  startRecording(live);
  const QString report = stopAndReport(live);
  EXPECT_EQ(report, "Saved 2s recording to " + startedPath + "\n[Share]");
  QFile file(startedPath);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_EQ(file.readAll(), QByteArray("mp4 bytes"));
  file.close();
  ASSERT_TRUE(file.open(QIODevice::ReadWrite));
  ASSERT_TRUE(file.setFileTime(QDateTime::currentDateTime().addSecs(-49 * 3600), QFileDevice::FileModificationTime));
  file.close();
  testenv::runTask(live._cleanOldTemp());
  EXPECT_TRUE(QFileInfo::exists(startedPath));
}

// The finished recording is copied on a worker: the window goes on painting while the copy runs. The
// recording here is a pipe whose bytes come only once the window has painted meanwhile (or after ten seconds,
// so that a copy on the window's own thread fails the test rather than hanging it).
TEST_F(RecordingSessionTest, TheWindowRepaintsWhileTheCopyRuns) {
  struct Painted : QWidget {
    using QWidget::QWidget;
    std::atomic<int> paints{0};
    void paintEvent(QPaintEvent*) override { ++paints; }
  };
  auto* canvas = new Painted(&root);
  canvas->setGeometry(0, 0, 50, 50);
  canvas->show();
  QTimer ticker;
  QObject::connect(&ticker, &QTimer::timeout, canvas, [canvas] { canvas->update(); });
  ticker.start(10);

  LiveSession& live = make();
  startRecording(live);
  ASSERT_TRUE(QFile::remove(startedPath));
  ASSERT_EQ(mkfifo(QFile::encodeName(startedPath).constData(), 0600), 0);
  std::atomic<int> paintsWhileCopying{-1};
  std::thread writer([&] {
    const int fd = ::open(QFile::encodeName(startedPath).constData(), O_WRONLY);  // waits for the copy to read
    if (fd < 0) return;
    const int before = canvas->paints.load();
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (canvas->paints.load() < before + 3 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(5ms);
    }
    paintsWhileCopying = canvas->paints.load() - before;
    const QByteArray bytes(1 << 20, 'v');
    for (qsizetype at = 0; at < bytes.size();) {
      const ssize_t n = ::write(fd, bytes.constData() + at, size_t(bytes.size() - at));
      if (n <= 0) break;
      at += n;
    }
    ::close(fd);
  });
  const QString report = stopAndReport(live);
  writer.join();
  EXPECT_GE(paintsWhileCopying.load(), 3);
  const QString saved = dir.filePath("videos") + "/Lumenvale/" + QFileInfo(startedPath).fileName();
  EXPECT_EQ(report, "Saved 2s recording to " + saved + "\n[Share]");
  EXPECT_EQ(QFileInfo(saved).size(), 1 << 20);
}

// A recording left behind by a studio that was killed is saved at the next start, however old, and the user
// is told once; while the studio that records it still runs, it is left alone.
TEST_F(RecordingSessionTest, ARecordingLeftByAKilledStudioIsSavedAtTheNextStart) {
  const QString video = dir.filePath("lumenvale_tmp") + "/lumenvale_1700000000000.mp4";
  {
    QFile file(video);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("fragments up to the kill");
    ASSERT_TRUE(file.setFileTime(QDateTime::currentDateTime().addSecs(-49 * 3600), QFileDevice::FileModificationTime));
  }
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t studio = fork();
  ASSERT_GE(studio, 0);
  if (studio == 0) {  // the recording studio: holds the marker until it is killed
    auto marker = RecordingMarker::create(video);
    const char ok = marker ? '1' : '0';
    (void)!::write(ready[1], &ok, 1);
    for (;;) pause();
  }
  char ok = 0;
  ASSERT_EQ(::read(ready[0], &ok, 1), 1);
  ASSERT_EQ(ok, '1');

  LiveSession& live = make();
  testenv::runTask(live._cleanOldTemp());
  EXPECT_TRUE(QFileInfo::exists(video + ".recording"));  // still being recorded elsewhere: untouched
  EXPECT_TRUE(QFileInfo::exists(video));
  EXPECT_EQ(overlay->topEntry(), nullptr);

  ASSERT_EQ(kill(studio, SIGKILL), 0);
  waitpid(studio, nullptr, 0);
  LiveSession& next = make();
  testenv::runTask(next._cleanOldTemp());
  const QString saved = dir.filePath("videos") + "/Lumenvale/lumenvale_1700000000000.mp4";
  QFile copy(saved);
  ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
  EXPECT_EQ(copy.readAll(), QByteArray("fragments up to the kill"));
  EXPECT_FALSE(QFileInfo::exists(video + ".recording"));
  ASSERT_NE(overlay->topEntry(), nullptr);
  EXPECT_EQ(textsOf(overlay->topEntry()), "Recording recovered\nLumenvale closed before your last recording was saved. "
                                          "It was saved to " + saved + "\n[OK]");
  overlay->topEntry()->close();
  ASSERT_TRUE(testenv::waitUntil([&] { return overlay->topEntry() == nullptr; }));

  // Told once: the next start has nothing to say.
  LiveSession& third = make();
  testenv::runTask(third._cleanOldTemp());
  EXPECT_EQ(overlay->topEntry(), nullptr);
  ::close(ready[0]);
  ::close(ready[1]);
}

}  // namespace
}  // namespace app

namespace app {
namespace {

// The microphone switched between the press (when the recorder's sound is prepared with the switch as it
// was) and the answer of "start": from the start on the recorder's mute is the switch, either way.
TEST_F(RecordingSessionTest, TheRecorderFollowsTheMicrophoneSwitchedDuringTheStart) {
  for (bool micOnAtPress : {false, true}) {
    calls.clear();
    if (controller.micOn() != micOnAtPress) controller.toggleMic();
    onStart = [&](const QString&) { controller.toggleMic(); };
    LiveSession& live = make();
    startRecording(live);
    onStart = nullptr;
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(*calls[0].arguments.find("muted"), EncodableValue(!micOnAtPress));
    ASSERT_TRUE(testenv::waitUntil([&] { return !callsOf("mute").empty() && calls.back().method == "mute"; }));
    // The last word the recorder had, after its start, is the switch as it stands.
    EXPECT_EQ(*callsOf("mute").back().arguments.find("muted"), EncodableValue(micOnAtPress))
        << "microphone " << (micOnAtPress ? "on" : "off") << " at the press";
    EXPECT_EQ(controller.micOn(), !micOnAtPress);
    stopAndReport(live);
    session->dispose();
  }
}

// A full disk under the temporary folder: the recorder refuses a frame with "disk_full". The session stops at
// once and reports, in words, the length the file really holds (6.25 s), not the 19 s the clock ran.
TEST_F(RecordingSessionTest, AFullDiskStopsTheRecordingAndReportsWhatTheFileHolds) {
  onStart = [&](const QString& path) { ASSERT_TRUE(mediatest::writeTestRecording(path, 160, 120, 24, 6.25)); };
  stopReply = [](const QString& path) {
    EncodableValue reply = savedReply(path, 198, "Writing a video frame failed (0xFFFFFFE4)");
    reply.getIf<EncodableMap>()->insert({EncodableValue("failure"), EncodableValue("disk_full")});
    return reply;
  };
  LiveSession& live = make();
  startRecording(live);
  live.recordingStartedAt = QDateTime::currentDateTime().addSecs(-19);
  clock.tick(41ms);
  ASSERT_TRUE(testenv::waitUntil([&] { return live.framesSent == 1; }));
  EXPECT_TRUE(live.recording);

  frameError = std::make_pair(std::string("disk_full"), std::string("Writing a video frame failed (0xFFFFFFE4)"));
  clock.tick(41ms);
  // Nobody pressed Stop.
  ASSERT_TRUE(testenv::waitUntil([&] { return overlay->topEntry() != nullptr; }));
  EXPECT_FALSE(live.recording);
  EXPECT_FALSE(controller.isRecording());
  EXPECT_EQ(clock.activeCount(), 0);
  EXPECT_EQ(callsOf("stop").size(), 1u);
  const QString saved = dir.filePath("videos") + "/Lumenvale/" + QFileInfo(startedPath).fileName();
  EXPECT_EQ(textsOf(overlay->topEntry()),
            "Recording problem\nThe disk is full, so the recording stopped after 6 seconds. Make room on the disk "
            "before you record again.\n\nSaved 6s recording to " + saved + "\n[OK]");
  overlay->topEntry()->close();
  ASSERT_TRUE(testenv::waitUntil([&] { return !live.stoppingRecording; }));
  EXPECT_EQ(live.lastRecordingSummary, "Last recording · 6s · saved to " + saved);
  EXPECT_TRUE(QFileInfo::exists(saved));

  // The next recording starts clean.
  frameError.reset();
  startRecording(live);
  clock.tick(41ms);
  ASSERT_TRUE(testenv::waitUntil([&] { return live.framesSent == 1; }));
  EXPECT_TRUE(live.recording);
}

TEST_F(RecordingSessionTest, TheLengthReportedIsNeverMoreThanTheFileHolds) {
  struct Case {
    qint64 clockMs;
    std::optional<qint64> fileMs;
    const char* text;
  };
  for (const Case& c : {Case{1500, std::nullopt, "2"}, Case{1500, 1700, "1"}, Case{1500, 2100, "2"},
                        Case{19000, 6250, "6"}, Case{10400, 10900, "10"}, Case{900, 400, "0"}}) {
    EXPECT_EQ(recording::savedSecondsText(c.clockMs, c.fileMs), c.text) << c.clockMs;
  }
}

// A studio killed while recording left a file whose last fragment is torn. The next start cuts the torn
// fragment off before it saves the file: the copy decodes to its end and claims what it holds.
TEST_F(RecordingSessionTest, ARecoveredRecordingIsCutToItsLastWholeFragment) {
  const QString video = dir.filePath("lumenvale_tmp") + "/lumenvale_1700000000001.mp4";
  ASSERT_TRUE(mediatest::writeTestRecording(video, 160, 120, 24, 3.0));
  const platform::media::Mp4Contents whole = platform::media::ReadMp4Contents(video.toStdString());
  ASSERT_GT(whole.fragments, 4);
  QFile file(video);
  ASSERT_TRUE(file.resize(file.size() - 1500));  // into the last fragment's samples
  ASSERT_TRUE(platform::media::ReadMp4Contents(video.toStdString()).torn());
  { auto marker = RecordingMarker::create(video); }  // left behind: its lock went with its holder

  LiveSession& live = make();
  testenv::runTask(live._cleanOldTemp());
  const QString saved = dir.filePath("videos") + "/Lumenvale/lumenvale_1700000000001.mp4";
  ASSERT_TRUE(QFileInfo::exists(saved));
  const platform::media::Mp4Contents kept = platform::media::ReadMp4Contents(saved.toStdString());
  ASSERT_TRUE(kept.readable);
  EXPECT_FALSE(kept.torn());
  EXPECT_EQ(kept.fragments, whole.fragments - 1);
  QProcess decoder;
  decoder.start("ffmpeg", {"-v", "error", "-i", saved, "-f", "null", "-"});
  ASSERT_TRUE(decoder.waitForFinished(60000));
  EXPECT_EQ(decoder.readAllStandardError().trimmed(), QByteArray());
  EXPECT_NEAR(mediatest::probe(saved).duration(), kept.seconds(), 0.05);
  EXPECT_LT(kept.seconds(), 3.0);
  EXPECT_GT(kept.seconds(), 2.4);

  // One killed before its first fragment holds nothing: there is nothing to save or to tell.
  overlay->topEntry()->close();
  ASSERT_TRUE(testenv::waitUntil([&] { return overlay->topEntry() == nullptr; }));
  const QString early = dir.filePath("lumenvale_tmp") + "/lumenvale_1700000000002.mp4";
  ASSERT_TRUE(QFile::copy(video, early));
  QFile earlyFile(early);
  ASSERT_TRUE(earlyFile.open(QIODevice::ReadWrite));
  const qsizetype firstFragment = earlyFile.readAll().indexOf("moof") - 4;
  ASSERT_GT(firstFragment, 0);
  ASSERT_TRUE(earlyFile.resize(firstFragment + 100));  // the header and part of the first fragment
  earlyFile.close();
  ASSERT_TRUE(platform::media::ReadMp4Contents(early.toStdString()).readable);
  { auto marker = RecordingMarker::create(early); }
  LiveSession& next = make();
  testenv::runTask(next._cleanOldTemp());
  EXPECT_FALSE(QFileInfo::exists(dir.filePath("videos") + "/Lumenvale/lumenvale_1700000000002.mp4"));
  EXPECT_FALSE(QFileInfo::exists(early + ".recording"));
  EXPECT_EQ(overlay->topEntry(), nullptr);
}

}  // namespace
}  // namespace app
