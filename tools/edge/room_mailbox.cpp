/*
 * Holds signals per room in memory, hands them out as JSON and bounds rooms, clients and the whole
 * store. post() prepares the stored text and calls tryPost(), which expires old entries, settles
 * every refusal before it drops anything to make way, then charges and stores; when the store is
 * full, post() takes room from larger holders and tries again. A cost is counted in the room, its
 * holder record, clients_ and bytes_, and must leave all four together. A shard's mutex is taken
 * before clientsMutex_, never after it, and no two shards are locked at once.
 */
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
  // A room name maps to the same shard each time, so that shard's mutex guards all of the room's
  // state.
  return shards_[std::hash<std::string_view>{}(room) % kShards];
}

// The caller holds the shard's lock. `signal` says the cost was a signal's, `hold` that a
// reference goes with it: each entry has one, and all of a client's places in a room share one.
// When the last goes, the room leaves the client's list, and a client with neither bytes nor rooms
// loses its record.
void RoomMailbox::unhold(Room& room, const std::string& client, size_t cost, bool signal, bool hold) {
  bool lastInRoom = false;
  if (auto it = room.holders.find(client); it != room.holders.end()) {
    it->second.bytes -= cost;
    if (signal) --it->second.signals;
    if (hold && --it->second.refs == 0) {
      room.holders.erase(it);
      lastInRoom = true;
    }
  }
  std::lock_guard lock(clientsMutex_);
  auto it = clients_.find(client);
  if (it == clients_.end()) return;
  it->second.bytes -= cost;
  if (lastInRoom) it->second.rooms.erase(room.name);
  if (it->second.bytes == 0 && it->second.rooms.empty()) clients_.erase(it);
}

// Gives back what the entry was charged but does not touch the lists: the caller erases the entry
// afterwards or has already moved it out.
void RoomMailbox::release(Room& room, const Entry& entry) {
  room.bytes -= entry.cost;
  bytes_ -= entry.cost;
  unhold(room, entry.client, entry.cost, true, true);
}

// Signals go before the kept announcements, although the kept ones are older, because those still
// tell a new reader who is there. Does nothing when both lists are empty.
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

// Presence belongs to the client, not to a single id: one read or post in the room refreshes
// seenMs for all the ids it has there.
bool RoomMailbox::owned(const Room& room, const Sender& sender, int64_t nowMs) const {
  if (nowMs - room.lastUseMs > limits_.retentionMs) return false;  // nobody has read or posted: all have gone
  auto it = room.owners.find(sender.owner);
  return it != room.owners.end() && nowMs - it->second.seenMs <= limits_.presenceMs;
}

// Stamps are unique within a room, so comparing announcedTs picks out the sender's latest
// announcement; an earlier one is treated like an ordinary signal. Entries that are no
// announcement carry an empty sender.
bool RoomMailbox::present(const Room& room, const Entry& entry, int64_t nowMs) const {
  if (entry.sender.empty()) return false;
  auto it = room.senders.find(entry.sender);
  return it != room.senders.end() && it->second.announcedTs == entry.ts && owned(room, it->second, nowMs);
}

void RoomMailbox::expire(Room& room, int64_t nowMs) {
  // With retentionMs 1000 and nowMs 5000, a signal stamped 3999 leaves and one stamped 4000 stays.
  // Signals leave from the front, so `kept` remains in stamp order and older than every signal,
  // which the binary search in read() needs.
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
  for (auto it = room.kept.begin(); it != room.kept.end();) {
    if (!present(room, *it, nowMs)) {
      release(room, *it);
      it = room.kept.erase(it);
    } else {
      ++it;
    }
  }
  forgetSenders(room, nowMs);
}

void RoomMailbox::forgetSenders(Room& room, int64_t nowMs) {
  for (auto it = room.senders.begin(); it != room.senders.end();) {
    // Taken first, because erasePlace() invalidates `it`.
    auto next = std::next(it);
    if (!owned(room, it->second, nowMs)) erasePlace(room, it);
    it = next;
  }
}

// Charges only the room and the holder record: tryPost() has already added the place's cost to
// clients_ and bytes_. A client's first place in the room takes one reference and later ones none,
// which matches erasePlace() giving it back with the last.
RoomMailbox::SenderMap::iterator RoomMailbox::addPlace(Room& room, std::string_view sender, const std::string& client,
                                                       size_t cost, int64_t nowMs) {
  auto [owner, fresh] = room.owners.try_emplace(client);
  Room::Holding& holding = room.holders[client];
  if (fresh && holding.refs++ == 0) {
    std::lock_guard lock(clientsMutex_);
    clients_[client].rooms.insert(room.name);
  }
  holding.bytes += cost;
  room.bytes += cost;
  ++owner->second.places;
  owner->second.seenMs = nowMs;
  auto it = room.senders.emplace(std::string(sender), Sender{}).first;
  it->second.owner = client;
  it->second.cost = cost;
  return it;
}

// The kept announcement goes first, while the key it is found by still exists, and the owner's
// name is moved out before its record is erased. Signals within the retention time stay in the
// room.
void RoomMailbox::erasePlace(Room& room, SenderMap::iterator it) {
  dropKept(room, it->first);
  const std::string owner = std::move(it->second.owner);
  const size_t cost = it->second.cost;
  room.senders.erase(it);
  room.bytes -= cost;
  bytes_ -= cost;
  auto o = room.owners.find(owner);
  const bool last = o != room.owners.end() && --o->second.places == 0;
  if (last) room.owners.erase(o);
  unhold(room, owner, cost, false, last);
}

// Raises forgottenTs_ to the room's last stamp unless it is already higher, and a room made later
// starts from there. Otherwise a reader's cursor could lie above the new stamps: with last stamp
// 5000 and the room made again at clock 4990, the first post gets 5001. The room is then emptied
// piece by piece, so that each charge is given back.
void RoomMailbox::forget(Shard& shard, std::unordered_map<std::string, Room>::iterator it) {
  int64_t seen = forgottenTs_.load();
  while (it->second.lastTs > seen && !forgottenTs_.compare_exchange_weak(seen, it->second.lastTs)) {
  }
  Room& room = it->second;
  while (!room.signals.empty() || !room.kept.empty()) dropOldest(room);
  while (!room.senders.empty()) erasePlace(room, room.senders.begin());
  shard.rooms.erase(it);
  --rooms_;
}

RoomMailbox::PostResult RoomMailbox::post(std::string_view room, const PostedSignal& signal, std::string_view client,
                                          int64_t nowMs) {
  const std::string_view object = signal.object;
  const bool announcement = !signal.senderId.empty() && isAnnouncement(signal.type);
  // The stored head is the object without its closing brace; a read appends the stamp as the last key.
  std::string head(object.substr(0, object.rfind('}')));
  // {"type":"X"} is stored as {"type":"X", and read back as {"type":"X","ts":5}. An object without
  // keys gets no comma, which would make the result invalid JSON.
  if (object.find_first_not_of(" \t\r\n{}") != std::string_view::npos) head.push_back(',');
  const size_t c =
      cost(head.size() + kStampBytes + (announcement ? signal.senderId.size() : 0) + client.size() + room.size());
  // Such a signal would not fit even an empty room or store, so nothing is dropped or locked for
  // it.
  if (c > limits_.roomBytes || c > limits_.storeBytes) return {Outcome::tooLarge};
  // What the post may take in the store: the signal, and a place when its id is new to the room.
  const size_t most = c + (signal.senderId.empty() ? 0 : placeCost(signal.senderId.size(), client.size(), room.size()));

  // A full store lets in a client under its share with what it takes from larger holders, and keeps that for
  // the client's next attempt, so that nobody else's post takes it meanwhile.
  Reserved reserved;
  PostResult result;
  // Four attempts at most. A new one follows only when bytes or a room have just been reserved;
  // other refusals end the loop at once.
  for (int attempt = 0;; ++attempt) {
    result = tryPost(room, signal, client, head, c, nowMs, reserved);
    if (result.outcome == Outcome::stored || attempt == 3) break;
    if (result.outcome == Outcome::storeFull && reserved.bytes == 0 && makeRoomForBytes(client, most, nowMs)) {
      reserved.bytes = most;
    } else if (result.outcome == Outcome::tooManyRooms && !reserved.room && makeRoomForRoom(client, nowMs)) {
      reserved.room = true;
    } else {
      break;
    }
  }
  // Reservations are already counted in bytes_ and rooms_. tryPost() clears what it has used or
  // returned, so only the rest goes back here.
  if (reserved.bytes > 0) bytes_ -= reserved.bytes;
  if (reserved.room) --rooms_;
  return result;
}

// `head` is moved into the entry only once the post is accepted, so a refused attempt leaves it
// whole for the next one.
RoomMailbox::PostResult RoomMailbox::tryPost(std::string_view room, const PostedSignal& signal,
                                             std::string_view client, std::string& head, size_t c, int64_t nowMs,
                                             Reserved& reserved) {
  const bool announcement = !signal.senderId.empty() && isAnnouncement(signal.type);
  const bool leave = !signal.senderId.empty() && signal.type == "PEER_LEAVE";
  Shard& shard = shardFor(room);
  std::lock_guard lock(shard.mutex);
  auto it = shard.rooms.find(std::string(room));
  const bool made = it == shard.rooms.end();
  if (made) {
    {
      std::lock_guard clientsLock(clientsMutex_);
      auto use = clients_.find(std::string(client));
      if (use != clients_.end() && use->second.rooms.size() >= limits_.clientRooms) return {Outcome::clientRooms};
    }
    // Adding first and then judging the old value keeps two posts in different shards from both
    // taking the last place.
    if (!reserved.room && rooms_.fetch_add(1) >= limits_.maxRooms) {
      --rooms_;
      return {Outcome::tooManyRooms};
    }
    reserved.room = false;
    it = shard.rooms.emplace(std::string(room), Room{}).first;
    it->second.name = it->first;
    it->second.lastTs = forgottenTs_.load();
  } else if (reserved.room) {
    --rooms_;  // another post made the room meanwhile
    reserved.room = false;
  }
  Room& r = it->second;
  expire(r, nowMs);
  // The room may be empty because it was just made or because expire() took its last entry; it is
  // removed so that refused posts leave no empty rooms behind. `it` and `r` may be invalid
  // afterwards, so the result must be returned at once.
  const auto refuse = [&](Outcome outcome) {
    if (r.empty()) {
      forget(shard, it);
      if (made) {  // the room's place stays this post's for its next attempt
        ++rooms_;
        reserved.room = true;
      }
    }
    return PostResult{outcome};
  };

  // The sender id: whose it is, and the place a new one takes. After expire(), every id left in the room
  // belongs to a present participant.
  const std::string key(client);  // the client, as the maps hold it
  auto sender = r.senders.end();
  auto makesWay = r.senders.end();
  bool claims = false;
  if (!signal.senderId.empty()) {
    sender = r.senders.find(std::string(signal.senderId));
    if (sender != r.senders.end() && sender->second.owner != client) return refuse(Outcome::notOwner);
    claims = sender == r.senders.end() && !leave;  // a leave under an id nobody holds claims nothing
  }
  if (claims) {
    auto own = r.owners.find(key);
    // A client may have a quarter of the room's ids, and at least one. With roomSenders 16, its
    // fifth id replaces one of its four even while places are free; a client below its share is
    // refused once all 16 are taken.
    const size_t share = std::max<size_t>(1, limits_.roomSenders / 4);
    if (own != r.owners.end() && own->second.places >= share) {
      // The client's own quietest id makes way.
      for (auto s = r.senders.begin(); s != r.senders.end(); ++s) {
        if (s->second.owner != client) continue;
        if (makesWay == r.senders.end() || s->second.lastPostMs < makesWay->second.lastPostMs) makesWay = s;
      }
    } else if (r.senders.size() >= limits_.roomSenders) {
      return refuse(Outcome::roomFull);
    }
  }

  // What the post adds: the signal, and the place of a new id; what it frees: the place that makes way.
  const size_t placeBytes = claims ? placeCost(signal.senderId.size(), key.size(), r.name.size()) : 0;
  const size_t total = c + placeBytes;
  const size_t wayBytes = makesWay != r.senders.end() ? makesWay->second.cost : 0;

  // What the room's own bounds make way for (see the header), worked out before anything is dropped.
  std::vector<int64_t> dropTs;  // the stamps of the entries that go
  size_t dropBytes = 0, dropOwn = 0;
  {
    size_t count = r.count() + 1, bytes = r.bytes + total - wayBytes;
    const auto overCount = [&] { return count > limits_.roomSignals; };
    const auto over = [&] { return overCount() || bytes > limits_.roomBytes; };
    // The client holding most gives its oldest entry that may go, repeatedly, until the room fits;
    // holdings are compared by signals while the count is over, else by bytes. The new post counts
    // as the poster's. With roomSignals 4, A holding 3 and B 1, a post by B makes it 3 to 2 and A
    // gives one; from 2 and 2, B gives its own.
    if (over()) {
      struct Giver {
        const std::string* client;
        size_t signals, bytes;
        size_t next = 0;  // where its next signal may be, in the order signals give way
        bool spent = false;
      };
      std::vector<Giver> givers;
      givers.reserve(r.holders.size() + 1);
      Giver* self = nullptr;
      for (const auto& [holder, holding] : r.holders) givers.push_back({&holder, holding.signals, holding.bytes});
      for (auto& g : givers) {
        if (*g.client == key) self = &g;
      }
      if (!self) self = &givers.emplace_back(Giver{&key, 0, 0});
      self->signals += 1;
      // total - wayBytes can wrap below zero when the replaced place costs more, but the sum comes
      // out right because this holding already contains wayBytes.
      self->bytes += total - wayBytes;
      // Within the retention time oldest first, then the kept announcements.
      const size_t n = r.signals.size() + r.kept.size();
      const auto at = [&](size_t i) -> const Entry& {
        return i < r.signals.size() ? r.signals[i] : r.kept[i - r.signals.size()];
      };
      while (over()) {
        const bool byCount = overCount();
        const auto held = [&](const Giver& g) { return byCount ? g.signals : g.bytes; };
        Giver* largest = nullptr;
        for (auto& g : givers) {
          if (g.spent) continue;
          // A tie goes against the poster, so its post cannot push out what an equally large
          // holder has.
          if (!largest || held(g) > held(*largest) || (held(g) == held(*largest) && &g == self)) largest = &g;
        }
        if (!largest) return refuse(Outcome::roomFull);
        size_t i = largest->next;
        while (i < n && (at(i).client != *largest->client || shielded(r, at(i), nowMs))) ++i;
        // The giver's next search starts behind this entry, so no entry is chosen twice.
        largest->next = i + 1;
        if (i >= n) {
          // Nothing more of its own to give: the poster's post would push out what others hold.
          if (largest == self) return refuse(Outcome::roomFull);
          largest->spent = true;
          continue;
        }
        const Entry& e = at(i);
        dropTs.push_back(e.ts);
        --count;
        bytes -= e.cost;
        dropBytes += e.cost;
        --largest->signals;
        largest->bytes -= e.cost;
        // Kept apart from dropBytes because only the poster's own drops lower its total in the
        // clientBytes check.
        if (largest == self) dropOwn += e.cost;
      }
    }
  }

  // The client's share, charged at once so that its posts to other rooms see it.
  const bool holds = r.holders.count(key) > 0;
  // The record needs no check for being found: it goes only when it has neither bytes nor rooms,
  // and this room is in its list until here.
  const auto uncharge = [&] {
    std::lock_guard clientsLock(clientsMutex_);
    auto use = clients_.find(key);
    use->second.bytes -= total;
    if (!holds) use->second.rooms.erase(r.name);
    if (use->second.bytes == 0 && use->second.rooms.empty()) clients_.erase(use);
  };
  Outcome refusal = Outcome::stored;
  {
    // The check uses the client's total as it will be after the post. With clientBytes 1000, 950
    // held, 200 of its own to drop and 240 to add, the result is 990 and the post fits.
    std::lock_guard clientsLock(clientsMutex_);
    auto use = clients_.try_emplace(key).first;
    if (!holds && use->second.rooms.size() >= limits_.clientRooms) {
      refusal = Outcome::clientRooms;
    } else if (use->second.bytes - dropOwn - wayBytes + total > limits_.clientBytes) {
      refusal = Outcome::clientBytes;
    }
    if (refusal == Outcome::stored) {
      use->second.bytes += total;
      if (!holds) use->second.rooms.insert(r.name);
    } else if (use->second.bytes == 0 && use->second.rooms.empty()) {
      clients_.erase(use);
    }
  }
  if (refusal != Outcome::stored) return refuse(refusal);
  // A reservation is already in bytes_, so the post's cost is simply left there: of 900 reserved
  // and 700 needed, 200 go back. Without one, the cost is added first, and the check allows for
  // the bytes this post is about to free.
  if (reserved.bytes >= total) {
    bytes_ -= reserved.bytes - total;  // what the reservation took beyond this post goes back
  } else if (bytes_.fetch_add(total) + total - dropBytes - wayBytes > limits_.storeBytes) {
    bytes_ -= total;
    uncharge();
    return refuse(Outcome::storeFull);
  } else {
    bytes_ -= reserved.bytes;
  }
  reserved.bytes = 0;

  // Counted before the drops, so that the client keeps holding the room it posts to.
  {
    Room::Holding& holding = r.holders[key];
    ++holding.refs;
    ++holding.signals;
    // A new place's cost is left out here and in r.bytes below, since addPlace() adds it to both.
    holding.bytes += c;
  }
  std::sort(dropTs.begin(), dropTs.end());
  // If the chosen stamps are exactly the front of `signals`, popping is enough. Otherwise both
  // lists are filtered in place, which keeps their order.
  bool prefix = dropTs.size() <= r.signals.size();  // the entries that go are the oldest ones
  for (size_t i = 0; prefix && i < dropTs.size(); ++i) prefix = r.signals[i].ts == dropTs[i];
  if (prefix) {
    for (size_t i = 0; i < dropTs.size(); ++i) dropOldest(r);
  } else {
    const auto dropMarked = [&](auto& entries) {
      auto out = entries.begin();
      for (auto in = entries.begin(); in != entries.end(); ++in) {
        if (std::binary_search(dropTs.begin(), dropTs.end(), in->ts)) {
          release(r, *in);
          continue;
        }
        if (out != in) *out = std::move(*in);
        ++out;
      }
      entries.erase(out, entries.end());
    };
    dropMarked(r.signals);
    dropMarked(r.kept);
  }
  r.lastUseMs = nowMs;
  // Stamps rise strictly even if the clock stands still or runs back: at 1000 with last stamp
  // 1000, the post gets 1001. Readers' cursors, the binary searches and dropTs depend on this.
  const int64_t ts = std::max(nowMs, r.lastTs + 1);
  r.lastTs = ts;
  r.bytes += c;
  r.signals.push_back({ts, std::move(head), announcement ? std::string(signal.senderId) : std::string(), key, c});
  if (claims) {
    if (makesWay != r.senders.end()) erasePlace(r, makesWay);
    sender = addPlace(r, signal.senderId, key, placeBytes, nowMs);
  }
  if (sender != r.senders.end()) {
    sender->second.lastPostMs = nowMs;
    if (leave) {
      // The leave signal itself stays in the room, so the others can still read it.
      erasePlace(r, sender);  // its id and place are free at once
    } else if (announcement) {
      dropKept(r, signal.senderId);  // the new announcement says what the kept one said
      // From here on, present() is false for the sender's earlier announcements, so they are
      // released when their retention time ends.
      sender->second.announcedTs = ts;
    }
  }
  // Looked up afresh because a leave may just have erased the owner's record.
  if (auto owner = r.owners.find(key); owner != r.owners.end()) owner->second.seenMs = nowMs;
  return {Outcome::stored, ts};
}

// On true, `c` bytes are already counted in bytes_ and belong to the caller. Only a client below
// an equal share may take: with storeBytes 1000 and four holders, one that has 250 is refused.
// Each step takes from the largest other holder above it and then tries the addition again, since
// another post may have used the freed bytes.
bool RoomMailbox::makeRoomForBytes(std::string_view client, size_t c, int64_t nowMs) {
  std::vector<std::string> spent;  // holders with nothing to take: the ids of present participants only
  for (int step = 0; step < 16; ++step) {
    if (bytes_.fetch_add(c) + c <= limits_.storeBytes) return true;
    bytes_ -= c;
    std::string victim;
    std::vector<std::string> rooms;
    {
      std::lock_guard lock(clientsMutex_);
      auto self = clients_.find(std::string(client));
      const size_t mine = self == clients_.end() ? 0 : self->second.bytes;
      const size_t holders = clients_.size() + (self == clients_.end() ? 1 : 0);
      if (mine >= limits_.storeBytes / holders) return false;
      const ClientUse* largest = nullptr;
      for (const auto& [key, use] : clients_) {
        if (key != client && use.bytes > mine && (!largest || use.bytes > largest->bytes) &&
            std::find(spent.begin(), spent.end(), key) == spent.end()) {
          largest = &use;
          victim = key;
        }
      }
      if (!largest) return false;
      // Copied out because takeFrom() locks shards, which must not happen under clientsMutex_.
      rooms.assign(largest->rooms.begin(), largest->rooms.end());
    }
    if (takeFrom(victim, roomsByLastUse(rooms), c, nowMs) == 0) spent.push_back(std::move(victim));
  }
  return false;
}

// On true, one room is already counted in rooms_ for the caller. The place comes from the clients
// with the most rooms, eight at most in a step, and from their least recently used rooms first.
bool RoomMailbox::makeRoomForRoom(std::string_view client, int64_t nowMs) {
  constexpr size_t kCandidates = 8;
  for (int step = 0; step < 4; ++step) {
    if (rooms_.fetch_add(1) < limits_.maxRooms) return true;
    --rooms_;
    size_t mine = 0;
    std::vector<std::pair<size_t, std::string>> richer;  // clients holding more rooms than `client` then would
    {
      std::lock_guard lock(clientsMutex_);
      auto self = clients_.find(std::string(client));
      mine = self == clients_.end() ? 0 : self->second.rooms.size();
      const size_t holders = clients_.size() + (self == clients_.end() ? 1 : 0);
      if (mine >= std::max<size_t>(1, limits_.maxRooms / holders)) return false;
      for (const auto& [key, use] : clients_) {
        // The margin of one keeps the giver from ending below the taker: holding 3 against 1, they
        // end at 2 and 2.
        if (use.rooms.size() > mine + 1) richer.emplace_back(use.rooms.size(), key);
      }
    }
    const auto most = richer.begin() + long(std::min(kCandidates, richer.size()));
    std::partial_sort(richer.begin(), most, richer.end(), std::greater<>());
    bool freed = false;
    for (auto candidate = richer.begin(); candidate != most && !freed; ++candidate) {
      std::vector<std::string> names;
      {
        std::lock_guard lock(clientsMutex_);
        auto use = clients_.find(candidate->second);
        if (use == clients_.end()) continue;
        names.assign(use->second.rooms.begin(), use->second.rooms.end());
      }
      for (const auto& name : roomsByLastUse(names)) {
        Shard& shard = shardFor(name);
        std::lock_guard lock(shard.mutex);
        auto it = shard.rooms.find(name);
        // The names were copied before this lock was taken, so the room may be gone by now.
        if (it == shard.rooms.end()) continue;
        // A room where a participant is still present is never taken: that would break a call.
        expire(it->second, nowMs);
        if (!it->second.senders.empty()) continue;
        bool richOnly = true;  // nobody holding as few rooms as `client` then would keeps a signal here
        {
          std::lock_guard clientsLock(clientsMutex_);
          for (const auto& [holder, holding] : it->second.holders) {
            auto use = clients_.find(holder);
            if (use == clients_.end() || use->second.rooms.size() <= mine + 1) {
              richOnly = false;
              break;
            }
          }
        }
        if (!richOnly) continue;
        forget(shard, it);
        freed = true;
        break;
      }
    }
    if (!freed) return false;
  }
  return false;
}

// Least recently used first, ties by name; rooms that no longer exist are left out. The shards are
// locked one after another, so a room may change or vanish afterwards, and callers look it up
// again.
std::vector<std::string> RoomMailbox::roomsByLastUse(const std::vector<std::string>& names) {
  std::vector<std::pair<int64_t, const std::string*>> order;
  order.reserve(names.size());
  for (const auto& name : names) {
    Shard& shard = shardFor(name);
    std::lock_guard lock(shard.mutex);
    if (auto it = shard.rooms.find(name); it != shard.rooms.end()) order.emplace_back(it->second.lastUseMs, &name);
  }
  std::sort(order.begin(), order.end(), [](const auto& a, const auto& b) {
    return a.first != b.first ? a.first < b.first : *a.second < *b.second;
  });
  std::vector<std::string> out;
  out.reserve(order.size());
  for (const auto& [when, name] : order) out.push_back(*name);
  return out;
}

size_t RoomMailbox::takeFrom(std::string_view client, const std::vector<std::string>& order, size_t need,
                             int64_t nowMs) {
  size_t freed = 0;
  // The first pass spares the announcements of present participants; the second takes them too, if
  // the first freed too little.
  for (const bool presenceToo : {false, true}) {
    for (const auto& name : order) {
      if (freed >= need) return freed;
      Shard& shard = shardFor(name);
      std::lock_guard lock(shard.mutex);
      auto it = shard.rooms.find(name);
      if (it == shard.rooms.end()) continue;
      freed += takeFromRoom(it->second, client, need - freed, presenceToo, nowMs);
      if (it->second.empty()) forget(shard, it);
    }
  }
  return freed;
}

size_t RoomMailbox::takeFromRoom(Room& room, std::string_view client, size_t need, bool presenceToo,
                                 int64_t nowMs) {
  size_t freed = 0;
  const auto take = [&](auto& entries) {
    auto out = entries.begin();
    for (auto in = entries.begin(); in != entries.end(); ++in) {
      // Whole entries go, so more than `need` may be freed: with 100 needed and entries of 80, two
      // go and 160 is returned.
      if (freed < need && in->client == client && (presenceToo || !present(room, *in, nowMs))) {
        freed += in->cost;
        release(room, *in);
        continue;
      }
      // The entries that stay move up in place, so the list keeps its stamp order.
      if (out != in) *out = std::move(*in);
      ++out;
    }
    entries.erase(out, entries.end());
  };
  take(room.kept);  // older than every signal
  take(room.signals);
  return freed;
}

// Reading counts as use: it renews the room's lastUseMs and the presence of the ids `client` has
// there. An unknown room gives an empty list and is not created.
std::string RoomMailbox::read(std::string_view room, std::optional<int64_t> since, int64_t nowMs,
                              const std::string& client) {
  std::string out = "{\"signals\":[";
  {
    Shard& shard = shardFor(room);
    std::lock_guard lock(shard.mutex);
    auto it = shard.rooms.find(std::string(room));
    if (it != shard.rooms.end()) {
      Room& r = it->second;
      expire(r, nowMs);
      r.lastUseMs = nowMs;
      if (auto owner = r.owners.find(client); owner != r.owners.end()) owner->second.seenMs = nowMs;
      auto first = r.signals.begin();
      auto firstKept = r.kept.begin();
      if (since) {
        const auto after = [](int64_t s, const Entry& e) { return s < e.ts; };
        // Strictly after the cursor: with `since` 500, an entry stamped 500 is left out and one
        // stamped 501 is sent.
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
      // The kept ones come first, being older than every signal. With lastTs 900, a present
      // sender's announcement stamped 100 reads as 900 without a cursor and as 100 with one.
      for (auto i = firstKept; i != r.kept.end(); ++i) emit(*i, stamp(*i));
      for (auto i = first; i != r.signals.end(); ++i) emit(*i, stamp(*i));
    }
  }
  out.append("]}");
  return out;
}

// Locks one shard at a time, so posts and reads in the others can go on meanwhile.
void RoomMailbox::sweep(int64_t nowMs) {
  for (Shard& shard : shards_) {
    std::lock_guard lock(shard.mutex);
    for (auto it = shard.rooms.begin(); it != shard.rooms.end();) {
      expire(it->second, nowMs);
      // Taken before forget() erases the room that `it` points to.
      auto next = std::next(it);
      if (it->second.empty()) forget(shard, it);
      it = next;
    }
  }
}

// Expires nothing itself, so the answer reflects the room as the last post, read or sweep left it.
bool RoomMailbox::holds(std::string_view room) {
  Shard& shard = shardFor(room);
  std::lock_guard lock(shard.mutex);
  const auto it = shard.rooms.find(std::string(room));
  return it != shard.rooms.end() && !it->second.empty();
}

std::pair<size_t, size_t> RoomMailbox::clientUse(std::string_view client) const {
  std::lock_guard lock(clientsMutex_);
  auto it = clients_.find(std::string(client));
  // A client that holds nothing has no record, so a missing one means zero bytes and zero rooms.
  return it == clients_.end() ? std::pair<size_t, size_t>{0, 0} : std::pair{it->second.bytes, it->second.rooms.size()};
}

}  // namespace edge
