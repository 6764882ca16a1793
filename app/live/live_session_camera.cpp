// LiveSession: camera and microphone, the camera list and choice, the end of a call, and one's own video view.
#include <QVariantList>

#include "app/controllers/studio_controller.h"
#include "app/facilities/preferences.h"
#include "app/live/live_session.h"
#include "app/live/renderer_video_source.h"

namespace app {

namespace {

// Opens and closes the local camera and microphone capture and keeps the room call in step with
// it. Starting runs from the camera list through getUserMedia to the own renderer and the
// controller, and ends in _startCall; stopping takes the call down first and the devices after it.
// Toggling a live camera only switches its video tracks, while choosing another camera stores the
// choice and reopens the capture. The coroutines share localStream, call and the controller's
// camera flag, and after a wait they look at their own copy of alive_ before touching members,
// because the session may be gone by then.
QString errorText(const std::exception& e) { return QString::fromUtf8(e.what()); }

// Stops every track and releases the stream, waiting for the devices to close.
QCoro::Task<void> releaseStream(std::shared_ptr<webrtc::MediaStream> stream) {
  // The stream is held by value, so it lives until its devices are closed even when a caller drops
  // the task without awaiting it.
  for (const auto& track : stream->getTracks()) {
    auto stopping = track->stop();
    co_await std::move(stopping);
  }
  auto disposing = stream->dispose();
  co_await std::move(disposing);
}

}  // namespace

QCoro::Task<void> LiveSession::startCamera() {
  auto alive = alive_;
  auto initialising = init();
  co_await std::move(initialising);
  if (!*alive || disposed_) co_return;
  errorMessage.reset();
  QVariantMap video{{"facingMode", "user"}, {"width", 640}, {"height", 480}, {"frameRate", 24}};
  auto loading = loadCameras();
  co_await std::move(loading);
  if (!*alive || disposed_) co_return;
  // Read only after loadCameras, which drops a selection whose device is no longer listed; in that
  // case no sourceId is asked for.
  if (selectedCameraId) video.insert("optional", QVariantList{QVariantMap{{"sourceId", *selectedCameraId}}});

  std::shared_ptr<webrtc::MediaStream> stream;
  QString failure;
  if (!env_.webrtc) {
    failure = QStringLiteral("camera capture is not available");
  } else {
    try {
      auto opening = env_.webrtc->getUserMedia(QVariantMap{{"audio", true}, {"video", video}});
      stream = co_await std::move(opening);
    } catch (const std::exception& e) {
      failure = errorText(e);
    }
  }
  if (!*alive || disposed_) {
    // Nobody will release a capture that opened after the session went away: close it now.
    if (stream) auto releasing = releaseStream(stream);
    co_return;
  }
  if (!stream) {
    // The camera flag and the call stay as they were.
    errorMessage = QStringLiteral("Camera/microphone unavailable: ") + failure;
    _log("camera error: " + failure);
    _notify();
    co_return;
  }

  // A start that overlapped an earlier one replaces its capture instead of leaving the device open.
  if (auto previous = std::exchange(localStream, stream)) auto releasing = releaseStream(previous);
  // A new capture takes over the microphone switch as it stands, so a muted user stays muted after
  // a restart.
  for (const auto& track : stream->getAudioTracks()) track->setEnabled(controller.micOn());
  localRenderer->setSrcObject(stream);
  const auto& people = controller.participants();
  if (ownSlot >= 0 && ownSlot < static_cast<int>(people.size())) {
    const Participant& own = people[static_cast<size_t>(ownSlot)];
    controller.replaceParticipant(ownSlot, own.copyWith({.name = controller.profileName(),
                                                         .title = controller.profileTitle()}));
  }
  // The flag, localStream and the participant's name must be in place before _startCall: it
  // returns at once without a stream, and hands the camera flag and the own participant to the new
  // CallService.
  controller.setCameraOn(true);
  _updateWakelock();
  auto calling = _startCall();
  co_await std::move(calling);
  if (!*alive) co_return;
  _notify();
}

QCoro::Task<void> LiveSession::stopCamera() {
  auto alive = alive_;
  auto stoppingCall = _stopCall();
  co_await std::move(stoppingCall);
  if (!*alive) co_return;
  // Emptied before the wait, so that an overlapping stop finds no stream and does not release the
  // same one twice.
  if (auto stream = std::exchange(localStream, nullptr)) {
    auto releasing = releaseStream(stream);
    co_await std::move(releasing);
    if (!*alive) co_return;
  }
  localRenderer->setSrcObject(nullptr);
  if (disposed_) co_return;
  controller.setCameraOn(false);
  _updateWakelock();
  _notify();
}

// With a stream and a call, switching off only disables the video, so sound and call go on; if
// either is missing, everything is stopped. Switching on reuses a stream that is still held and
// otherwise opens a new one.
QCoro::Task<void> LiveSession::toggleCamera() {
  if (controller.cameraOn()) {
    if (!localStream || !call) {
      auto stopping = stopCamera();
      co_await std::move(stopping);
    } else {
      _setVideoEnabled(false);
    }
  } else if (!localStream) {
    auto starting = startCamera();
    co_await std::move(starting);
  } else {
    _setVideoEnabled(true);
  }
}

void LiveSession::_setVideoEnabled(bool on) {
  if (localStream) {
    for (const auto& track : localStream->getVideoTracks()) track->setEnabled(on);
  }
  controller.setCameraOn(on);
  if (call) _callSetCameraOn(on);
  _updateWakelock();
  _notify();
}

QCoro::Task<void> LiveSession::loadCameras() {
  if (!env_.webrtc) co_return;
  auto alive = alive_;
  // Any failure keeps the previous list and selection, and nobody is notified.
  try {
    auto listing = env_.webrtc->enumerateDevices();
    const std::vector<webrtc::MediaDeviceInfo> devices = co_await std::move(listing);
    if (!*alive) co_return;
    std::vector<webrtc::MediaDeviceInfo> found;
    for (const auto& device : devices) {
      if (device.kind == QLatin1String("videoinput")) found.push_back(device);
    }
    auto opening = Preferences::getInstance();
    std::shared_ptr<Preferences> prefs = co_await std::move(opening);
    if (!*alive) co_return;
    // A choice that could not be stored comes before the stored one, which is older.
    std::optional<QString> stored = unsavedCameraId_;
    try {
      if (!stored) stored = prefs->getString(kPrefCameraId);
    } catch (const PreferenceTypeError&) {
      // A stored value of the wrong type is ignored on its own.
    }
    // With "b" remembered and only "a" and "c" found, the selection ends up empty.
    std::optional<QString> selected;
    for (const auto& camera : found) {
      if (stored && camera.deviceId == *stored) selected = stored;
    }
    // Members change only after the last wait, so a failure above cannot leave a new list with an
    // old selection.
    cameras = std::move(found);
    selectedCameraId = selected;
    _notify();
  } catch (const std::exception&) {
  }
}

QCoro::Task<void> LiveSession::selectCamera(QString deviceId) {
  auto alive = alive_;
  selectedCameraId = deviceId;
  try {
    auto opening = Preferences::getInstance();
    std::shared_ptr<Preferences> prefs = co_await std::move(opening);
    if (!*alive) co_return;
    auto storing = prefs->setString(kPrefCameraId, deviceId);
    co_await std::move(storing);
    if (!*alive) co_return;
    // Once stored, the fallback must go, or it would keep overruling the preference in
    // loadCameras.
    unsavedCameraId_.reset();
  } catch (const std::exception&) {
    // Not stored: the choice still holds for this run (the reopening below reads it back).
    if (*alive) unsavedCameraId_ = deviceId;
  }
  if (!*alive) co_return;
  // The old capture is closed before the new one opens; without a stream, choosing a camera simply
  // starts it.
  if (localStream) {
    auto stopping = stopCamera();
    co_await std::move(stopping);
    if (!*alive) co_return;
  }
  auto starting = startCamera();
  co_await std::move(starting);
}

QCoro::Task<void> LiveSession::endCall() {
  auto alive = alive_;
  // The recording is ended first, while the stream and the call it may take its sound from still
  // exist.
  if (recording && recordContext) {
    auto stoppingRecording = _stopRecording(recordContext);
    co_await std::move(stoppingRecording);
    if (!*alive) co_return;
  }
  auto stopping = stopCamera();
  co_await std::move(stopping);
}

VideoFrameSource* LiveSession::videoFor(int panel) {
  // One's own panel falls through to the remote lookup while the camera is off or no stream is
  // held. The view stays owned by the session.
  if (panel == ownSlot && controller.cameraOn() && localStream) return localView_.get();
  return _remoteVideoFor(panel);
}

}  // namespace app
