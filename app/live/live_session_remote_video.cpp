// LiveSession: remote video. One renderer per remote sender with video, the once-a-second health watch that
// marks a video whose frame counter stopped moving as stalled, and the choice of a panel's video.
#include <QDebug>

#include "app/call/call_service.h"
#include "app/controllers/studio_controller.h"
#include "app/live/live_session.h"
#include "app/live/renderer_video_source.h"

namespace app {

namespace {

constexpr std::chrono::milliseconds kWatchInterval{1000};
constexpr qint64 kStallAfterMs = 2500;

// The inbound video's frame counter: of the inbound-rtp reports of kind (or media type) video, the last;
// "framesReceived", else "framesDecoded". None without such a report or counter.
std::optional<double> inboundVideoFrames(const std::vector<webrtc::StatsReport>& reports) {
  const webrtc::StatsReport* last = nullptr;
  for (const auto& r : reports) {
    if (r.type != QLatin1String("inbound-rtp")) continue;
    const QVariant kind = r.values.contains("kind") ? r.values.value("kind") : r.values.value("mediaType");
    if (kind.toString() == QLatin1String("video")) last = &r;
  }
  if (!last) return std::nullopt;
  for (const char* key : {"framesReceived", "framesDecoded"}) {
    bool ok = false;
    const double value = last->values.value(key).toDouble(&ok);
    if (last->values.contains(key) && ok) return value;
  }
  return std::nullopt;
}

}  // namespace

QCoro::Task<void> LiveSession::_onRemoteStream(QString sender, std::shared_ptr<webrtc::MediaStream> stream) {
  // 1. Remote sound needs no renderer.
  if (!stream || stream->getVideoTracks().empty() || disposed_) co_return;
  auto alive = alive_;
  const int generation = callGeneration;
  // 2. The sender's renderer, made once even when two streams arrive while it is being initialised.
  std::shared_ptr<webrtc::VideoRenderer> renderer;
  for (const auto& [s, r] : renderers) {
    if (s == sender) renderer = r;
  }
  if (!renderer) {
    auto pending = pendingRenderers.find(sender);
    if (pending != pendingRenderers.end()) {
      renderer = pending->second;
    } else {
      renderer = env_.webrtc ? env_.webrtc->createVideoRenderer() : makeBlankRenderer();
      pendingRenderers[sender] = renderer;
    }
    auto initialising = renderer->initialize();
    co_await std::move(initialising);
    if (!*alive) co_return;
    if (disposed_ || generation != callGeneration) {
      // The call stopped meanwhile: this renderer belongs to nobody.
      renderer->dispose();
      co_return;
    }
    pendingRenderers.erase(sender);
    bool listed = false;
    for (const auto& [s, r] : renderers) listed = listed || s == sender;
    if (!listed) {
      renderers.emplace_back(sender, renderer);
      remoteViews_[sender] = std::make_unique<RendererVideoSource>(renderer, /*mirrored=*/false);
    }
  }
  // 3. The newest stream of the sender. Each remote track arrives with the sender's one stream: a second
  //    track of the stream it already shows changes nothing (setting a source again drops the frame shown).
  if (renderer->srcObject() == stream) co_return;
  renderer->setSrcObject(stream);
  _notify();
}

void LiveSession::_watchRemoteVideo() {
  if (videoWatch) videoWatch->cancel();
  auto alive = alive_;
  videoWatch = env_.timers(kWatchInterval, [this, alive] {
    if (!*alive || disposed_ || !call) return;
    _releaseDepartedRenderers();
    // A connected guest whose panel was still held by a seat that has gone stale since (a sender that
    // announced and never connected) is given that panel now, with no other event in the call to wait for.
    if (_assignSeats()) {
      _updateLiveCount();
      _notify();
    }
    // Ticks do not wait for one another; each works on its own snapshot of the peers.
    auto checking = [](LiveSession* self, std::shared_ptr<bool> alive,
                       std::shared_ptr<CallService> call) -> QCoro::Task<void> {
      const auto snapshot = call->peers.entries();
      bool changed = false;
      for (const auto& [sender, peer] : snapshot) {
        if (!peer->connected || !peer->hasVideo) continue;
        std::vector<webrtc::StatsReport> reports;
        try {
          auto asking = peer->connection->getStats();
          reports = co_await std::move(asking);
        } catch (const std::exception&) {
          continue;  // the flags stay until a later tick succeeds
        }
        if (!*alive) co_return;
        const std::optional<double> frames = inboundVideoFrames(reports);
        if (!frames) continue;
        const qint64 now = self->_now();
        if (*frames != peer->lastFrames) {
          peer->lastFrames = *frames;
          peer->lastFramesChangedAt = now;
          if (peer->videoStalled) {
            peer->videoStalled = false;
            changed = true;
          }
        } else if (!peer->videoStalled && peer->lastFramesChangedAt > 0 &&
                   now - peer->lastFramesChangedAt > kStallAfterMs) {
          peer->videoStalled = true;
          changed = true;
        }
      }
      if (changed && *alive) self->_notify();
    };
    auto running = checking(this, alive, call);
  });
}

void LiveSession::_releaseDepartedRenderers() {
  std::set<QString> absent;
  std::vector<std::shared_ptr<webrtc::VideoRenderer>> released;
  for (auto it = renderers.begin(); it != renderers.end();) {
    const QString& sender = it->first;
    if (call->peers.get(sender)) {
      ++it;
    } else if (!departedRenderers.count(sender)) {
      absent.insert(sender);
      ++it;
    } else {
      remoteViews_.erase(sender);
      released.push_back(std::move(it->second));
      it = renderers.erase(it);
    }
  }
  departedRenderers = std::move(absent);
  for (const auto& renderer : released) {
    renderer->setSrcObject(nullptr);
    renderer->dispose();
  }
}

VideoFrameSource* LiveSession::_remoteVideoFor(int panel) {
  if (!call) return nullptr;
  VideoFrameSource* found = nullptr;
  for (const auto& [sender, renderer] : renderers) {
    const auto peer = call->peers.get(sender);
    if (!peer || !peer->connected || peer->videoStalled || call->cameraOffSenders.count(sender)) continue;
    const auto seat = seats.find(sender);
    if (seat == seats.end() || seat->second != panel) continue;
    const auto view = remoteViews_.find(sender);
    if (view != remoteViews_.end()) found = view->second.get();
  }
  return found;
}

}  // namespace app
