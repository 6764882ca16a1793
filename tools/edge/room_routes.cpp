// The room mailbox over HTTP:
//   POST /api/room/<code>           body {"signal": {...}}: stores the signal, replies {"ok": true, "ts": stamp}
//   GET  /api/room/<code>?since=N   {"signals": [...]}: the room's signals stamped after N
//   GET  /api/room/<code>           {"signals": [...]}: every signal the room still keeps, the announcements of
//                                   those still present stamped as current (see room_mailbox.h)
// The code is the percent-decoded path segment. A body that is not a JSON object with an object "signal", or
// whose "senderId" is longer than any client makes, gets 400, one over the size limit 413; neither is stored.
// A post under a sender id that another client address owns in the room gets 403; a new id in a room whose
// places all belong to participants still there, or a signal that fits in the room only at the expense of
// their announcements or of what clients holding less than the poster posted, gets 503. A client address
// that holds its share of bytes (its signals and its ids) or rooms gets 429; a full store or room table
// answers 503 to a client that holds its fair share of it (see room_mailbox.h). Reading a room, like posting
// to it, keeps the reader's participants there present.
// Reads of rooms that hold nothing are rationed per client address: beyond --empty-room-reads-per-minute
// they get 429 with Retry-After.
#include <chrono>
#include <memory>
#include <string>

#include "client_key.h"
#include "edge_service.h"
#include "rate_limit.h"
#include "room_mailbox.h"
#include "room_request.h"

namespace {

const edge::OptionSpec kRetention{"retention-s", "120",
                                  "seconds a room keeps a signal; a room nobody reads or posts to for as long is "
                                  "forgotten (below 30 only for tests: clients look 8 s back and poll every 1.3 s)"};
const edge::OptionSpec kPresence{"presence-s", "14400",
                                 "seconds a participant stays in a room, its id its own and its latest announcement "
                                 "kept for joiners, after its client address last posted to or read the room (it "
                                 "goes earlier with the participant's PEER_LEAVE); at least 30"};
const edge::OptionSpec kRoomSenders{"room-senders", "32",
                                    "participants (sender ids) a room has places for; a new one finds the room "
                                    "full while all belong to participants still there (one client address holds "
                                    "a quarter of them at most)"};
const edge::OptionSpec kClientBytes{"client-bytes", "8388608",
                                    "bytes of signals and sender ids one client address holds at most"};
const edge::OptionSpec kClientRooms{"client-rooms", "64",
                                    "rooms one client address holds signals in at most (IPv6: per /64)"};
const edge::OptionSpec kRoomSignals{"room-signals", "1000", "signals a room keeps at most (the oldest go first)"};
const edge::OptionSpec kRoomBytes{"room-bytes", "1048576",
                                  "bytes of signals and sender ids a room keeps at most (the client holding the most "
                                  "of them makes way first)"};
const edge::OptionSpec kStoreBytes{"store-bytes", "268435456",
                                   "bytes of signals and sender ids all rooms keep at most"};
const edge::OptionSpec kMaxRooms{"max-rooms", "10000", "rooms holding signals at one time"};
const edge::OptionSpec kSignalBytes{"signal-bytes", "65536", "largest body a signal may be posted with"};
const edge::OptionSpec kCodeBytes{"room-code-bytes", "64", "longest room code, in bytes after decoding"};
const edge::OptionSpec kEmptyReads{"empty-room-reads-per-minute", "240",
                                   "reads of rooms that hold nothing one client address (IPv6: per /64) may make a "
                                   "minute, a minute's worth at once; more get 429 with Retry-After (guessing codes "
                                   "then finds one of 1,000 rooms in about three days per address at the default)"};

// Studios and join pages read their room every 1.3 s, and a read waits up to 8 s for its answer before the next
// one goes: two reads may arrive some 9.3 s apart. A presence time must outlast three such gaps in a row, or a
// participant still in the call loses its id and place to a slow network.
constexpr int64_t kMinPresenceS = 30;

constexpr const char* kRoomPattern = "/api/room/*";

}  // namespace

LV_EDGE_MODULE(room_mailbox) {
  edge::MailboxLimits limits;
  limits.retentionMs = service.intOption("retention-s", 2, 7 * 24 * 3600) * 1000;
  const int64_t presenceS = service.intOption("presence-s", 1, 30 * 24 * 3600);
  if (presenceS < kMinPresenceS) {
    throw edge::ConfigError("--presence-s must be at least " + std::to_string(kMinPresenceS) + ", got " +
                            std::to_string(presenceS) +
                            ": studios and join pages read their room every 1.3 s and a read may wait 8 s for its "
                            "answer, so a shorter time lets participants still in a call lose their places");
  }
  limits.presenceMs = presenceS * 1000;
  limits.roomSenders = size_t(service.intOption("room-senders", 4, 10000));
  limits.clientBytes = size_t(service.intOption("client-bytes", 4096, int64_t(1) << 40));
  limits.clientRooms = size_t(service.intOption("client-rooms", 1, 100000000));
  limits.roomSignals = size_t(service.intOption("room-signals", 16, 1000000));
  limits.roomBytes = size_t(service.intOption("room-bytes", 4096, int64_t(1) << 34));
  limits.storeBytes = size_t(service.intOption("store-bytes", 4096, int64_t(1) << 40));
  limits.maxRooms = size_t(service.intOption("max-rooms", 1, 100000000));
  const auto signalBytes = size_t(service.intOption("signal-bytes", 256, int64_t(1) << 30));
  const auto codeBytes = size_t(service.intOption("room-code-bytes", 4, 4096));
  if (edge::RoomMailbox::cost(signalBytes) > limits.roomBytes) {
    throw edge::ConfigError("--room-bytes must hold at least one signal of --signal-bytes");
  }
  if (edge::RoomMailbox::cost(signalBytes) > limits.clientBytes) {
    throw edge::ConfigError("--client-bytes must hold at least one signal of --signal-bytes");
  }
  const auto emptyReads = service.intOption("empty-room-reads-per-minute", 60, 1000000);
  auto mailbox = std::make_shared<edge::RoomMailbox>(limits);
  auto probes = std::make_shared<edge::RateLimiter>(double(emptyReads), double(emptyReads));

  service.http().Get(kRoomPattern, [mailbox, codeBytes, probes](const httplib::Request& req, httplib::Response& res) {
    const auto room = edge::parseRoomTarget(req.target, codeBytes);
    if (!room.error.empty()) return edge::Service::sendError(res, room.notFound ? 404 : 400, room.error);
    std::optional<int64_t> since;
    if (req.has_param("since")) {
      since = edge::parseCursor(req.get_param_value("since"));
      if (!since) return edge::Service::sendError(res, 400, "\"since\" is not a whole number");
    }
    const std::string client = edge::clientKey(req.remote_addr);
    // Reading rooms that hold nothing is how room codes are guessed: it is rationed per address.
    if (!mailbox->holds(room.code)) {
      if (const int wait = probes->take(client, std::chrono::steady_clock::now())) {
        edge::Service::sendError(res, 429, "too many reads of empty rooms from this address");
        res.set_header("Retry-After", std::to_string(wait));
        return;
      }
    }
    edge::Service::sendJson(res, 200, mailbox->read(room.code, since, edge::wallClockMs(), client));
  });

  service.http().Post(kRoomPattern, [mailbox, codeBytes, signalBytes](const httplib::Request& req,
                                                                     httplib::Response& res,
                                                                     const httplib::ContentReader& reader) {
    const auto room = edge::parseRoomTarget(req.target, codeBytes);
    if (!room.error.empty()) return edge::Service::sendError(res, room.notFound ? 404 : 400, room.error);
    if (req.get_header_value_count("Content-Length") > 0) {
      const auto declared = edge::parseCursor(req.get_header_value("Content-Length"));
      if (declared && *declared > int64_t(signalBytes)) {
        return edge::Service::sendError(res, 413, "signal too large");
      }
    }
    std::string body;
    bool tooLarge = false;
    reader([&](const char* data, size_t length) {
      if (body.size() + length > signalBytes) {
        tooLarge = true;
        return false;
      }
      body.append(data, length);
      return true;
    });
    if (tooLarge) return edge::Service::sendError(res, 413, "signal too large");
    const auto parsed = edge::parseSignalBody(body);
    if (!parsed.error.empty()) return edge::Service::sendError(res, 400, parsed.error);
    const auto result = mailbox->post(room.code, {parsed.signal, parsed.type, parsed.senderId},
                                      edge::clientKey(req.remote_addr), edge::wallClockMs());
    switch (result.outcome) {
      case edge::RoomMailbox::Outcome::stored:
        return edge::Service::sendJson(res, 200, "{\"ok\":true,\"ts\":" + std::to_string(result.ts) + "}");
      case edge::RoomMailbox::Outcome::tooLarge:
        return edge::Service::sendError(res, 413, "signal too large");
      case edge::RoomMailbox::Outcome::tooManyRooms:
        return edge::Service::sendError(res, 503, "too many rooms");
      case edge::RoomMailbox::Outcome::storeFull:
        return edge::Service::sendError(res, 503, "mailbox full");
      case edge::RoomMailbox::Outcome::clientRooms:
        return edge::Service::sendError(res, 429, "too many rooms from this address");
      case edge::RoomMailbox::Outcome::clientBytes:
        return edge::Service::sendError(res, 429, "too many signals from this address");
      case edge::RoomMailbox::Outcome::notOwner:
        return edge::Service::sendError(res, 403, "sender id in use by another client");
      case edge::RoomMailbox::Outcome::roomFull:
        return edge::Service::sendError(res, 503, "room full");
    }
  }, {.bodyBytes = signalBytes, .tooLarge = "signal too large"});

  service.every(std::chrono::seconds(1), [mailbox, probes] {
    mailbox->sweep(edge::wallClockMs());
    probes->sweep(std::chrono::steady_clock::now());
  });
}
