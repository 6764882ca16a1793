// The room mailbox: signals left in a room by its participants, read back by everyone in the room.
//
// Every stored signal gets a stamp "ts" (milliseconds since the epoch on the service's clock) that is
// strictly greater than every earlier stamp of its room, also when several arrive within one millisecond or
// the clock steps back, so a reader that asks for the signals stamped after the last stamp it saw misses
// none. A room that was emptied and forgotten starts again above every stamp it ever gave.
//
// Who is in a room. A participant is present while its client (its key, see client_key.h) posts to or reads
// the room at least once in the presence time, until it posts "PEER_LEAVE" under its id; nobody is present in
// a room that nobody at all has read or posted to for the retention time (everyone has gone). Connected
// studios stop posting and go on reading, so reading is what keeps them present.
//
// Participants announce themselves ("PEER_JOIN", and the "WEBRTC_OFFER" and "WEBRTC_ANSWER" that carry their
// slot) until they are connected, and then fall silent, so the room keeps the latest announcement of each
// present participant beyond the retention time. A read without a cursor (the slot probe of a joiner) reports
// each such announcement stamped with the room's newest stamp, as current; a read with a cursor reports every
// signal with its own stamp, as stored.
//
// Who may speak for a sender. Within a room, a sender id belongs to the client that first posted under it for
// as long as that participant is present; a post under that id from any other client is refused. The id is a
// place of the room: a room has a number of places, and one client holds at most a quarter of them (beyond
// that, its own quietest id makes way). Nothing else frees the place or the id of a present participant: a
// new id in a room whose places all belong to present participants is refused. Losing its announcement
// (below) does not cost a participant its id either.
//
// Bounded in every direction: a signal is kept for the retention time at most (but for the announcements
// above, at most one per place), a room keeps at most a number of signals and of bytes, one client holds at
// most a number of bytes and of rooms (a room is held while it keeps a signal the client posted or an id the
// client owns), and the whole store keeps at most a number of bytes and of rooms. Bytes count everything kept
// for a client: its signals, and each place it owns (the id and the owner's presence) for as long as the place
// is kept, in the client's, the room's and the store's bytes alike.
//
// A room over its signals or bytes makes way by the clients that hold the most of them there: the largest holder (the
// poster counted with its post, and first among equals) gives up its oldest signal, and so on until the post fits.
// Never the latest announcement of a present participant, unless it is larger than its share of half the room's bytes;
// when the largest holder has nothing left to give, the next one gives, unless that holder is the poster itself: then
// the post is refused, so that one client's posts never push out what a client holding less posted. A full store is
// shared fairly: a client that holds less than its share (the limit divided among the clients holding something, the
// newcomer counted) is let in at the expense of the largest holder, never of one that holds less: for bytes, that
// holder's oldest signals in the rooms read longest ago, the announcements of its participants still present last (a
// holder of nothing but ids is passed over for the next largest); for rooms, its room read longest ago where no
// participant is present and no client keeps a signal that holds no more rooms than the newcomer then would. A client
// at its share, or one for whom no such room is found, finds the store full. Rooms exist only while they hold signals
// or ids. A refused post changes nothing stored. Thread-safe; the rooms are spread over independently locked shards.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace edge {

struct MailboxLimits {
  int64_t retentionMs = 120000;
  int64_t presenceMs = int64_t(4) * 3600 * 1000;
  size_t roomSenders = 32;
  size_t roomSignals = 1000;
  size_t roomBytes = size_t(1) << 20;
  size_t storeBytes = size_t(256) << 20;
  size_t maxRooms = 10000;
  size_t clientBytes = size_t(8) << 20;
  size_t clientRooms = 64;
};

// One signal as posted: the serialized JSON object without a "ts" key, and its "type" and "senderId" when
// they are texts (empty otherwise).
struct PostedSignal {
  std::string_view object;
  std::string_view type;
  std::string_view senderId;
};

class RoomMailbox {
 public:
  enum class Outcome {
    stored,
    tooLarge,      // larger than a room may hold
    tooManyRooms,  // the store holds its most rooms
    storeFull,     // the store holds its most bytes
    clientRooms,   // the client address holds its most rooms
    clientBytes,   // the client address holds its most bytes
    notOwner,      // the sender id belongs to another client in this room
    roomFull,      // the room's places or bytes all belong to present participants
  };
  struct PostResult {
    Outcome outcome = Outcome::stored;
    int64_t ts = 0;  // the stamp, when stored
  };

  explicit RoomMailbox(MailboxLimits limits) : limits_(limits) {}

  // Stores one signal posted from `client` (the key its quota is counted under, see client_key.h); "ts" is
  // added as the object's last key. `nowMs` is the service's clock.
  PostResult post(std::string_view room, const PostedSignal& signal, std::string_view client, int64_t nowMs);
  // A signal that counts as no sender's announcement, from an unnamed client.
  PostResult post(std::string_view room, std::string_view object, int64_t nowMs) {
    return post(room, PostedSignal{object, {}, {}}, {}, nowMs);
  }

  // The reply body {"signals": [...]} with the room's kept signals in the order they were stored: those
  // stamped after `since` when it is given, else all of them, the announcements of participants still present
  // stamped as the room's newest. An unknown room has no signals. The read keeps `client`'s participants in
  // the room present.
  std::string read(std::string_view room, std::optional<int64_t> since, int64_t nowMs,
                   const std::string& client = {});

  // Whether the room holds a signal or a participant's id.
  bool holds(std::string_view room);

  // Drops expired signals everywhere and forgets empty rooms.
  void sweep(int64_t nowMs);

  size_t roomCount() const { return rooms_.load(); }
  size_t storedBytes() const { return bytes_.load(); }
  // What a client holds now: bytes and rooms.
  std::pair<size_t, size_t> clientUse(std::string_view client) const;
  const MailboxLimits& limits() const { return limits_; }

  // Bytes a stored signal counts for: the text it is counted by (its own, with its sender, its client and the
  // room's name that the client's list of rooms keeps) plus bookkeeping.
  static size_t cost(size_t textBytes) { return textBytes + kBookkeepingBytes; }
  // Bytes a place counts for while it is kept: its id, its owner's key (with the id, and again for the owner's
  // presence in the room), the room's name and bookkeeping.
  static size_t placeCost(size_t idBytes, size_t clientBytes, size_t roomBytes) {
    return idBytes + 2 * clientBytes + roomBytes + kBookkeepingBytes;
  }

 private:
  struct Entry {
    int64_t ts;
    std::string head;    // the object up to its closing brace, with a "," when it has members
    std::string sender;  // the sender of an announcement; empty for other signals
    std::string client;
    size_t cost;
  };
  // A place of the room: an id and the client that owns it. It is kept while its owner is present.
  struct Sender {
    std::string owner;
    size_t cost = 0;  // what the place counts for
    int64_t lastPostMs = 0;
    int64_t announcedTs = 0;  // stamp of its latest announcement, 0 for none
  };
  // A client that owns places in the room.
  struct Owner {
    int64_t seenMs = 0;  // when it last posted to or read the room
    size_t places = 0;
  };
  using SenderMap = std::unordered_map<std::string, Sender>;
  struct Room {
    std::string name;
    std::deque<Entry> signals;  // within the retention time, in stamp order
    std::vector<Entry> kept;    // announcements kept past it, in stamp order, one per sender at most
    SenderMap senders;
    std::unordered_map<std::string, Owner> owners;
    // What each client holds here.
    struct Holding {
      size_t refs = 0;     // its signals, plus one while it owns places: it holds the room while above 0
      size_t signals = 0;  // its signals
      size_t bytes = 0;    // its signals' and its places' bytes
    };
    std::unordered_map<std::string, Holding> holders;
    size_t bytes = 0;
    int64_t lastTs = 0;
    int64_t lastUseMs = 0;
    bool empty() const { return signals.empty() && kept.empty() && senders.empty(); }
    size_t count() const { return signals.size() + kept.size(); }
  };
  struct Shard {
    std::mutex mutex;
    std::unordered_map<std::string, Room> rooms;
  };
  struct ClientUse {
    size_t bytes = 0;
    std::unordered_set<std::string> rooms;  // the rooms it holds a signal in
  };
  // Store bytes and a room place already taken for a post from what others held.
  struct Reserved {
    size_t bytes = 0;
    bool room = false;
  };
  static constexpr size_t kShards = 64;
  static constexpr size_t kBookkeepingBytes = 128;

  PostResult tryPost(std::string_view room, const PostedSignal& signal, std::string_view client, std::string& head,
                     size_t cost, int64_t nowMs, Reserved& reserved);
  bool makeRoomForBytes(std::string_view client, size_t cost, int64_t nowMs);
  bool makeRoomForRoom(std::string_view client, int64_t nowMs);
  // `client`'s rooms, the one read or posted to longest ago first.
  std::vector<std::string> roomsByLastUse(const std::vector<std::string>& names);
  // Drops `client`'s oldest signals from its rooms in `order` until `need` bytes are freed: first those that
  // are no present sender's latest announcement, then those too. The bytes freed.
  size_t takeFrom(std::string_view client, const std::vector<std::string>& order, size_t need, int64_t nowMs);
  size_t takeFromRoom(Room& room, std::string_view client, size_t need, bool presenceToo, int64_t nowMs);

  Shard& shardFor(std::string_view room);
  // What `client` holds in the room goes down by `cost` bytes, by a signal when `signal`, and by one hold when
  // `hold` (a signal, or the last of its places); holding nothing, it no longer holds the room.
  void unhold(Room& room, const std::string& client, size_t cost, bool signal, bool hold);
  void release(Room& room, const Entry& entry);
  void dropOldest(Room& room);
  void dropKept(Room& room, std::string_view sender);
  // The entry is the latest announcement of a present participant.
  bool present(const Room& room, const Entry& entry, int64_t nowMs) const;
  // ...and no larger than its share of half the room's bytes: the room's own bounds do not drop it.
  bool shielded(const Room& room, const Entry& entry, int64_t nowMs) const {
    return entry.cost <= limits_.roomBytes / (2 * limits_.roomSenders) && present(room, entry, nowMs);
  }
  // The sender's owner is present.
  bool owned(const Room& room, const Sender& sender, int64_t nowMs) const;
  void expire(Room& room, int64_t nowMs);
  void forgetSenders(Room& room, int64_t nowMs);
  // Adds a place whose bytes the client and the store were already charged with.
  SenderMap::iterator addPlace(Room& room, std::string_view sender, const std::string& client, size_t cost,
                               int64_t nowMs);
  void erasePlace(Room& room, SenderMap::iterator it);
  void forget(Shard& shard, std::unordered_map<std::string, Room>::iterator it);

  const MailboxLimits limits_;
  std::array<Shard, kShards> shards_;
  std::atomic<size_t> rooms_{0};
  std::atomic<size_t> bytes_{0};
  // The highest stamp of every room forgotten so far: a room made anew stamps above it.
  std::atomic<int64_t> forgottenTs_{0};
  mutable std::mutex clientsMutex_;  // taken inside a shard's lock, never the other way round
  std::unordered_map<std::string, ClientUse> clients_;
};

}  // namespace edge
