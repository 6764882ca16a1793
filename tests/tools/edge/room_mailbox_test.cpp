#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "room_mailbox.h"

namespace edge {
namespace {

using Json = nlohmann::json;
constexpr int64_t kNow = 1700000000000;

std::vector<int64_t> stamps(const std::string& reply) {
  std::vector<int64_t> out;
  const Json doc = Json::parse(reply);
  for (const auto& s : doc.at("signals")) out.push_back(s.at("ts").get<int64_t>());
  return out;
}

std::vector<std::string> ids(const std::string& reply) {
  std::vector<std::string> out;
  const Json doc = Json::parse(reply);
  for (const auto& s : doc.at("signals")) out.push_back(s.value("id", ""));
  return out;
}

std::string sig(const std::string& id) { return R"({"type":"PEER_JOIN","id":")" + id + R"("})"; }

TEST(RoomMailbox, StampsAreStrictlyIncreasingSoACursorMissesNothing) {
  RoomMailbox box(MailboxLimits{});
  // Three in one millisecond, then the clock steps back a second, then forward again.
  const int64_t clock[] = {kNow, kNow, kNow, kNow - 1000, kNow + 1, kNow + 50};
  std::vector<int64_t> given;
  for (int i = 0; i < 6; ++i) given.push_back(box.post("ROOM", sig("s" + std::to_string(i)), clock[i]).ts);
  EXPECT_EQ(given, (std::vector<int64_t>{kNow, kNow + 1, kNow + 2, kNow + 3, kNow + 4, kNow + 50}));

  const std::string all = box.read("ROOM", std::nullopt, kNow + 60);
  EXPECT_EQ(stamps(all), given);
  EXPECT_EQ(Json::parse(all)["signals"][0], Json::parse(R"({"type":"PEER_JOIN","id":"s0","ts":1700000000000})"));
  // Each cursor returns exactly the signals stamped after it.
  for (size_t i = 0; i < given.size(); ++i) {
    EXPECT_EQ(stamps(box.read("ROOM", given[i], kNow + 60)),
              std::vector<int64_t>(given.begin() + long(i) + 1, given.end()));
  }
  EXPECT_EQ(stamps(box.read("ROOM", given[0] - 1, kNow + 60)), given);
  // Rooms are apart: another room has its own signals.
  EXPECT_EQ(box.read("OTHER", std::nullopt, kNow), R"({"signals":[]})");
  EXPECT_EQ(box.post("OTHER", "{}", kNow).ts, kNow);
  EXPECT_EQ(box.read("OTHER", std::nullopt, kNow), R"({"signals":[{"ts":1700000000000}]})");
}

TEST(RoomMailbox, ConcurrentPostersGetDistinctOrderedStamps) {
  RoomMailbox box(MailboxLimits{});
  constexpr int kThreads = 8, kEach = 100;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&box, t] {
      for (int i = 0; i < kEach; ++i) box.post("ROOM", sig(std::to_string(t) + "_" + std::to_string(i)), kNow);
    });
  }
  for (auto& t : threads) t.join();
  const auto ts = stamps(box.read("ROOM", std::nullopt, kNow));
  ASSERT_EQ(ts.size(), size_t(kThreads * kEach));
  for (size_t i = 1; i < ts.size(); ++i) ASSERT_LT(ts[i - 1], ts[i]);
}

TEST(RoomMailbox, KeepsSignalsForTheRetentionTimeOnly) {
  MailboxLimits limits;
  limits.retentionMs = 60000;
  RoomMailbox box(limits);
  box.post("ROOM", sig("old"), kNow);
  box.post("ROOM", sig("new"), kNow + 30000);
  EXPECT_EQ(ids(box.read("ROOM", std::nullopt, kNow + 60000)), (std::vector<std::string>{"old", "new"}));
  EXPECT_EQ(ids(box.read("ROOM", std::nullopt, kNow + 60001)), (std::vector<std::string>{"new"}));
  EXPECT_EQ(box.roomCount(), 1u);
  box.sweep(kNow + 90001);
  EXPECT_EQ(box.roomCount(), 0u);
  EXPECT_EQ(box.storedBytes(), 0u);
  EXPECT_EQ(box.read("ROOM", std::nullopt, kNow + 90001), R"({"signals":[]})");
}

TEST(RoomMailbox, ARoomMadeAnewStampsAboveEverythingItGaveBefore) {
  MailboxLimits limits;
  limits.retentionMs = 60000;
  RoomMailbox box(limits);
  // A burst runs the room's stamps ahead of the clock.
  int64_t last = 0;
  for (int i = 0; i < 500; ++i) last = box.post("ROOM", sig(std::to_string(i)), kNow).ts;
  ASSERT_EQ(last, kNow + 499);
  box.sweep(kNow + 61000);  // every signal expired, the room is forgotten
  ASSERT_EQ(box.roomCount(), 0u);
  EXPECT_GT(box.post("ROOM", sig("again"), kNow + 300).ts, last);
}

TEST(RoomMailbox, BoundsRoomsAndBytes) {
  struct Case {
    const char* name;
    MailboxLimits limits;
    int posts;
    size_t kept;           // signals kept in ROOM after the posts
    RoomMailbox::Outcome last;
  };
  const size_t one = RoomMailbox::cost(sig("00").size() + 32);
  MailboxLimits count;
  count.roomSignals = 16;
  MailboxLimits roomBytes;
  roomBytes.roomBytes = one * 5;
  MailboxLimits store;
  store.storeBytes = one * 3;
  const Case cases[] = {
      {"count per room drops the oldest", count, 20, 16, RoomMailbox::Outcome::stored},
      {"bytes per room drop the oldest", roomBytes, 20, 5, RoomMailbox::Outcome::stored},
      {"a full store refuses", store, 5, 3, RoomMailbox::Outcome::storeFull},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RoomMailbox box(c.limits);
    RoomMailbox::Outcome last{};
    for (int i = 0; i < c.posts; ++i) last = box.post("ROOM", sig(std::to_string(10 + i)), kNow + i).outcome;
    EXPECT_EQ(last, c.last);
    const auto kept = ids(box.read("ROOM", std::nullopt, kNow + c.posts));
    ASSERT_EQ(kept.size(), c.kept);
    if (c.last == RoomMailbox::Outcome::stored) {
      EXPECT_EQ(kept.back(), std::to_string(10 + c.posts - 1));
    }
    EXPECT_LE(box.storedBytes(), c.limits.storeBytes);
  }

  MailboxLimits two;
  two.maxRooms = 2;
  RoomMailbox box(two);
  EXPECT_EQ(box.post("A", "{}", kNow).outcome, RoomMailbox::Outcome::stored);
  EXPECT_EQ(box.post("B", "{}", kNow).outcome, RoomMailbox::Outcome::stored);
  EXPECT_EQ(box.post("C", "{}", kNow).outcome, RoomMailbox::Outcome::tooManyRooms);
  EXPECT_EQ(box.post("A", "{}", kNow).outcome, RoomMailbox::Outcome::stored);
  EXPECT_EQ(box.read("C", std::nullopt, kNow), R"({"signals":[]})");  // reading makes no room
  EXPECT_EQ(box.roomCount(), 2u);
  box.sweep(kNow + two.retentionMs + 1);
  EXPECT_EQ(box.post("C", "{}", kNow + two.retentionMs + 1).outcome, RoomMailbox::Outcome::stored);

  MailboxLimits small;
  small.roomBytes = 4096;
  EXPECT_EQ(RoomMailbox(small).post("A", "{\"x\":\"" + std::string(5000, 'x') + "\"}", kNow).outcome,
            RoomMailbox::Outcome::tooLarge);
}

}  // namespace
}  // namespace edge
