// The live session's camera and microphone with fake media: opening and closing the capture, the own
// mirrored view, the microphone switch, the camera choice, failures and disposal.
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "app/controllers/studio_controller.h"
#include "app/facilities/facilities.h"
#include "app/facilities/preferences.h"
#include "app/facilities/wake_lock.h"
#include "app/call/call_fakes.h"
#include "app/live/live_session.h"
#include "app/ui/widgets/video_frame_source.h"
#include "engine/binary_messenger.h"
#include "engine/method_channel.h"
#include "support/test_env.h"
#include "webrtc/webrtc_plugin.h"

using namespace std::chrono_literals;

namespace app {
namespace {

// Runs a LiveSession against fake capture devices and checks it through its own state, the
// StudioController and the fakes handed to it. SetUp puts the preferences into Facilities, then
// each test builds its session with make() and drives the session's coroutines through
// testenv::runTask. Effects that come later over the event loop, such as frames, recorder messages
// and ended tracks, are awaited with waitUntil or spin. One real facility, created on first use,
// serves the whole process and also stands behind ScriptedFacility. TearDown disposes the session
// before it clears Facilities.
std::shared_ptr<webrtc::WebrtcFacility> realFacility() {
  static auto facility = [] {
    qputenv("LUMENVALE_FAKE_MEDIA", "1");  // also when run outside ctest
    return webrtc::createWebrtcFacility();
  }();
  return facility;
}

// The fake devices plus a second camera; remembers what each capture asked for and refuses it when told to
// (a capture it grants opens the fake devices).
class ScriptedFacility : public webrtc::WebrtcFacility {
 public:
  bool refuse = false;
  std::vector<QVariantMap> asked;

  QCoro::Task<std::vector<webrtc::MediaDeviceInfo>> enumerateDevices() override {
    // The task stays in a named local, so it lives in this coroutine's frame until the await is
    // over; the other forwarding coroutines here do the same.
    auto listing = realFacility()->enumerateDevices();
    std::vector<webrtc::MediaDeviceInfo> devices = co_await std::move(listing);
    devices.push_back({QStringLiteral("second-camera"), QStringLiteral("Second camera"), QStringLiteral("videoinput")});
    co_return devices;
  }
  QCoro::Task<std::shared_ptr<webrtc::MediaStream>> getUserMedia(QVariantMap constraints) override {
    // Logged before the refusal check, so a refused request counts too, and copied, because
    // constraints is moved away below.
    asked.push_back(constraints);
    // Thrown inside a coroutine, so the error reaches the caller when it awaits the task, not at
    // the call itself.
    if (refuse) throw webrtc::WebrtcError("no camera found");
    auto opening = realFacility()->getUserMedia(std::move(constraints));
    co_return co_await std::move(opening);
  }
  std::shared_ptr<webrtc::VideoRenderer> createVideoRenderer() override { return realFacility()->createVideoRenderer(); }
  QCoro::Task<std::shared_ptr<webrtc::PeerConnection>> createPeerConnection(QVariantMap configuration) override {
    auto making = realFacility()->createPeerConnection(std::move(configuration));
    co_return co_await std::move(making);
  }
};

class LiveSessionCameraTest : public ::testing::Test {
 protected:
  void SetUp() override {
    prefs = std::make_shared<Preferences>(dir.filePath("preferences.json"));
    Facilities::set<Preferences>(prefs, "preferences");
    // Stands in for the recorder at the other end of the session's messenger. Only "mute" calls
    // are noted, in order of arrival, but every call is answered with success so that no sender is
    // left waiting.
    recorder.setMethodCallHandler([this](const engine::MethodCall& call, std::unique_ptr<engine::MethodResult> result) {
      if (call.method == "mute") mutes.push_back(std::get<bool>(*call.arguments.find("muted")));
      result->success(true);
    });
  }
  void TearDown() override {
    // Empty when a test has already destroyed its session.
    if (session) {
      session->dispose();
      testenv::spin(100ms);  // let the capture close
    }
    Facilities::clear();
  }

  // Call this once per test: a second call would destroy the first session without disposing it,
  // as TearDown sees only the one held last.
  LiveSession& make(std::shared_ptr<webrtc::WebrtcFacility> webrtc = realFacility()) {
    LiveSessionEnvironment env{webrtc, &messenger, wakeLock, {}};
    env.callEnvironment.mailbox = mailbox;  // the room's mailbox stays in the test
    session = std::make_unique<LiveSession>(controller, std::move(env));
    session->addListener([this] { ++notifications; });
    return *session;
  }

  // Needs an open capture, since localStream is dereferenced unchecked. There is one entry per
  // audio track, so a comparison with {false} also proves that there is exactly one.
  std::vector<bool> audioEnabled() const {
    std::vector<bool> out;
    for (const auto& t : session->localStream->getAudioTracks()) out.push_back(t->enabled());
    return out;
  }

  QTemporaryDir dir;
  std::shared_ptr<Preferences> prefs;
  std::shared_ptr<FakeWakeLock> wakeLock = std::make_shared<FakeWakeLock>();
  std::shared_ptr<calltest::ScriptedMailbox> mailbox = std::make_shared<calltest::ScriptedMailbox>();
  engine::BinaryMessenger messenger;
  engine::MethodChannel recorder{&messenger, kRecorderChannel};
  std::vector<bool> mutes;
  StudioController controller;
  // Declared after the messenger, the recorder channel and the controller: members are destroyed
  // in reverse order, so the session goes before them.
  std::unique_ptr<LiveSession> session;
  int notifications = 0;
};

TEST_F(LiveSessionCameraTest, CameraOnShowsOwnMovingMirroredPictureAndOffReleasesIt) {
  LiveSession& live = make();
  controller.setProfile(QStringLiteral("Ada Lovelace"), QStringLiteral("Host"));
  controller.toggleMic();  // microphone off before the camera opens
  ASSERT_FALSE(controller.participants().empty());

  testenv::runTask(live.startCamera());
  ASSERT_TRUE(live.localStream);
  EXPECT_FALSE(live.errorMessage.has_value());
  EXPECT_TRUE(controller.cameraOn());
  // The switch was turned off while no track existed, so this shows that startCamera applies it to
  // the tracks it opens.
  EXPECT_EQ(audioEnabled(), std::vector<bool>{false});
  EXPECT_EQ(controller.participants()[0].name(), "Ada Lovelace");
  EXPECT_EQ(controller.participants()[0].title(), "Host");
  EXPECT_TRUE(wakeLock->enabled());

  VideoFrameSource* own = live.videoFor(live.ownSlot);
  ASSERT_NE(own, nullptr);
  EXPECT_TRUE(own->mirrored());
  EXPECT_EQ(live.videoFor(1), nullptr);
  int repaints = 0;
  QObject::connect(own, &VideoFrameSource::frameChanged, [&] { ++repaints; });
  ASSERT_TRUE(testenv::waitUntil([&] { return !own->currentFrame().isNull(); }));
  const QImage first = own->currentFrame();
  EXPECT_EQ(first.size(), QSize(640, 480));
  // QImage compares by content, so this waits for different pixels, not just another copy of the
  // same frame.
  ASSERT_TRUE(testenv::waitUntil([&] { return own->currentFrame() != first; }));
  EXPECT_GT(repaints, 0);
  const QImage shown = own->currentFrame().mirrored(/*horizontal=*/true, /*vertical=*/false);
  EXPECT_TRUE(shown.save(testenv::artefactDir("live") + "/own_camera_mirrored.png"));

  // Outside a call (say, while it restarts) the camera button closes the whole capture.
  const auto tracks = live.localStream->getTracks();
  ASSERT_TRUE(live.call) << "the camera starts the room's call";
  testenv::runTask(live._stopCall());
  testenv::runTask(live.toggleCamera());
  EXPECT_FALSE(live.localStream);
  EXPECT_FALSE(controller.cameraOn());
  EXPECT_FALSE(wakeLock->enabled());
  EXPECT_EQ(live.videoFor(live.ownSlot), nullptr);
  // The tracks were copied out beforehand because localStream is null by now. Their ended state
  // shows that the capture was really closed and not merely forgotten.
  for (const auto& t : tracks) EXPECT_TRUE(t->ended());
}

TEST_F(LiveSessionCameraTest, MicrophoneSwitchMutesTracksAndOnlyARunningRecording) {
  LiveSession& live = make();
  testenv::runTask(live.startCamera());
  ASSERT_TRUE(live.localStream);

  controller.toggleMic();
  EXPECT_EQ(audioEnabled(), std::vector<bool>{false});
  controller.toggleMic();
  EXPECT_EQ(audioEnabled(), std::vector<bool>{true});
  // Without this wait, an empty list could just mean that a message had not arrived yet.
  testenv::spin(50ms);
  EXPECT_TRUE(mutes.empty()) << "no recording runs";

  live.recording = true;
  // Matches the microphone, which two toggles have left on. The next toggle is therefore a change
  // and sends true, the two unrelated changes leave the state alone, and the last toggle sends
  // false.
  live.lastMuted = false;
  controller.toggleMic();                      // off: "mute" true
  controller.setLiveCount(3);                  // other changes send nothing
  controller.setRecordingQuality(2);
  controller.toggleMic();                      // on: "mute" false
  ASSERT_TRUE(testenv::waitUntil([&] { return mutes.size() >= 2; }, 2s));
  // A surplus message would arrive during this wait and break the exact comparison below.
  testenv::spin(50ms);
  EXPECT_EQ(mutes, (std::vector<bool>{true, false}));
  EXPECT_EQ(audioEnabled(), std::vector<bool>{true});
}

TEST_F(LiveSessionCameraTest, VideoSwitchBlanksThePictureAndKeepsTheCapture) {
  LiveSession& live = make();
  testenv::runTask(live.startCamera());
  ASSERT_TRUE(live.localStream);
  // Kept for comparison: finding the same pointer later shows that the capture was neither closed
  // nor reopened.
  const auto stream = live.localStream;
  auto video = stream->getVideoTracks().front();
  // With the call ended and no recording running, the wake lock depends on the picture alone:
  // released when the video goes off, held again when it comes back.
  testenv::runTask(live._stopCall());

  live._setVideoEnabled(false);
  EXPECT_FALSE(video->enabled());
  EXPECT_EQ(audioEnabled(), std::vector<bool>{true});
  EXPECT_FALSE(controller.cameraOn());
  EXPECT_EQ(live.localStream, stream);
  EXPECT_EQ(live.videoFor(live.ownSlot), nullptr);
  EXPECT_FALSE(wakeLock->enabled()) << "no call and no recording hold the display";

  live._setVideoEnabled(true);
  EXPECT_TRUE(video->enabled());
  EXPECT_TRUE(controller.cameraOn());
  EXPECT_NE(live.videoFor(live.ownSlot), nullptr);
  EXPECT_TRUE(wakeLock->enabled());
}

TEST_F(LiveSessionCameraTest, SavedCameraIsChosenOnlyWhenADeviceHasIt) {
  LiveSession& live = make();
  const struct {
    const char* name;
    std::optional<QString> stored;
    std::optional<QString> selected;
  } cases[] = {
      {"nothing saved", std::nullopt, std::nullopt},
      {"saved camera present", QStringLiteral("fake-camera"), QStringLiteral("fake-camera")},
      {"saved camera gone", QStringLiteral("usb-cam-42"), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.stored) testenv::runTask(prefs->setString(kPrefCameraId, *c.stored));
    else testenv::runTask(prefs->remove(kPrefCameraId));
    // A value no case expects, so each pass proves that loadCameras replaces the old choice. For
    // "usb-cam-42", which no listed device has, it must become empty rather than stay "stale".
    live.selectedCameraId = QStringLiteral("stale");
    testenv::runTask(live.loadCameras());
    ASSERT_EQ(live.cameras.size(), 1u);
    EXPECT_EQ(live.cameras[0].kind, "videoinput");
    EXPECT_EQ(live.selectedCameraId, c.selected);
  }
  // A stored value of the wrong type is ignored on its own: the cameras are still listed.
  prefs->put(kPrefCameraId, qint64(3));
  // Emptied first, so that the single camera found below must come from this load and not from the
  // loop above.
  live.cameras.clear();
  testenv::runTask(live.loadCameras());
  EXPECT_EQ(live.cameras.size(), 1u);
  EXPECT_EQ(live.selectedCameraId, std::nullopt);

  // Choosing a camera stores it and opens the camera with it, even when the camera was off.
  testenv::runTask(live.selectCamera(QStringLiteral("fake-camera")));
  EXPECT_EQ(prefs->getString(kPrefCameraId), QStringLiteral("fake-camera"));
  EXPECT_TRUE(live.localStream);
  EXPECT_TRUE(controller.cameraOn());
}

TEST_F(LiveSessionCameraTest, CameraChoiceThatCannotBeStoredStillOpensThatCamera) {
  auto webrtc = std::make_shared<ScriptedFacility>();
  LiveSession& live = make(webrtc);
  // A preferences file whose folder is a plain file: every write fails.
  QFile blocker(dir.filePath("blocked"));
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  // Replaces the working preferences from SetUp under the same name. The session already exists,
  // so this takes effect only where it looks the preferences up afresh.
  Facilities::set<Preferences>(std::make_shared<Preferences>(dir.filePath("blocked/preferences.json")), "preferences");

  testenv::runTask(live.selectCamera(QStringLiteral("second-camera")));
  EXPECT_EQ(live.selectedCameraId, QStringLiteral("second-camera"));
  // Exactly one request: the failed write neither prevents the capture nor causes a second
  // attempt.
  ASSERT_EQ(webrtc->asked.size(), 1u);
  const QVariantMap video{{"facingMode", "user"}, {"width", 640}, {"height", 480}, {"frameRate", 24},
                          {"optional", QVariantList{QVariantMap{{"sourceId", "second-camera"}}}}};
  // The chosen id travels as a sourceId in the optional list, beside the general video settings.
  // Map equality covers the nested values, so a missing or additional key fails too.
  EXPECT_EQ(webrtc->asked[0], (QVariantMap{{"audio", true}, {"video", video}}));
  EXPECT_TRUE(live.localStream);
  EXPECT_TRUE(controller.cameraOn());
}

TEST_F(LiveSessionCameraTest, RefusedCaptureIsReportedAndLeavesTheCameraFlag) {
  auto refusing = std::make_shared<ScriptedFacility>();
  refusing->refuse = true;
  LiveSession& live = make(refusing);
  // Both starting values are needed: a session that forced the flag to either one on failure would
  // pass one round and fail the other.
  for (const bool cameraWasOn : {false, true}) {
    SCOPED_TRACE(cameraWasOn);
    controller.setCameraOn(cameraWasOn);
    // Read after setCameraOn, whose own change may notify. In the second round the error text is
    // already set from the first, so the count is what shows that the new failure was reported.
    const int before = notifications;
    testenv::runTask(live.startCamera());
    EXPECT_EQ(live.errorMessage, QStringLiteral("Camera/microphone unavailable: no camera found"));
    EXPECT_EQ(controller.cameraOn(), cameraWasOn);
    EXPECT_FALSE(live.localStream);
    EXPECT_GT(notifications, before);
  }
}

TEST_F(LiveSessionCameraTest, DisposingWithTheCameraOnClosesTheCapture) {
  LiveSession& live = make();
  testenv::runTask(live.startCamera());
  ASSERT_TRUE(live.localStream);
  const auto tracks = live.localStream->getTracks();
  const int before = notifications;
  live.dispose();
  // A repeated dispose must be harmless.
  live.dispose();
  controller.toggleMic();  // the controller no longer reaches the session
  // The capture may finish closing after dispose returns, so the tracks are awaited.
  EXPECT_TRUE(testenv::waitUntil([&] {
    return std::all_of(tracks.begin(), tracks.end(), [](const auto& t) { return t->ended(); });
  }));
  // Checked after the wait, so a notification sent late during closing would be caught as well as
  // one from the microphone switch.
  EXPECT_EQ(notifications, before);
  // Destroyed while the controller and messenger still exist; the spin then runs whatever is still
  // queued, which must cope without the session.
  session.reset();
  testenv::spin(50ms);
}

}  // namespace
}  // namespace app
