// Media devices, tracks and streams of the WebRTC facility.
//
// Every object here is made by the facility (webrtc_facility.h) and used on the Qt main thread. Frames flow
// on GStreamer threads inside the facility and never reach the caller directly: a renderer
// (video_renderer.h) or a peer connection (peer_connection.h) consumes a track.
#pragma once

#include <memory>
#include <stdexcept>
#include <vector>

#include <QString>
#include <QCoro/QCoroTask>

namespace webrtc {

// A failure of the facility; what() is a readable sentence for users and logs.
class WebrtcError : public std::runtime_error {
 public:
  explicit WebrtcError(const QString& message) : std::runtime_error(message.toStdString()) {}
  QString message() const { return QString::fromStdString(what()); }
};

// One capture device as listed: kind is "videoinput" or "audioinput".
struct MediaDeviceInfo {
  QString deviceId;
  QString label;
  QString kind;
};

class MediaStreamTrack {
 public:
  virtual ~MediaStreamTrack() = default;

  virtual QString id() const = 0;
  // "audio" or "video".
  virtual QString kind() const = 0;
  virtual QString label() const = 0;

  // A disabled video track sends no frames (the far end keeps its last picture); a disabled audio track
  // sends silence. Takes effect at once, for every consumer of the track.
  virtual bool enabled() const = 0;
  virtual void setEnabled(bool enabled) = 0;

  // Ends the track: its consumers get nothing more. A capture stops its device once all of its tracks are
  // stopped. Completes when the device is closed; safe to call more than once.
  virtual QCoro::Task<void> stop() = 0;
  virtual bool ended() const = 0;
};

class MediaStream {
 public:
  virtual ~MediaStream() = default;

  virtual QString id() const = 0;
  // Audio tracks first, then video tracks, each in the order they were added.
  virtual std::vector<std::shared_ptr<MediaStreamTrack>> getTracks() const = 0;
  virtual std::vector<std::shared_ptr<MediaStreamTrack>> getAudioTracks() const = 0;
  virtual std::vector<std::shared_ptr<MediaStreamTrack>> getVideoTracks() const = 0;

  // Releases the stream: stops every track and closes the capture. Completes when the devices are closed;
  // safe to call more than once. A remote stream is released by closing its peer connection.
  virtual QCoro::Task<void> dispose() = 0;
};

}  // namespace webrtc
