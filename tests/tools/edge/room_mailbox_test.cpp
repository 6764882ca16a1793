#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "client_key.h"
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

// Signals as participants post them, and the free-slot probe as the studio and the join page run it: the
// first guest slot that no sender still in the room announced in the 15 s before the room's newest stamp.
// Posts a signal as the route does: its type and sender read from it, from one client address.
RoomMailbox::Outcome postFrom(RoomMailbox& box, const std::string& room, const std::string& object,
                              const std::string& client, int64_t nowMs) {
  const Json j = Json::parse(object);
  const std::string type = j.value("type", ""), sender = j.value("senderId", "");
  return box.post(room, PostedSignal{object, type, sender}, client, nowMs).outcome;
}
std::string announce(const std::string& type, const std::string& sender, int slot) {
  return Json{{"type", type}, {"slotIndex", slot}, {"id", sender + "_" + type}, {"senderId", sender}}.dump();
}
std::string other(const std::string& type, const std::string& sender) {
  return Json{{"type", type}, {"id", sender + "_" + type}, {"senderId", sender}}.dump();
}

int probe(const std::string& reply) {
  const Json signals = Json::parse(reply).at("signals");
  int64_t latest = 0;
  std::set<std::string> gone;
  for (const auto& s : signals) {
    latest = std::max(latest, s.at("ts").get<int64_t>());
    if (s.value("type", "") == "PEER_LEAVE") gone.insert(s.value("senderId", ""));
  }
  std::set<int> used;
  for (const auto& s : signals) {
    const std::string type = s.value("type", "");
    if (type != "PEER_JOIN" && type != "WEBRTC_OFFER" && type != "WEBRTC_ANSWER") continue;
    if (gone.count(s.value("senderId", "")) || !s.contains("slotIndex")) continue;
    if (latest - s.at("ts").get<int64_t>() < 15000) used.insert(s.at("slotIndex").get<int>());
  }
  for (int slot : {1, 2, 3}) {
    if (!used.count(slot)) return slot;
  }
  return 1;
}

TEST(RoomPresence, AJoinerMinutesLaterFindsTheSlotsOfThoseStillThere) {
  MailboxLimits limits;
  limits.retentionMs = 60000;
  RoomMailbox box(limits);
  const std::string host = "peer_~host000", ann = "peer_~ann0000", ben = "peer_~ben0000";
  int64_t t = kNow;
  const auto post = [&](const std::string& object, int64_t at) {
    ASSERT_EQ(postFrom(box, "ROOM", object, "10.0.0.1", at), RoomMailbox::Outcome::stored);
  };
  // The host announces until Ann is connected; Ann answers its offer, trades a candidate and falls silent;
  // Ben comes half a minute later and is answered by both.
  for (int i = 0; i < 3; ++i) post(announce("PEER_JOIN", host, 0), t + i * 5000);
  post(announce("PEER_JOIN", ann, 1), t + 11000);
  post(announce("WEBRTC_OFFER", host, 0), t + 11500);
  post(announce("WEBRTC_ANSWER", ann, 1), t + 12000);
  post(other("WEBRTC_ICE", ann), t + 12100);
  post(announce("PEER_JOIN", ben, 2), t + 40000);
  post(announce("WEBRTC_ANSWER", host, 0), t + 41000);
  // Everyone polls; nobody posts for ten minutes.
  for (t = kNow + 41000; t < kNow + 600000; t += 1300) box.read("ROOM", t - 2000, t);
  box.sweep(t);

  // Ann's announcement is 29 s older than Ben's: only because both are reported as current does the joiner
  // see both slots taken.
  const std::string reply = box.read("ROOM", std::nullopt, t);
  const Json signals = Json::parse(reply).at("signals");
  ASSERT_EQ(signals.size(), 3u) << reply;  // one announcement per sender, the latest, in stamp order
  EXPECT_EQ(signals[0].at("id"), ann + "_WEBRTC_ANSWER");
  EXPECT_EQ(signals[1].at("id"), ben + "_PEER_JOIN");
  EXPECT_EQ(signals[2].at("id"), host + "_WEBRTC_ANSWER");
  for (const auto& s : signals) EXPECT_EQ(s.at("ts"), signals[2].at("ts")) << s;
  EXPECT_EQ(signals[0].at("slotIndex"), 1);  // otherwise as posted
  EXPECT_EQ(probe(reply), 3);
  // A poll reports them with their own stamps: a cursor from before them returns them, a joiner's does not.
  EXPECT_EQ(ids(box.read("ROOM", kNow, t)), (std::vector<std::string>{ann + "_WEBRTC_ANSWER", ben + "_PEER_JOIN",
                                                                       host + "_WEBRTC_ANSWER"}));
  EXPECT_EQ(stamps(box.read("ROOM", kNow, t))[0], kNow + 12000);
  EXPECT_EQ(box.read("ROOM", t - 8000, t), R"({"signals":[]})");

  // Ann hangs up: her slot is free at once, and her announcement is no longer kept.
  post(other("PEER_LEAVE", ann), t);
  EXPECT_EQ(probe(box.read("ROOM", std::nullopt, t)), 1);
  EXPECT_EQ(ids(box.read("ROOM", t - 8000, t)), std::vector<std::string>{ann + "_PEER_LEAVE"});
  for (const int64_t leftAt = t; t < leftAt + 61000; t += 1300) box.read("ROOM", t - 2000, t);
  box.sweep(t);
  EXPECT_EQ(ids(box.read("ROOM", kNow, t)), (std::vector<std::string>{ben + "_PEER_JOIN", host + "_WEBRTC_ANSWER"}));
}

TEST(RoomPresence, AnnouncementsAreKeptWithinBounds) {
  MailboxLimits limits;
  limits.retentionMs = 60000;
  limits.presenceMs = 3600000;
  limits.roomSenders = 4;
  // Polls every few seconds until `until`, as the participants still in the room do.
  const auto polled = [](RoomMailbox& box, const std::string& room, int64_t from, int64_t until) {
    for (int64_t t = from; t <= until; t += 5000) box.read(room, t, t);
  };

  {
    SCOPED_TRACE("a sender silent for the presence time is forgotten");
    RoomMailbox box(limits);
    postFrom(box, "ROOM", announce("PEER_JOIN", "peer_~a", 1), "ca", kNow);
    polled(box, "ROOM", kNow, kNow + 1800000);
    postFrom(box, "ROOM", announce("PEER_JOIN", "peer_~b", 2), "cb", kNow + 1800000);
    polled(box, "ROOM", kNow + 1800000, kNow + 3600000);
    EXPECT_EQ(probe(box.read("ROOM", std::nullopt, kNow + 3600000)), 3);
    polled(box, "ROOM", kNow + 3600000, kNow + 3610000);
    EXPECT_EQ(ids(box.read("ROOM", std::nullopt, kNow + 3610000)), std::vector<std::string>{"peer_~b_PEER_JOIN"});
  }
  {
    SCOPED_TRACE("a room nobody reads any more is forgotten with everything in it");
    RoomMailbox box(limits);
    postFrom(box, "ROOM", announce("PEER_JOIN", "peer_~a", 1), "c", kNow);
    polled(box, "ROOM", kNow, kNow + 300000);
    box.sweep(kNow + 300000 + 60000);
    EXPECT_EQ(box.roomCount(), 1u);
    box.sweep(kNow + 300000 + 60001);
    EXPECT_EQ(box.roomCount(), 0u);
    EXPECT_EQ(box.storedBytes(), 0u);
    EXPECT_EQ(box.clientUse("c"), (std::pair<size_t, size_t>{0, 0}));
  }
  {
    SCOPED_TRACE("a room keeps the announcements of so many senders; newcomers wait for a place");
    RoomMailbox box(limits);
    for (int i = 0; i < 6; ++i) {
      const std::string n = std::to_string(i);
      EXPECT_EQ(postFrom(box, "ROOM", announce("PEER_JOIN", "peer_~" + n, 1 + i % 3), "c" + n, kNow + i * 1000),
                i < 4 ? RoomMailbox::Outcome::stored : RoomMailbox::Outcome::roomFull);
    }
    polled(box, "ROOM", kNow, kNow + 120000);
    EXPECT_EQ(postFrom(box, "ROOM", other("PEER_LEAVE", "peer_~1"), "c1", kNow + 120000), RoomMailbox::Outcome::stored);
    EXPECT_EQ(postFrom(box, "ROOM", announce("PEER_JOIN", "peer_~5", 2), "c5", kNow + 120001),
              RoomMailbox::Outcome::stored);
    EXPECT_EQ(ids(box.read("ROOM", std::nullopt, kNow + 120001)),
              (std::vector<std::string>{"peer_~0_PEER_JOIN", "peer_~2_PEER_JOIN", "peer_~3_PEER_JOIN",
                                        "peer_~1_PEER_LEAVE", "peer_~5_PEER_JOIN"}));
  }
  {
    SCOPED_TRACE("what is kept counts against the room's bounds, and a flood makes way before it");
    MailboxLimits few = limits;
    few.roomSignals = 16;
    RoomMailbox box(few);
    postFrom(box, "ROOM", announce("PEER_JOIN", "peer_~a", 1), "c", kNow);
    polled(box, "ROOM", kNow, kNow + 120000);
    for (int i = 0; i < 30; ++i) box.post("ROOM", sig(std::to_string(i)), kNow + 120000);
    const auto kept = ids(box.read("ROOM", std::nullopt, kNow + 120000));
    ASSERT_EQ(kept.size(), 16u);
    EXPECT_EQ(kept.front(), "peer_~a_PEER_JOIN");
    EXPECT_EQ(kept[1], "15");
  }
}

TEST(RoomPresence, OneAddressCannotHideAnotherSenderAndALeaverMayComeBack) {
  MailboxLimits limits;
  limits.retentionMs = 60000;
  RoomMailbox box(limits);
  const auto polled = [&](int64_t from, int64_t until) {
    for (int64_t t = from; t <= until; t += 5000) box.read("ROOM", t, t);
  };
  // The latest announcements the room reports as present: those stamped with its newest stamp.
  const auto present = [&](int64_t at) {
    const Json signals = Json::parse(box.read("ROOM", std::nullopt, at)).at("signals");
    std::set<std::string> out;
    for (const auto& s : signals) {
      if (s.at("ts") == signals.back().at("ts")) out.insert(s.value("senderId", ""));
    }
    return out;
  };
  const std::string host = "peer_~host000", guest = "peer_~guest00", back = "peer_~back000";
  ASSERT_EQ(postFrom(box, "ROOM", announce("PEER_JOIN", host, 0), "192.0.2.1", kNow), RoomMailbox::Outcome::stored);
  ASSERT_EQ(postFrom(box, "ROOM", announce("PEER_JOIN", guest, 1), "192.0.2.2", kNow + 100),
            RoomMailbox::Outcome::stored);
  // Someone hangs up and joins again under the same id.
  ASSERT_EQ(postFrom(box, "ROOM", announce("PEER_JOIN", back, 2), "192.0.2.3", kNow + 200),
            RoomMailbox::Outcome::stored);
  ASSERT_EQ(postFrom(box, "ROOM", other("PEER_LEAVE", back), "192.0.2.3", kNow + 300), RoomMailbox::Outcome::stored);
  ASSERT_EQ(postFrom(box, "ROOM", announce("PEER_JOIN", back, 2) , "192.0.2.3", kNow + 400),
            RoomMailbox::Outcome::stored);
  polled(kNow, kNow + 120000);  // everyone is connected and silent; their announcements are kept

  // One address invents as many participants as the room has places.
  int64_t t = kNow + 120000;
  for (int i = 0; i < 32; ++i) {
    const std::string invented = "peer_~inv" + std::to_string(1000 + i);
    EXPECT_EQ(postFrom(box, "ROOM", announce("PEER_JOIN", invented, 1 + i % 3), "198.51.100.9", ++t),
              RoomMailbox::Outcome::stored);
  }
  const auto seen = present(t);
  for (const auto& id : {host, guest, back}) EXPECT_EQ(seen.count(id), 1u) << id;
  EXPECT_LE(seen.size(), 3u + limits.roomSenders / 4);  // the inventor keeps a quarter of the places
}

TEST(RoomQuota, OneClientHoldsItsShareAndOthersGoOn) {
  const std::string signal = announce("PEER_JOIN", "peer_~a", 1);
  MailboxLimits limits;
  limits.retentionMs = 60000;
  limits.clientRooms = 3;
  limits.clientBytes = 8192;
  RoomMailbox box(limits);
  using O = RoomMailbox::Outcome;

  // Rooms: the fourth is refused; posting on in a room it holds is not.
  for (const char* room : {"R1", "R2", "R3"}) EXPECT_EQ(postFrom(box, room, signal, "greedy", kNow), O::stored);
  EXPECT_EQ(postFrom(box, "R4", signal, "greedy", kNow), O::clientRooms);
  EXPECT_EQ(box.roomCount(), 3u);  // the refused room was not made
  // Bytes: posts fill the share, then are refused; nothing of the client's is dropped to make way.
  O last = O::stored;
  int stored = 0;
  for (int i = 0; i < 200 && last == O::stored; ++i) {
    last = postFrom(box, "R1", other("WEBRTC_ICE", "peer_~a"), "greedy", kNow + 1);
    stored += last == O::stored;
  }
  EXPECT_EQ(last, O::clientBytes);
  EXPECT_GT(stored, 10);
  EXPECT_LE(box.clientUse("greedy").first, limits.clientBytes);
  EXPECT_EQ(box.clientUse("greedy").second, 3u);
  // Another client posts in the same rooms and in new ones.
  const std::string modest = announce("PEER_JOIN", "peer_~m", 2);
  EXPECT_EQ(postFrom(box, "R1", modest, "modest", kNow + 2), O::stored);
  EXPECT_EQ(postFrom(box, "R4", modest, "modest", kNow + 2), O::stored);
  // As the client's signals expire, its share comes back.
  box.sweep(kNow + 200000);
  EXPECT_EQ(box.clientUse("greedy"), (std::pair<size_t, size_t>{0, 0}));
  EXPECT_EQ(postFrom(box, "R5", signal, "greedy", kNow + 200000), O::stored);
  EXPECT_EQ(box.clientUse("greedy").second, 1u);
  // What the store holds is what the clients hold.
  EXPECT_EQ(box.storedBytes(), box.clientUse("greedy").first + box.clientUse("modest").first);
}

TEST(RoomOwnership, ASenderIdIsItsFirstPostersUntilItLeavesOrFallsSilent) {
  using O = RoomMailbox::Outcome;
  MailboxLimits limits;
  limits.retentionMs = 60000;
  limits.presenceMs = 600000;
  limits.roomSignals = 16;
  RoomMailbox box(limits);
  const std::string x = "peer_~x000000", y = "peer_~y000000";
  ASSERT_EQ(postFrom(box, "ROOM", announce("PEER_JOIN", x, 1), "a", kNow), O::stored);
  for (int i = 0; i < 15; ++i) ASSERT_EQ(postFrom(box, "ROOM", other("WEBRTC_ICE", x), "a", kNow + 1 + i), O::stored);

  // The room is at its most signals: a refused post does not make way for itself.
  const std::string before = box.read("ROOM", kNow - 1, kNow + 100);
  const size_t bytes = box.storedBytes();
  for (const auto& signal : {announce("PEER_JOIN", x, 2), other("PEER_LEAVE", x), announce("WEBRTC_OFFER", x, 2)}) {
    EXPECT_EQ(postFrom(box, "ROOM", signal, "b", kNow + 100), O::notOwner) << signal;
  }
  EXPECT_EQ(box.read("ROOM", kNow - 1, kNow + 100), before);
  EXPECT_EQ(box.storedBytes(), bytes);
  EXPECT_EQ(box.clientUse("b"), (std::pair<size_t, size_t>{0, 0}));
  EXPECT_EQ(postFrom(box, "OTHER", announce("PEER_JOIN", x, 2), "b", kNow + 100), O::stored);  // another room

  // Silent for the presence time, the id is free; then it is the new poster's.
  for (int64_t t = kNow + 5000; t <= kNow + 15 + limits.presenceMs; t += 5000) box.read("ROOM", t, t);
  EXPECT_EQ(postFrom(box, "ROOM", announce("PEER_JOIN", x, 2), "b", kNow + 15 + limits.presenceMs), O::notOwner);
  EXPECT_EQ(postFrom(box, "ROOM", announce("PEER_JOIN", x, 2), "b", kNow + 16 + limits.presenceMs), O::stored);
  EXPECT_EQ(postFrom(box, "ROOM", announce("PEER_JOIN", x, 1), "a", kNow + 17 + limits.presenceMs), O::notOwner);
  // Once its owner has left, the id is free at once.
  const int64_t t = kNow + 20 + limits.presenceMs;
  ASSERT_EQ(postFrom(box, "ROOM", announce("PEER_JOIN", y, 3), "a", t), O::stored);
  ASSERT_EQ(postFrom(box, "ROOM", other("PEER_LEAVE", y), "a", t + 1), O::stored);
  EXPECT_EQ(postFrom(box, "ROOM", announce("PEER_JOIN", y, 3), "b", t + 2), O::stored);
}

// Losing its announcement does not cost a present participant its id: an announcement too large to be kept
// against the room's bytes makes way for others' signals once its owner holds the most of the room, yet the id
// and the room stay its owner's while the owner reads, also once nothing but the id is kept; once the owner
// has gone, the room goes too.
TEST(RoomOwnership, AnIdOutlivesItsAnnouncementWhileItsOwnerReads) {
  using O = RoomMailbox::Outcome;
  MailboxLimits limits;
  limits.retentionMs = 60000;
  limits.presenceMs = 600000;
  limits.roomSenders = 4;
  limits.roomBytes = 8192;  // an announcement is kept against others' signals up to 1 KiB
  RoomMailbox box(limits);
  const std::string a = "peer_~a000000";
  const std::string large = Json{{"type", "WEBRTC_OFFER"}, {"pad", std::string(5000, 'x')}, {"senderId", a}}.dump();
  ASSERT_EQ(postFrom(box, "ROOM", large, "ca", kNow), O::stored);
  for (int i = 0; i < 8; ++i) {
    ASSERT_EQ(postFrom(box, "ROOM", Json{{"type", "WEBRTC_ICE"}, {"pad", std::string(1000, 'y')}}.dump(), "cb",
                       kNow + 1 + i),
              O::stored);
  }
  EXPECT_EQ(ids(box.read("ROOM", std::nullopt, kNow + 10, "ca")).size(), 6u);  // the offer made way
  EXPECT_EQ(postFrom(box, "ROOM", announce("PEER_JOIN", a, 2), "cc", kNow + 11), O::notOwner);

  // Its owner reads on; everything else expires.
  int64_t t = kNow + 10;
  for (; t < kNow + 300000; t += 5000) box.read("ROOM", t, t, "ca");
  box.sweep(t);
  EXPECT_EQ(box.read("ROOM", std::nullopt, t, "ca"), R"({"signals":[]})");
  EXPECT_EQ(box.roomCount(), 1u);
  EXPECT_EQ(box.clientUse("ca"), (std::pair<size_t, size_t>{RoomMailbox::placeCost(a.size(), 2, 4), 1}));
  EXPECT_EQ(postFrom(box, "ROOM", announce("PEER_JOIN", a, 2), "cc", t), O::notOwner);
  EXPECT_EQ(postFrom(box, "ROOM", announce("PEER_JOIN", a, 2), "ca", t + 1), O::stored);

  // Gone: the presence time passes without a word from it, while another client reads.
  for (t += 5000; t <= kNow + 300000 + limits.presenceMs + 5000; t += 5000) box.read("ROOM", t, t, "cc");
  EXPECT_EQ(postFrom(box, "ROOM", announce("PEER_JOIN", a, 2), "cc", t), O::stored);
  for (const int64_t until = t + 70000; t <= until; t += 5000) box.sweep(t);
  EXPECT_EQ(box.roomCount(), 0u);
  EXPECT_EQ(box.clientUse("ca"), (std::pair<size_t, size_t>{0, 0}));
  EXPECT_EQ(box.clientUse("cc"), (std::pair<size_t, size_t>{0, 0}));
}

// A room over its bounds makes way by the client holding the most of it: a flood from one client, of large
// signals (bytes) or of many small ones (count), pushes out only the flooder's own oldest signals, never the
// host's; a newcomer whose one post would make it the largest holder is refused instead.
TEST(RoomBounds, TheClientHoldingTheMostMakesWayFirst) {
  using O = RoomMailbox::Outcome;
  struct Case {
    const char* name;
    MailboxLimits limits;
    size_t pad;          // of each flood signal
    size_t newcomerPad;  // of a newcomer's one post afterwards
    O newcomer;
  };
  MailboxLimits bytes;
  bytes.retentionMs = 60000;
  bytes.roomBytes = 16384;
  MailboxLimits count = bytes;
  count.roomBytes = size_t(1) << 20;
  count.roomSignals = 16;
  const Case cases[] = {
      {"large signals fill the bytes", bytes, 1000, 15000, O::roomFull},
      {"small signals fill the count", count, 10, 10, O::stored},
  };
  const auto noise = [](const std::string& id, size_t pad) {
    return Json{{"type", "NOISE"}, {"pad", std::string(pad, 'x')}, {"id", id}}.dump();
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RoomMailbox box(c.limits);
    const std::string host = "peer_~host000";
    ASSERT_EQ(postFrom(box, "ROOM", announce("PEER_JOIN", host, 0), "h", kNow), O::stored);
    std::vector<std::string> hostIds = {host + "_PEER_JOIN"};
    for (int i = 0; i < 100; ++i) {
      if (i % 20 == 0) {
        hostIds.push_back(host + "_ice" + std::to_string(i));
        const std::string ice =
            Json{{"type", "WEBRTC_ICE"}, {"targetId", "peer_~guest00"}, {"id", hostIds.back()}, {"senderId", host}}
                .dump();
        ASSERT_EQ(postFrom(box, "ROOM", ice, "h", kNow + 1 + i), O::stored);
      }
      ASSERT_EQ(postFrom(box, "ROOM", noise("f" + std::to_string(i), c.pad), "f", kNow + 1 + i), O::stored);
    }
    const auto kept = ids(box.read("ROOM", std::nullopt, kNow + 200));
    std::vector<std::string> hostKept;
    std::copy_if(kept.begin(), kept.end(), std::back_inserter(hostKept),
                 [&](const std::string& id) { return id.rfind(host, 0) == 0; });
    EXPECT_EQ(hostKept, hostIds);
    EXPECT_EQ(kept.back(), "f99");
    EXPECT_LT(kept.size(), 100u);

    EXPECT_EQ(postFrom(box, "ROOM", noise("n", c.newcomerPad), "n", kNow + 200), c.newcomer);
    if (c.newcomer != O::stored) {
      EXPECT_EQ(ids(box.read("ROOM", std::nullopt, kNow + 200)), kept);
    }
    EXPECT_EQ(box.storedBytes(), box.clientUse("h").first + box.clientUse("f").first + box.clientUse("n").first);
  }
}

// What the room keeps for a participant beyond its signals, its id, counts like a signal for as long as it is
// kept: ids whose signals have expired fill a client's, a room's or the store's bytes just as signals would.
// Each step one id is claimed with a small signal, and the step before's signal expires; the rooms are read in
// between, so every id stays its owner's.
TEST(RoomQuota, IdsCountTowardTheClientTheRoomAndTheStore) {
  using O = RoomMailbox::Outcome;
  MailboxLimits limits;
  limits.retentionMs = 60000;
  limits.presenceMs = 3600000;
  limits.roomSenders = 1000;
  // An id like the studio's, from a client like "c007", in a room like "R7".
  const size_t place = RoomMailbox::placeCost(13, 4, 2);
  struct Case {
    const char* name;
    MailboxLimits limits;
    bool oneClient;  // else a new client every step, all in one room; one client takes a new room every step
    O refusal;
  };
  MailboxLimits store = limits, client = limits, room = limits;
  store.storeBytes = 20 * place;
  client.clientBytes = 20 * place;
  room.roomBytes = 20 * place;
  const Case cases[] = {
      {"the store", store, false, O::storeFull},
      {"the client", client, true, O::clientBytes},
      {"the room", room, false, O::roomFull},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RoomMailbox box(c.limits);
    std::set<std::string> clients, rooms;
    O outcome = O::stored;
    int step = 0;
    for (; step < 60 && outcome == O::stored; ++step) {
      char id[16], who[8];
      std::snprintf(id, sizeof id, "peer_~p%06d", step);
      std::snprintf(who, sizeof who, "c%03d", c.oneClient ? 7 : step);
      const std::string roomName = c.oneClient ? "R" + std::to_string(step) : "R";
      const int64_t t = kNow + step * 61000;
      outcome = postFrom(box, roomName, Json{{"type", "NOISE"}, {"senderId", id}}.dump(), who, t);
      if (outcome != O::stored) break;
      clients.insert(who);
      rooms.insert(roomName);
      for (const int64_t later : {30000, 60500}) {
        for (const auto& r : rooms) box.read(r, t, t + later, who);
      }
    }
    EXPECT_EQ(outcome, c.refusal);
    EXPECT_GE(step, 10);
    size_t held = 0;
    for (const auto& who : clients) held += box.clientUse(who).first;
    EXPECT_EQ(box.storedBytes(), held);
    EXPECT_LE(box.storedBytes(), c.limits.storeBytes);
    // Once their owners have gone, the ids go, and with them every byte.
    box.sweep(kNow + 100 * 61000 + c.limits.presenceMs);
    EXPECT_EQ(box.storedBytes(), 0u);
    EXPECT_EQ(box.roomCount(), 0u);
  }
}

// A full store makes room for a client that holds less than its fair share by taking from the largest holder:
// its oldest signals, in the rooms nobody has read for longest, the announcements of senders still present last.
TEST(RoomQuota, AFullStoreTakesFromTheLargestHolderFirst) {
  using O = RoomMailbox::Outcome;
  const auto ice = [](const std::string& sender, int n, size_t pad = 200) {
    return Json{{"type", "WEBRTC_ICE"}, {"pad", std::string(pad, 'x')}, {"id", sender + std::to_string(n)},
                {"senderId", sender}}.dump();
  };
  MailboxLimits limits;
  limits.retentionMs = 60000;
  limits.storeBytes = 24 * RoomMailbox::cost(ice("peer_~big", 10).size() + 40);
  RoomMailbox box(limits);
  // The largest holder: its announcement in one room, then signals in two more until the store is full.
  ASSERT_EQ(postFrom(box, "B1", announce("PEER_JOIN", "peer_~big", 1), "big", kNow), O::stored);
  O last = O::stored;
  int n = 0;
  for (; n < 100 && last == O::stored; ++n) {
    last = postFrom(box, n % 2 ? "B3" : "B2", ice("peer_~big", n), "big", kNow + n);
  }
  ASSERT_EQ(last, O::storeFull);  // alone it may take the whole store, no more
  // Read last: B2 longest ago, then B1, then B3.
  const auto b2 = ids(box.read("B2", kNow - 1, kNow + 1000));
  const std::string b1 = box.read("B1", kNow - 1, kNow + 1001), b3 = box.read("B3", kNow - 1, kNow + 1002);

  // A newcomer gets in: what makes way is the oldest of what the largest holder keeps in B2.
  EXPECT_EQ(postFrom(box, "MID", ice("peer_~mid", 0, 400), "mid", kNow + 2000), O::stored);
  EXPECT_EQ(box.read("B1", kNow - 1, kNow + 2000), b1);
  EXPECT_EQ(box.read("B3", kNow - 1, kNow + 2000), b3);
  const auto b2after = ids(box.read("B2", kNow - 1, kNow + 2000));
  ASSERT_LT(b2after.size(), b2.size());
  EXPECT_EQ(b2after, std::vector<std::string>(b2.end() - long(b2after.size()), b2.end()));
  // Under its share it goes on, taken from the larger holder; never from the smaller one.
  EXPECT_EQ(postFrom(box, "MID", announce("PEER_JOIN", "peer_~mid", 2), "mid", kNow + 2001), O::stored);
  for (int i = 1; i < 6; ++i) EXPECT_EQ(postFrom(box, "MID", ice("peer_~mid", i), "mid", kNow + 2001 + i), O::stored);
  const auto [midBytes, midRooms] = box.clientUse("mid");
  EXPECT_EQ(postFrom(box, "NEW", announce("PEER_JOIN", "peer_~new", 1), "new", kNow + 2100), O::stored);
  EXPECT_EQ(box.clientUse("mid").first, midBytes);
  EXPECT_LE(box.storedBytes(), limits.storeBytes);
  // The largest holder's own posts find the store full, and take nothing from anyone.
  const size_t before = box.storedBytes();
  EXPECT_EQ(postFrom(box, "B2", ice("peer_~big", 999), "big", kNow + 2200), O::storeFull);
  EXPECT_EQ(box.storedBytes(), before);
  // Announcements of senders still present go last: the largest holder's B1 stays while it has other signals.
  EXPECT_EQ(box.read("B1", kNow - 1, kNow + 2200), b1);
}

// Ids cannot be taken from a participant who is present, so a full store whose largest holder holds nothing
// but ids takes from the next largest instead.
TEST(RoomQuota, AFullStorePassesOverAHolderOfIdsOnly) {
  using O = RoomMailbox::Outcome;
  MailboxLimits limits;
  limits.retentionMs = 60000;
  limits.presenceMs = 3600000;
  limits.storeBytes = 6000;
  RoomMailbox box(limits);
  // "placer" takes its share of places in three rooms, one room a minute, and reads them while its signals
  // expire.
  int64_t t = kNow;
  std::vector<std::string> rooms;
  for (int r = 0; r < 3; ++r) {
    rooms.push_back("P" + std::to_string(r));
    for (int k = 0; k < 8; ++k) {
      const std::string id = "peer_~p" + std::to_string(r) + std::to_string(k) + "0000";
      ASSERT_EQ(postFrom(box, rooms.back(), other("CAMERA_STATE", id), "placer", t), O::stored);
    }
    for (int half = 0; half < 2; ++half) {
      t += 30500;
      for (const auto& room : rooms) box.read(room, t, t, "placer");
    }
  }
  const size_t places = box.clientUse("placer").first;
  ASSERT_EQ(box.storedBytes(), places);
  // "sig" fills the rest of the store with signals, holding less than "placer".
  O last = O::stored;
  for (int i = 0; i < 100 && last == O::stored; ++i) {
    last = postFrom(box, "S", Json{{"type", "NOISE"}, {"id", "s" + std::to_string(i)}}.dump(), "sig", t);
  }
  ASSERT_EQ(last, O::storeFull);
  ASSERT_LT(box.clientUse("sig").first, places);
  // A newcomer gets in at the expense of "sig"; "placer" keeps every id.
  EXPECT_EQ(postFrom(box, "NEW", Json{{"type", "NOISE"}, {"id", "n"}}.dump(), "new", t), O::stored);
  EXPECT_EQ(box.clientUse("placer").first, places);
  EXPECT_LE(box.storedBytes(), limits.storeBytes);
}

TEST(RoomQuota, AFullRoomTableForgetsARoomOfTheLargestHolder) {
  using O = RoomMailbox::Outcome;
  const std::string signal = Json{{"type", "NOTE"}, {"id", "n1"}}.dump();  // under no sender id
  MailboxLimits limits;
  limits.retentionMs = 60000;
  limits.maxRooms = 6;
  RoomMailbox box(limits);
  // "a" holds four rooms, one of them shared with a host that holds only that one; "b" holds two.
  for (const char* room : {"A1", "A2", "A3", "A4"}) ASSERT_EQ(postFrom(box, room, signal, "a", kNow), O::stored);
  ASSERT_EQ(postFrom(box, "A1", announce("PEER_JOIN", "peer_~h", 0), "host", kNow), O::stored);
  for (const char* room : {"B1", "B2"}) ASSERT_EQ(postFrom(box, room, signal, "b", kNow), O::stored);
  for (const char* room : {"A3", "A4", "B1", "B2"}) box.read(room, std::nullopt, kNow + 1000);
  ASSERT_EQ(postFrom(box, "B3", signal, "b", kNow + 1000), O::tooManyRooms);

  // A newcomer's room: "a"'s least recently read room that nobody with fewer rooms holds a signal in goes.
  EXPECT_EQ(postFrom(box, "NEW", signal, "new", kNow + 2000), O::stored);
  EXPECT_EQ(box.roomCount(), 6u);
  EXPECT_EQ(box.read("A2", std::nullopt, kNow + 2000), R"({"signals":[]})");
  EXPECT_EQ(box.clientUse("a").second, 3u);
  for (const char* room : {"A1", "A3", "A4", "B1", "B2", "NEW"}) {
    EXPECT_NE(box.read(room, std::nullopt, kNow + 2000), R"({"signals":[]})") << room;
  }
  // Those holding their share of rooms are refused, and nothing goes.
  EXPECT_EQ(postFrom(box, "A5", signal, "a", kNow + 3000), O::tooManyRooms);
  EXPECT_EQ(postFrom(box, "H2", signal, "host", kNow + 3000), O::tooManyRooms);
  EXPECT_EQ(box.clientUse("a").second, 3u);
  EXPECT_EQ(box.roomCount(), 6u);
}

TEST(RoomQuota, AFullRoomTableTakesNoRoomWhereSomeoneIsPresent) {
  using O = RoomMailbox::Outcome;
  MailboxLimits limits;
  limits.retentionMs = 60000;
  limits.maxRooms = 4;
  RoomMailbox box(limits);
  // "a" is a participant in four rooms and keeps reading them: the largest holder, but in a call everywhere.
  for (const char* room : {"A1", "A2", "A3", "A4"}) {
    ASSERT_EQ(postFrom(box, room, announce("PEER_JOIN", std::string("peer_~") + room, 0), "a", kNow), O::stored);
  }
  for (const char* room : {"A1", "A2", "A3", "A4"}) box.read(room, 0, kNow + 1000, "a");
  EXPECT_EQ(postFrom(box, "NEW", announce("PEER_JOIN", "peer_~new", 0), "new", kNow + 1000), O::tooManyRooms);
  for (const char* room : {"A1", "A2", "A3", "A4"}) {
    EXPECT_NE(box.read(room, std::nullopt, kNow + 1000, "a"), R"({"signals":[]})") << room;
  }
  // Once "a" has left one of them, that room may go.
  ASSERT_EQ(postFrom(box, "A2", other("PEER_LEAVE", "peer_~A2"), "a", kNow + 2000), O::stored);
  EXPECT_EQ(postFrom(box, "NEW", announce("PEER_JOIN", "peer_~new", 0), "new", kNow + 3000), O::stored);
  EXPECT_EQ(box.read("A2", std::nullopt, kNow + 3000, "a"), R"({"signals":[]})");
}

TEST(RoomQuota, MakingRoomUnderConcurrentPostsKeepsEveryCountTrue) {
  MailboxLimits limits;
  limits.retentionMs = 60000;
  limits.storeBytes = 64 * 1024;
  limits.maxRooms = 24;
  limits.clientRooms = 16;
  RoomMailbox box(limits);
  constexpr int kClients = 8, kEach = 1500;
  std::vector<std::thread> threads;
  for (int t = 0; t < kClients; ++t) {
    threads.emplace_back([&box, t] {
      const std::string client = "c" + std::to_string(t);
      for (int i = 0; i < kEach; ++i) {
        // Own rooms and rooms shared with the next client; announcements under its own ids and plain signals.
        const std::string room = i % 3 ? "R" + std::to_string(t) + "_" + std::to_string(i % 11)
                                        : "S" + std::to_string((t + i) % kClients);
        const std::string signal = i % 2 ? announce("PEER_JOIN", "peer_~" + client + std::to_string(i % 5), 1)
                                         : other("WEBRTC_ICE", "peer_~" + client + "x");
        postFrom(box, room, signal, client, kNow + i);
        if (i % 7 == 0) box.read(room, std::nullopt, kNow + i);
      }
    });
  }
  for (auto& t : threads) t.join();
  size_t held = 0;
  for (int t = 0; t < kClients; ++t) held += box.clientUse("c" + std::to_string(t)).first;
  EXPECT_EQ(box.storedBytes(), held);
  EXPECT_LE(box.storedBytes(), limits.storeBytes);
  EXPECT_LE(box.roomCount(), limits.maxRooms);
  box.sweep(kNow + 1000000);
  EXPECT_EQ(box.roomCount(), 0u);
  EXPECT_EQ(box.storedBytes(), 0u);
  for (int t = 0; t < kClients; ++t) {
    EXPECT_EQ(box.clientUse("c" + std::to_string(t)), (std::pair<size_t, size_t>{0, 0}));
  }
}

TEST(RoomQuota, ClientKeysGroupAnIPv6NetworkAndReadMappedAddressesAsIPv4) {
  EXPECT_EQ(clientKey("203.0.113.7"), "203.0.113.7");
  EXPECT_EQ(clientKey("::ffff:203.0.113.7"), "203.0.113.7");
  EXPECT_EQ(clientKey("2001:db8:1:2:aaaa:bbbb:cccc:dddd"), "2001:db8:1:2::/64");
  EXPECT_EQ(clientKey("2001:db8:1:2::1"), clientKey("2001:db8:1:2:ffff::9"));
  EXPECT_NE(clientKey("2001:db8:1:2::1"), clientKey("2001:db8:1:3::1"));
  EXPECT_EQ(clientKey("fe80::1%eth0"), "fe80::/64");
  EXPECT_EQ(clientKey("::1"), "::/64");
  EXPECT_EQ(clientKey(""), "");
  EXPECT_EQ(clientKey("not an address"), "not an address");
}

}  // namespace
}  // namespace edge
