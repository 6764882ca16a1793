// CallService: handling the room's signals, making peers, offering and answering, and trading ICE candidates.
#include <algorithm>

#include <QDebug>
#include <QElapsedTimer>
#include <QCoro/QCoroTimer>

#include "app/call/call_service.h"

namespace app {

namespace {

bool isGone(webrtc::PeerConnectionState s) {
  return s == webrtc::PeerConnectionState::failed || s == webrtc::PeerConnectionState::closed ||
         s == webrtc::PeerConnectionState::disconnected;
}

// A peer whose connection failed, or did not come up within the re-offer time: it is offered to again (by the
// lower id) and may make way for another.
bool dueAnotherTry(const CallPeer& p, qint64 now) {
  return isGone(p.connection->connectionState()) || (!p.connected && now - p.createdAt >= kReofferAfterMs);
}

QString stateName(webrtc::PeerConnectionState s) {
  static const char* names[] = {"new", "connecting", "connected", "disconnected", "failed", "closed"};
  return QString::fromLatin1(names[int(s)]);
}

class CallStopped : public std::runtime_error {
 public:
  CallStopped() : std::runtime_error("the call has stopped") {}
};

}  // namespace

bool CallService::_accepts(const ReceivedSignal& s) const {
  // 1. Not for this call: stopped, one's own, or from a sender id this session used before. A signal that
  //    names no sender cannot be answered and is dropped too.
  if (stopped || !s.senderId || *s.senderId == senderId || ignoredSenders->count(*s.senderId)) return false;
  // 2. Older than the call by more than 8 s (the service's clock against ours); unstamped signals pass.
  if (s.ts != 0 && s.ts < pageStartTs_ - kSignalMaxAgeMs) return false;
  // 3. Each signal once. An id longer than any participant makes is nobody's.
  return !s.id || (s.id->size() <= kMaxSignalIdLength && !seenIds.contains(*s.id));
}

QCoro::Task<void> CallService::_handle(ReceivedSignal s) {
  auto self = shared_from_this();
  // 1-3 (_accepts). A dropped signal's id is not kept.
  if (!_accepts(s)) co_return;
  const QString from = *s.senderId;
  if (s.id) seenIds.insert(*s.id, std::max(s.ts, lastPollTs_));
  trace("handle " + s.type.value_or("?") + " " + from);

  // 4. A hang-up.
  if (s.is(signal_type::peerLeave)) {
    cameraOffSenders.erase(from);
    auto peer = peers.remove(from);
    if (callbacks.onLeft) callbacks.onLeft(from);
    if (peer) {
      auto closing = peer->connection->close();
      co_await std::move(closing);
      if (callbacks.onChanged) callbacks.onChanged();
    }
    co_return;
  }

  // 5. Camera state, in whatever signal carries it and whoever it is addressed to.
  if (s.cameraOn) {
    const bool changed = *s.cameraOn ? cameraOffSenders.erase(from) > 0 : cameraOffSenders.insert(from).second;
    if (changed && callbacks.onChanged) callbacks.onChanged();
  }

  const bool join = s.is(signal_type::peerJoin);
  const bool offer = s.is(signal_type::offer);
  const bool answer = s.is(signal_type::answer);

  // 6. Identity and slot.
  if ((join || offer || answer) && s.participant && s.slotIndex && callbacks.onInfo) {
    callbacks.onInfo(*s.slotIndex, *s.participant, from);
  }

  // 7. An announcement: the lower id offers to a sender it has no working connection to.
  if (join) {
    const auto peer = peers.get(from);
    const bool needsOffer = !peer || dueAnotherTry(*peer, now());
    if (needsOffer && senderIdSortsBefore(senderId, from)) {
      auto making = _makeRoomFor(from);
      if (!co_await std::move(making)) co_return;  // full: it is offered to on a later announcement
      auto offering = _sendOffer(from, s.slotIndex.value_or(1));
      co_await std::move(offering);
    } else if (needsOffer && hasLiveRemoteVideo() && lastReplyPoll_ != polls_) {
      // The newcomer sorts first and waits for an announcement of ours to offer, but one that receives live
      // video stays silent: answer its announcement with one, or the two would never connect. One such answer
      // per poll serves every newcomer of that poll, and every poll with a newcomer gets one: counted by poll,
      // not by time, since a poll's signals are handled after whatever came before them (offers wait for ICE),
      // so the next poll's newcomer may be read less than a poll interval after the last answer.
      lastReplyPoll_ = polls_;
      _announce();
    }
    co_return;
  }

  // 8. An offer to this participant (or to nobody in particular).
  if (offer && (!s.targetId || *s.targetId == senderId)) {
    const auto peer = peers.get(from);
    const bool glare = peer && peer->connection->signalingState() == webrtc::SignalingState::haveLocalOffer &&
                       senderIdSortsBefore(senderId, from) && now() - peer->offerSentAt < kGlareWindowMs;
    if (glare) co_return;  // the lower id keeps its own offer
    auto making = _makeRoomFor(from);
    if (!co_await std::move(making)) co_return;  // full: the offerer tries again after 25 s
    auto answering = _answer(std::move(s));
    co_await std::move(answering);
    co_return;
  }

  // 9. The answer to this participant's offer.
  if (answer && s.targetId && *s.targetId == senderId) {
    const auto peer = peers.get(from);
    if (!peer || peer->connection->signalingState() != webrtc::SignalingState::haveLocalOffer) co_return;
    const webrtc::SessionDescription description = s.sdp ? s.sdp->toDescription() : webrtc::SessionDescription{};
    auto setting = peer->connection->setRemoteDescription(description);
    co_await std::move(setting);
    peer->remoteDescriptionSet = true;
    trace("remote-description " + from);
    auto flushing = _flushCandidates(peer);
    co_await std::move(flushing);
    co_return;
  }

  // 10. An ICE candidate for this participant: added now, or kept until the remote description is set.
  if (s.is(signal_type::ice) && s.targetId && *s.targetId == senderId) {
    const auto peer = peers.get(from);
    if (!peer || !s.candidate) co_return;  // no peer yet: dropped
    const webrtc::IceCandidate candidate = s.candidate->toCandidate();
    if (peer->remoteDescriptionSet) {
      try {
        auto adding = peer->connection->addCandidate(candidate);
        co_await std::move(adding);
      } catch (const std::exception&) {
      }
    } else {
      peer->pendingCandidates.push_back(candidate);
    }
  }
  // 11. Anything else has no further effect.
}

QCoro::Task<void> CallService::_answer(ReceivedSignal offer) {
  auto self = shared_from_this();
  const QString from = *offer.senderId;
  auto making = _createPeer(from, offer.slotIndex.value_or(1), /*attach=*/false);
  const std::shared_ptr<CallPeer> peer = co_await std::move(making);
  const webrtc::SessionDescription description = offer.sdp ? offer.sdp->toDescription() : webrtc::SessionDescription{};
  auto setting = peer->connection->setRemoteDescription(description);
  co_await std::move(setting);
  peer->remoteDescriptionSet = true;
  trace("remote-description " + from);
  auto attaching = _attachLocal(peer->connection);
  co_await std::move(attaching);
  auto flushing = _flushCandidates(peer);
  co_await std::move(flushing);
  auto creating = peer->connection->createAnswer({});
  const webrtc::SessionDescription local = co_await std::move(creating);
  auto settingLocal = peer->connection->setLocalDescription(local);
  co_await std::move(settingLocal);
  auto waiting = _waitIce(peer->connection);
  co_await std::move(waiting);
  const auto gathered = peer->connection->getLocalDescription().value_or(local);
  auto posting = _send(Signal::description(signal_type::answer, cameraOn, from, slotIndex, participant, gathered));
  co_await std::move(posting);
}

QCoro::Task<void> CallService::_sendOffer(QString sender, int slot) {
  auto self = shared_from_this();
  auto making = _createPeer(sender, slot, /*attach=*/true);
  const std::shared_ptr<CallPeer> peer = co_await std::move(making);
  peer->offerSentAt = now();
  auto creating = peer->connection->createOffer({{"offerToReceiveAudio", true}, {"offerToReceiveVideo", true}});
  const webrtc::SessionDescription local = co_await std::move(creating);
  auto setting = peer->connection->setLocalDescription(local);
  co_await std::move(setting);
  auto waiting = _waitIce(peer->connection);
  co_await std::move(waiting);
  const auto gathered = peer->connection->getLocalDescription().value_or(local);
  auto posting = _send(Signal::description(signal_type::offer, cameraOn, sender, slotIndex, participant, gathered));
  co_await std::move(posting);
}

bool CallService::hasPeerDueAnotherTry() const {
  const qint64 t = now();
  for (const auto& [sender, peer] : peers) {
    if (dueAnotherTry(*peer, t)) return true;
  }
  return false;
}

QCoro::Task<bool> CallService::_makeRoomFor(QString sender) {
  auto self = shared_from_this();
  const auto others = [&] { return peers.size() - (peers.contains(sender) ? 1 : 0); };
  if (others() < kMaxPeers) co_return true;
  const qint64 t = now();
  const auto replaceable = [t](const CallPeer& p) { return dueAnotherTry(p, t); };
  const auto seated = [this](const QString& s) { return callbacks.hasSeat && callbacks.hasSeat(s); };
  std::vector<std::pair<QString, std::shared_ptr<CallPeer>>> dropped;
  // Oldest first (table order), and never the sender's own peer, which the new one replaces anyway.
  for (const auto& [s, p] : peers.entries()) {
    if (others() - dropped.size() < kMaxPeers) break;
    if (s != sender && replaceable(*p)) dropped.emplace_back(s, p);
  }
  if (others() - dropped.size() >= kMaxPeers && seated(sender)) {
    for (const auto& [s, p] : peers.entries()) {
      const bool taken = std::any_of(dropped.begin(), dropped.end(), [&](const auto& d) { return d.first == s; });
      if (s != sender && !taken && !p->connected && !seated(s)) {
        dropped.emplace_back(s, p);
        break;
      }
    }
  }
  if (others() - dropped.size() >= kMaxPeers) {
    trace("full " + sender);
    co_return false;
  }
  for (const auto& [s, p] : dropped) {
    trace("drop " + s);
    if (peers.get(s) == p) peers.remove(s);
    auto closing = p->connection->close();
    co_await std::move(closing);
  }
  if (!dropped.empty() && callbacks.onChanged) callbacks.onChanged();
  co_return !stopped;
}

QCoro::Task<std::shared_ptr<CallPeer>> CallService::_createPeer(QString sender, int slot, bool attach) {
  auto self = shared_from_this();
  if (auto old = peers.remove(sender)) {
    // A closed connection reports no state any more: the owner hears of the change here, or it would go on
    // counting the old connection as up until something else changed.
    old->connected = false;
    auto closing = old->connection->close();
    co_await std::move(closing);
    if (callbacks.onChanged) callbacks.onChanged();
  }
  QVariantList servers;
  for (const QJsonValue& entry : iceServers) servers << entry.toObject().toVariantMap();
  auto making = env_.webrtc->createPeerConnection({{"iceServers", servers}, {"sdpSemantics", "unified-plan"}});
  std::shared_ptr<webrtc::PeerConnection> connection = co_await std::move(making);
  if (stopped) {
    auto closing = connection->close();
    co_await std::move(closing);
    throw CallStopped();
  }
  auto peer = std::make_shared<CallPeer>(connection, slot, now());
  peers.put(sender, peer);
  _installHandlers(sender, peer);
  if (attach) {
    auto attaching = _attachLocal(connection);
    co_await std::move(attaching);
  }
  co_return peer;
}

void CallService::_installHandlers(const QString& sender, const std::shared_ptr<CallPeer>& peer) {
  std::weak_ptr<CallService> weakCall = weak_from_this();
  std::weak_ptr<CallPeer> weakPeer = peer;
  peer->connection->setOnConnectionState([weakCall, weakPeer, sender](webrtc::PeerConnectionState state) {
    auto call = weakCall.lock();
    auto peer = weakPeer.lock();
    if (!call || !peer) return;
    peer->connected = state == webrtc::PeerConnectionState::connected;
    call->trace("state " + sender + " " + stateName(state));
    if ((state == webrtc::PeerConnectionState::failed || state == webrtc::PeerConnectionState::closed) &&
        call->peers.get(sender) == peer) {
      call->peers.remove(sender);
      // Heard again, the sender tries anew: the lower id offers on an announcement, the other answers one. Two
      // that both receive video from others are silent, and would never hear of each other again.
      if (state == webrtc::PeerConnectionState::failed && !call->stopped) call->_announce();
    }
    if (call->callbacks.onChanged) call->callbacks.onChanged();
  });
  peer->connection->setOnIceCandidate([weakCall, sender](const webrtc::IceCandidate& candidate) {
    auto call = weakCall.lock();
    if (!call || candidate.candidate.isEmpty()) return;
    call->sendDetached(Signal::ice(sender, call->slotIndex, candidate));
  });
  peer->connection->setOnTrack([weakCall, weakPeer, sender](const webrtc::TrackEvent& event) {
    auto call = weakCall.lock();
    auto peer = weakPeer.lock();
    if (!call || !peer || event.streams.empty() || !event.streams.front()) return;
    if (event.kind == QLatin1String("video")) peer->hasVideo = true;
    if (call->callbacks.onRemoteStream) call->callbacks.onRemoteStream(sender, peer->slotIndex, event.streams.front());
    if (call->callbacks.onChanged) call->callbacks.onChanged();
  });
}

QCoro::Task<void> CallService::_waitIce(std::shared_ptr<webrtc::PeerConnection> connection) {
  QElapsedTimer waited;
  waited.start();
  while (connection->iceGatheringState() != webrtc::IceGatheringState::complete && waited.elapsed() < kIceWait.count()) {
    auto sleeping = QCoro::sleepFor(kIceWaitStep);
    co_await std::move(sleeping);
  }
  trace("ice-wait " + QString::number(waited.elapsed()));
}

QCoro::Task<void> CallService::_attachLocal(std::shared_ptr<webrtc::PeerConnection> connection) {
  if (!localStream) co_return;
  auto self = shared_from_this();
  std::vector<std::shared_ptr<webrtc::MediaStreamTrack>> tracks = localStream->getAudioTracks();
  for (const auto& t : localStream->getVideoTracks()) tracks.push_back(t);
  for (const auto& track : tracks) {
    try {
      auto adding = connection->addTrack(track, localStream);
      co_await std::move(adding);
    } catch (const std::exception& e) {
      qInfo().noquote() << "call: a local track was not added:" << e.what();
    }
  }
}

QCoro::Task<void> CallService::_flushCandidates(std::shared_ptr<CallPeer> peer) {
  auto self = shared_from_this();
  while (!peer->pendingCandidates.empty()) {
    const webrtc::IceCandidate candidate = peer->pendingCandidates.front();
    peer->pendingCandidates.erase(peer->pendingCandidates.begin());
    try {
      auto adding = peer->connection->addCandidate(candidate);
      co_await std::move(adding);
    } catch (const std::exception&) {
    }
  }
}

}  // namespace app
