// lumenvale-edge's mailbox shared fairly: what one client address may hold in bytes and rooms, and which
// refusal each full limit gives. Clients come from different loopback addresses (127.0.0.x).
#include <gtest/gtest.h>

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
};

// A client whose connections come from `address`.
class Client {
 public:
  Client(const EdgeProcess& edge, const std::string& address) : http_(edge.host(), edge.port()) {
    http_.set_interface(address);
  }
  Reply post(const std::string& room, size_t bytes) {
    const std::string body = Json{{"signal", {{"type", "WEBRTC_ICE"}, {"pad", std::string(bytes, 'x')}}}}.dump();
    auto r = http_.Post("/api/room/" + room, body, "application/json");
    if (!r) return {};
    const auto reply = Json::parse(r->body, nullptr, false);
    return {r->status, reply.is_object() && reply.contains("error") ? reply["error"].get<std::string>() : ""};
  }
  // Posts until refused: the refusal, and how many were stored before it.
  std::pair<Reply, int> fill(const std::string& room, size_t bytes, int most = 1000) {
    for (int stored = 0; stored < most; ++stored) {
      Reply r = post(room, bytes);
      if (r.status != 200) return {r, stored};
    }
    return {{200, ""}, most};
  }
  size_t signalsIn(const std::string& room) {
    auto r = http_.Get("/api/room/" + room);
    return r && r->status == 200 ? Json::parse(r->body)["signals"].size() : 0;
  }

 private:
  httplib::Client http_;
};

TEST(RoomLimits, OneAddressHoldsItsShareAndEachFullLimitSaysSo) {
  // Signals of about 3 KB: an address holds ten, the store forty; an address holds four rooms, the store 12.
  EdgeProcess edge({"--signal-bytes", "4096", "--client-bytes", "32768", "--client-rooms", "4", "--store-bytes",
                    "131072", "--room-bytes", "65536", "--max-rooms", "12"});
  constexpr size_t kBig = 3000;

  {
    SCOPED_TRACE("one address fills its share of bytes: 429");
    Client greedy(edge, "127.0.0.2");
    const auto [refusal, stored] = greedy.fill("GREEDY", kBig);
    EXPECT_EQ(refusal.status, 429);
    EXPECT_EQ(refusal.error, "too many signals from this address");
    EXPECT_EQ(stored, 10);
    EXPECT_EQ(greedy.signalsIn("GREEDY"), 10u);  // what it holds stays
  }
  {
    SCOPED_TRACE("one address fills its share of rooms: 429");
    Client roomy(edge, "127.0.0.3");
    for (int i = 1; i <= 4; ++i) EXPECT_EQ(roomy.post("ROOMY" + std::to_string(i), 10).status, 200);
    const Reply refusal = roomy.post("ROOMY5", 10);
    EXPECT_EQ(refusal.status, 429);
    EXPECT_EQ(refusal.error, "too many rooms from this address");
    EXPECT_EQ(roomy.post("ROOMY1", 10).status, 200);  // in a room it holds it goes on
  }
  {
    SCOPED_TRACE("other addresses go on, also in those rooms");
    Client modest(edge, "127.0.0.4");
    EXPECT_EQ(modest.post("GREEDY", 10).status, 200);
    EXPECT_EQ(modest.post("ROOMY5", 10).status, 200);
    EXPECT_EQ(modest.signalsIn("GREEDY"), 11u);
  }
  {
    SCOPED_TRACE("the whole room table is full: 503");
    // Six rooms so far; two more addresses make six more.
    Client a(edge, "127.0.0.5"), b(edge, "127.0.0.6");
    for (int i = 1; i <= 4; ++i) ASSERT_EQ(a.post("A" + std::to_string(i), 10).status, 200);
    for (int i = 1; i <= 2; ++i) ASSERT_EQ(b.post("B" + std::to_string(i), 10).status, 200);
    const Reply refusal = b.post("B3", 10);
    EXPECT_EQ(refusal.status, 503);
    EXPECT_EQ(refusal.error, "too many rooms");
  }
  {
    SCOPED_TRACE("the whole store is full: 503");
    Reply refusal;
    // Addresses that each fill one existing room with their share until the store refuses.
    for (int i = 0; i < 6 && refusal.status != 503; ++i) {
      Client filler(edge, "127.0.0." + std::to_string(10 + i));
      refusal = filler.fill("A" + std::to_string(1 + i % 4), kBig).first;
    }
    EXPECT_EQ(refusal.status, 503);
    EXPECT_EQ(refusal.error, "mailbox full");
  }
  EXPECT_TRUE(edge.running());
}

}  // namespace
