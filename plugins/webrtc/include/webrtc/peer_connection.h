// A peer connection: VP8 video and Opus audio over one bundled transport.
//
// Used on the Qt main thread; every event callback and every completion reaches the caller there. A
// failed operation throws WebrtcError from its task. Closing (or dropping the last reference) while
// operations or events are in flight is safe: pending events are dropped, pending tasks complete (with an
// error when the connection closed first).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <QString>
#include <QVariantMap>
#include <QCoro/QCoroTask>

#include "webrtc/media.h"

namespace webrtc {

// {"type": "offer" | "answer" | "pranswer", "sdp": text}
struct SessionDescription {
  QString type;
  QString sdp;
  QVariantMap toMap() const { return {{"type", type}, {"sdp", sdp}}; }
};

// {"candidate", "sdpMid", "sdpMLineIndex"}
struct IceCandidate {
  QString candidate;
  QString sdpMid;
  int sdpMLineIndex = 0;
  QVariantMap toMap() const { return {{"candidate", candidate}, {"sdpMid", sdpMid}, {"sdpMLineIndex", sdpMLineIndex}}; }
};

enum class SignalingState { stable, haveLocalOffer, haveRemoteOffer, haveLocalPranswer, haveRemotePranswer, closed };
enum class IceGatheringState { newState, gathering, complete };
enum class PeerConnectionState { newState, connecting, connected, disconnected, failed, closed };

// A remote track that arrived, with the streams it belongs to (usually one).
struct TrackEvent {
  std::shared_ptr<MediaStreamTrack> track;
  QString kind;  // "audio" or "video"
  std::vector<std::shared_ptr<MediaStream>> streams;
};

// One statistics report: "id", "type" ("inbound-rtp", "outbound-rtp", "transport", ...) and its values in
// the standard camel-case names. Inbound video reports carry "kind", "framesReceived" and "framesDecoded";
// inbound audio reports carry "kind", "packetsReceived" and "totalSamplesReceived".
struct StatsReport {
  QString id;
  QString type;
  QVariantMap values;
};

class PeerConnection {
 public:
  virtual ~PeerConnection() = default;

  // Options: "offerToReceiveAudio", "offerToReceiveVideo" (bool): receive that kind even without a local
  // track of it.
  virtual QCoro::Task<SessionDescription> createOffer(QVariantMap options = {}) = 0;
  virtual QCoro::Task<SessionDescription> createAnswer(QVariantMap options = {}) = 0;
  virtual QCoro::Task<void> setLocalDescription(SessionDescription description) = 0;
  virtual QCoro::Task<void> setRemoteDescription(SessionDescription description) = 0;
  virtual std::optional<SessionDescription> getLocalDescription() const = 0;
  virtual std::optional<SessionDescription> getRemoteDescription() const = 0;

  // Sends the track as part of the stream. A track of a kind already sent, or an ended track, is an error.
  virtual QCoro::Task<void> addTrack(std::shared_ptr<MediaStreamTrack> track, std::shared_ptr<MediaStream> stream) = 0;
  // A remote candidate. The m-line is found from sdpMid through the remote description, else sdpMLineIndex
  // is used. Candidates that come before the remote description are kept until it is set.
  virtual QCoro::Task<void> addCandidate(IceCandidate candidate) = 0;

  virtual SignalingState signalingState() const = 0;
  virtual IceGatheringState iceGatheringState() const = 0;
  // As a browser reports it: once connected, a remote that sends nothing for 5 s makes the connection
  // disconnected (connected again when it is heard), and 30 s of silence make it failed, for good.
  virtual PeerConnectionState connectionState() const = 0;

  virtual QCoro::Task<std::vector<StatsReport>> getStats() = 0;

  // Ends the connection and its remote tracks. Completes when the media has stopped; safe to call more
  // than once. No event is called after close begins.
  virtual QCoro::Task<void> close() = 0;

  // Events, called on the main thread.
  virtual void setOnConnectionState(std::function<void(PeerConnectionState)> callback) = 0;
  virtual void setOnIceCandidate(std::function<void(const IceCandidate&)> callback) = 0;
  virtual void setOnTrack(std::function<void(const TrackEvent&)> callback) = 0;
};

QString toString(SignalingState state);
QString toString(IceGatheringState state);
QString toString(PeerConnectionState state);

}  // namespace webrtc
