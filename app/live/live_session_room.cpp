// LiveSession: joining a room, the free-slot probe, giving remote senders panels (seats), copying their
// announced names, slot conflicts, and moving a guest.
//
// A panel is an index 0-3 into the controller's participants; one's own panel is `ownSlot` (0: the room's
// host, 1-3: a guest who joined with the room's code). The host seats guests in the order their first
// announcement arrives; a guest honours each sender's own slot when it is free. Of participants that claim one
// slot, the lowest sender id keeps it and the others move (slotAfterClash), as soon as the claim is read and
// within the running call: the call announces the new slot under the same sender id, so no connection, made
// or under way, has to start again.
#include <algorithm>

#include <QDebug>

#include "app/call/call_service.h"
#include "app/call/signal.h"
#include "app/controllers/studio_controller.h"
#include "app/live/live_session.h"

namespace app {

namespace {

constexpr qint64 kStaleSeatMs = 8000;
constexpr qint64 kProbeWindowMs = 15000;

bool isGone(webrtc::PeerConnectionState s) {
  return s == webrtc::PeerConnectionState::disconnected || s == webrtc::PeerConnectionState::failed ||
         s == webrtc::PeerConnectionState::closed;
}

}  // namespace

// ---- joining -----------------------------------------------------------------------------------------------

QCoro::Task<void> LiveSession::joinRoom(QString text) {
  // 1. The code as typed, trimmed and in upper case; a code of fewer than four characters is ignored.
  const QString code = text.trimmed().toUpper();
  if (code.size() < 4 || disposed_) co_return;
  auto alive = alive_;
  qInfo().noquote() << "live: joining a room of" << code.size() << "characters";
  // 2-3.
  auto stopping = _stopCall();
  co_await std::move(stopping);
  if (!*alive || disposed_) co_return;
  controller.setRoomCode(code);
  // 4. A free guest slot.
  const int oldSlot = ownSlot;
  auto probing = _pickFreeSlot(code);
  const int slot = co_await std::move(probing);
  if (!*alive || disposed_) co_return;
  ownSlot = slot;
  controller.ownSlot = slot;
  if (slot != oldSlot) controller.resetParticipantSlot(oldSlot);
  // 5-6. Enough panels, and one's own name on the own panel.
  controller.setPanelsTo(std::max(slot + 1, 2));
  controller.ensurePanels(slot + 1);
  const auto& people = controller.participants();
  if (slot < int(people.size())) {
    controller.replaceParticipant(
        slot, people[size_t(slot)].copyWith({.name = controller.profileName(), .title = controller.profileTitle()}));
  }
  // 7. The camera start starts the call; with a stream already open, the call is restarted in the new room.
  if (!localStream) {
    auto starting = startCamera();
    co_await std::move(starting);
  } else {
    auto starting = _startCall();
    co_await std::move(starting);
  }
  if (!*alive) co_return;
  // 8.
  _notify();
}

QCoro::Task<int> LiveSession::_pickFreeSlot(QString code) {
  auto alive = alive_;
  auto asking = env_.callEnvironment.mailbox->probe(code);
  const HttpResult reply = co_await std::move(asking);
  if (!*alive) co_return 1;
  // 1. Without a readable reply: slot 1.
  if (!reply.ok() || reply.status != 200) co_return 1;
  const std::optional<QJsonArray> list = readSignalList(reply.body);
  if (!list) co_return 1;
  std::vector<ReceivedSignal> received;
  for (const QJsonValue& element : *list) {
    auto signal = ReceivedSignal::read(element);
    if (!signal) co_return 1;  // an element that is not a signal spoils the probe
    received.push_back(std::move(*signal));
  }
  // 2. The newest stamp.
  qint64 latest = 0;
  for (const auto& s : received) latest = std::max(latest, s.ts);
  // 3. Senders that are gone: one's own earlier calls, and whoever hung up.
  std::set<QString> gone = *ownSenderIds;
  for (const auto& s : received) {
    if (s.is(signal_type::peerLeave) && s.senderId) gone.insert(*s.senderId);
  }
  // 4. Slots claimed in the last 15 s before the newest signal.
  std::set<int> used;
  for (const auto& s : received) {
    if (!s.is(signal_type::peerJoin) && !s.is(signal_type::offer) && !s.is(signal_type::answer)) continue;
    if (s.senderId && gone.count(*s.senderId)) continue;
    if (!s.slotIndex || latest - s.ts >= kProbeWindowMs) continue;
    used.insert(*s.slotIndex);
  }
  // 5. Slot 0 stays the host's.
  for (int slot : {1, 2, 3}) {
    if (!used.count(slot)) co_return slot;
  }
  co_return 1;
}

// ---- seats -------------------------------------------------------------------------------------------------

std::optional<int> LiveSession::_panelFor(QString sender, int requestedSlot) {
  // 1. A seat is kept.
  if (auto it = seats.find(sender); it != seats.end()) return it->second;
  // 2. Stale seats: a peer that is gone, or no peer at all for more than 8 s.
  const qint64 now = _now();
  for (auto it = seats.begin(); it != seats.end();) {
    const auto peer = call ? call->peers.get(it->first) : nullptr;
    const bool stale = peer ? isGone(peer->connection->connectionState())
                            : now - seatTimes[it->first] > kStaleSeatMs;
    if (stale) {
      seatTimes.erase(it->first);
      it = seats.erase(it);
    } else {
      ++it;
    }
  }
  // 3-4.
  std::set<int> taken{ownSlot};
  for (const auto& [s, panel] : seats) taken.insert(panel);
  std::optional<int> panel;
  if (ownSlot == 0 || requestedSlot < 0 || requestedSlot > 3 || taken.count(requestedSlot)) {
    // On a guest's stage panel 0 stays the room host's, who may simply not have been heard yet: another
    // sender put there would wear the host's badge, and the host, heard a moment later, would go elsewhere.
    // The other three panels hold oneself and up to two more guests, so a guest always finds one.
    for (int p = ownSlot == 0 ? 0 : 1; p < 4 && !panel; ++p) {
      if (!taken.count(p)) panel = p;
    }
    if (!panel) return std::nullopt;
  } else {
    panel = requestedSlot;
  }
  // 5.
  seats[sender] = *panel;
  seatTimes[sender] = now;
  controller.ensurePanels(*panel + 1);
  return panel;
}

void LiveSession::_applyInfo(QString sender, int panel) {
  const auto info = peerInfo.find(sender);
  const auto& people = controller.participants();
  if (info == peerInfo.end() || panel < 0 || panel >= int(people.size())) return;
  Participant::Changes changes;
  for (const char* key : {"name", "title"}) {
    const QJsonValue v = info->second.value(QLatin1String(key));
    if (!v.isString() || v.toString().trimmed().isEmpty()) continue;
    (QLatin1String(key) == QLatin1String("name") ? changes.name : changes.title) = v.toString();
  }
  controller.replaceParticipant(panel, people[size_t(panel)].copyWith(changes));
}

bool LiveSession::_assignSeats() {
  if (!call) return false;
  bool seated = false;
  const auto table = call->peers.entries();
  for (const auto& [sender, peer] : table) {
    if (!peer->connected || seats.count(sender)) continue;
    if (const auto panel = _panelFor(sender, peer->slotIndex)) {
      _applyInfo(sender, *panel);
      controller.notifyListeners();
      seated = true;
    }
  }
  return seated;
}

void LiveSession::_updateLiveCount() {
  int shown = 0;
  for (int panel = 0; panel < 4; ++panel) shown += guestAt(panel) ? 1 : 0;
  controller.setLiveCount(1 + shown);
}

bool LiveSession::_yieldsItsSlot(const QString& sender) const {
  if (ownSlot == 0) return false;  // the host seats in arrival order
  const auto claim = peerSlots.find(sender);
  if (claim == peerSlots.end()) return false;
  return std::any_of(peerSlots.begin(), peerSlots.end(), [&](const auto& other) {
    return other.second == claim->second && !ownSenderIds->count(other.first) &&
           senderIdSortsBefore(other.first, sender);
  });
}

void LiveSession::_giveUpSeatIfTaken() {
  if (!call || movingSlot || disposed_) return;
  std::map<QString, int> claims;
  for (const auto& [sender, slot] : peerSlots) {
    if (!ownSenderIds->count(sender)) claims[sender] = slot;
  }
  if (const auto slot = slotAfterClash(ownSlot, call->senderId, claims)) _moveToSlot(*slot);
}

void LiveSession::_moveToSlot(int newSlot) {
  if (!call || movingSlot || disposed_ || newSlot == ownSlot) return;
  movingSlot = true;
  // 1. The own name and title go along to the new panel.
  const int oldSlot = ownSlot;
  const auto& people = controller.participants();
  const std::optional<Participant> before =
      oldSlot < int(people.size()) ? std::optional<Participant>(people[size_t(oldSlot)]) : std::nullopt;
  qInfo().noquote() << "live: slot" << oldSlot << "is claimed by a participant that sorts first; moving to" << newSlot;
  ownSlot = newSlot;
  controller.ownSlot = newSlot;
  controller.resetParticipantSlot(oldSlot);
  controller.ensurePanels(newSlot + 1);
  if (before && newSlot < int(controller.participants().size())) {
    controller.replaceParticipant(newSlot, controller.participants()[size_t(newSlot)].copyWith(
                                               {.name = before->name(), .title = before->title()}));
  }
  // 2. The same call announces the new slot: its peers, connected or connecting, stay.
  call->moveToSlot(newSlot);
  // 3. A sender seated on the new own panel, and those whose claims the old slot kept them from, get panels:
  //    the one that kept the old slot first, as the lowest sender id.
  std::vector<QString> unseated;
  for (auto it = seats.begin(); it != seats.end();) {
    if (it->second == newSlot) {
      unseated.push_back(it->first);
      seatTimes.erase(it->first);
      it = seats.erase(it);
    } else {
      ++it;
    }
  }
  for (const auto& [sender, slot] : peerSlots) {
    if (!seats.count(sender) && peerInfo.count(sender) && !_yieldsItsSlot(sender) &&
        std::find(unseated.begin(), unseated.end(), sender) == unseated.end()) {
      unseated.push_back(sender);
    }
  }
  std::sort(unseated.begin(), unseated.end(), senderIdSortsBefore);
  for (const QString& sender : unseated) {
    const auto claimed = peerSlots.find(sender);
    if (const auto panel = _panelFor(sender, claimed == peerSlots.end() ? -1 : claimed->second)) {
      _applyInfo(sender, *panel);
    }
  }
  controller.notifyListeners();
  _updateLiveCount();
  movingSlot = false;
  _notify();
}

// ---- who sits where ----------------------------------------------------------------------------------------

std::optional<QString> LiveSession::_peerIdAt(int panel) const {
  if (!call) return std::nullopt;
  std::optional<QString> found;
  for (const auto& [sender, peer] : call->peers) {
    if (!peer->connected) continue;
    const auto seat = seats.find(sender);
    if (seat != seats.end() && seat->second == panel) found = sender;  // the last in table order wins
  }
  return found;
}

bool LiveSession::isOccupied(int panel) const { return panel == ownSlot || _peerIdAt(panel).has_value(); }

bool LiveSession::guestAt(int panel) const { return panel != ownSlot && _peerIdAt(panel).has_value(); }

std::vector<int> LiveSession::seatTargets() const {
  std::vector<int> panels;
  for (int panel = 0; panel < 4; ++panel) {
    if (panel != ownSlot) panels.push_back(panel);
  }
  return panels;
}

void LiveSession::moveGuest(int from, int to) {
  if (to == from || to == ownSlot || to < 0 || to > 3) return;
  const std::optional<QString> guest = _peerIdAt(from);
  if (!guest) return;
  const std::optional<QString> other = _peerIdAt(to);
  seats[*guest] = to;
  if (other) seats[*other] = from;
  controller.ensurePanels(std::max(from, to) + 1);
  // The two panels swap names and titles; each keeps its other fields.
  const auto& people = controller.participants();
  if (from < int(people.size()) && to < int(people.size())) {
    const Participant atFrom = people[size_t(from)];
    const Participant atTo = people[size_t(to)];
    controller.replaceParticipant(to, atTo.copyWith({.name = atFrom.name(), .title = atFrom.title()}));
    controller.replaceParticipant(from, atFrom.copyWith({.name = atTo.name(), .title = atTo.title()}));
  }
  controller.notifyListeners();
  _notify();
}

}  // namespace app
