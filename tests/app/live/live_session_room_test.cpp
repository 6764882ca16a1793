// Joining a room and seating remote guests, with a scripted mailbox, a fake WebRTC facility, a test clock and
// manual timers: the free-slot probe, the join itself, host and guest seating orders, a claim of one's own
// slot, settling a slot that several guests picked, stale seats, moving a guest, the stall watch and the panels' videos, the live
// count and offline notice, and callbacks of a call that is no longer current.
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "app/call/call_fakes.h"
#include "app/controllers/studio_controller.h"
#include "app/facilities/facilities.h"
#include "app/facilities/preferences.h"
#include "app/live/live_session.h"
#include "app/studio_wiring.h"
#include "app/ui/kit/controls.h"
#include "app/ui/kit/overlay.h"
#include "app/ui/kit/tap_target.h"
#include "app/ui/theme/lv_theme.h"
#include "app/ui/widgets/seat_sheet.h"
#include "app/ui/widgets/video_frame_source.h"
#include "support/test_env.h"

using namespace std::chrono_literals;
using namespace calltest;

namespace app {
namespace {

const QString kRoom = "K7QH2M";
// Remote ids that sort after every generated id: this side offers to them on their first announcement.
const QString kAnn = "peer_~zzzzzz1";
const QString kBen = "peer_~zzzzzz2";
const QString kCal = "peer_~zzzzzz3";
// One that sorts before every generated id: it offers to this side.
const QString kLow = "peer_~0000000";

class LiveRoomTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto prefs = std::make_shared<Preferences>(dir.filePath("preferences.json"));
    preferences = prefs;
    Facilities::set<Preferences>(std::move(prefs), "preferences");
    controller.setProfile(QStringLiteral("Ada Lovelace"), QStringLiteral("Producer"));
    controller.setRoomCode(kRoom);
    LiveSessionEnvironment env{webrtc, nullptr, nullptr, timers.factory()};
    env.callEnvironment.mailbox = mailbox;
    env.callEnvironment.now = [this] { return now; };
    env.callEnvironment.defaultIceServers = QJsonArray();
    live = std::make_unique<LiveSession>(controller, std::move(env));
    live->addListener([this] { ++notified; });
  }
  void TearDown() override {
    live->dispose();
    live.reset();
    Facilities::clear();
    // The settings saves this test started (the profile above) hold the preferences until they have finished
    // on the event loop; one still waiting when the process ends is memory never freed.
    EXPECT_TRUE(testenv::waitUntil([this] { return preferences.expired(); })) << "a settings save never finished";
  }

  // Opens the camera (which starts the call) with the own panel at `slot`.
  void startAt(int slot) {
    live->ownSlot = slot;
    controller.ownSlot = slot;
    controller.ensurePanels(slot + 1);
    testenv::runTask(live->startCamera());
    ASSERT_TRUE(live->call);
  }
  void poll() { timers.tick(kPollInterval); }
  void announce(const QString& sender, int slot, const QString& name, const QString& title = "Guest") {
    mailbox->deliver(controller.roomCode(),
                     {{"type", "PEER_JOIN"}, {"slotIndex", slot}, {"cameraOn", true}, {"senderId", sender},
                      {"id", sender + QString::number(++serial)},
                      {"participant", QJsonObject{{"name", name}, {"title", title}, {"contact", ""}}}});
  }
  void say(const QString& sender, QJsonObject fields) {
    fields["senderId"] = sender;
    fields["id"] = sender + QString::number(++serial);
    mailbox->deliver(controller.roomCode(), fields);
  }
  FakePeerConnection* pc(const QString& sender) const {
    auto p = live->call ? live->call->peers.get(sender) : nullptr;
    return p ? static_cast<FakePeerConnection*>(p->connection.get()) : nullptr;
  }
  void connect(const QString& sender) {
    ASSERT_TRUE(pc(sender)) << sender.toStdString();
    pc(sender)->setState(webrtc::PeerConnectionState::connected);
  }
  QString nameAt(int panel) const { return controller.participants().at(size_t(panel)).name(); }
  std::optional<int> seatOf(const QString& sender) const {
    auto it = live->seats.find(sender);
    return it == live->seats.end() ? std::nullopt : std::optional<int>(it->second);
  }

  QTemporaryDir dir;
  std::weak_ptr<Preferences> preferences;
  qint64 now = 1'700'000'000'000;
  ManualClock timers;
  std::shared_ptr<ScriptedMailbox> mailbox = std::make_shared<ScriptedMailbox>([this] { return now; });
  std::shared_ptr<FakeFacility> webrtc = std::make_shared<FakeFacility>();
  StudioController controller;
  std::unique_ptr<LiveSession> live;
  int notified = 0;
  int serial = 0;
};

TEST_F(LiveRoomTest, FreeSlotProbe) {
  auto signal = [](const char* type, const char* sender, QJsonValue slot, QJsonValue ts) {
    QJsonObject s{{"type", type}, {"senderId", sender}, {"slotIndex", slot}};
    if (!ts.isUndefined()) s["ts"] = ts;
    return QJsonValue(s);
  };
  live->ownSenderIds->insert("peer_~mine");
  struct Case {
    const char* name;
    QJsonArray list;
    int slot;
    std::optional<HttpResult> reply = std::nullopt;
  };
  const Case cases[] = {
      {"slots 1 and 2 taken, 3 left by its sender",
       {signal("PEER_JOIN", "a", 1, 10'000), signal("PEER_JOIN", "b", 2, 11'000), signal("PEER_JOIN", "c", 3, 12'000),
        signal("PEER_LEAVE", "c", QJsonValue(), 13'000)},
       3},
      {"all three claimed", {signal("PEER_JOIN", "a", 1, 1), signal("WEBRTC_OFFER", "b", 2, 2), signal("WEBRTC_ANSWER", "c", 3, 3)}, 1},
      {"a claim 15 s before the newest is over", {signal("PEER_JOIN", "a", 3, 5'000), signal("PEER_JOIN", "b", 1, 20'000), signal("PEER_JOIN", "c", 2, 5'001)}, 3},
      {"one's own earlier calls and other types do not count",
       {signal("PEER_JOIN", "a", 1, 1), signal("PEER_JOIN", "peer_~mine", 2, 1), signal("CAMERA_STATE", "b", 2, 1),
        signal("WEBRTC_ICE", "b", 2, 1)},
       2},
      {"a slot given as text is no slot", {signal("PEER_JOIN", "a", 1, 1), signal("PEER_JOIN", "b", "2", 1)}, 2},
      {"unstamped claims count as stamped 0", {signal("PEER_JOIN", "a", 1, QJsonValue()), signal("PEER_JOIN", "b", 2, 14'999)}, 3},
      {"an element that is not a signal spoils the probe", {signal("PEER_JOIN", "a", 1, 1), "x"}, 1},
      {"so does a stamp of the wrong kind", {signal("PEER_JOIN", "a", 1, "1")}, 1},
      {"an error status", {}, 1, HttpResult{404, R"({"signals":[]})", {}}},
      {"an unreadable reply", {}, 1, HttpResult{200, "<html>", {}}},
      {"no reply", {}, 1, HttpResult{0, {}, "timed out"}},
  };
  for (const Case& c : cases) {
    mailbox->probeReply = c.reply ? *c.reply : HttpResult{200, QJsonDocument(QJsonObject{{"signals", c.list}}).toJson(), {}};
    EXPECT_EQ(testenv::runTask(live->_pickFreeSlot("ROOM")), c.slot) << c.name;
  }
}

TEST_F(LiveRoomTest, JoiningTakesTheFreeSlotAndStartsTheCameraAndCall) {
  mailbox->deliver("AB12", {{"type", "PEER_JOIN"}, {"senderId", kAnn}, {"slotIndex", 1}, {"id", "x"}});
  for (const char* ignored : {"ab1", "  x2  "}) testenv::runTask(live->joinRoom(ignored));
  EXPECT_TRUE(mailbox->probedRooms.empty());

  testenv::runTask(live->joinRoom(" ab12 "));
  EXPECT_EQ(mailbox->probedRooms, std::vector<QString>{"AB12"});
  EXPECT_EQ(controller.roomCode(), "AB12");
  EXPECT_EQ(live->ownSlot, 2);
  EXPECT_EQ(controller.ownSlot, 2);
  EXPECT_EQ(controller.panelCount(), 3);
  EXPECT_EQ(nameAt(0), "You");
  EXPECT_EQ(controller.participants()[0].title(), "Host");
  EXPECT_EQ(nameAt(2), "Ada Lovelace");
  EXPECT_EQ(controller.participants()[2].title(), "Producer");
  EXPECT_TRUE(controller.cameraOn());
  ASSERT_TRUE(live->call);
  EXPECT_EQ(live->call->roomCode, "AB12");
  EXPECT_EQ(live->call->slotIndex, 2);
  EXPECT_EQ(live->call->participant.name, "Ada Lovelace");
  EXPECT_GT(notified, 0);

  // With the camera already on, a second join restarts the call under a new sender id; signals of the old
  // one are ignored from then on.
  const QString first = live->call->senderId;
  testenv::runTask(live->joinRoom("CD34"));
  ASSERT_TRUE(live->call);
  EXPECT_NE(live->call->senderId, first);
  EXPECT_EQ(live->ownSenderIds->count(first), 1u);
  EXPECT_EQ(live->call->roomCode, "CD34");
  EXPECT_EQ(live->ownSlot, 1) << "an empty room's first guest slot";
  EXPECT_EQ(nameAt(2), "Guest 3") << "the slot left behind gets its default back";
}

TEST_F(LiveRoomTest, HostSeatsInArrivalOrderAndAGuestHonoursAnnouncedSlots) {
  struct Case {
    int ownSlot;
    int annPanel, benPanel;
  };
  for (const Case& c : {Case{0, 1, 2}, Case{2, 3, 1}}) {
    SCOPED_TRACE(c.ownSlot);
    startAt(c.ownSlot);
    announce(kAnn, 3, "Ann");
    announce(kBen, 1, "Ben", "Editor");
    poll();
    EXPECT_EQ(seatOf(kAnn), c.annPanel);
    EXPECT_EQ(seatOf(kBen), c.benPanel);
    EXPECT_EQ(nameAt(c.annPanel), "Ann");
    EXPECT_EQ(nameAt(c.benPanel), "Ben");
    EXPECT_EQ(controller.participants()[size_t(c.benPanel)].title(), "Editor");
    EXPECT_GE(controller.panelCount(), std::max(c.annPanel, c.benPanel) + 1);
    // Seated, but a guest only counts once its connection is up.
    EXPECT_FALSE(live->guestAt(c.annPanel));
    connect(kAnn);
    EXPECT_TRUE(live->guestAt(c.annPanel));
    EXPECT_TRUE(live->isOccupied(c.annPanel));
    EXPECT_FALSE(live->guestAt(c.ownSlot));
    EXPECT_TRUE(live->isOccupied(c.ownSlot));
    EXPECT_EQ(controller.liveCount(), 2);
    testenv::runTask(live->stopCamera());
    EXPECT_TRUE(live->seats.empty());
    EXPECT_FALSE(live->guestAt(c.annPanel));
    EXPECT_EQ(controller.liveCount(), 0);
  }
}

TEST_F(LiveRoomTest, ASenderClaimingTheOwnSlotIsSeatedOnlyOnceConnectedAndKeepsTheDefaultName) {
  startAt(0);
  announce(kAnn, 0, "Impostor");
  poll();
  EXPECT_FALSE(seatOf(kAnn));
  EXPECT_FALSE(live->peerInfo.count(kAnn));
  EXPECT_EQ(live->peerSlots[kAnn], 0);
  connect(kAnn);
  EXPECT_EQ(seatOf(kAnn), 1);
  EXPECT_EQ(nameAt(1), "Guest 2");
  EXPECT_EQ(nameAt(0), "Ada Lovelace");
}

// Guests that join at once probe the room at once and pick the same slot. Each settles as soon as it reads
// the others' claims, before any connection is up: the lowest sender id keeps the slot and the others take the
// free guest slots in sender-id order, so that two that move never pick the same one. The move stays within
// the running call: the same sender id announces the new slot, nothing is closed, and the one that kept the
// old slot gets its panel here at once.
TEST_F(LiveRoomTest, GuestsThatPickedOneSlotSettleAsSoonAsTheyReadTheClaims) {
  const QString kHost = "peer_~0000001";
  const QString kLou = "peer_~0000002";  // both sort before any generated id
  const QString kLen = "peer_~0000003";
  struct Claim {
    QString sender;
    int slot;
    const char* name;
  };
  struct Case {
    const char* name;
    std::vector<Claim> claims;  // announced in one poll reply, after the host's offer
    int slot;                   // where this guest ends
  };
  const Case cases[] = {
      {"one sorts first, one after: the second slot", {{kLou, 1, "Lou"}, {kAnn, 1, "Ann"}}, 2},
      {"two sort first: the third slot", {{kLen, 1, "Len"}, {kLou, 1, "Lou"}}, 3},
      {"only ones that sort after: the slot stays", {{kAnn, 1, "Ann"}, {kBen, 1, "Ben"}}, 1},
      {"the first free slot is another guest's", {{kLou, 1, "Lou"}, {kAnn, 2, "Ann"}}, 3},
      {"no slot is left", {{kLou, 1, "Lou"}, {kAnn, 2, "Ann"}, {kBen, 3, "Ben"}}, 1},
  };
  int room = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    controller.setRoomCode(QString("ROOM%1").arg(++room));
    startAt(1);
    const QString id = live->call->senderId;
    const size_t leaves = mailbox->posted("PEER_LEAVE").size();
    say(kHost, {{"type", "WEBRTC_OFFER"}, {"targetId", id}, {"slotIndex", 0}, {"cameraOn", true},
                {"participant", QJsonObject{{"name", "Hal"}, {"title", "Host"}, {"contact", ""}}},
                {"sdp", QJsonObject{{"type", "offer"}, {"sdp", "v=0 hal"}}}});
    for (const Claim& claim : c.claims) announce(claim.sender, claim.slot, claim.name);
    poll();
    ASSERT_TRUE(testenv::waitUntil([&] { return !live->call->polling; }));
    EXPECT_EQ(live->ownSlot, c.slot);
    EXPECT_EQ(controller.ownSlot, c.slot);
    EXPECT_EQ(nameAt(c.slot), "Ada Lovelace");
    ASSERT_TRUE(live->call);
    EXPECT_EQ(live->call->senderId, id) << "no new call";
    EXPECT_EQ(live->call->slotIndex, c.slot);
    EXPECT_EQ(mailbox->posted("PEER_LEAVE").size(), leaves);
    EXPECT_TRUE(pc(kHost) && !pc(kHost)->closed);
    const auto answers = mailbox->posted("WEBRTC_ANSWER");
    ASSERT_FALSE(answers.empty());
    EXPECT_EQ(answers.back().value("slotIndex").toInt(), c.slot) << "the host is answered from the settled slot";
    if (c.slot != 1) {
      EXPECT_EQ(mailbox->posted("PEER_JOIN").back().value("slotIndex").toInt(), c.slot) << "announced at once";
      EXPECT_EQ(nameAt(1), "Lou") << "the lowest id keeps slot 1 and is shown there";
      EXPECT_EQ(seatOf(kLou), 1);
    }
    connect(kHost);
    EXPECT_EQ(seatOf(kHost), 0);
    EXPECT_EQ(live->ownSlot, c.slot) << "nothing more moves once connected";
    testenv::runTask(live->stopCamera());
    controller.resetParticipantSlot(c.slot);
    controller.resetParticipantSlot(1);
  }
}

// The claims come one poll after another: one that sorts first moved into the slot this guest moved to, having
// read less. This guest moves once more, to the slot nobody claims; a claim of the own slot by a peer already
// connected moves it too, and the connection stays up.
TEST_F(LiveRoomTest, AGuestMovesAgainOnALaterClaimAndKeepsItsConnections) {
  const QString kLou = "peer_~0000002";
  const QString kLen = "peer_~0000003";
  startAt(1);
  const QString id = live->call->senderId;
  announce(kLou, 1, "Lou");
  poll();
  ASSERT_EQ(live->ownSlot, 2);
  say(kLou, {{"type", "WEBRTC_OFFER"}, {"targetId", id}, {"slotIndex", 1}, {"cameraOn", true},
             {"participant", QJsonObject{{"name", "Lou"}, {"title", "Guest"}, {"contact", ""}}},
             {"sdp", QJsonObject{{"type", "offer"}, {"sdp", "v=0 lou"}}}});
  poll();
  connect(kLou);
  FakePeerConnection* lou = pc(kLou);
  announce(kLen, 2, "Len");
  poll();
  EXPECT_EQ(live->ownSlot, 3);
  EXPECT_EQ(nameAt(2), "Len");
  EXPECT_EQ(nameAt(3), "Ada Lovelace");
  EXPECT_EQ(seatOf(kLou), 1);
  EXPECT_EQ(nameAt(1), "Lou");
  EXPECT_EQ(pc(kLou), lou);
  EXPECT_FALSE(lou->closed);
  EXPECT_EQ(live->call->senderId, id);
  EXPECT_EQ(controller.liveCount(), 2);
  EXPECT_FALSE(live->movingSlot);
  const auto joins = mailbox->posted("PEER_JOIN");
  ASSERT_GE(joins.size(), 2u);
  EXPECT_EQ(joins[joins.size() - 2].value("slotIndex").toInt(), 2);
  EXPECT_EQ(joins.back().value("slotIndex").toInt(), 3);

  // A connected peer that sorts first and claims the own slot.
  announce(kLou, 3, "Lou");
  poll();
  EXPECT_EQ(live->ownSlot, 1) << "the slot Lou left";
  EXPECT_EQ(pc(kLou), lou);
  EXPECT_TRUE(live->call->peers.get(kLou)->connected);
  EXPECT_EQ(controller.liveCount(), 2);
  EXPECT_EQ(seatOf(kLou), 3);
  EXPECT_EQ(nameAt(3), "Lou");
  EXPECT_EQ(nameAt(1), "Ada Lovelace");
  EXPECT_TRUE(live->guestAt(3));
}

// The room's mailbox is open to anyone: a flood of invented participants costs at most three peer
// connections, a guest already connected stays connected through it, and a guest shown in a panel is
// preferred to invented ones that are not.
TEST_F(LiveRoomTest, AFloodOfInventedParticipantsLeavesTheCallBoundedAndTheGuestConnected) {
  startAt(0);
  announce(kAnn, 1, "Ann");
  poll();
  connect(kAnn);
  FakePeerConnection* ann = pc(kAnn);
  // Invented participants claiming the host's slot get no panel but would each be offered a connection.
  for (int i = 0; i < 200; ++i) announce(QString("peer_~zzzz%1").arg(i, 3, 10, QChar('0')), 0, "Nobody");
  poll();
  EXPECT_EQ(live->call->peers.size(), kMaxPeers);
  EXPECT_LE(webrtc->connections.size(), kMaxPeers);
  EXPECT_TRUE(pc(kAnn) == ann && !ann->closed && live->call->peers.get(kAnn)->connected);
  EXPECT_EQ(controller.liveCount(), 2);
  EXPECT_EQ(seatOf(kAnn), 1);

  // A real guest arriving now is seated and takes the place of an invented one.
  announce(kBen, 2, "Ben");
  poll();
  EXPECT_EQ(seatOf(kBen), 2);
  ASSERT_TRUE(pc(kBen));
  connect(kBen);
  EXPECT_EQ(controller.liveCount(), 3);
  EXPECT_EQ(live->call->peers.size(), kMaxPeers);

  // Another flood, on the free panel this time, and half a minute later yet another: the table stays bounded
  // and the connected guests stay.
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < 200; ++i) announce(QString("peer_~zzzy%1%2").arg(round).arg(i, 3, 10, QChar('0')), 3, "Nobody");
    poll();
    EXPECT_EQ(live->call->peers.size(), kMaxPeers);
    now += kReofferAfterMs;
  }
  EXPECT_LE(webrtc->connections.size(), 10u) << "a few connections per flood, not one per participant";
  int open = 0;
  for (const auto& connection : webrtc->connections) open += connection->closed ? 0 : 1;
  EXPECT_LE(open, int(kMaxPeers));
  EXPECT_TRUE(live->call->peers.get(kAnn)->connected);
  EXPECT_TRUE(live->call->peers.get(kBen)->connected);
  EXPECT_EQ(controller.liveCount(), 3);
}

TEST_F(LiveRoomTest, StaleSeatsAreGivenUpWhenAnotherSenderIsSeated) {
  startAt(0);
  announce(kLow, 1, "Lou");  // sorts first: it would offer to us, so no peer exists for it yet
  announce(kAnn, 2, "Ann");  // we offer: its peer is connecting
  poll();
  EXPECT_EQ(seatOf(kLow), 1);
  EXPECT_EQ(seatOf(kAnn), 2);
  now += 8000;
  announce(kBen, 1, "Ben");
  poll();
  EXPECT_EQ(seatOf(kLow), 1) << "8000 ms is not yet stale";
  EXPECT_EQ(seatOf(kBen), 3);
  now += 1;
  announce(kCal, 1, "Cal");
  poll();
  EXPECT_FALSE(seatOf(kLow));
  EXPECT_EQ(seatOf(kAnn), 2) << "a seat whose peer is still connecting stays";
  EXPECT_EQ(seatOf(kCal), 1);
  // A seat whose connection is gone is given up too.
  pc(kBen)->setState(webrtc::PeerConnectionState::disconnected);
  live->seats.erase(kCal);
  announce("peer_~zzzzzz4", 1, "Dee");
  poll();
  EXPECT_FALSE(seatOf(kBen));
}

// Three guests join at once and two of them pick slot 1; the one that sorts after the other leaves and comes
// back under a new sender id in slot 3, a few seconds after its old seat was given. Every studio, the host and
// the guests alike, shows it again at once, and the live count never counts a guest whom no panel shows.
TEST_F(LiveRoomTest, AGuestThatMovesSlotsIsShownAgainAtOnce) {
  const QString kBenMoved = "peer_~zzzzzz5";
  struct Case {
    int ownSlot;
    int hostSlot;    // where the room's host sits, seen from here (none from the host itself)
    int benPanel;    // where the guest that moves sits before and after its move
  };
  // The host seats in arrival order (Ann 1, Ben 2, Cal 3); a guest in slot 1 seats the host at 0, Cal at her
  // slot 2, and Ben, who claimed its own slot 1, on the first free panel once connected.
  for (const Case& c : {Case{0, -1, 2}, Case{1, 0, 3}}) {
    SCOPED_TRACE(c.ownSlot);
    controller.setRoomCode(c.ownSlot == 0 ? "ROOMA" : "ROOMB");
    startAt(c.ownSlot);
    int expectedLive = 1;
    if (c.hostSlot >= 0) {
      say(kLow, {{"type", "WEBRTC_OFFER"}, {"targetId", live->call->senderId}, {"slotIndex", 0}, {"cameraOn", true},
                 {"participant", QJsonObject{{"name", "Hal"}, {"title", "Host"}, {"contact", ""}}},
                 {"sdp", QJsonObject{{"type", "offer"}, {"sdp", "v=0 hal"}}}});
    }
    if (c.ownSlot != 1) announce(kAnn, 1, "Ann");
    announce(kBen, 1, "Ben");
    announce(kCal, 2, "Cal");
    poll();
    for (const QString& sender : {kLow, kAnn, kBen, kCal}) {
      if (!pc(sender)) continue;
      connect(sender);
      ++expectedLive;
    }
    ASSERT_EQ(seatOf(kBen), c.benPanel);
    ASSERT_EQ(controller.liveCount(), expectedLive);
    ASSERT_TRUE(live->isOccupied(c.benPanel));

    now += 3000;
    say(kBen, {{"type", "PEER_LEAVE"}});
    announce(kBenMoved, 3, "Ben");
    poll();
    EXPECT_EQ(controller.liveCount(), expectedLive - 1) << "the guest that left is not counted";
    ASSERT_TRUE(pc(kBenMoved)) << "this side sorts first and offers";
    connect(kBenMoved);
    EXPECT_EQ(seatOf(kBenMoved), c.benPanel);
    EXPECT_TRUE(live->isOccupied(c.benPanel));
    EXPECT_EQ(nameAt(c.benPanel), "Ben");
    EXPECT_EQ(controller.liveCount(), expectedLive);
    testenv::runTask(live->stopCamera());
    controller.resetParticipantSlot(c.benPanel);
  }
}

// Panel 0 is the room host's, on a guest's stage too. Guests seated before anything was heard from the host
// (one that claimed one's own slot and connected, one whose slot was taken) are not put there: the host,
// heard a moment later, gets panel 0.
TEST_F(LiveRoomTest, AGuestsStageKeepsPanelZeroForTheRoomsHost) {
  startAt(1);
  announce(kBen, 1, "Ben");  // claims our slot, and sorts after us: it will move
  poll();
  connect(kBen);
  EXPECT_EQ(seatOf(kBen), 2);
  announce(kCal, 2, "Cal");  // Ben sits on panel 2 here
  poll();
  EXPECT_EQ(seatOf(kCal), 3);
  say(kLow, {{"type", "WEBRTC_OFFER"}, {"targetId", live->call->senderId}, {"slotIndex", 0}, {"cameraOn", true},
             {"participant", QJsonObject{{"name", "Hal"}, {"title", "Host"}, {"contact", ""}}},
             {"sdp", QJsonObject{{"type", "offer"}, {"sdp", "v=0 hal"}}}});
  poll();
  connect(kLow);
  EXPECT_EQ(seatOf(kLow), 0);
  EXPECT_EQ(nameAt(0), "Hal");
  EXPECT_TRUE(live->guestAt(0));
}

// A seat held by a sender that announced and then vanished without a leave message (no connection ever came)
// keeps a connected guest off the stage only until that seat is stale: the guest is shown by the next tick
// of the call's watch, without any other event in the call, and is not counted live before.
TEST_F(LiveRoomTest, AConnectedGuestKeptOffTheStageByAStaleSeatIsShownOnceItIsStale) {
  startAt(0);
  announce(kLow, 1, "Lou");  // sorts first: it would offer to us, and never does
  announce(kAnn, 2, "Ann");
  announce(kBen, 3, "Ben");
  poll();
  connect(kAnn);
  connect(kBen);
  now += 2000;
  announce(kCal, 1, "Cal");
  poll();
  connect(kCal);
  EXPECT_FALSE(seatOf(kCal)) << "every panel is taken while Lou's seat is fresh";
  EXPECT_EQ(controller.liveCount(), 3) << "Cal is not shown, so not counted";
  now += 6001;
  timers.tick(1000ms);
  EXPECT_EQ(seatOf(kCal), 1);
  EXPECT_EQ(nameAt(1), "Cal");
  EXPECT_TRUE(live->isOccupied(1));
  EXPECT_EQ(controller.liveCount(), 4);
}

TEST_F(LiveRoomTest, MovingAGuestSwapsSeatsAndNamesAndTheRootViewSeesTheSeats) {
  startAt(0);
  announce(kAnn, 1, "Ann");
  announce(kBen, 2, "Ben");
  poll();
  connect(kAnn);
  connect(kBen);
  controller.setPanelCount(4);
  const QString fourth = nameAt(3);

  live->moveGuest(1, 0);  // the own slot
  live->moveGuest(2, 2);
  live->moveGuest(3, 1);  // nobody at 3
  EXPECT_EQ(seatOf(kAnn), 1);
  EXPECT_EQ(seatOf(kBen), 2);

  live->moveGuest(1, 3);
  EXPECT_EQ(seatOf(kAnn), 3);
  EXPECT_EQ(nameAt(3), "Ann");
  EXPECT_EQ(nameAt(1), fourth);
  live->moveGuest(3, 2);
  EXPECT_EQ(seatOf(kAnn), 2);
  EXPECT_EQ(seatOf(kBen), 3);
  EXPECT_EQ(nameAt(2), "Ann");
  EXPECT_EQ(nameAt(3), "Ben");

  const StudioScreenInputs inputs = buildStudioInputs(*live, controller, nullptr);
  EXPECT_EQ(inputs.seating.panels, (std::vector<int>{1, 2, 3}));
  EXPECT_FALSE(inputs.seating.guestAt(1));
  EXPECT_TRUE(inputs.seating.guestAt(2));
  inputs.seating.moveGuest(2, 1);
  EXPECT_EQ(seatOf(kAnn), 1);
  EXPECT_TRUE(inputs.cameraControls.inCall);
  live->ownSlot = 2;
  EXPECT_EQ(live->seatTargets(), (std::vector<int>{0, 1, 3}));
}

// The seat sheet on the session's own seats: a guest's sheet offers the other guest's panel as a swap, and
// choosing it swaps the two guests and their names and titles.
TEST_F(LiveRoomTest, SeatSheetSwapChipSwapsTwoGuestsAndTheirNames) {
  startAt(0);
  announce(kAnn, 1, "Ann", "Writer");
  announce(kCal, 2, "Cal", "Editor");
  poll();
  connect(kAnn);
  connect(kCal);
  live->moveGuest(2, 3);
  ASSERT_EQ(seatOf(kAnn), 1);
  ASSERT_EQ(seatOf(kCal), 3);

  QWidget window;
  applyTheme(&window, lvThemeData(true));
  window.resize(900, 700);
  OverlayHost* host = OverlayHost::install(&window);
  window.show();
  OverlayEntry* sheet = showSeatSheet(&window, &controller, 1, buildStudioInputs(*live, controller, nullptr).seating);
  ASSERT_NE(sheet, nullptr);
  std::vector<ChoiceChip*> chips;
  for (ChoiceChip* chip : sheet->findChildren<ChoiceChip*>()) chips.push_back(chip);
  ASSERT_EQ(chips.size(), 2u);
  EXPECT_EQ(chips[0]->label(), "Panel 3");
  EXPECT_EQ(chips[1]->label(), "Panel 4 (swap with Cal)");
  ASSERT_TRUE(pressAccessibly(chips[1]));
  EXPECT_EQ(host->topEntry(), nullptr);
  EXPECT_EQ(seatOf(kAnn), 3);
  EXPECT_EQ(seatOf(kCal), 1);
  EXPECT_EQ(nameAt(1), "Cal");
  EXPECT_EQ(controller.participants()[1].title(), "Editor");
  EXPECT_EQ(nameAt(3), "Ann");
  EXPECT_EQ(controller.participants()[3].title(), "Writer");
}

TEST_F(LiveRoomTest, RemoteVideoFollowsConnectionCameraStateAndTheStallWatch) {
  startAt(0);
  announce(kAnn, 1, "Ann");
  poll();
  connect(kAnn);
  FakePeerConnection* connection = pc(kAnn);
  connection->emitTrack("audio", std::make_shared<FakeStream>(true, false));
  EXPECT_TRUE(live->renderers.empty()) << "sound needs no renderer";
  const size_t before = webrtc->renderersMade.size();
  connection->emitTrack("video", std::make_shared<FakeStream>());
  connection->emitTrack("video", std::make_shared<FakeStream>());
  ASSERT_EQ(live->renderers.size(), 1u);
  EXPECT_EQ(webrtc->renderersMade.size(), before + 1);
  VideoFrameSource* video = live->videoFor(1);
  ASSERT_NE(video, nullptr);
  EXPECT_FALSE(video->mirrored());
  EXPECT_EQ(live->videoFor(2), nullptr);
  EXPECT_NE(live->videoFor(0), nullptr) << "one's own camera";
  EXPECT_TRUE(live->videoFor(0)->mirrored());

  // The first read always counts as movement; a counter still for more than 2.5 s stalls the video.
  connection->framesReceived = 10;
  auto tick = [&] { timers.tick(1000ms); };
  tick();
  now += 2500;
  tick();
  EXPECT_NE(live->videoFor(1), nullptr);
  now += 1;
  int notes = notified;
  connection->statsFail = true;
  tick();
  EXPECT_NE(live->videoFor(1), nullptr) << "a failed statistics request changes nothing";
  connection->statsFail = false;
  tick();
  EXPECT_EQ(live->videoFor(1), nullptr);
  EXPECT_EQ(notified, notes + 1);
  tick();
  EXPECT_EQ(notified, notes + 1) << "no change, no notification";
  connection->framesReceived = 11;
  tick();
  EXPECT_EQ(live->videoFor(1), video);

  // A camera switched off hides the video at once.
  say(kAnn, {{"type", "CAMERA_STATE"}, {"cameraOn", false}});
  poll();
  EXPECT_EQ(live->videoFor(1), nullptr);
  say(kAnn, {{"type", "CAMERA_STATE"}, {"cameraOn", true}});
  poll();
  EXPECT_EQ(live->videoFor(1), video);

  // While the connection is down there is no video; the renderer waits for it.
  connection->setState(webrtc::PeerConnectionState::disconnected);
  EXPECT_EQ(live->videoFor(1), nullptr);
  EXPECT_EQ(live->renderers.size(), 1u);
  EXPECT_EQ(controller.liveCount(), 1);

  // The end of the call disposes the renderers.
  auto renderer = std::static_pointer_cast<FakeRenderer>(live->renderers.front().second);
  testenv::runTask(live->endCall());
  EXPECT_TRUE(renderer->disposed);
  EXPECT_TRUE(live->renderers.empty());
  EXPECT_FALSE(live->call);
}

// A guest who hung up takes its renderer and last frame along within two ticks of the video watch, while the
// call goes on; one whose connection is only down keeps its renderer.
TEST_F(LiveRoomTest, TheRendererOfAGuestWhoLeftIsLetGo) {
  startAt(0);
  announce(kAnn, 1, "Ann");
  announce(kCal, 2, "Cal");
  poll();
  connect(kAnn);
  connect(kCal);
  pc(kAnn)->emitTrack("video", std::make_shared<FakeStream>());
  pc(kCal)->emitTrack("video", std::make_shared<FakeStream>());
  ASSERT_EQ(live->renderers.size(), 2u);
  auto annRenderer = std::static_pointer_cast<FakeRenderer>(live->renderers.front().second);
  pc(kCal)->setState(webrtc::PeerConnectionState::disconnected);
  say(kAnn, {{"type", "PEER_LEAVE"}});
  poll();
  ASSERT_FALSE(live->call->peers.get(kAnn));
  timers.tick(1000ms);
  EXPECT_EQ(live->renderers.size(), 2u) << "a connection being replaced keeps its renderer for a tick";
  timers.tick(1000ms);
  ASSERT_EQ(live->renderers.size(), 1u);
  EXPECT_EQ(live->renderers.front().first, kCal);
  EXPECT_TRUE(annRenderer->disposed);
  EXPECT_TRUE(live->call);
}

// The renderer drops its frame whenever its source is set. Each remote track arrives with the sender's one
// stream: the second track must not blank the panel, and a panel that has shown video keeps its last frame
// until the next one comes or the guest goes.
TEST_F(LiveRoomTest, APanelThatHasShownVideoKeepsItsLastFrame) {
  startAt(0);
  announce(kAnn, 1, "Ann");
  poll();
  connect(kAnn);
  auto stream = std::make_shared<FakeStream>();
  pc(kAnn)->emitTrack("video", stream);
  auto renderer = webrtc->renderersMade.back();
  VideoFrameSource* video = live->videoFor(1);
  ASSERT_NE(video, nullptr);
  EXPECT_TRUE(video->currentFrame().isNull()) << "nothing to show before the first frame";
  renderer->deliver(Qt::red);
  ASSERT_EQ(video->currentFrame().pixelColor(0, 0), QColor(Qt::red));

  pc(kAnn)->emitTrack("audio", stream);  // the same stream, now with its sound
  EXPECT_EQ(renderer->sourcesSet, 1);
  EXPECT_EQ(live->videoFor(1), video);
  EXPECT_EQ(video->currentFrame().pixelColor(0, 0), QColor(Qt::red));

  // A new stream of the same sender: the last frame stays until the new stream's first one.
  pc(kAnn)->emitTrack("video", std::make_shared<FakeStream>());
  EXPECT_EQ(renderer->sourcesSet, 2);
  EXPECT_EQ(video->currentFrame().pixelColor(0, 0), QColor(Qt::red));
  renderer->deliver(Qt::blue);
  EXPECT_EQ(video->currentFrame().pixelColor(0, 0), QColor(Qt::blue));

  // The guest goes: the panel shows no video.
  say(kAnn, {{"type", "PEER_LEAVE"}});
  poll();
  EXPECT_EQ(live->videoFor(1), nullptr);
  testenv::runTask(live->endCall());
  EXPECT_TRUE(renderer->disposed);
}

TEST_F(LiveRoomTest, LiveCountOfflineNoticeAndTheRecordersAudioMode) {
  startAt(0);
  EXPECT_FALSE(live->_peerConnected());
  announce(kAnn, 1, "Ann");
  poll();
  connect(kAnn);
  EXPECT_EQ(controller.liveCount(), 2);
  EXPECT_TRUE(live->_peerConnected());

  mailbox->failing = true;
  now += 5001;
  const int before = notified;
  poll();
  EXPECT_TRUE(live->offline);
  EXPECT_TRUE(buildStudioInputs(*live, controller, nullptr).offline);
  poll();
  EXPECT_EQ(notified, before + 1);
  mailbox->failing = false;
  poll();
  EXPECT_FALSE(live->offline);

  // A new call starts online.
  mailbox->failing = true;
  now += 6000;
  poll();
  ASSERT_TRUE(live->offline);
  testenv::runTask(live->_startCall());
  EXPECT_FALSE(live->offline);
}

// The live count is one's own panel plus the connections that are up. A connection the call gives up for
// another (a new offer in the same participant's name replaces it) stops counting at once, not when something
// else happens to change later.
TEST_F(LiveRoomTest, TheLiveCountFollowsTheConnectionsThatAreUp) {
  startAt(0);
  auto offer = [&](const QString& sdp) {
    say(kLow, {{"type", "WEBRTC_OFFER"}, {"targetId", live->call->senderId}, {"slotIndex", 1},
               {"sdp", QJsonObject{{"type", "offer"}, {"sdp", sdp}}}});
    poll();
  };
  offer("v=0 first");
  connect(kLow);
  ASSERT_EQ(controller.liveCount(), 2);
  FakePeerConnection* first = pc(kLow);

  offer("v=0 second");
  ASSERT_NE(pc(kLow), first);
  EXPECT_TRUE(first->closed);
  EXPECT_EQ(controller.liveCount(), 1) << "the replaced connection still counts";
  EXPECT_FALSE(live->_peerConnected());
  connect(kLow);
  EXPECT_EQ(controller.liveCount(), 2);
  pc(kLow)->setState(webrtc::PeerConnectionState::disconnected);
  EXPECT_EQ(controller.liveCount(), 1);
}

TEST_F(LiveRoomTest, CallbacksOfAStoppedCallChangeNothing) {
  startAt(0);
  announce(kAnn, 1, "Ann");
  poll();
  auto oldCall = live->call;
  FakePeerConnection* connection = pc(kAnn);
  const int generation = live->callGeneration;
  testenv::runTask(live->_stopCall());
  EXPECT_GT(live->callGeneration, generation);
  ASSERT_FALSE(live->call);

  connection->closed = false;  // events that were already on their way
  oldCall->callbacks.onInfo(2, QJsonObject{{"name", "Late"}}, kBen);
  connection->setState(webrtc::PeerConnectionState::connected);
  connection->emitTrack("video", std::make_shared<FakeStream>());
  oldCall->callbacks.onOnline(false);
  EXPECT_TRUE(live->seats.empty());
  EXPECT_TRUE(live->peerSlots.empty());
  EXPECT_TRUE(live->renderers.empty());
  EXPECT_EQ(controller.liveCount(), 0);
  EXPECT_FALSE(live->offline);
}

TEST_F(LiveRoomTest, EditingTheOwnPanelAnnouncesTheNewIdentity) {
  startAt(0);
  controller.editParticipant(0, QStringLiteral("Ada B. Lovelace"), QStringLiteral("Host"));
  const auto joins = mailbox->posted("PEER_JOIN");
  ASSERT_FALSE(joins.empty());
  EXPECT_EQ(joins.back().value("participant").toObject().value("name"), "Ada B. Lovelace");
}

}  // namespace
}  // namespace app
