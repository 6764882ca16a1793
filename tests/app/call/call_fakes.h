// Fakes for the room call: a scripted mailbox that keeps a room's signals in memory, and a WebRTC facility
// whose peer connections, streams and renderers are plain objects the test drives (states, tracks, statistics).
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include <QColor>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTimer>

#include "app/call/room_mailbox.h"
#include "webrtc/webrtc_facility.h"

namespace calltest {

// The room mailbox in memory. Posted signals are stamped from the test's clock (strictly increasing) and kept
// per room; a poll returns those stamped after the cursor, the probe all of them. Tests can add signals of
// their own, make requests fail, or answer with a scripted reply instead.
class ScriptedMailbox : public app::RoomMailbox {
 public:
  explicit ScriptedMailbox(std::function<qint64()> clock = {}) : clock_(std::move(clock)) {}

  // Every request fails as a transport error ("connection refused") while set.
  bool failing = false;
  // When set, answers every poll instead of the room.
  std::optional<app::HttpResult> pollReply;
  std::optional<app::HttpResult> probeReply;
  app::HttpResult iceReply{200, R"({"iceServers":[]})", {}};
  int polls = 0;
  int iceRequests = 0;
  std::vector<QByteArray> postBodies;  // as sent
  // Posts take this long to complete (a slow service); postsWaiting counts those still under way.
  std::chrono::milliseconds postDelay{0};
  int postsWaiting = 0;

  // Adds a signal to a room as if another participant posted it ("ts" is kept when given, else stamped).
  void deliver(const QString& room, QJsonObject signal) {
    if (!signal.contains("ts")) signal.insert("ts", stamp());
    rooms_[room].append(signal);
  }
  QJsonArray room(const QString& room) const {
    auto it = rooms_.find(room);
    return it == rooms_.end() ? QJsonArray() : it->second;
  }
  // The posted signals (without their "ts") of one type, in order.
  std::vector<QJsonObject> posted(const QString& type = {}) const {
    std::vector<QJsonObject> out;
    for (const QByteArray& body : postBodies) {
      const QJsonObject s = QJsonDocument::fromJson(body).object().value("signal").toObject();
      if (type.isEmpty() || s.value("type").toString() == type) out.push_back(s);
    }
    return out;
  }

  QCoro::Task<app::HttpResult> post(QString room, QByteArray body, Abort abort = nullptr) override {
    postBodies.push_back(body);
    if (postDelay.count() > 0) {
      // A slow service: the post ends when the delay has passed, or at once when it is aborted.
      ++postsWaiting;
      if (abort && !abort->isAborted()) {
        auto waiting = qCoro(abort.get(), &app::RequestAbort::abortRequested, postDelay);
        co_await std::move(waiting);
      } else if (!abort) {
        auto waiting = QCoro::sleepFor(postDelay);
        co_await std::move(waiting);
      }
      --postsWaiting;
      if (abort && abort->isAborted()) co_return app::HttpResult{0, {}, QStringLiteral("request cancelled")};
    }
    if (failing) co_return refused();
    QJsonObject signal = QJsonDocument::fromJson(body).object().value("signal").toObject();
    signal.insert("ts", stamp());
    rooms_[room].append(signal);
    co_return app::HttpResult{200, "{}", {}};
  }
  QCoro::Task<app::HttpResult> poll(QString room, qint64 since, Abort = nullptr) override {
    ++polls;
    lastSince = since;
    if (failing) co_return refused();
    if (pollReply) co_return *pollReply;
    QJsonArray out;
    for (const QJsonValue& v : rooms_[room]) {
      if (v.toObject().value("ts").toDouble() > since) out.append(v);
    }
    co_return app::HttpResult{200, QJsonDocument(QJsonObject{{"signals", out}}).toJson(), {}};
  }
  QCoro::Task<app::HttpResult> probe(QString room) override {
    probedRooms.push_back(room);
    if (failing) co_return refused();
    if (probeReply) co_return *probeReply;
    co_return app::HttpResult{200, QJsonDocument(QJsonObject{{"signals", rooms_[room]}}).toJson(), {}};
  }
  QCoro::Task<app::HttpResult> iceServers(Abort = nullptr) override {
    ++iceRequests;
    if (failing) co_return refused();
    co_return iceReply;
  }

  qint64 lastSince = 0;
  std::vector<QString> probedRooms;

 private:
  static app::HttpResult refused() { return {0, {}, QStringLiteral("connection refused")}; }
  qint64 stamp() {
    qint64 t = clock_ ? clock_() : lastStamp_ + 1;
    if (t <= lastStamp_) t = lastStamp_ + 1;
    lastStamp_ = t;
    return t;
  }
  std::function<qint64()> clock_;
  qint64 lastStamp_ = 0;
  std::map<QString, QJsonArray> rooms_;
};

class FakeTrack : public webrtc::MediaStreamTrack {
 public:
  explicit FakeTrack(QString kind) : kind_(std::move(kind)) {}
  QString id() const override { return "fake-" + kind_; }
  QString kind() const override { return kind_; }
  QString label() const override { return "Fake " + kind_; }
  bool enabled() const override { return enabled_; }
  void setEnabled(bool on) override { enabled_ = on; }
  QCoro::Task<void> stop() override {
    ended_ = true;
    co_return;
  }
  bool ended() const override { return ended_; }

 private:
  QString kind_;
  bool enabled_ = true;
  bool ended_ = false;
};

class FakeStream : public webrtc::MediaStream {
 public:
  explicit FakeStream(bool audio = true, bool video = true) {
    if (audio) audio_.push_back(std::make_shared<FakeTrack>("audio"));
    if (video) video_.push_back(std::make_shared<FakeTrack>("video"));
  }
  QString id() const override { return "fake-stream"; }
  std::vector<std::shared_ptr<webrtc::MediaStreamTrack>> getTracks() const override {
    auto all = audio_;
    all.insert(all.end(), video_.begin(), video_.end());
    return all;
  }
  std::vector<std::shared_ptr<webrtc::MediaStreamTrack>> getAudioTracks() const override { return audio_; }
  std::vector<std::shared_ptr<webrtc::MediaStreamTrack>> getVideoTracks() const override { return video_; }
  QCoro::Task<void> dispose() override {
    for (const auto& t : getTracks()) {
      auto stopping = t->stop();
      co_await std::move(stopping);
    }
  }

 private:
  std::vector<std::shared_ptr<webrtc::MediaStreamTrack>> audio_, video_;
};

class FakePeerConnection : public webrtc::PeerConnection {
 public:
  explicit FakePeerConnection(QVariantMap configuration, int serial)
      : configuration(std::move(configuration)), serial(serial) {}

  QVariantMap configuration;
  int serial;
  std::vector<QVariantMap> offerOptions;
  std::vector<QString> tracksAdded;  // kinds, in order
  std::vector<webrtc::IceCandidate> candidatesAdded;
  bool closed = false;
  std::set<QString> refusedCandidates;  // candidate texts that the connection rejects
  webrtc::IceGatheringState gathering = webrtc::IceGatheringState::complete;
  // Statistics: the inbound video counter, or a failure; none: no video report.
  std::optional<double> framesReceived;
  bool statsFail = false;

  // The test moves the connection's state; the handler sees it as the facility would report it.
  void setState(webrtc::PeerConnectionState s) {
    state_ = s;
    if (onState_ && !closed) onState_(s);
  }
  void emitCandidate(const QString& text, int mline = 0) {
    if (onCandidate_ && !closed) onCandidate_({text, "0", mline});
  }
  void emitTrack(const QString& kind, std::shared_ptr<webrtc::MediaStream> stream) {
    if (!onTrack_ || closed) return;
    webrtc::TrackEvent e{std::make_shared<FakeTrack>(kind), kind, {}};
    if (stream) e.streams.push_back(std::move(stream));
    onTrack_(e);
  }
  std::optional<webrtc::SessionDescription> remote() const { return remote_; }

  QCoro::Task<webrtc::SessionDescription> createOffer(QVariantMap options) override {
    offerOptions.push_back(options);
    co_return webrtc::SessionDescription{"offer", QStringLiteral("v=0 offer %1").arg(serial)};
  }
  QCoro::Task<webrtc::SessionDescription> createAnswer(QVariantMap) override {
    co_return webrtc::SessionDescription{"answer", QStringLiteral("v=0 answer %1").arg(serial)};
  }
  QCoro::Task<void> setLocalDescription(webrtc::SessionDescription d) override {
    local_ = d;
    signaling_ = d.type == "offer" ? webrtc::SignalingState::haveLocalOffer : webrtc::SignalingState::stable;
    co_return;
  }
  QCoro::Task<void> setRemoteDescription(webrtc::SessionDescription d) override {
    if (closed) throw webrtc::WebrtcError("the connection is closed");
    if (d.type != "offer" && d.type != "answer") throw webrtc::WebrtcError("unsupported session description type");
    if (!d.sdp.startsWith("v=0")) throw webrtc::WebrtcError("the session description is not valid SDP");
    remote_ = d;
    signaling_ = d.type == "offer" ? webrtc::SignalingState::haveRemoteOffer : webrtc::SignalingState::stable;
    co_return;
  }
  std::optional<webrtc::SessionDescription> getLocalDescription() const override { return local_; }
  std::optional<webrtc::SessionDescription> getRemoteDescription() const override { return remote_; }
  QCoro::Task<void> addTrack(std::shared_ptr<webrtc::MediaStreamTrack> track,
                             std::shared_ptr<webrtc::MediaStream>) override {
    tracksAdded.push_back(track->kind());
    co_return;
  }
  QCoro::Task<void> addCandidate(webrtc::IceCandidate c) override {
    if (refusedCandidates.count(c.candidate)) throw webrtc::WebrtcError("refused");
    candidatesAdded.push_back(c);
    co_return;
  }
  webrtc::SignalingState signalingState() const override {
    return closed ? webrtc::SignalingState::closed : signaling_;
  }
  webrtc::IceGatheringState iceGatheringState() const override { return gathering; }
  webrtc::PeerConnectionState connectionState() const override {
    return closed ? webrtc::PeerConnectionState::closed : state_;
  }
  QCoro::Task<std::vector<webrtc::StatsReport>> getStats() override {
    if (statsFail) throw webrtc::WebrtcError("no statistics");
    std::vector<webrtc::StatsReport> out;
    out.push_back({"t", "transport", {}});
    if (framesReceived) {
      out.push_back({"a", "inbound-rtp", {{"kind", "audio"}, {"packetsReceived", 5}}});
      out.push_back({"v", "inbound-rtp", {{"kind", "video"}, {"framesReceived", *framesReceived}}});
    }
    co_return out;
  }
  QCoro::Task<void> close() override {
    closed = true;
    if (closeDelay.count() > 0) {
      // Like the real connection, closing completes only when the media has stopped: the caller suspends.
      auto waiting = QCoro::sleepFor(closeDelay);
      co_await std::move(waiting);
    }
  }
  std::chrono::milliseconds closeDelay{0};
  void setOnConnectionState(std::function<void(webrtc::PeerConnectionState)> cb) override { onState_ = std::move(cb); }
  void setOnIceCandidate(std::function<void(const webrtc::IceCandidate&)> cb) override { onCandidate_ = std::move(cb); }
  void setOnTrack(std::function<void(const webrtc::TrackEvent&)> cb) override { onTrack_ = std::move(cb); }

 private:
  webrtc::SignalingState signaling_ = webrtc::SignalingState::stable;
  webrtc::PeerConnectionState state_ = webrtc::PeerConnectionState::newState;
  std::optional<webrtc::SessionDescription> local_, remote_;
  std::function<void(webrtc::PeerConnectionState)> onState_;
  std::function<void(const webrtc::IceCandidate&)> onCandidate_;
  std::function<void(const webrtc::TrackEvent&)> onTrack_;
};

class FakeRenderer : public webrtc::VideoRenderer {
 public:
  QCoro::Task<void> initialize() override {
    initialized_ = true;
    co_return;
  }
  bool initialized() const override { return initialized_; }
  // As the real renderer: a new source drops the frame shown until that source delivers one.
  void setSrcObject(std::shared_ptr<webrtc::MediaStream> s) override {
    source_ = std::move(s);
    frame_ = QImage();
    ++sourcesSet;
  }
  std::shared_ptr<webrtc::MediaStream> srcObject() const override { return source_; }
  // A decoded frame of the current source, one colour.
  void deliver(QColor colour) {
    if (!source_) return;
    frame_ = QImage(4, 4, QImage::Format_RGB32);
    frame_.fill(colour);
  }
  QImage frame() const override { return frame_; }
  QSize videoSize() const override { return frame_.size(); }
  int sourcesSet = 0;
  quint64 framesRendered() const override { return 0; }
  void setOnChanged(std::function<void()>) override {}
  void dispose() override {
    disposed = true;
    source_.reset();
    frame_ = QImage();
  }
  bool disposed = false;

 private:
  bool initialized_ = false;
  std::shared_ptr<webrtc::MediaStream> source_;
  QImage frame_;
};

class FakeFacility : public webrtc::WebrtcFacility {
 public:
  std::vector<std::shared_ptr<FakePeerConnection>> connections;
  std::vector<std::shared_ptr<FakeRenderer>> renderersMade;
  // Given to every new connection: how long its close takes.
  std::chrono::milliseconds closeDelay{0};

  QCoro::Task<std::vector<webrtc::MediaDeviceInfo>> enumerateDevices() override {
    co_return std::vector<webrtc::MediaDeviceInfo>{{"cam", "Camera", "videoinput"}, {"mic", "Microphone", "audioinput"}};
  }
  QCoro::Task<std::shared_ptr<webrtc::MediaStream>> getUserMedia(QVariantMap) override {
    co_return std::make_shared<FakeStream>();
  }
  std::shared_ptr<webrtc::VideoRenderer> createVideoRenderer() override {
    auto r = std::make_shared<FakeRenderer>();
    renderersMade.push_back(r);
    return r;
  }
  QCoro::Task<std::shared_ptr<webrtc::PeerConnection>> createPeerConnection(QVariantMap configuration) override {
    auto pc = std::make_shared<FakePeerConnection>(std::move(configuration), int(connections.size()) + 1);
    pc->closeDelay = closeDelay;
    connections.push_back(pc);
    co_return pc;
  }
  std::shared_ptr<FakePeerConnection> last() const { return connections.empty() ? nullptr : connections.back(); }
};

}  // namespace calltest
