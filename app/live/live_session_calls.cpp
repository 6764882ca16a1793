// LiveSession: starting and stopping the room call, the call's callbacks, and what the session tells a
// running call (own identity, camera state).
//
// Every callback first checks that its call is still the session's current one: a late answer, track or
// state change of a stopped call changes nothing. `callGeneration`, raised by every stop, lets the last of
// overlapping starts and stops win.
#include <QDebug>

#include "app/call/call_service.h"
#include "app/controllers/studio_controller.h"
#include "app/live/live_session.h"
#include "app/live/renderer_video_source.h"

namespace app {

namespace {

CallParticipant participantAt(const StudioController& controller, int panel) {
  const auto& people = controller.participants();
  if (panel < 0 || panel >= int(people.size())) return {};
  const Participant& p = people[size_t(panel)];
  return {p.name(), p.title(), p.contactInfo()};
}

}  // namespace

QCoro::Task<void> LiveSession::_startCall() {
  // 1. No call without a local stream.
  if (!localStream || disposed_) co_return;
  auto alive = alive_;
  const auto stream = localStream;
  // 2. Stop the running call; the stop raises the generation before its first wait.
  auto stopping = _stopCall();
  const int generation = callGeneration;
  co_await std::move(stopping);
  // 3. A newer start or stop won meanwhile.
  if (!*alive || disposed_ || generation != callGeneration || localStream != stream) co_return;

  // 4. The call, with callbacks that act only while it is the current one.
  std::shared_ptr<CallService> created;
  auto current = [this, alive](const std::weak_ptr<CallService>& weak) {
    auto c = weak.lock();
    return *alive && !disposed_ && c && c == call;
  };
  auto weakCall = std::make_shared<std::weak_ptr<CallService>>();
  CallCallbacks callbacks;
  callbacks.onOnline = [this, current, weakCall](bool online) {
    if (!current(*weakCall)) return;
    offline = !online;
    _notify();
  };
  callbacks.onInfo = [this, current, weakCall](int slot, QJsonObject participant, QString sender) {
    if (!current(*weakCall)) return;
    if (slot < 0 || slot > 3) return;
    peerSlots[sender] = slot;
    const QJsonObject info{{"name", participant.value("name")}, {"title", participant.value("title")}};
    if (slot == ownSlot) {
      // Someone claims one's own slot. One that sorts after this side moves: it is not seated by this
      // announcement and its identity is not kept. One that sorts first keeps the slot and this side moves,
      // which frees the panel for it.
      if (!senderIdSortsBefore(sender, call->senderId)) return;
      peerInfo[sender] = info;
      _giveUpSeatIfTaken();
      if (!current(*weakCall) || slot == ownSlot) return;  // no slot to move to
      if (seats.count(sender)) return;                       // seated by the move
    }
    peerInfo[sender] = info;
    if (!seats.count(sender) && _yieldsItsSlot(sender)) return;
    if (const auto panel = _panelFor(sender, slot)) {
      controller.ensurePanels(*panel + 1);
      _applyInfo(sender, *panel);
      controller.notifyListeners();
      _updateLiveCount();  // a connected peer may have got its panel only now
    }
  };
  callbacks.onSlotClaims = [this, current, weakCall](const std::map<QString, int>& claims) {
    if (!current(*weakCall)) return;
    for (const auto& [sender, slot] : claims) {
      if (slot >= 0 && slot <= 3) peerSlots[sender] = slot;
    }
    _giveUpSeatIfTaken();
  };
  callbacks.onChanged = [this, current, weakCall] {
    if (!current(*weakCall)) return;
    _giveUpSeatIfTaken();
    _assignSeats();
    _updateLiveCount();
    _notify();
  };
  callbacks.onLeft = [this, current, weakCall](const QString& sender) {
    if (!current(*weakCall)) return;
    // A guest that hung up gives its panel back at once. Whoever comes next may need it within seconds: the
    // same person under a new sender id after a slot move or a rejoin, most often.
    seats.erase(sender);
    seatTimes.erase(sender);
    peerSlots.erase(sender);
    peerInfo.erase(sender);
    _updateLiveCount();  // its peer is out of the table already; closing it takes a while
  };
  callbacks.hasSeat = [this, current, weakCall](const QString& sender) {
    return current(*weakCall) && seats.count(sender) > 0;
  };
  callbacks.onRemoteStream = [this, current, weakCall](QString sender, int, std::shared_ptr<webrtc::MediaStream> s) {
    if (!current(*weakCall)) return;
    // Not awaited; a renderer that cannot be made leaves that sender without a picture.
    auto feeding = [](LiveSession* self, QString from, std::shared_ptr<webrtc::MediaStream> stream) -> QCoro::Task<void> {
      try {
        auto showing = self->_onRemoteStream(std::move(from), std::move(stream));
        co_await std::move(showing);
      } catch (const std::exception& e) {
        qWarning().noquote() << "live: a remote picture could not be shown:" << e.what();
      }
    }(this, std::move(sender), std::move(s));
  };
  created = std::make_shared<CallService>(controller.cameraOn(), stream, std::move(callbacks), ownSenderIds,
                                          participantAt(controller, ownSlot), controller.roomCode(), ownSlot,
                                          env_.callEnvironment);
  *weakCall = created;

  // 5. Its sender id is never listened to again by this session.
  ownSenderIds->insert(created->senderId);
  call = created;
  qInfo().noquote() << "live: call started in a room of" << controller.roomCode().size() << "characters, slot"
                    << ownSlot;
  auto starting = created->start();
  co_await std::move(starting);
  if (!*alive || disposed_) co_return;
  // 6. The remote-video watch runs while this call is the current one.
  if (call == created) _watchRemoteVideo();
}

QCoro::Task<void> LiveSession::_stopCall() {
  // 1-3 before the first wait, so that a caller sees the raised generation at once.
  if (videoWatch) videoWatch->cancel();
  peerSlots.clear();
  seats.clear();
  seatTimes.clear();
  peerInfo.clear();
  ++callGeneration;
  std::shared_ptr<CallService> old = std::exchange(call, nullptr);
  offline = false;
  auto setAside = std::exchange(renderers, {});
  pendingRenderers.clear();
  departedRenderers.clear();
  remoteViews_.clear();
  controller.setLiveCount(0);
  // 4. The leave message and the peer connections.
  if (old) {
    auto alive = alive_;
    auto stopping = old->stop();
    co_await std::move(stopping);
    if (!*alive) {
      for (auto& [sender, renderer] : setAside) renderer->dispose();
      co_return;
    }
  }
  // 5. The renderers of the stopped call.
  for (auto& [sender, renderer] : setAside) {
    renderer->setSrcObject(nullptr);
    renderer->dispose();
  }
}

void LiveSession::_disposeCall() {
  if (videoWatch) videoWatch->cancel();
  ++callGeneration;
  if (auto old = std::exchange(call, nullptr)) {
    // Not awaited: the call keeps itself alive until its leave message and closing are done.
    auto stopping = [](std::shared_ptr<CallService> c) -> QCoro::Task<void> {
      try {
        auto s = c->stop();
        co_await std::move(s);
      } catch (...) {
      }
    }(std::move(old));
  }
  remoteViews_.clear();
}

void LiveSession::_callSetCameraOn(bool on) {
  if (call) call->setCameraOn(on);
}

void LiveSession::_announceIdentity() {
  if (call && !disposed_) call->setParticipant(participantAt(controller, ownSlot));
}

bool LiveSession::_peerConnected() const {
  if (!call) return false;
  for (const auto& [sender, peer] : call->peers) {
    if (peer->connected) return true;
  }
  return false;
}

}  // namespace app
