#include "room_mailbox.h"

#include <algorithm>
#include <functional>

namespace edge {

namespace {

// Types in which a sender tells its slot: the slot probe reads these.
bool isAnnouncement(std::string_view type) {
  return type == "PEER_JOIN" || type == "WEBRTC_OFFER" || type == "WEBRTC_ANSWER";
}

// Room for the stamp a read appends: ,"ts": (counted in the head), "ts": and up to 20 digits and "}".
constexpr size_t kStampBytes = 26;

}  // namespace

RoomMailbox::Shard& RoomMailbox::shardFor(std::string_view room) {
  return shards_[std::hash<std::string_view>{}(room) % kShards];
}

void RoomMailbox::release(Room& room, const Entry& entry) {
  room.bytes -= entry.cost;
  bytes_ -= entry.cost;
  bool lastInRoom = false;
  if (auto it = room.clientSignals.find(entry.client); it != room.clientSignals.end() && --it->second == 0) {
    room.clientSignals.erase(it);
    lastInRoom = true;
  }
  std::lock_guard lock(clientsMutex_);
  auto it = clients_.find(entry.client);
  if (it == clients_.end()) return;
  it->second.bytes -= entry.cost;
  if (lastInRoom) --it->second.rooms;
  if (it->second.bytes == 0 && it->second.rooms == 0) clients_.erase(it);
}

void RoomMailbox::dropOldest(Room& room) {
  if (!room.signals.empty()) {
    release(room, room.signals.front());
    room.signals.pop_front();
  } else if (!room.kept.empty()) {
    release(room, room.kept.front());
    room.kept.erase(room.kept.begin());
  }
}

void RoomMailbox::dropKept(Room& room, std::string_view sender) {
  auto it = std::find_if(room.kept.begin(), room.kept.end(), [&](const Entry& e) { return e.sender == sender; });
  if (it == room.kept.end()) return;
  release(room, *it);
  room.kept.erase(it);
}

bool RoomMailbox::present(const Room& room, const Entry& entry, int64_t nowMs) const {
  if (entry.sender.empty()) return false;
  auto it = room.senders.find(entry.sender);
  if (it == room.senders.end()) return false;
  const Sender& s = it->second;
  return !s.left && s.announcedTs == entry.ts && nowMs - s.lastPostMs <= limits_.presenceMs;
}

void RoomMailbox::expire(Room& room, int64_t nowMs) {
  const int64_t oldest = nowMs - limits_.retentionMs;
  while (!room.signals.empty() && room.signals.front().ts < oldest) {
    Entry e = std::move(room.signals.front());
    room.signals.pop_front();
    if (present(room, e, nowMs)) {
      room.kept.push_back(std::move(e));
    } else {
      release(room, e);
    }
  }
  if (room.kept.empty()) return;
  // Nobody has read or posted for the retention time: everyone has gone.
  const bool unused = nowMs - room.lastUseMs > limits_.retentionMs;
  for (auto it = room.kept.begin(); it != room.kept.end();) {
    if (unused || !present(room, *it, nowMs)) {
      release(room, *it);
      it = room.kept.erase(it);
    } else {
      ++it;
    }
  }
}

void RoomMailbox::forgetSenders(Room& room, int64_t nowMs) {
  // A sender whose signals have all expired and whose announcement is not kept: nothing refers to it.
  const int64_t oldest = nowMs - limits_.retentionMs;
  for (auto it = room.senders.begin(); it != room.senders.end();) {
    const bool kept = std::any_of(room.kept.begin(), room.kept.end(), [&](const Entry& e) { return e.sender == it->first; });
    if (!kept && it->second.lastPostMs < oldest && it->second.announcedTs < oldest) {
      it = room.senders.erase(it);
    } else {
      ++it;
    }
  }
}

RoomMailbox::Sender& RoomMailbox::senderFor(Room& room, std::string_view sender) {
  if (auto it = room.senders.find(std::string(sender)); it != room.senders.end()) return it->second;
  if (room.senders.size() >= limits_.roomSenders) {
    // The one that has been silent longest makes way.
    auto quietest = std::min_element(room.senders.begin(), room.senders.end(), [](const auto& a, const auto& b) {
      return a.second.lastPostMs < b.second.lastPostMs;
    });
    dropKept(room, quietest->first);
    room.senders.erase(quietest);
  }
  return room.senders[std::string(sender)];
}

void RoomMailbox::forget(Shard& shard, std::unordered_map<std::string, Room>::iterator it) {
  int64_t seen = forgottenTs_.load();
  while (it->second.lastTs > seen && !forgottenTs_.compare_exchange_weak(seen, it->second.lastTs)) {
  }
  while (!it->second.empty()) dropOldest(it->second);
  shard.rooms.erase(it);
  --rooms_;
}

RoomMailbox::PostResult RoomMailbox::post(std::string_view room, const PostedSignal& signal, std::string_view client,
                                          int64_t nowMs) {
  const std::string_view object = signal.object;
  const bool announcement = !signal.senderId.empty() && isAnnouncement(signal.type);
  const bool leave = !signal.senderId.empty() && signal.type == "PEER_LEAVE";
  // The stored head is the object without its closing brace; a read appends the stamp as the last key.
  std::string head(object.substr(0, object.rfind('}')));
  if (object.find_first_not_of(" \t\r\n{}") != std::string_view::npos) head.push_back(',');
  const size_t c = cost(head.size() + kStampBytes + (announcement ? signal.senderId.size() : 0) + client.size());
  if (c > limits_.roomBytes || c > limits_.storeBytes) return {Outcome::tooLarge};

  Shard& shard = shardFor(room);
  std::lock_guard lock(shard.mutex);
  auto it = shard.rooms.find(std::string(room));
  if (it == shard.rooms.end()) {
    {
      std::lock_guard clientsLock(clientsMutex_);
      auto use = clients_.find(std::string(client));
      if (use != clients_.end() && use->second.rooms >= limits_.clientRooms) return {Outcome::clientRooms};
    }
    if (rooms_.fetch_add(1) >= limits_.maxRooms) {
      --rooms_;
      return {Outcome::tooManyRooms};
    }
    it = shard.rooms.emplace(std::string(room), Room{}).first;
    it->second.lastTs = forgottenTs_.load();
  }
  Room& r = it->second;
  expire(r, nowMs);
  r.lastUseMs = nowMs;
  while (!r.empty() && (r.count() >= limits_.roomSignals || r.bytes + c > limits_.roomBytes)) dropOldest(r);

  // The client's share, charged at once so that its posts to other rooms see it.
  const bool holds = r.clientSignals.count(std::string(client)) > 0;
  const auto refuse = [&](Outcome outcome) {
    if (r.empty()) forget(shard, it);
    return PostResult{outcome};
  };
  {
    std::lock_guard clientsLock(clientsMutex_);
    auto use = clients_.try_emplace(std::string(client)).first;
    Outcome refusal = Outcome::stored;
    if (!holds && use->second.rooms >= limits_.clientRooms) {
      refusal = Outcome::clientRooms;
    } else if (use->second.bytes + c > limits_.clientBytes) {
      refusal = Outcome::clientBytes;
    }
    if (refusal != Outcome::stored) {
      if (use->second.bytes == 0 && use->second.rooms == 0) clients_.erase(use);
      return refuse(refusal);
    }
    use->second.bytes += c;
    if (!holds) ++use->second.rooms;
  }
  if (bytes_.fetch_add(c) + c > limits_.storeBytes) {
    bytes_ -= c;
    {
      std::lock_guard clientsLock(clientsMutex_);
      auto use = clients_.find(std::string(client));
      use->second.bytes -= c;
      if (!holds) --use->second.rooms;
      if (use->second.bytes == 0 && use->second.rooms == 0) clients_.erase(use);
    }
    return refuse(Outcome::storeFull);
  }

  const int64_t ts = std::max(nowMs, r.lastTs + 1);
  r.lastTs = ts;
  ++r.clientSignals[std::string(client)];
  r.bytes += c;
  r.signals.push_back({ts, std::move(head), announcement ? std::string(signal.senderId) : std::string(),
                       std::string(client), c});
  if (!signal.senderId.empty()) {
    Sender& s = senderFor(r, signal.senderId);
    s.lastPostMs = nowMs;
    if (leave) {
      s.left = true;
      dropKept(r, signal.senderId);
    } else if (announcement) {
      dropKept(r, signal.senderId);  // the new announcement says what the kept one said
      s.announcedTs = ts;
    }
  }
  return {Outcome::stored, ts};
}

std::string RoomMailbox::read(std::string_view room, std::optional<int64_t> since, int64_t nowMs) {
  std::string out = "{\"signals\":[";
  {
    Shard& shard = shardFor(room);
    std::lock_guard lock(shard.mutex);
    auto it = shard.rooms.find(std::string(room));
    if (it != shard.rooms.end()) {
      Room& r = it->second;
      expire(r, nowMs);
      r.lastUseMs = nowMs;
      auto first = r.signals.begin();
      auto firstKept = r.kept.begin();
      if (since) {
        const auto after = [](int64_t s, const Entry& e) { return s < e.ts; };
        first = std::upper_bound(r.signals.begin(), r.signals.end(), *since, after);
        firstKept = std::upper_bound(r.kept.begin(), r.kept.end(), *since, after);
      }
      size_t total = 0;
      for (auto i = firstKept; i != r.kept.end(); ++i) total += i->head.size() + kStampBytes;
      for (auto i = first; i != r.signals.end(); ++i) total += i->head.size() + kStampBytes;
      out.reserve(out.size() + total + 2);
      bool any = false;
      const auto emit = [&](const Entry& e, int64_t ts) {
        if (any) out.push_back(',');
        any = true;
        out.append(e.head).append("\"ts\":").append(std::to_string(ts)).push_back('}');
      };
      // Without a cursor, whoever is still present is reported as announced just now.
      const auto stamp = [&](const Entry& e) { return !since && present(r, e, nowMs) ? r.lastTs : e.ts; };
      for (auto i = firstKept; i != r.kept.end(); ++i) emit(*i, stamp(*i));
      for (auto i = first; i != r.signals.end(); ++i) emit(*i, stamp(*i));
    }
  }
  out.append("]}");
  return out;
}

void RoomMailbox::sweep(int64_t nowMs) {
  for (Shard& shard : shards_) {
    std::lock_guard lock(shard.mutex);
    for (auto it = shard.rooms.begin(); it != shard.rooms.end();) {
      expire(it->second, nowMs);
      forgetSenders(it->second, nowMs);
      auto next = std::next(it);
      if (it->second.empty()) forget(shard, it);
      it = next;
    }
  }
}

std::pair<size_t, size_t> RoomMailbox::clientUse(std::string_view client) const {
  std::lock_guard lock(clientsMutex_);
  auto it = clients_.find(std::string(client));
  return it == clients_.end() ? std::pair<size_t, size_t>{0, 0} : std::pair{it->second.bytes, it->second.rooms};
}

}  // namespace edge
