// LiveSession: construction, init, the controller listener, the wake-lock rule, the debug log and dispose.
#include "app/live/live_session.h"

#include <QFile>

#include "app/live/recording_marker.h"
#include "app/live/recording_rules.h"

#include <cstdio>

#include <QDebug>

#include "app/controllers/studio_controller.h"
#include "app/core/engine_access.h"
#include "app/facilities/facilities.h"
#include "app/facilities/wake_lock.h"
#include "app/live/renderer_video_source.h"
#include "engine/engine.h"
#include "engine/method_channel.h"

namespace app {

namespace {

// Fills what the caller left empty from the engine and the module's facilities.
LiveSessionEnvironment completed(LiveSessionEnvironment env) {
  engine::Engine* engine = hostEngine();
  if (!env.webrtc && engine) env.webrtc = engine->facility<webrtc::WebrtcFacility>(webrtc::kFacilityName);
  if (!env.messenger && engine) env.messenger = engine->messenger();
  if (!env.wakeLock) env.wakeLock = Facilities::get<WakeLock>();
  if (!env.frameTimers && !env.timers) env.frameTimers = QtFrameClock::factory();
  if (!env.timers) env.timers = QtPeriodicTimer::factory();
  if (!env.frameTimers) {
    env.frameTimers = [timers = env.timers](int perSecond, std::function<void(const FrameTick&)> tick) {
      return timers(std::chrono::milliseconds(recording::frameIntervalMs(perSecond)),
                    [tick = std::move(tick), slot = 0LL]() mutable {
                      tick(FrameTick{slot++, std::chrono::steady_clock::now()});
                    });
    };
  }
  CallEnvironment& call = env.callEnvironment;
  if (!call.webrtc) call.webrtc = env.webrtc;
  if (!call.timers) call.timers = env.timers;
  if (!call.now) call.now = [] { return QDateTime::currentMSecsSinceEpoch(); };
  if (!call.mailbox) call.mailbox = std::make_shared<EdgeRoomMailbox>();  // shared by the probe and the calls
  return env;
}

}  // namespace

LiveSession::LiveSession(StudioController& controller_, LiveSessionEnvironment environment)
    : controller(controller_), env_(completed(std::move(environment))) {
  // 1. Fields as declared; the own renderer is made now and initialised by init().
  localRenderer = env_.webrtc ? env_.webrtc->createVideoRenderer() : makeBlankRenderer();
  localView_ = std::make_unique<RendererVideoSource>(localRenderer, /*mirrored=*/true);
  if (env_.messenger) recorderChannel_ = std::make_unique<engine::MethodChannel>(env_.messenger, kRecorderChannel);
  if (!env_.webrtc) qWarning() << "live: no WebRTC facility; the camera and calls are unavailable";
  // 2-3. Follow the controller.
  controllerListener_ = controller.addListener([this] { _onController(); });
  // 4. An edit of one's own panel is announced to the running call.
  controller.onIdentityChanged = [this, alive = std::weak_ptr<bool>(alive_)] {
    if (alive.lock()) _announceIdentity();
  };
}

LiveSession::~LiveSession() {
  *alive_ = false;
  dispose();
}

QCoro::Task<void> LiveSession::init() {
  if (initialised) co_return;
  auto alive = alive_;
  // Not awaited: old recordings in the temporary folder are cleaned up in the background.
  auto cleaning = _cleanOldTemp();
  auto initialising = localRenderer->initialize();
  co_await std::move(initialising);
  if (!*alive) co_return;
  initialised = true;
}

void LiveSession::_onController() {
  if (disposed_) return;
  const bool muted = !controller.micOn();
  // The recording follows the microphone switch, one "mute" per change, from the press on (the recorder's
  // capture is prepared then).
  if ((recording || startingRecording) && lastMuted != muted) {
    lastMuted = muted;
    _sendToRecorder("mute", engine::EncodableMap{{"muted", muted}});
  }
  // The capture (and with it the call) follows it too.
  if (localStream) {
    for (const auto& track : localStream->getAudioTracks()) {
      if (track->enabled() != controller.micOn()) track->setEnabled(controller.micOn());
    }
  }
}

void LiveSession::_updateWakelock() {
  if (!env_.wakeLock) return;
  if (controller.cameraOn() || recording || call) env_.wakeLock->enable();
  else env_.wakeLock->disable();
}

void LiveSession::_log(const QString& text) {
  std::fputs(("LVREC " + text + "\n").toUtf8().constData(), stdout);
  std::fflush(stdout);
}

void LiveSession::_sendToRecorder(const std::string& method, engine::EncodableValue arguments) {
  if (!recorderChannel_) {
    qWarning().noquote() << "live: no recorder channel for" << QString::fromStdString(method);
    return;
  }
  recorderChannel_->invokeMethod(method, std::move(arguments), [](engine::MethodReply) {});
}

void LiveSession::_notify() {
  if (!disposed_) notifyListeners();
}

void LiveSession::dispose() {
  if (disposed_) return;
  disposed_ = true;
  // 1. Stop following the controller (its identity hook stays; it checks that the session is alive).
  controller.removeListener(controllerListener_);
  // 2. The frame timer and the video watch.
  if (frameTimer) frameTimer->cancel();
  if (videoWatch) videoWatch->cancel();
  // 3. The call, without waiting for its leave message.
  _disposeCall();
  // 4. The capture, without waiting; the task keeps the stream alive until its devices are closed.
  if (auto stream = std::exchange(localStream, nullptr)) {
    auto release = [](std::shared_ptr<webrtc::MediaStream> s) -> QCoro::Task<void> {
      auto disposing = s->dispose();
      co_await std::move(disposing);
    };
    release(std::move(stream));
  }
  // 5-6. The renderers.
  localRenderer->dispose();
  for (auto& [sender, renderer] : renderers) renderer->dispose();
  for (auto& [sender, renderer] : pendingRenderers) renderer->dispose();
  // 7. A recording still running (or stopping) when the studio closes is finalised by the host as it shuts down. Its
  //    temporary name would let the next start's clean-up delete it, so it takes the unsaved name now
  //    (a rename in place: the host keeps writing to the open file).
  //    Its marker follows it, so that the next start saves it and says where it went.
  if (recordingTempPath) {
    const QString kept = recording::unsavedPath(*recordingTempPath);
    if (kept != *recordingTempPath && QFile::rename(*recordingTempPath, kept)) {
      _log("closed while recording; the video is kept at " + kept);
      if (recordingMarker_) recordingMarker_->follow(kept);
    }
  }
  // 8. No notification from now on (see _notify).
}

}  // namespace app
