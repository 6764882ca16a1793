// lumenvale-edge's room mailbox under two floods from few addresses, against the real program: sender ids that
// outlive their signals, and one address posting large signals into a call's room. Clients come from different
// loopback addresses (127.0.x.y).
#include <gtest/gtest.h>

#include <sys/types.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "support/edge_process.h"

namespace {

using Json = nlohmann::json;
using testenv::EdgeProcess;

struct Reply {
  int status = 0;
  std::string error;
  int64_t ts = 0;
};

// A client whose connections come from `address`.
class Client {
 public:
  Client(const EdgeProcess& edge, const std::string& address) : http_(edge.host(), edge.port()) {
    http_.set_interface(address);
  }
  Reply send(const std::string& room, const Json& signal) {
    auto r = http_.Post("/api/room/" + room, Json{{"signal", signal}}.dump(), "application/json");
    if (!r) return {};
    const auto reply = Json::parse(r->body, nullptr, false);
    Reply out;
    out.status = r->status;
    if (reply.is_object() && reply.contains("error")) out.error = reply["error"].get<std::string>();
    if (reply.is_object() && reply.contains("ts")) out.ts = reply["ts"].get<int64_t>();
    return out;
  }
  // The signals stamped after `since`.
  Json poll(const std::string& room, int64_t since) {
    auto r = http_.Get("/api/room/" + room + "?since=" + std::to_string(since));
    return r && r->status == 200 ? Json::parse(r->body)["signals"] : Json::array();
  }

 private:
  httplib::Client http_;
};

// A process's resident memory now, in MiB.
double residentMiB(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::atof(line.c_str() + 6) / 1024.0;
  }
  return 0;
}

Json join(const std::string& sender, int slot, const std::string& name) {
  return {{"type", "PEER_JOIN"},
          {"slotIndex", slot},
          {"participant", {{"name", name}, {"title", ""}, {"contact", ""}}},
          {"cameraOn", true},
          {"id", sender + "_1"},
          {"senderId", sender}};
}

// Sixteen addresses claim every place of many rooms with ordinary signals under ids as long as a signal may
// carry. A room keeps two signals, so each room makes way for new ones at once while the ids stay theirs:
// what the ids hold must count like the signals, within the store's bytes. Ids longer than any client makes
// are refused outright; ids of the longest allowed length fill the places instead, and the edge's memory stays
// within the store plus what it needs to run.
TEST(RoomFlood, SenderIdsCountTowardTheStoreAndLongOnesAreRefused) {
  constexpr size_t kStoreBytes = size_t(16) << 20;
  EdgeProcess edge({"--store-bytes", std::to_string(kStoreBytes), "--room-bytes", "131072"});
  const double before = residentMiB(edge.pid());
  constexpr int kAddresses = 16, kRooms = 64, kIdsPerRoom = 2;  // 16 x 2 ids: every place of a room

  std::vector<std::unique_ptr<Client>> attackers;
  for (int a = 0; a < kAddresses; ++a) {
    attackers.push_back(std::make_unique<Client>(edge, "127.0.3." + std::to_string(1 + a)));
  }
  // Each address posts one signal under each of its ids in each room; the statuses seen, and how many.
  const auto attack = [&](size_t idBytes) {
    std::map<int, int> statuses;
    std::set<std::string> errors;
    for (int room = 0; room < kRooms; ++room) {
      for (int a = 0; a < kAddresses; ++a) {
        for (int k = 0; k < kIdsPerRoom; ++k) {
          std::string id = "peer_~" + std::to_string(a) + "_" + std::to_string(k) + "_";
          id.resize(idBytes, 'x');
          const Json signal = {{"type", "NOISE"}, {"senderId", id}};
          const Reply r = attackers[size_t(a)]->send("IDS" + std::to_string(room), signal);
          ++statuses[r.status];
          if (!r.error.empty()) errors.insert(r.error);
        }
      }
    }
    return std::pair{statuses, errors};
  };

  {
    SCOPED_TRACE("ids of about 64 KB");
    const auto [statuses, errors] = attack(65400);
    EXPECT_EQ(statuses, (std::map<int, int>{{400, kAddresses * kRooms * kIdsPerRoom}}));
    EXPECT_EQ(errors, std::set<std::string>{"sender id too long"});
  }
  const double afterLong = residentMiB(edge.pid());
  {
    SCOPED_TRACE("ids of the longest length allowed");
    const auto [statuses, errors] = attack(64);
    EXPECT_EQ(statuses, (std::map<int, int>{{200, kAddresses * kRooms * kIdsPerRoom}}));
  }
  const double after = residentMiB(edge.pid());
  std::printf("edge resident memory: %.1f MiB at start, %.1f MiB after the long ids, %.1f MiB after the allowed ids"
              " (store %zu MiB)\n", before, afterLong, after, kStoreBytes >> 20);
  constexpr double kOverheadMiB = 24;  // buffers and threads of the HTTP side, allocator slack
  // A sanitized edge keeps what it frees in quarantine, so its resident memory says nothing here.
  if (!std::getenv("LV_SANITIZED")) EXPECT_LE(after, before + double(kStoreBytes >> 20) + kOverheadMiB);
  EXPECT_TRUE(edge.running());
}

// A host trickles 40 ICE candidates to its guest while one address floods the room with 64 KB signals under no
// id, and the guest reads what is new once per poll, as a studio does every 1.3 s. A flood of about 15, 30 and
// 60 posts a second is modelled by as many posts between two of the guest's reads (20, 40 and 76), with the
// host's candidates spread among them: a full room makes way with the flooder's own oldest signals, so every
// candidate reaches the guest, and the flood goes on being stored.
TEST(RoomFlood, OneAddressFloodingARoomPushesOutOnlyItsOwnSignals) {
  EdgeProcess edge;
  Client host(edge, "127.0.0.2"), guest(edge, "127.0.0.3"), flooder(edge, "127.0.0.66");
  const std::string hostId = "peer_~host001", guestId = "peer_~guest01";
  const Json noise = {{"type", "NOISE"}, {"pad", std::string(64000, 'x')}};
  constexpr int kCandidates = 40, kPerPoll = 4;
  for (const int floodPerCandidate : {5, 10, 19}) {
    SCOPED_TRACE(std::to_string(floodPerCandidate * kPerPoll) + " posts per poll");
    const std::string room = "FLOOD" + std::to_string(floodPerCandidate);
    ASSERT_EQ(host.send(room, join(hostId, 0, "Ann Host")).status, 200);
    const Reply joined = guest.send(room, join(guestId, 1, "Bea Guest"));
    ASSERT_EQ(joined.status, 200);
    int64_t cursor = joined.ts;
    std::set<std::string> delivered;
    int sent = 0, flooded = 0;
    while (sent < kCandidates) {
      for (int c = 0; c < kPerPoll; ++c) {
        const std::string id = hostId + "_ice" + std::to_string(sent++);
        const Json ice = {{"type", "WEBRTC_ICE"},
                          {"targetId", guestId},
                          {"slotIndex", 0},
                          {"candidate", {{"candidate", "candidate:" + id}, {"sdpMid", "0"}, {"sdpMLineIndex", 0}}},
                          {"id", id},
                          {"senderId", hostId}};
        ASSERT_EQ(host.send(room, ice).status, 200);
        for (int i = 0; i < floodPerCandidate; ++i) flooded += flooder.send(room, noise).status == 200;
      }
      for (const auto& s : guest.poll(room, cursor)) {
        cursor = std::max(cursor, s.at("ts").get<int64_t>());
        if (s.value("type", "") == "WEBRTC_ICE") delivered.insert(s.value("id", ""));
      }
    }
    EXPECT_EQ(delivered.size(), size_t(kCandidates));
    EXPECT_EQ(flooded, kCandidates * floodPerCandidate);
  }
  EXPECT_TRUE(edge.running());
}

}  // namespace
