// The call service's algorithm against a scripted mailbox, a fake WebRTC facility, a test clock and manual
// timers: announcing and polling, who offers, answering, glare, the re-offer of a stuck peer, candidates that
// come early, the age filter and repeats, the online state, the ICE list, peer events and stopping.
#include <QElapsedTimer>
#include <gtest/gtest.h>

#include "app/call/call_fakes.h"
#include "app/call/call_service.h"
#include "support/test_env.h"

using namespace std::chrono_literals;
using namespace calltest;

namespace app {
namespace {

// Generated ids are "peer_~" + [a-z0-9]: these two sort before and after every one of them.
const QString kLow = "peer_~0000000";
const QString kHigh = "peer_~zzzzzzz";
const QString kRoom = "K7QH2M";

class CallServiceTest : public ::testing::Test {
 protected:
  void SetUp() override { make(); }
  void TearDown() override {
    if (call && !call->stopped) testenv::runTask(call->stop());
  }

  void make(int slot = 0) {
    CallCallbacks cb;
    cb.onOnline = [this](bool v) { online.push_back(v); };
    cb.onInfo = [this](int s, QJsonObject p, QString sender) { infos.push_back({s, p, sender}); };
    cb.onChanged = [this] { ++changes; };
    cb.onRemoteStream = [this](QString sender, int s, std::shared_ptr<webrtc::MediaStream>) {
      streams.push_back({sender, s});
    };
    cb.hasSeat = [this](const QString& sender) { return seated.count(sender) > 0; };
    // Who left, and whether the call still listed a peer for it when it said so.
    cb.onLeft = [this](const QString& sender) { left.push_back({sender, call->peers.contains(sender)}); };
    CallEnvironment env{webrtc, mailbox, timers.factory(), [this] { return now; }, defaults, {}};
    call = std::make_shared<CallService>(true, local, cb, ignored, CallParticipant{"Ada", "Host", "ada@example.org"},
                                         kRoom, slot, env);
  }
  void start() {
    startedAt = now;
    testenv::runTask(call->start());
  }
  void poll() { timers.tick(kPollInterval); }

  // A signal of another participant.
  QJsonObject from(const QString& sender, const QString& type, QJsonObject fields = {}) {
    fields["type"] = type;
    fields["senderId"] = sender;
    if (!fields.contains("id")) fields["id"] = sender + "_" + QString::number(++serial_);
    return fields;
  }
  QJsonObject join(const QString& sender, std::optional<int> slot = 1) {
    QJsonObject f{{"participant", QJsonObject{{"name", "Bo"}, {"title", "Guest"}, {"contact", ""}}}, {"cameraOn", true}};
    if (slot) f["slotIndex"] = *slot;
    return from(sender, "PEER_JOIN", f);
  }
  QJsonObject describe(const QString& sender, const QString& type, const QString& target, const QString& sdp,
                       bool cameraOn = true) {
    return from(sender, type,
                {{"cameraOn", cameraOn}, {"targetId", target}, {"slotIndex", 2},
                 {"participant", QJsonObject{{"name", "Bo"}, {"title", "Guest"}, {"contact", ""}}},
                 {"sdp", QJsonObject{{"type", type == "WEBRTC_OFFER" ? "offer" : "answer"}, {"sdp", sdp}}}});
  }
  // The call has a connection to kHigh that sends video, so it has fallen silent; its first announcement is out.
  void receiveVideoFromHigh() {
    deliver(join(kHigh));
    poll();
    pc(kHigh)->setState(webrtc::PeerConnectionState::connected);
    pc(kHigh)->emitTrack("video", std::make_shared<FakeStream>());
    timers.tick(kFirstAnnounceDelay);
  }
  QJsonObject ice(const QString& sender, const QString& target, const QString& text) {
    return from(sender, "WEBRTC_ICE",
                {{"targetId", target}, {"slotIndex", 2},
                 {"candidate", QJsonObject{{"candidate", text}, {"sdpMid", "0"}, {"sdpMLineIndex", 0}}}});
  }
  void deliver(const QJsonObject& s) { mailbox->deliver(kRoom, s); }
  // Scripted reply for the next polls: exactly these elements.
  void reply(const QJsonArray& elements) {
    mailbox->pollReply = HttpResult{200, QJsonDocument(QJsonObject{{"signals", elements}}).toJson(), {}};
  }

  std::shared_ptr<CallPeer> peer(const QString& s) const { return call->peers.get(s); }
  FakePeerConnection* pc(const QString& s) const {
    auto p = peer(s);
    return p ? static_cast<FakePeerConnection*>(p->connection.get()) : nullptr;
  }
  std::vector<QJsonObject> posted(const QString& type) const { return mailbox->posted(type); }

  qint64 now = 1'700'000'000'000;
  qint64 startedAt = 0;
  ManualClock timers;
  std::shared_ptr<ScriptedMailbox> mailbox = std::make_shared<ScriptedMailbox>([this] { return now; });
  std::shared_ptr<FakeFacility> webrtc = std::make_shared<FakeFacility>();
  std::shared_ptr<std::set<QString>> ignored = std::make_shared<std::set<QString>>();
  std::shared_ptr<FakeStream> local = std::make_shared<FakeStream>();
  QJsonArray defaults{QJsonObject{{"urls", QJsonArray{"stun:stun.example.org:3478", "stun:stun.example.net:19302"}}}};
  std::vector<bool> online;
  struct Info {
    int slot;
    QJsonObject participant;
    QString sender;
  };
  std::vector<Info> infos;
  int changes = 0;
  std::vector<std::pair<QString, bool>> left;
  std::vector<std::pair<QString, int>> streams;
  std::set<QString> seated;  // senders the owner shows in a panel
  std::shared_ptr<CallService> call;

 private:
  int serial_ = 0;
};

TEST_F(CallServiceTest, StartsPollingAnnouncesAfter450msThenEvery5sAndMovesTheCursor) {
  start();
  EXPECT_EQ(mailbox->iceRequests, 1);
  EXPECT_EQ(mailbox->polls, 1) << "one poll at once";
  EXPECT_EQ(mailbox->lastSince, startedAt - 8000);
  EXPECT_TRUE(posted("PEER_JOIN").empty());

  timers.tick(kFirstAnnounceDelay);
  timers.tick(kFirstAnnounceDelay);  // once only
  auto joins = posted("PEER_JOIN");
  ASSERT_EQ(joins.size(), 1u);
  EXPECT_EQ(joins[0].value("slotIndex").toInt(), 0);
  EXPECT_EQ(joins[0].value("participant").toObject(),
            (QJsonObject{{"name", "Ada"}, {"title", "Host"}, {"contact", "ada@example.org"}}));
  EXPECT_EQ(joins[0].value("cameraOn"), true);
  EXPECT_EQ(joins[0].value("senderId").toString(), call->senderId);
  EXPECT_TRUE(joins[0].value("id").toString().startsWith(call->senderId + "_"));
  timers.tick(kAnnounceInterval);
  EXPECT_EQ(posted("PEER_JOIN").size(), 2u);

  // The cursor follows the newest stamp; a signal without one is handled but never moves it.
  now += 2000;
  deliver(join(kLow, 2));
  const qint64 stamped = mailbox->room(kRoom).last().toObject().value("ts").toInteger();
  poll();
  ASSERT_EQ(infos.size(), 1u);
  EXPECT_EQ(infos[0].slot, 2);
  EXPECT_EQ(infos[0].sender, kLow);
  EXPECT_EQ(infos[0].participant.value("name"), "Bo");
  poll();
  EXPECT_EQ(mailbox->lastSince, stamped);
  QJsonObject unstamped = join(kLow, 3);
  reply({unstamped});
  poll();
  EXPECT_EQ(infos.size(), 2u);
  mailbox->pollReply.reset();
  poll();
  EXPECT_EQ(mailbox->lastSince, stamped);
}

TEST_F(CallServiceTest, TheLowerIdOffersAndOffersAgainToAPeerThatIsStuckOrGone) {
  start();
  deliver(join(kLow, 2));
  poll();
  EXPECT_TRUE(posted("WEBRTC_OFFER").empty()) << "the lower id offers, not us";
  EXPECT_FALSE(peer(kLow));

  deliver(join(kHigh, 3));
  poll();
  auto offers = posted("WEBRTC_OFFER");
  ASSERT_EQ(offers.size(), 1u);
  EXPECT_EQ(offers[0].value("targetId").toString(), kHigh);
  EXPECT_EQ(offers[0].value("slotIndex").toInt(), 0);
  EXPECT_EQ(offers[0].value("cameraOn"), true);
  EXPECT_EQ(offers[0].value("participant").toObject().value("name"), "Ada");
  EXPECT_EQ(offers[0].value("sdp").toObject(), (QJsonObject{{"type", "offer"}, {"sdp", "v=0 offer 1"}}));
  ASSERT_TRUE(pc(kHigh));
  EXPECT_EQ(pc(kHigh)->tracksAdded, (std::vector<QString>{"audio", "video"}));
  EXPECT_EQ(pc(kHigh)->offerOptions.at(0),
            (QVariantMap{{"offerToReceiveAudio", true}, {"offerToReceiveVideo", true}}));
  EXPECT_EQ(pc(kHigh)->configuration.value("sdpSemantics"), "unified-plan");
  EXPECT_EQ(QJsonArray::fromVariantList(pc(kHigh)->configuration.value("iceServers").toList()), defaults);
  EXPECT_EQ(peer(kHigh)->slotIndex, 3);

  // Repeats while the connection is being made change nothing, until it is 25 s old.
  now += 24'999;
  deliver(join(kHigh));
  poll();
  EXPECT_EQ(posted("WEBRTC_OFFER").size(), 1u);
  now += 1;
  deliver(join(kHigh));
  poll();
  EXPECT_EQ(posted("WEBRTC_OFFER").size(), 2u);
  EXPECT_TRUE(webrtc->connections.at(0)->closed) << "the stuck connection is replaced";

  // A connected peer is not offered to again however old; a disconnected one is.
  pc(kHigh)->setState(webrtc::PeerConnectionState::connected);
  now += 60'000;
  deliver(join(kHigh));
  poll();
  EXPECT_EQ(posted("WEBRTC_OFFER").size(), 2u);
  pc(kHigh)->setState(webrtc::PeerConnectionState::disconnected);
  deliver(join(kHigh));
  poll();
  EXPECT_EQ(posted("WEBRTC_OFFER").size(), 3u);

  // An announcement without a slot gets a peer in slot 1.
  deliver(join("peer_~zzzzzzy", std::nullopt));
  poll();
  ASSERT_TRUE(peer("peer_~zzzzzzy"));
  EXPECT_EQ(peer("peer_~zzzzzzy")->slotIndex, 1);
}

TEST_F(CallServiceTest, AnswersOffersAndQueuesCandidatesThatComeBeforeTheDescription) {
  start();
  // A candidate before any offer has no peer to go to.
  deliver(ice(kLow, call->senderId, "early"));
  poll();
  EXPECT_FALSE(peer(kLow));

  deliver(describe(kLow, "WEBRTC_OFFER", call->senderId, "v=0 remote offer"));
  deliver(ice(kLow, call->senderId, "after"));
  deliver(ice(kLow, "peer_~someone", "not ours"));
  poll();
  ASSERT_TRUE(pc(kLow));
  EXPECT_EQ(pc(kLow)->remote()->sdp, "v=0 remote offer");
  EXPECT_EQ(pc(kLow)->tracksAdded, (std::vector<QString>{"audio", "video"}));
  ASSERT_EQ(pc(kLow)->candidatesAdded.size(), 1u);
  EXPECT_EQ(pc(kLow)->candidatesAdded[0].candidate, "after");
  EXPECT_EQ(peer(kLow)->slotIndex, 2);
  auto answers = posted("WEBRTC_ANSWER");
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].value("targetId").toString(), kLow);
  EXPECT_EQ(answers[0].value("slotIndex").toInt(), 0);
  EXPECT_EQ(answers[0].value("sdp").toObject(), (QJsonObject{{"type", "answer"}, {"sdp", "v=0 answer 1"}}));

  // Our own offer: candidates that come before the answer wait, then go in in order; a rejected one is skipped.
  deliver(join(kHigh));
  poll();
  ASSERT_TRUE(pc(kHigh));
  pc(kHigh)->refusedCandidates = {"c2"};
  for (const char* c : {"c1", "c2", "c3"}) deliver(ice(kHigh, call->senderId, c));
  poll();
  EXPECT_TRUE(pc(kHigh)->candidatesAdded.empty());
  EXPECT_EQ(peer(kHigh)->pendingCandidates.size(), 3u);
  deliver(describe(kHigh, "WEBRTC_ANSWER", "peer_~someone", "v=0 not for us"));
  poll();
  EXPECT_FALSE(pc(kHigh)->remote()) << "an answer to someone else";
  deliver(describe(kHigh, "WEBRTC_ANSWER", call->senderId, "v=0 remote answer"));
  poll();
  EXPECT_EQ(pc(kHigh)->remote()->sdp, "v=0 remote answer");
  EXPECT_TRUE(peer(kHigh)->remoteDescriptionSet);
  EXPECT_TRUE(peer(kHigh)->pendingCandidates.empty());
  ASSERT_EQ(pc(kHigh)->candidatesAdded.size(), 2u);
  EXPECT_EQ(pc(kHigh)->candidatesAdded[0].candidate, "c1");
  EXPECT_EQ(pc(kHigh)->candidatesAdded[1].candidate, "c3");

  // A second answer finds no pending offer and is ignored; an unusable offer ends only its own handling.
  deliver(describe(kHigh, "WEBRTC_ANSWER", call->senderId, "v=0 late answer"));
  QJsonObject broken = describe("peer_~1111111", "WEBRTC_OFFER", call->senderId, "not sdp");
  deliver(broken);
  deliver(join("peer_~2222222", 3));
  poll();
  EXPECT_EQ(pc(kHigh)->remote()->sdp, "v=0 remote answer");
  EXPECT_EQ(posted("WEBRTC_ANSWER").size(), 1u);
  EXPECT_EQ(infos.back().sender, "peer_~2222222") << "the next signal is still handled";
  deliver(broken);  // its id is remembered: not handled again
  const size_t made = webrtc->connections.size();
  poll();
  EXPECT_EQ(webrtc->connections.size(), made);
}

TEST_F(CallServiceTest, GlareKeepsTheLowerIdsOfferFor12Seconds) {
  start();
  deliver(join(kHigh));
  poll();
  ASSERT_EQ(pc(kHigh)->signalingState(), webrtc::SignalingState::haveLocalOffer);
  FakePeerConnection* ours = pc(kHigh);

  deliver(describe(kHigh, "WEBRTC_OFFER", call->senderId, "v=0 crossing offer"));
  poll();
  EXPECT_EQ(pc(kHigh), ours);
  EXPECT_TRUE(posted("WEBRTC_ANSWER").empty());

  now += 12'000;
  deliver(describe(kHigh, "WEBRTC_OFFER", call->senderId, "v=0 crossing offer"));
  poll();
  EXPECT_NE(pc(kHigh), ours);
  EXPECT_TRUE(ours->closed);
  EXPECT_EQ(posted("WEBRTC_ANSWER").size(), 1u);

  // From a lower id an offer is always answered, replacing the peer it had.
  deliver(describe(kLow, "WEBRTC_OFFER", call->senderId, "v=0 first"));
  poll();
  FakePeerConnection* first = pc(kLow);
  QJsonObject untargeted = describe(kLow, "WEBRTC_OFFER", call->senderId, "v=0 second");
  untargeted.remove("targetId");  // addressed to nobody in particular
  deliver(untargeted);
  poll();
  EXPECT_TRUE(first->closed);
  EXPECT_EQ(pc(kLow)->remote()->sdp, "v=0 second");
  EXPECT_EQ(posted("WEBRTC_ANSWER").size(), 3u);
}

TEST_F(CallServiceTest, DropsOldOwnIgnoredAnonymousAndRepeatedSignals) {
  start();
  ignored->insert("peer_~earlier");
  const qint64 edge = startedAt - 8000;
  QJsonObject once = join(kLow, 1);
  QJsonObject old = join(kLow, 1);
  old["ts"] = double(edge - 1);
  QJsonObject oldest = join(kLow, 1);
  oldest["ts"] = double(edge);
  QJsonObject own = join(call->senderId, 1);
  QJsonObject earlier = join("peer_~earlier", 1);
  QJsonObject anonymous = join(kLow, 1);
  anonymous.remove("senderId");
  QJsonObject badStamp = join(kLow, 1);
  badStamp["ts"] = "soon";
  reply({old, oldest, own, earlier, anonymous, once, once, "not a signal", badStamp, 42});
  poll();
  ASSERT_EQ(infos.size(), 2u) << "the one at the edge of the window and one copy of the repeat";
  poll();
  EXPECT_EQ(infos.size(), 2u) << "repeats across polls too";
}

// A long call in a busy room keeps only the ids it may still meet: the mailbox answers a poll with signals
// stamped after the cursor, so an id handled more than the age window before the cursor is let go, while a
// repeat within the window is still dropped. An id longer than any participant makes is refused unread.
TEST_F(CallServiceTest, SeenIdsStayBoundedAndOverlongIdsAreRefused) {
  start();
  size_t most = 0;
  QJsonObject recent;
  for (int second = 0; second < 120; ++second) {  // two minutes of ten signals a second
    for (int i = 0; i < 10; ++i) {
      now += 100;
      recent = join(kLow);
      deliver(recent);
    }
    poll();
    most = std::max(most, call->seenIds.size());
  }
  ASSERT_EQ(infos.size(), 1200u);
  EXPECT_LE(most, size_t(kSignalMaxAgeMs / 100 + 20)) << "about the age window's worth, not the whole call's";
  now += 2000;
  deliver(recent);  // posted again: the mailbox stamps it anew
  poll();
  EXPECT_EQ(infos.size(), 1200u) << "a repeat within the window";

  const struct {
    const char* name;
    qsizetype length;
    bool handled;
  } ids[] = {{"as long as allowed", kMaxSignalIdLength, true},
             {"one longer", kMaxSignalIdLength + 1, false},
             {"60 KB", 60 * 1024, false}};
  for (const auto& c : ids) {
    SCOPED_TRACE(c.name);
    const size_t before = infos.size();
    QJsonObject signal = join(kLow);
    const QString id = QString(c.length, QChar('x'));
    signal["id"] = id;
    deliver(signal);
    poll();
    EXPECT_EQ(infos.size(), before + (c.handled ? 1 : 0));
    EXPECT_EQ(call->seenIds.contains(id), c.handled);
  }
}

TEST_F(CallServiceTest, OfflineIsReportedOnceAfter5sWithoutContactAndOnlineOnceAfter) {
  start();
  mailbox->failing = true;
  now += 3000;
  poll();
  EXPECT_TRUE(online.empty());
  now += 2001;
  poll();
  EXPECT_EQ(online, std::vector<bool>{false});
  now += 1300;
  poll();
  poll();
  EXPECT_EQ(online, std::vector<bool>{false});
  // Any reply is contact, also an error status with an unreadable body.
  mailbox->failing = false;
  mailbox->pollReply = HttpResult{503, "busy", {}};
  poll();
  poll();
  EXPECT_EQ(online, (std::vector<bool>{false, true}));
}

TEST_F(CallServiceTest, IceListFromTheServiceIsRetriedAfter15sAndUsedForNewPeersOnly) {
  mailbox->iceReply = HttpResult{0, {}, "timed out"};
  start();
  EXPECT_EQ(call->iceServers, defaults);
  deliver(join(kHigh));
  poll();
  EXPECT_EQ(mailbox->iceRequests, 1);

  const QJsonArray turn{QJsonObject{{"urls", "turn:turn.example.org:3478"}, {"username", "u"}, {"credential", "p"}}};
  mailbox->iceReply = HttpResult{200, QJsonDocument(QJsonObject{{"iceServers", QJsonArray{turn[0], "x"}}}).toJson(), {}};
  now += 15'001;
  poll();
  EXPECT_EQ(mailbox->iceRequests, 2);
  EXPECT_EQ(call->iceServers, defaults) << "a list with an entry that is not an object is not used";
  mailbox->iceReply = HttpResult{200, QJsonDocument(QJsonObject{{"iceServers", turn}, {"provider", "x"}}).toJson(), {}};
  poll();
  EXPECT_EQ(mailbox->iceRequests, 2) << "not before another 15 s";
  now += 15'001;
  poll();
  EXPECT_EQ(call->iceServers, turn);
  EXPECT_EQ(QJsonArray::fromVariantList(pc(kHigh)->configuration.value("iceServers").toList()), defaults);
  deliver(join("peer_~zzzzzzy"));
  poll();
  EXPECT_EQ(QJsonArray::fromVariantList(pc("peer_~zzzzzzy")->configuration.value("iceServers").toList()), turn);
  now += 60'000;
  poll();
  EXPECT_EQ(mailbox->iceRequests, 3) << "the service's list stays in use";
}

TEST_F(CallServiceTest, PeerEventsCameraStateAndLeaving) {
  start();
  deliver(join(kHigh, 2));
  poll();
  FakePeerConnection* connection = pc(kHigh);
  ASSERT_TRUE(connection);

  // Local candidates go to that peer.
  connection->emitCandidate("candidate:7 1 UDP 9 127.0.0.1 4000 typ host", 0);
  connection->emitCandidate("");  // end of gathering: nothing
  auto candidates = posted("WEBRTC_ICE");
  ASSERT_EQ(candidates.size(), 1u);
  EXPECT_EQ(candidates[0].value("targetId").toString(), kHigh);
  EXPECT_EQ(candidates[0].value("candidate").toObject().value("candidate"), "candidate:7 1 UDP 9 127.0.0.1 4000 typ host");

  int before = changes;
  connection->setState(webrtc::PeerConnectionState::connected);
  EXPECT_TRUE(peer(kHigh)->connected);
  EXPECT_EQ(changes, before + 1);
  connection->emitTrack("video", nullptr);  // without a stream: nothing
  EXPECT_TRUE(streams.empty());
  connection->emitTrack("audio", std::make_shared<FakeStream>(true, false));
  EXPECT_FALSE(call->hasLiveRemoteVideo());
  connection->emitTrack("video", std::make_shared<FakeStream>());
  EXPECT_TRUE(peer(kHigh)->hasVideo);
  EXPECT_EQ(streams, (std::vector<std::pair<QString, int>>{{kHigh, 2}, {kHigh, 2}}));
  EXPECT_TRUE(call->hasLiveRemoteVideo());
  const size_t joins = posted("PEER_JOIN").size();
  timers.tick(kAnnounceInterval);
  EXPECT_EQ(posted("PEER_JOIN").size(), joins) << "silent while receiving live video";

  // Camera state from any signal that carries it, whoever it is addressed to.
  before = changes;
  deliver(from(kHigh, "CAMERA_STATE", {{"cameraOn", false}}));
  deliver(from(kHigh, "CAMERA_STATE", {{"cameraOn", false}}));
  poll();
  EXPECT_EQ(call->cameraOffSenders, std::set<QString>{kHigh});
  EXPECT_EQ(changes, before + 1);
  deliver(describe(kHigh, "WEBRTC_ANSWER", "peer_~someone", "v=0", /*cameraOn=*/true));
  poll();
  EXPECT_TRUE(call->cameraOffSenders.empty());
  EXPECT_EQ(changes, before + 2);

  // Leaving closes that peer; a leave from a stranger changes nothing in the call. The owner hears of both
  // (it may have given the stranger a panel on its announcement alone), each once its peer is out of the table.
  deliver(from(kHigh, "CAMERA_STATE", {{"cameraOn", false}}));
  deliver(from(kHigh, "PEER_LEAVE"));
  deliver(from("peer_~stranger", "PEER_LEAVE"));
  poll();
  EXPECT_FALSE(peer(kHigh));
  EXPECT_TRUE(connection->closed);
  EXPECT_TRUE(call->cameraOffSenders.empty());
  EXPECT_EQ(changes, before + 4);
  EXPECT_EQ(left, (std::vector<std::pair<QString, bool>>{{kHigh, false}, {"peer_~stranger", false}}));

  // A failed connection leaves the table; an event of a replaced connection does not touch its successor.
  deliver(join("peer_~zzzzzzy"));
  poll();
  auto first = webrtc->last();
  now += 30'000;
  deliver(join("peer_~zzzzzzy"));
  poll();
  ASSERT_NE(webrtc->last(), first);
  first->closed = false;  // a late event of the old connection
  first->setState(webrtc::PeerConnectionState::failed);
  EXPECT_TRUE(peer("peer_~zzzzzzy"));
  webrtc->last()->setState(webrtc::PeerConnectionState::failed);
  EXPECT_FALSE(peer("peer_~zzzzzzy"));
}

TEST_F(CallServiceTest, StoppingSendsOneLeaveOnlyWithPeersAndNothingAfter) {
  start();
  testenv::runTask(call->stop());
  EXPECT_TRUE(posted("PEER_LEAVE").empty());

  make();
  start();
  deliver(join(kHigh));
  poll();
  FakePeerConnection* connection = pc(kHigh);
  const int changesBefore = changes;
  const int pollsBefore = mailbox->polls;
  testenv::runTask(call->stop());
  ASSERT_EQ(posted("PEER_LEAVE").size(), 1u);
  EXPECT_EQ(posted("").back().value("type"), "PEER_LEAVE");
  EXPECT_TRUE(connection->closed);
  EXPECT_TRUE(call->peers.empty());
  EXPECT_EQ(changes, changesBefore);

  const size_t sent = mailbox->postBodies.size();
  timers.tick(kFirstAnnounceDelay);
  timers.tick(kAnnounceInterval);
  poll();
  call->setCameraOn(false);
  call->setParticipant({"Ada", "Producer", ""});
  EXPECT_EQ(mailbox->postBodies.size(), sent);
  EXPECT_EQ(mailbox->polls, pollsBefore);
  mailbox->failing = true;
  now += 10'000;
  testenv::runTask(call->_poll());
  EXPECT_TRUE(online.empty());
}

TEST_F(CallServiceTest, HangingUpWaitsForTheLeaveMessageAtMost2s) {
  start();
  deliver(join(kHigh));
  poll();
  mailbox->postDelay = 4s;
  QElapsedTimer clock;
  clock.start();
  testenv::runTask(call->stop());
  EXPECT_GE(clock.elapsed(), 1900);
  EXPECT_LT(clock.elapsed(), 3500);
  EXPECT_TRUE(call->peers.empty());
  // The leave message it gave up on is aborted by the stop and ends on the event loop's next turns; then
  // nothing is left holding the call.
  EXPECT_TRUE(testenv::waitUntil([&] { return mailbox->postsWaiting == 0; }));
  std::weak_ptr<CallService> weak = call;
  call.reset();
  EXPECT_TRUE(weak.expired());
}

TEST_F(CallServiceTest, ASilentParticipantAnswersTheAnnouncementOfANewcomerThatSortsFirst) {
  start();
  // Live video from one peer: the periodic announcement stops.
  receiveVideoFromHigh();
  const size_t joins = posted("PEER_JOIN").size();
  timers.tick(kAnnounceInterval);
  ASSERT_EQ(posted("PEER_JOIN").size(), joins);

  // A newcomer that sorts first can only offer once it hears of us: its announcement gets one of ours.
  deliver(join(kLow));
  poll();
  EXPECT_EQ(posted("PEER_JOIN").size(), joins + 1);
  deliver(describe(kLow, "WEBRTC_OFFER", call->senderId, "v=0 newcomer"));
  poll();
  pc(kLow)->setState(webrtc::PeerConnectionState::connected);
  deliver(join(kLow));
  deliver(join(kHigh));
  poll();
  EXPECT_EQ(posted("PEER_JOIN").size(), joins + 1) << "no answer to a connected peer, nor to one we offer to";

  // Newcomers of later polls get one each, however soon after the last answer they are read: a poll's signals
  // are handled after whatever came before them (offers wait for ICE), so the next poll's newcomer may come
  // well within a poll interval. Two newcomers of one poll share one.
  now += 400;
  deliver(join("peer_~0000001"));
  poll();
  now += 400;
  deliver(join("peer_~0000002"));
  deliver(join("peer_~0000003"));
  poll();
  EXPECT_EQ(posted("PEER_JOIN").size(), joins + 3);
}

// Two participants that both receive video from others are silent. Once the connection between them fails, or
// never comes up, each must be heard again, or neither would offer anew and the two would never see each other.
TEST_F(CallServiceTest, ASilentParticipantAnnouncesAgainWhenAConnectionNeedsAnotherTry) {
  start();
  receiveVideoFromHigh();

  const QString other = "peer_~zzzzzzy";  // sorts after us: we offer, and wait for its answer
  deliver(join(other));
  poll();
  ASSERT_TRUE(pc(other));
  const size_t joins = posted("PEER_JOIN").size();
  timers.tick(kAnnounceInterval);
  EXPECT_EQ(posted("PEER_JOIN").size(), joins) << "silent while the new connection is young";
  now += kReofferAfterMs;
  timers.tick(kAnnounceInterval);
  EXPECT_EQ(posted("PEER_JOIN").size(), joins + 1) << "still connecting after the re-offer time";
  pc(other)->setState(webrtc::PeerConnectionState::connected);
  timers.tick(kAnnounceInterval);
  EXPECT_EQ(posted("PEER_JOIN").size(), joins + 1) << "connected at last";
  pc(other)->setState(webrtc::PeerConnectionState::failed);
  EXPECT_EQ(posted("PEER_JOIN").size(), joins + 2) << "failed: at once";
  timers.tick(kAnnounceInterval);
  EXPECT_EQ(posted("PEER_JOIN").size(), joins + 2) << "the failed peer is gone; the others send video";
}

TEST_F(CallServiceTest, IdentityChangesAreAnnouncedAtOnce) {
  start();
  call->setParticipant({"Ada", "Producer", ""});
  auto joins = posted("PEER_JOIN");
  ASSERT_EQ(joins.size(), 1u);
  EXPECT_EQ(joins[0].value("participant").toObject().value("title"), "Producer");
  call->setCameraOn(false);
  auto states = posted("CAMERA_STATE");
  ASSERT_EQ(states.size(), 1u);
  EXPECT_EQ(states[0].value("cameraOn"), false);
  timers.tick(kFirstAnnounceDelay);
  EXPECT_EQ(posted("PEER_JOIN").back().value("cameraOn"), false);
}

// Anyone can announce in a room. However many participants it holds, the call keeps at most three peer
// connections, connected and pending; a connected one is never given up, a pending one makes way once the
// re-offer rule gives up on it (25 s), or sooner for a participant the owner shows in a panel.
TEST_F(CallServiceTest, ThePeerTableStaysBoundedWhateverTheRoomHolds) {
  start();
  deliver(join(kHigh));
  poll();
  FakePeerConnection* guest = pc(kHigh);
  guest->setState(webrtc::PeerConnectionState::connected);
  guest->emitTrack("video", std::make_shared<FakeStream>());
  timers.tick(kFirstAnnounceDelay);
  const size_t joinsBefore = posted("PEER_JOIN").size();

  // A flood of invented participants on both sides of the own id: offers to two of them, answers to none, and
  // one answering announcement for the whole poll.
  auto invented = [](const char* prefix, int i) { return QString("%1%2").arg(prefix).arg(i, 3, 10, QChar('0')); };
  for (int i = 0; i < 100; ++i) deliver(join(invented("peer_~zzzz", i)));
  for (int i = 0; i < 60; ++i) deliver(join(invented("peer_~0000", i)));
  for (int i = 0; i < 40; ++i) {
    deliver(describe(invented("peer_~0001", i), "WEBRTC_OFFER", call->senderId, "v=0 flood"));
  }
  poll();
  EXPECT_EQ(call->peers.size(), kMaxPeers);
  EXPECT_EQ(webrtc->connections.size(), kMaxPeers);
  EXPECT_EQ(posted("WEBRTC_OFFER").size(), kMaxPeers);
  EXPECT_TRUE(posted("WEBRTC_ANSWER").empty());
  EXPECT_EQ(posted("PEER_JOIN").size(), joinsBefore + 1);
  EXPECT_EQ(pc(kHigh), guest);
  EXPECT_FALSE(guest->closed);
  const QString firstPending = call->peers.entries().at(1).first;

  // A participant shown in a panel takes the place of a pending one that is not.
  const QString shown = "peer_~zzzzzzy";
  seated = {shown};
  deliver(join(shown));
  poll();
  ASSERT_TRUE(pc(shown));
  EXPECT_FALSE(peer(firstPending));
  EXPECT_TRUE(webrtc->connections.at(1)->closed);
  EXPECT_EQ(call->peers.size(), kMaxPeers);
  // ... but never the place of a shown or connected one.
  seated = {shown, call->peers.entries().at(1).first, "peer_~zzzzzzx"};
  deliver(join("peer_~zzzzzzx"));
  poll();
  EXPECT_FALSE(pc("peer_~zzzzzzx"));
  pc(shown)->setState(webrtc::PeerConnectionState::connected);
  seated = {"peer_~zzzzzzw"};
  deliver(join("peer_~zzzzzzw"));
  poll();
  ASSERT_TRUE(pc("peer_~zzzzzzw"));
  EXPECT_FALSE(pc(kHigh)->closed);
  EXPECT_FALSE(pc(shown)->closed);

  // Pending peers expire as the re-offer rule says: 25 s after they were made they make way for anyone,
  // also for an offer from a sender that sorts first.
  seated.clear();
  pc(shown)->setState(webrtc::PeerConnectionState::disconnected);
  now += kReofferAfterMs - 1;
  deliver(describe("peer_~0002000", "WEBRTC_OFFER", call->senderId, "v=0 too early"));
  poll();
  EXPECT_EQ(posted("WEBRTC_ANSWER").size(), 1u) << "a disconnected peer is given up at once";
  EXPECT_FALSE(peer(shown));
  deliver(describe("peer_~0002001", "WEBRTC_OFFER", call->senderId, "v=0 still too early"));
  poll();
  EXPECT_EQ(posted("WEBRTC_ANSWER").size(), 1u);
  now += 1;
  deliver(describe("peer_~0002001", "WEBRTC_OFFER", call->senderId, "v=0 late enough"));
  poll();
  EXPECT_EQ(posted("WEBRTC_ANSWER").size(), 2u);
  EXPECT_EQ(call->peers.size(), kMaxPeers);
  EXPECT_TRUE(peer(kHigh)->connected);
  int open = 0;
  for (const auto& c : webrtc->connections) open += c->closed ? 0 : 1;
  EXPECT_EQ(open, int(kMaxPeers)) << "every connection given up was closed";
}

}  // namespace
}  // namespace app
