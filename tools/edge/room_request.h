// Reading the parts of a mailbox request: the room code from the raw request target, the poll cursor, and
// the posted body.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace edge {

// The room code of a request target "/api/room/<segment>[?query]": the segment percent-decoded ("+" stays
// "+"). `error` is empty when the code is usable; otherwise it says why not, and `notFound` tells a target
// that names no room (an empty segment, or more than one) from a malformed or over-long code.
struct RoomTarget {
  std::string code;
  std::string error;
  bool notFound = false;
};
RoomTarget parseRoomTarget(std::string_view target, size_t maxCodeBytes);

// Percent-decodes a path segment; nothing when an escape is malformed.
std::optional<std::string> percentDecode(std::string_view text);

// The cursor of "?since=": a decimal integer (a leading "-" allowed); nothing when it is not one.
std::optional<int64_t> parseCursor(std::string_view text);

// The longest sender id a signal may carry, in bytes. The studio's and the join page's ids are 13 ("peer_~" and
// seven characters); the room keeps an id as long as its owner is present, so a longer one is refused.
inline constexpr size_t kSenderIdBytes = 64;

// A posted body: a JSON object whose "signal" is an object. On success `signal` holds that object
// serialized, keys in the order they were sent, with any "ts" of the sender's removed (the service stamps
// its own), and `type` and `senderId` its members of those names when they are texts (else empty). Nesting
// deeper than `maxDepth` is refused before parsing, and a "senderId" text longer than kSenderIdBytes after it.
struct SignalBody {
  std::string signal;
  std::string type;
  std::string senderId;
  std::string error;  // empty on success
};
SignalBody parseSignalBody(std::string_view body, int maxDepth = 32);

}  // namespace edge
