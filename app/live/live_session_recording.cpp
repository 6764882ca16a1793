// LiveSession: starting a recording and feeding it. The record toggle, the quality choice (with the Auto
// benchmark), the probe of the stage size, the recorder's "start" with its retry, and the frame timer whose
// grabs capture the stage and send it as RGBA frames, each for its slot of the video (at most four under way).
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <exception>

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>

#include "app/controllers/studio_controller.h"
#include "app/facilities/facilities.h"
#include "app/facilities/platform_folders.h"
#include "app/live/live_session.h"
#include "app/live/recording_marker.h"
#include "app/live/recording_rules.h"
#include "app/ui/kit/global_key.h"
#include "app/ui/kit/overlay.h"
#include "app/ui/widgets/stage_view.h"
#include "engine/method_channel.h"

namespace app {

namespace recording {

std::optional<Quality> qualityForSetting(int setting) {
  switch (setting) {
    case 1: return Quality{640, 15, QStringLiteral("Standard 360p")};
    case 2: return Quality{960, 24, QStringLiteral("540p")};
    case 3: return Quality{1280, 24, QStringLiteral("HD 720p")};
    case 4: return Quality{1920, 24, QStringLiteral("Full HD 1080p")};
    default: return std::nullopt;
  }
}

Quality qualityForCaptureTime(double averageMs) {
  const QString ms = QString::number(qint64(std::floor(averageMs + 0.5)));
  if (averageMs > 75) return {640, 15, "Auto: 360p (this device took " + ms + " ms per frame)"};
  if (averageMs > 45) return {960, 15, "Auto: 540p @15 fps (" + ms + " ms per frame)"};
  if (averageMs >= 28) return {960, 24, "Auto: 540p @24 fps (" + ms + " ms per frame)"};
  return {1280, 24, "Auto: HD 720p (" + ms + " ms per frame)"};
}

int frameIntervalMs(int fps) { return fps > 0 ? 1000 / fps : 1000; }

QSize frameSize(int longEdge, bool landscape) {
  const int longSide = std::max(longEdge, 0) & ~1;
  const int shortSide = int(std::lround(longSide * 9.0 / 32.0)) * 2;
  return landscape ? QSize(longSide, shortSide) : QSize(shortSide, longSide);
}

double captureRatio(QSizeF stage, QSize frame) {
  if (stage.isEmpty() || frame.isEmpty()) return 0;
  const double across = frame.width() / stage.width(), down = frame.height() / stage.height();
  const bool sameShape = (stage.width() >= stage.height()) == (frame.width() >= frame.height());
  // Covering, the picture's pixel size is at least the frame's on both sides (it is rounded up).
  return sameShape ? std::max(across, down) : std::min(across, down);
}

FramePlacement framePlacement(QSize image, QSize frame) {
  const int width = std::min(image.width(), frame.width()), height = std::min(image.height(), frame.height());
  if (width <= 0 || height <= 0) return {};
  const QPoint source(std::max(0, (image.width() - frame.width()) / 2), std::max(0, (image.height() - frame.height()) / 2));
  const QPoint target(std::max(0, (frame.width() - image.width()) / 2), std::max(0, (frame.height() - image.height()) / 2));
  return {QRect(source, QSize(width, height)), QRect(target, QSize(width, height))};
}

QString temporaryRecordingPath(const QString& temporaryFolder, qint64 msSinceEpoch) {
  return temporaryFolder + "/lumenvale_" + QString::number(msSinceEpoch) + ".mp4";
}

QString wavCompanion(const QString& videoPath) {
  // Only the ending: a folder whose name holds ".mp4" stays as it is.
  if (!videoPath.endsWith(QLatin1String(".mp4"))) return videoPath + ".wav";
  return videoPath.left(videoPath.size() - 4) + ".wav";
}

QString audioMode(bool peerConnected, bool voiceCleanup) {
  if (peerConnected) return QStringLiteral("webrtc");
  return voiceCleanup ? QStringLiteral("mic_clean") : QStringLiteral("mic");
}

}  // namespace recording

namespace {

QString boolText(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }

// The text form of a reply that is not a success.
std::optional<QString> replyError(const engine::MethodReply& reply) {
  if (const auto* error = std::get_if<engine::MethodError>(&reply)) {
    return QString::fromStdString(error->message.empty() ? error->code : error->message);
  }
  if (std::holds_alternative<engine::NotImplemented>(reply)) return QStringLiteral("the recorder is not available");
  return std::nullopt;
}

// The stage's capture boundary behind a key widget: the boundary itself or the one inside it.
StageBoundary* boundaryOf(QWidget* stageKey) {
  if (!stageKey) return nullptr;
  if (auto* boundary = qobject_cast<StageBoundary*>(stageKey)) return boundary;
  return stageKey->findChild<StageBoundary*>();
}

// Grabs whose frames the recorder has not answered yet, at most. A tick beyond them takes no picture. Each holds
// one frame-sized message (8 MB at 1080p) only until the recorder has taken its frame, which happens on the
// next turn of the event loop; the answer comes a turn later again. On a busy machine those turns are late,
// and with two under way, ticks that came in time were lost waiting for answers to frames already taken.
constexpr int kGrabsUnderWay = 4;

// The buffer a "frame" call of that size is encoded into: its pixels and room for the rest of the call.
size_t frameMessageBytes(int width, int height) { return size_t(width) * 4 * size_t(height) + 64; }

// The "frame" call for a frame of `frame` pixels holding `image` as framePlacement places it, encoded straight
// from the image's rows into a message buffer the messenger has had back from an earlier frame: the pixels are
// copied once, and no frame-sized memory is made per frame. What the picture does not cover is black. With a
// tick, the call carries the time of the tick's slot ("at", on the steady clock in 100 ns units).
engine::Bytes frameMessage(engine::MethodChannel& channel, const QImage& image, QSize frame,
                           const std::optional<FrameTick>& tick) {
  engine::EncodableMap arguments{
      {"data", engine::ByteList{}}, {"w", int32_t(frame.width())}, {"h", int32_t(frame.height())}};
  if (tick) {
    using Units = std::chrono::duration<int64_t, std::ratio<1, 10000000>>;
    arguments[engine::EncodableValue("at")] =
        engine::EncodableValue(int64_t(std::chrono::duration_cast<Units>(tick->due.time_since_epoch()).count()));
  }
  const engine::MethodCall call{"frame", std::move(arguments)};
  const recording::FramePlacement place = recording::framePlacement(image.size(), frame);
  const size_t rowBytes = size_t(frame.width()) * 4;
  const size_t size = rowBytes * size_t(frame.height());
  engine::codec::ByteListSource source;
  source.standIn = call.arguments.find("data")->getIf<engine::ByteList>();
  source.size = size;
  source.fill = [&](uint8_t* into) {
    if (place.target != QRect(QPoint(0, 0), frame)) std::memset(into, 0, size);  // the buffer holds an old frame
    if (place.source.isEmpty()) return;
    const size_t copied = size_t(place.source.width()) * 4;
    if (image.size() == frame && size_t(image.bytesPerLine()) == rowBytes) {
      std::memcpy(into, image.constBits(), size);
      return;
    }
    for (int y = 0; y < place.source.height(); ++y) {
      std::memcpy(into + size_t(place.target.top() + y) * rowBytes + size_t(place.target.left()) * 4,
                  image.constScanLine(place.source.top() + y) + size_t(place.source.left()) * 4, copied);
    }
  };
  engine::Bytes message = channel.messenger()->buffers().take(frameMessageBytes(frame.width(), frame.height()));
  engine::codec::encodeMethodCallInto(call, message, &source);
  return message;
}

void showStartFailure(QWidget* context, const QString& text) {
  OverlayHost* host = OverlayHost::of(context);
  if (!host) return;
  SnackBarSpec spec;
  spec.text = text;
  spec.durationMs = 8000;
  spec.persistent = false;
  host->showSnackBar(std::move(spec));
}

}  // namespace

QCoro::Task<void> LiveSession::toggleRecording(QWidget* stageKey, QWidget* context, std::vector<QWidget*>) {
  if (startingRecording || stoppingRecording) co_return;
  auto alive = alive_;
  if (recording) {
    const qint64 sinceStart = recordingStartedAt ? recordingStartedAt->msecsTo(QDateTime::currentDateTime()) : 0;
    if (sinceStart >= 1000) {
      auto stopping = _stopRecording(context);
      co_await std::move(stopping);
    }
    co_return;
  }

  errorMessage.reset();
  recordContext = context;
  QPointer<QWidget> shown = context;
  startingRecording = true;
  std::optional<QString> thrown;
  try {
    auto starting = _startRecording(stageKey);
    co_await std::move(starting);
  } catch (const std::exception& e) {
    thrown = QString::fromUtf8(e.what());
  }
  if (!*alive) co_return;
  if (thrown) _log("start failed: " + *thrown);
  startingRecording = false;

  if (!recording && shown) {
    showStartFailure(shown, errorMessage.value_or(
                                "Could not start recording: " +
                                thrown.value_or(QStringLiteral("the studio picture could not be captured."))));
  }
}

QCoro::Task<void> LiveSession::_startRecording(QWidget* stageKey) {
  auto alive = alive_;
  QPointer<QWidget> key = stageKey;
  _log("start requested cameraOn=" + boolText(controller.cameraOn()));
  // The recorder opens the sound endpoints now, while the picture is prepared below, so that what is said at
  // the press is in the file (the recording's time line then begins at this moment).
  lastMuted = !controller.micOn();
  _sendToRecorder("prepare", engine::EncodableMap{{"muted", lastMuted}});

  // Without a running capture, open and close the microphone once, so that the system has granted it before
  // the recorder opens it.
  if (!controller.cameraOn() && !localStream && env_.webrtc) {
    try {
      auto opening = env_.webrtc->getUserMedia(QVariantMap{{"audio", true}, {"video", false}});
      auto stream = co_await std::move(opening);
      if (stream) {
        for (const auto& track : stream->getTracks()) {
          auto stopping = track->stop();
          co_await std::move(stopping);
        }
        auto releasing = stream->dispose();
        co_await std::move(releasing);
      }
    } catch (const std::exception&) {
      // Not needed for recording; the recorder opens the microphone itself.
    }
    if (!*alive) co_return;
  }

  announcedFrame = QSize();  // the probe and the benchmark capture for the quality chosen now
  auto choosing = _chooseQuality(key);
  co_await std::move(choosing);
  if (!*alive) co_return;
  _log("quality chosen: " + qualityLabel);

  auto probing = _snapshot(key);
  std::optional<QImage> probe = co_await std::move(probing);
  if (!*alive) co_return;
  _log("probe snapshot: " +
       (probe ? QString::number(probe->width()) + "x" + QString::number(probe->height()) : QStringLiteral("NULL")));
  if (!probe) co_return;
  // The quality's size in the stage's shape, whatever the window makes of the stage now or later.
  const QSize frame = recording::frameSize(captureLongEdge, probe->width() >= probe->height());
  const int width = frame.width();
  const int height = frame.height();
  probe.reset();
  if (recorderChannel_) {
    // The first frame's message buffer is made now: made at the first tick, its pages were mapped and
    // cleared between that frame and the next, which came late.
    engine::BufferPool& buffers = recorderChannel_->messenger()->buffers();
    buffers.give(buffers.take(frameMessageBytes(width, height)));
  }

  auto folders = Facilities::get<PlatformFolders>();
  const QString temporaryFolder = folders ? folders->temporaryDirectory() : QDir::tempPath();
  if (!canWriteIn(temporaryFolder)) {
    // Said in words and with the folder's name: the recorder could only report a code for the file.
    _log("cannot write in the temporary folder " + temporaryFolder);
    errorMessage = "Could not start recording: Lumenvale cannot write in the folder " + temporaryFolder +
                   ", where a recording is kept until it is saved. Make sure you may write to that folder and that "
                   "its disk has room, then record again.";
    _notify();
    co_return;
  }
  const QString path = recording::temporaryRecordingPath(temporaryFolder, QDateTime::currentMSecsSinceEpoch());
  const QString wavPath = recording::wavCompanion(path);
  // Until its stop is answered the recording carries a marker: one that a crash leaves behind is saved at
  // the next start.
  recordingMarker_ = RecordingMarker::create(path);
  if (!recordingMarker_) _log("no marker for " + path + "; a crash would leave it unsaved");
  const QString mode = recording::audioMode(_peerConnected(), controller.voiceCleanup());

  auto arguments = [&](const QString& audio) {
    return engine::EncodableValue(engine::EncodableMap{
        {"path", path.toStdString()},
        {"width", int32_t(width)},
        {"height", int32_t(height)},
        {"fps", int32_t(captureFps)},
        {"audio", audio.toStdString()},
        {"wavPath", wavPath.toStdString()},
    });
  };
  auto start = [&](const QString& audio) -> QCoro::Task<std::optional<QString>> {
    if (!recorderChannel_) co_return QStringLiteral("the recorder is not available");
    auto calling = recorderChannel_->invokeMethod("start", arguments(audio));
    engine::MethodReply reply = co_await std::move(calling);
    co_return replyError(reply);
  };
  auto first = start(mode);
  std::optional<QString> failure = co_await std::move(first);
  if (!*alive) co_return;
  if (failure) {
    _log("native start failed: " + *failure);
    auto retry = start(QStringLiteral("mic"));
    failure = co_await std::move(retry);
    if (!*alive) co_return;
    if (failure) {
      _log("native start retry failed: " + *failure);
      errorMessage = "Could not start recording: " + *failure;
      if (recordingMarker_) recordingMarker_->remove();
      recordingMarker_.reset();
      _notify();
      co_return;
    }
  }
  _log("native start ok " + QString::number(width) + "x" + QString::number(height) +
       " fps=" + QString::number(captureFps));

  // The switch may have moved since the press, and a start that was retried lost what the press prepared:
  // from here on the recorder's mute is the microphone switch, whichever way it stands.
  lastMuted = !controller.micOn();
  _sendToRecorder("mute", engine::EncodableMap{{"muted", lastMuted}});

  recording = true;
  announcedFrame = frame;
  recordingTempPath = path;
  recorderFailure.reset();
  framesSent = 0;
  captureErrors = 0;
  lastCaptureError.reset();
  recordingStartedAt = QDateTime::currentDateTime();
  controller.startRecording();
  _updateWakelock();

  frameTimer = env_.frameTimers(captureFps, [this, key, alive = std::weak_ptr<bool>(alive_)](const FrameTick& tick) {
    if (!alive.lock()) return;
    auto grabbing = _grab(key, tick);  // not awaited: ticks come whether or not earlier grabs have finished
  });
  _notify();
}

QCoro::Task<void> LiveSession::_chooseQuality(QWidget* stageKey) {
  QPointer<QWidget> key = stageKey;
  if (auto row = recording::qualityForSetting(controller.recordingQuality())) {
    captureLongEdge = row->longEdge;
    captureFps = row->fps;
    qualityLabel = row->label;
    co_return;
  }
  // Auto: time the capture-and-read of the stage at 960 pixels; the first pass warms up and is not counted.
  auto alive = alive_;
  captureLongEdge = 960;
  qint64 sum = 0;
  QElapsedTimer stopwatch;
  for (int pass = 1; pass <= 6; ++pass) {
    stopwatch.restart();
    auto snapping = _snapshot(key);
    std::optional<QImage> image = co_await std::move(snapping);
    if (!*alive) co_return;
    if (!image) break;
    volatile uchar touched = image->constBits()[0];  // the read of the raw bytes
    (void)touched;
    image.reset();
    if (pass >= 2) sum += stopwatch.elapsed();
  }
  const recording::Quality row = recording::qualityForCaptureTime(double(sum) / 5.0);
  captureLongEdge = row.longEdge;
  captureFps = row.fps;
  qualityLabel = row.label;
}

QCoro::Task<std::optional<QImage>> LiveSession::_snapshot(QWidget* stageKey) {
  StageBoundary* boundary = boundaryOf(stageKey);
  if (!boundary) co_return std::nullopt;
  // At the size of the recording's frames; before its start, at the chosen quality's in the stage's shape.
  const QSize stage = boundary->size();
  const QSize frame = announcedFrame.isEmpty() ? recording::frameSize(captureLongEdge, stage.width() >= stage.height())
                                               : announcedFrame;
  const double ratio = recording::captureRatio(QSizeF(stage), frame);
  if (ratio <= 0) co_return std::nullopt;
  GlobalKey key;
  key.attach(boundary);
  QImage image = captureStage(&key, ratio);
  if (image.isNull()) co_return std::nullopt;
  co_return image;
}

QCoro::Task<void> LiveSession::_grab(QWidget* stageKey, std::optional<FrameTick> tick) {
  auto alive = alive_;
  QPointer<QWidget> key = stageKey;
  const int call = ++grabCalls;
  if (call <= 3 || call % 100 == 0) {
    _log("grab call #" + QString::number(call) + " inFlight=" + QString::number(inFlight) +
         " recording=" + boolText(recording));
  }
  if (inFlight >= kGrabsUnderWay || !recording) co_return;

  ++inFlight;
  try {
    auto snapping = _snapshot(key);
    std::optional<QImage> image = co_await std::move(snapping);
    if (!*alive) co_return;
    if (call <= 3) _log("grab snapshot ok=" + boolText(image.has_value()));
    if (!image) {
      ++captureErrors;
      lastCaptureError = QStringLiteral("snapshot null");
    } else if (image->format() != QImage::Format_RGBA8888 || image->constBits() == nullptr) {
      ++captureErrors;
      lastCaptureError = QStringLiteral("toByteData null");
    } else {
      // Always the size announced at the start: the picture, captured to cover it, is cut to it (centred).
      const QSize frame = announcedFrame.isEmpty()
                              ? recording::frameSize(captureLongEdge, image->width() >= image->height())
                              : announcedFrame;
      if (!recorderChannel_) throw std::runtime_error("the recorder is not available");
      engine::Bytes message = frameMessage(*recorderChannel_, *image, frame, tick);
      image.reset();  // the stage's capture buffer is free for the next tick
      auto sending = recorderChannel_->invokeEncoded(std::move(message));
      engine::MethodReply reply = co_await std::move(sending);
      if (!*alive) co_return;
      if (const auto* error = std::get_if<engine::MethodError>(&reply);
          error && (error->code == "disk_full" || error->code == "write_failed")) {
        // The file cannot take more: nothing later would reach it.
        if (!recorderFailure) _log("recorder cannot write on: " + QString::fromStdString(error->message));
        recorderFailure = QString::fromStdString(error->code);
      }
      if (auto failure = replyError(reply)) throw std::runtime_error(failure->toStdString());
      const auto* written = std::get_if<engine::EncodableValue>(&reply);
      if (written && *written == engine::EncodableValue(true)) {
        ++framesSent;
        if (framesSent == 1 || framesSent % 50 == 0) _log("frames sent " + QString::number(framesSent));
      } else {
        // A frame lost: the stop's report says so.
        ++captureErrors;
        lastCaptureError = "the recorder refused a " + QString::number(frame.width()) + "x" +
                           QString::number(frame.height()) + " frame";
        if (captureErrors <= 3 || captureErrors % 50 == 0) {
          _log("frame not written (" + QString::number(captureErrors) + " lost): " + *lastCaptureError);
        }
      }
    }
  } catch (const std::exception& e) {
    if (!*alive) co_return;
    const QString text = QString::fromUtf8(e.what());
    _log("grab error " + text);
    ++captureErrors;
    lastCaptureError = text;
  }
  --inFlight;
  // Stop at once, keeping what the file holds, rather than go on showing a recording that is not made.
  if (recorderFailure && recording && !stoppingRecording) {
    auto stopping = _stopRecording(recordContext);  // not awaited: it reports by itself
  }
}

}  // namespace app
