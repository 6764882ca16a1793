#include "room_mailbox.h"

#include <algorithm>
#include <functional>

namespace edge {

RoomMailbox::Shard& RoomMailbox::shardFor(std::string_view room) {
  return shards_[std::hash<std::string_view>{}(room) % kShards];
}

void RoomMailbox::dropOldest(Room& room) {
  const size_t c = cost(room.signals.front().text.size());
  room.bytes -= c;
  bytes_ -= c;
  room.signals.pop_front();
}

void RoomMailbox::expire(Room& room, int64_t nowMs) {
  const int64_t oldest = nowMs - limits_.retentionMs;
  while (!room.signals.empty() && room.signals.front().ts < oldest) dropOldest(room);
}

void RoomMailbox::forget(Shard& shard, std::unordered_map<std::string, Room>::iterator it) {
  int64_t seen = forgottenTs_.load();
  while (it->second.lastTs > seen && !forgottenTs_.compare_exchange_weak(seen, it->second.lastTs)) {
  }
  while (!it->second.signals.empty()) dropOldest(it->second);
  shard.rooms.erase(it);
  --rooms_;
}

RoomMailbox::PostResult RoomMailbox::post(std::string_view room, std::string_view object, int64_t nowMs) {
  // The stored text is the object with "ts" appended; the stamp's digits are reserved generously.
  const size_t textBytes = object.size() + 32;
  const size_t c = cost(textBytes);
  if (c > limits_.roomBytes || c > limits_.storeBytes) return {Outcome::tooLarge};

  Shard& shard = shardFor(room);
  std::lock_guard lock(shard.mutex);
  auto it = shard.rooms.find(std::string(room));
  if (it == shard.rooms.end()) {
    if (rooms_.fetch_add(1) >= limits_.maxRooms) {
      --rooms_;
      return {Outcome::tooManyRooms};
    }
    it = shard.rooms.emplace(std::string(room), Room{}).first;
    it->second.lastTs = forgottenTs_.load();
  }
  Room& r = it->second;
  expire(r, nowMs);
  while (!r.signals.empty() && (r.signals.size() >= limits_.roomSignals || r.bytes + c > limits_.roomBytes)) {
    dropOldest(r);
  }
  if (bytes_.fetch_add(c) + c > limits_.storeBytes) {
    bytes_ -= c;
    if (r.signals.empty()) forget(shard, it);
    return {Outcome::storeFull};
  }

  const int64_t ts = std::max(nowMs, r.lastTs + 1);
  r.lastTs = ts;
  std::string text;
  text.reserve(textBytes);
  const bool empty = object.find_first_not_of(" \t\r\n{}") == std::string_view::npos;
  const auto close = object.rfind('}');
  text.append(object.substr(0, close));
  if (!empty) text.push_back(',');
  text.append("\"ts\":").append(std::to_string(ts)).push_back('}');
  // Account what was reserved, so releasing it later balances exactly.
  r.signals.push_back({ts, std::move(text)});
  const size_t actual = cost(r.signals.back().text.size());
  bytes_ -= c - actual;
  r.bytes += actual;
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
      auto first = r.signals.begin();
      if (since) {
        first = std::upper_bound(r.signals.begin(), r.signals.end(), *since,
                                 [](int64_t s, const Entry& e) { return s < e.ts; });
      }
      size_t total = 0;
      for (auto i = first; i != r.signals.end(); ++i) total += i->text.size() + 1;
      out.reserve(out.size() + total + 2);
      for (auto i = first; i != r.signals.end(); ++i) {
        if (i != first) out.push_back(',');
        out.append(i->text);
      }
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
      auto next = std::next(it);
      if (it->second.signals.empty()) forget(shard, it);
      it = next;
    }
  }
}

}  // namespace edge
