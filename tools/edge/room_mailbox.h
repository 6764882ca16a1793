// The room mailbox: signals left in a room by its participants, read back by everyone in the room.
//
// Every stored signal gets a stamp "ts" (milliseconds since the epoch on the service's clock) that is
// strictly greater than every earlier stamp of its room, also when several arrive within one millisecond or
// the clock steps back, so a reader that asks for the signals stamped after the last stamp it saw misses
// none. A room that was emptied and forgotten starts again above every stamp it ever gave.
//
// Bounded in every direction: a signal is kept for the retention time at most, a room keeps at most a number
// of signals and of bytes (the oldest go first), the whole store keeps at most a number of bytes and of rooms
// (a signal that does not fit is refused, nothing older is taken from another room). Rooms exist only while
// they hold signals. Thread-safe; the rooms are spread over independently locked shards.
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

namespace edge {

struct MailboxLimits {
  int64_t retentionMs = 120000;
  size_t roomSignals = 1000;
  size_t roomBytes = size_t(1) << 20;
  size_t storeBytes = size_t(256) << 20;
  size_t maxRooms = 10000;
};

class RoomMailbox {
 public:
  enum class Outcome { stored, tooLarge, tooManyRooms, storeFull };
  struct PostResult {
    Outcome outcome = Outcome::stored;
    int64_t ts = 0;  // the stamp, when stored
  };

  explicit RoomMailbox(MailboxLimits limits) : limits_(limits) {}

  // Stores one signal: `object` is the serialized JSON object without a "ts" key; "ts" is added as its last
  // key. `nowMs` is the service's clock.
  PostResult post(std::string_view room, std::string_view object, int64_t nowMs);

  // The reply body {"signals": [...]} with the room's kept signals in stamp order: those stamped after
  // `since` when it is given, else all of them. An unknown room has no signals.
  std::string read(std::string_view room, std::optional<int64_t> since, int64_t nowMs);

  // Drops expired signals everywhere and forgets empty rooms.
  void sweep(int64_t nowMs);

  size_t roomCount() const { return rooms_.load(); }
  size_t storedBytes() const { return bytes_.load(); }
  const MailboxLimits& limits() const { return limits_; }

  // Bytes a stored signal counts for: its text plus bookkeeping.
  static size_t cost(size_t textBytes) { return textBytes + 64; }

 private:
  struct Entry {
    int64_t ts;
    std::string text;
  };
  struct Room {
    std::deque<Entry> signals;
    size_t bytes = 0;
    int64_t lastTs = 0;
  };
  struct Shard {
    std::mutex mutex;
    std::unordered_map<std::string, Room> rooms;
  };
  static constexpr size_t kShards = 64;

  Shard& shardFor(std::string_view room);
  void dropOldest(Room& room);
  void expire(Room& room, int64_t nowMs);
  void forget(Shard& shard, std::unordered_map<std::string, Room>::iterator it);

  const MailboxLimits limits_;
  std::array<Shard, kShards> shards_;
  std::atomic<size_t> rooms_{0};
  std::atomic<size_t> bytes_{0};
  // The highest stamp of every room forgotten so far: a room made anew stamps above it.
  std::atomic<int64_t> forgottenTs_{0};
};

}  // namespace edge
