// The live half of the studio: the local camera and microphone, the room call, the seats and video views of
// remote guests, the recording pipeline that feeds the host's recorder, the last recording's files, the
// caption run and the screen wake lock.
//
// One object per run, made by the root view with the one StudioController, used on the UI thread only.
// Operations that change what a screen shows notify the listeners. Member coroutines re-check `alive_`
// after every await (the session may have been destroyed meanwhile) and stop quietly after dispose().
//
// Split by topic:
//   live_session.cpp            construction, init, the controller listener, wake lock, log, dispose
//   live_session_camera.cpp     camera and microphone, camera list and choice, end of call, own video view
//   live_session_room.cpp       joining a room, the free-slot probe, seats, slot conflicts, moving a guest
//   live_session_calls.cpp      starting and stopping the room call and its callbacks
//   live_session_remote_video.cpp  remote renderers, the video health watch, remote panel views
//   live_session_recording.cpp  starting a recording and the frame grabs
//   live_session_saving.cpp     stopping a recording, saving it, the temporary folder
//   live_session_sharing.cpp    sharing the last recording
//   live_session_captions.cpp   the caption run: transcription, the SRT file, the burned-in copy
//
// Coroutines here make each task a named local and then co_await std::move(task): g++ 12 destroys
// temporaries built inside a co_await expression twice.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include <QDateTime>
#include <QImage>
#include <QJsonObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <QWidget>
#include <QCoro/QCoroTask>

#include "app/call/call_service.h"
#include "app/core/change_notifier.h"
#include "app/core/frame_clock.h"
#include "app/core/periodic_timer.h"
#include "engine/encodable_value.h"
#include "webrtc/webrtc_facility.h"

namespace engine {
class BinaryMessenger;
class MethodChannel;
}  // namespace engine

namespace app {

class CaptionService;
class RecordingMarker;
class OwnFolder;
class RendererVideoSource;
class StudioController;
class VideoFrameSource;
class WakeLock;

// The signed-in user's ID token, or none (given by the root view when the cloud sign-in exists).
using IdTokenProvider = std::function<QCoro::Task<std::optional<QString>>()>;

// The recorder channel of the host program.
inline constexpr const char* kRecorderChannel = "lumenvale/mp4";
// Preference: the device id of the chosen camera.
inline constexpr const char* kPrefCameraId = "pref_camera_id";

// The last saved recording: its temporary video, its speech-audio companion, the per-person files and the
// saved copy that the user was told about (captions are written beside it).
struct _RecordedSession {
  struct Person {
    QString label;
    QString path;
    QString wav;  // path with ".mp4" replaced by ".wav"
  };
  QString path;  // the temporary video
  QString wav;   // its speech-audio companion
  std::vector<Person> persons;
  QString saved;  // the saved copy (empty: none known; the temporary video stands in)

  // Where the user's copy of the recording is.
  const QString& shown() const { return saved.isEmpty() ? path : saved; }
};

// What the session uses from outside the module's own state. Empty members are taken from the engine and
// the module's facilities when the session is made; tests pass their own.
struct LiveSessionEnvironment {
  std::shared_ptr<webrtc::WebrtcFacility> webrtc;
  engine::BinaryMessenger* messenger = nullptr;  // carries the recorder channel
  std::shared_ptr<WakeLock> wakeLock;
  TimerFactory timers;
  // The room calls' mailbox, clock and ICE defaults; empty members as CallEnvironment fills them, the
  // facility and timers from above. Its clock is also the session's (seat times, the video watch).
  CallEnvironment callEnvironment = {};
  // Captions: the transcription service (default: the edge service of the deployment settings).
  std::shared_ptr<CaptionService> captionService = {};
  // The recording's frame grabs. Empty: a QtFrameClock when `timers` was left empty too, otherwise `timers` at
  // the period of whole milliseconds (a manual clock in tests), each tick for the next slot, due at the tick.
  FrameTimerFactory frameTimers = {};
};

class LiveSession : public ChangeNotifier {
 public:
  explicit LiveSession(StudioController& controller, LiveSessionEnvironment environment = {});
  ~LiveSession() override;
  LiveSession(const LiveSession&) = delete;
  LiveSession& operator=(const LiveSession&) = delete;

  // --- Lifecycle ---------------------------------------------------------------------------------------------
  // Starts the temp clean-up and initialises the own renderer; safe to call more than once.
  QCoro::Task<void> init();
  // Stops timers, the call and the capture without waiting, disposes the renderers; no notification after.
  void dispose();

  // --- Camera and microphone (live_session_camera.cpp) -------------------------------------------------------
  QCoro::Task<void> startCamera();
  QCoro::Task<void> stopCamera();
  QCoro::Task<void> toggleCamera();
  QCoro::Task<void> selectCamera(QString deviceId);
  QCoro::Task<void> loadCameras();
  QCoro::Task<void> endCall();

  // --- Room call and seats (call feature) ----------------------------------------------------------------------
  QCoro::Task<void> joinRoom(QString code);
  // The panel is one's own, or a connected remote guest is seated there.
  bool isOccupied(int panel) const;
  // The panel is not one's own and a connected remote guest is seated there.
  bool guestAt(int panel) const;
  // The panels 0-3 other than one's own, in increasing order.
  std::vector<int> seatTargets() const;
  // Moves the guest at panel `from` to panel `to`, swapping with a guest there.
  void moveGuest(int from, int to);

  // --- Video views --------------------------------------------------------------------------------------------
  // The video a panel shows: one's own camera (mirrored) in the own slot while the camera is on, else a
  // connected, seated, moving remote guest's video, else none. The session owns the returned object.
  VideoFrameSource* videoFor(int panel);

  // --- Recording, saving, captions, sharing (recording features) ----------------------------------------------
  QCoro::Task<void> toggleRecording(QWidget* stageKey, QWidget* context, std::vector<QWidget*> seatKeys);
  // Offers the last recording's files (shareFiles, else the recording alone) through the share sheet; when
  // nothing could show them, says so in the context and puts their paths on the clipboard.
  QCoro::Task<void> shareLastRecording(QWidget* context);
  // Transcribes the last recording's speech, writes its SRT file and a copy of the video with the captions
  // drawn in beside the saved recording, and reports in the context: true when the copy was made.
  QCoro::Task<bool> addCaptions(QWidget* context);
  // A recording was saved and its speech-audio companion exists.
  bool canAddCaptions() const;

  // --- State -------------------------------------------------------------------------------------------------
  // Written only by the session's own operations (its files split one class); public so that the root view
  // can read what it shows and tests can set up a state.
  QPointer<QWidget> recordContext;
  int captureLongEdge = 960;
  int captureFps = 24;
  QString qualityLabel;
  StudioController& controller;
  std::shared_ptr<webrtc::VideoRenderer> localRenderer;
  // Insertion-ordered: sender id and its renderer.
  std::vector<std::pair<QString, std::shared_ptr<webrtc::VideoRenderer>>> renderers;
  std::shared_ptr<webrtc::MediaStream> localStream;
  std::shared_ptr<CallService> call;
  bool initialised = false;
  int ownSlot = 0;
  std::optional<QString> errorMessage;
  bool offline = false;
  std::vector<webrtc::MediaDeviceInfo> cameras;
  std::optional<QString> selectedCameraId;
  std::unique_ptr<PeriodicTimer> frameTimer;
  int inFlight = 0;
  bool recording = false;
  int framesSent = 0;
  // The frame size the running recording's "start" announced; every frame is sent at it (empty until then).
  QSize announcedFrame;
  int captureErrors = 0;
  std::optional<QString> lastCaptureError;
  std::optional<QDateTime> recordingStartedAt;
  // The recorder could no longer write the recording's file: "disk_full" or "write_failed" (none while it can).
  std::optional<QString> recorderFailure;
  // The temporary file of the recording under way (none when none runs).
  std::optional<QString> recordingTempPath;
  int callGeneration = 0;
  std::shared_ptr<std::set<QString>> ownSenderIds = std::make_shared<std::set<QString>>();  // shared with calls
  std::map<QString, int> peerSlots;
  bool movingSlot = false;
  std::map<QString, int> seats;
  std::map<QString, qint64> seatTimes;
  std::map<QString, QJsonObject> peerInfo;  // {"name", "title"} as announced
  std::unique_ptr<PeriodicTimer> videoWatch;
  std::map<QString, std::shared_ptr<webrtc::VideoRenderer>> pendingRenderers;
  // Senders with a renderer that had no peer at the last tick of the video watch.
  std::set<QString> departedRenderers;
  std::optional<QString> lastRecordingPath;
  std::optional<QString> lastRecordingSummary;
  std::optional<_RecordedSession> lastSession;
  IdTokenProvider idTokenProvider;
  bool captioning = false;
  QStringList shareFiles;
  bool lastMuted = false;
  bool startingRecording = false;
  bool stoppingRecording = false;
  int grabCalls = 0;

  bool disposed() const { return disposed_; }

  // --- Internal steps, shared by the session's files -----------------------------------------------------------
  void _onController();
  void _updateWakelock();
  static void _log(const QString& text);
  // Sends a recorder call without waiting for its reply.
  void _sendToRecorder(const std::string& method, engine::EncodableValue arguments);
  // Notifies unless disposed.
  void _notify();
  // A lasting snack bar with `text` and a Share action for the last recording.
  void _offerShare(QWidget* shown, QString text);
  // Nothing could show the shared files: their paths go to the clipboard and a snack bar in `shown` says so.
  void _tellShareFailed(QWidget* shown, const QStringList& files);
  void _setVideoEnabled(bool on);

  // Calls.
  void _announceIdentity();
  QCoro::Task<void> _startCall();
  QCoro::Task<void> _stopCall();
  // Stops the call without waiting (dispose).
  void _disposeCall();
  // Tells the running call that the own camera went on or off ("CAMERA_STATE").
  void _callSetCameraOn(bool on);
  QCoro::Task<void> _onRemoteStream(QString senderId, std::shared_ptr<webrtc::MediaStream> stream);
  void _watchRemoteVideo();
  // Lets go of the renderers (and their last frames) of senders that have had no peer for two ticks of the
  // video watch; a connection being replaced for the same sender keeps its renderer.
  void _releaseDepartedRenderers();
  // Step 2 of videoFor: a remote guest's video for the panel, or none.
  VideoFrameSource* _remoteVideoFor(int panel);
  QCoro::Task<int> _pickFreeSlot(QString code);
  std::optional<QString> _peerIdAt(int panel) const;
  std::optional<int> _panelFor(QString senderId, int requestedSlot);
  void _applyInfo(QString senderId, int panel);
  // Seats the connected peers that have none yet; true when one got a seat.
  bool _assignSeats();
  // Moves to another slot when a sender that sorts first claims the own slot (slotAfterClash over peerSlots).
  void _giveUpSeatIfTaken();
  // On a guest's stage: another sender that sorts first claims the sender's slot, so the sender moves and is
  // not seated by that claim (it is once its new slot is heard, or once connected).
  bool _yieldsItsSlot(const QString& sender) const;
  // The header's live count: oneself and the guests the stage shows (connected and seated).
  void _updateLiveCount();
  // Takes the slot in the running call (same sender id, announced at once) and gives the panels it frees to the
  // senders that claim them.
  void _moveToSlot(int slot);
  // A peer of the running call is connected (the recorder's "webrtc" audio mode).
  bool _peerConnected() const;
  // The clock of seats and the video watch: local time in ms since the epoch.
  qint64 _now() const { return env_.callEnvironment.now(); }

  // Recording (recording features).
  QCoro::Task<void> _startRecording(QWidget* stageKey);
  QCoro::Task<void> _stopRecording(QWidget* context);
  QCoro::Task<void> _chooseQuality(QWidget* stageKey);
  QCoro::Task<std::optional<QImage>> _snapshot(QWidget* stageKey);
  // Captures the stage and sends it as a frame; with a tick, for that tick's slot and time (without one the
  // recorder times the frame by its arrival).
  QCoro::Task<void> _grab(QWidget* stageKey, std::optional<FrameTick> tick = std::nullopt);
  // The words the saved report adds when frames were lost (captureErrors); empty when none were.
  QString _lostFramesText() const;
  QCoro::Task<void> _cleanOldTemp();
  // Saves the temporary recordings that a studio which crashed or was killed left unsaved in the folders
  // swept, and tells the user once where they went (run by _cleanOldTemp before it removes anything).
  QCoro::Task<void> _recoverUnsaved(std::vector<std::shared_ptr<OwnFolder>> swept);
  // Saving (the folder copy; the first folder is the user's videos folder).
  QCoro::Task<QString> _saveVideo(QString temporaryPath);
  // The same from the open temporary file `source` (it stays the caller's), when there is one (not -1).
  QCoro::Task<QString> _saveVideoFrom(QString temporaryPath, int source);
  static QString _windowsVideosDir();
  QCoro::Task<QString> _keepUnsaved(QString temporaryPath);

  const LiveSessionEnvironment& environment() const { return env_; }

 private:
  LiveSessionEnvironment env_;
  std::unique_ptr<engine::MethodChannel> recorderChannel_;
  std::unique_ptr<VideoFrameSource> localView_;  // the own camera, mirrored
  // The recording under way is not yet seen through (see recording_marker.h).
  std::unique_ptr<RecordingMarker> recordingMarker_;
  // The panel view of each remote renderer (not mirrored), made with the renderer and dropped with it.
  std::map<QString, std::unique_ptr<RendererVideoSource>> remoteViews_;
  // A camera chosen in this run that the preferences could not store; it stands in for the stored choice.
  std::optional<QString> unsavedCameraId_;
  ChangeNotifier::Handle controllerListener_ = 0;
  bool disposed_ = false;
  // Lets coroutines know after an await whether the session still exists.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace app
