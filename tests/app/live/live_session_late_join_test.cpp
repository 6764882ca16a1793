// Joining a room whose others came long before: the free-slot probe through a real lumenvale-edge on
// loopback, with the studio's own mailbox client and fake peer connections. The edge keeps signals for a few
// seconds only, so "long before" is a few seconds here; the earlier guests are scripted, as a studio or the
// join page posts, and fall silent once connected.
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "app/call/call_fakes.h"
#include "app/call/room_mailbox.h"
#include "app/controllers/studio_controller.h"
#include "app/facilities/facilities.h"
#include "app/facilities/preferences.h"
#include "app/live/live_session.h"
#include "support/edge_process.h"
#include "support/test_env.h"

using namespace std::chrono_literals;
using namespace calltest;

namespace app {
namespace {

const QString kRoom = QStringLiteral("LATE42");
// Guests whose ids sort after every generated id: the host offers to each on its announcement.
const QString kAnn = QStringLiteral("peer_~zzzzzz1");
const QString kBen = QStringLiteral("peer_~zzzzzz2");

// One studio with fake media whose mailbox is the edge's.
struct Studio {
  Studio(const std::string& edgeUrl, const QString& name) {
    controller.setProfile(name, QStringLiteral("Guest"));
    LiveSessionEnvironment env{webrtc, nullptr, nullptr, {}};
    env.callEnvironment.mailbox = std::make_shared<EdgeRoomMailbox>(QString::fromStdString(edgeUrl));
    env.callEnvironment.defaultIceServers = QJsonArray();
    live = std::make_unique<LiveSession>(controller, std::move(env));
  }
  ~Studio() { live->dispose(); }
  // The host's connection to a sender, once its offer is made.
  FakePeerConnection* connectionTo(const QString& sender) const {
    auto peer = live->call ? live->call->peers.get(sender) : nullptr;
    return peer ? static_cast<FakePeerConnection*>(peer->connection.get()) : nullptr;
  }

  std::shared_ptr<FakeFacility> webrtc = std::make_shared<FakeFacility>();
  StudioController controller;
  std::unique_ptr<LiveSession> live;
};

class LateJoinTest : public ::testing::Test {
 protected:
  void SetUp() override {
    preferences = std::make_shared<Preferences>(dir.filePath("preferences.json"));
    Facilities::set<Preferences>(preferences, "preferences");
  }
  void TearDown() override {
    studios.clear();
    Facilities::clear();
    preferences->flush();  // before the folder goes
  }
  Studio& add(const QString& name) {
    studios.push_back(std::make_unique<Studio>(edge.baseUrl(), name));
    return *studios.back();
  }
  // Posts a guest's signal as a client does.
  void post(const QString& sender, QJsonObject signal) {
    signal["id"] = sender + "_" + QString::number(++serial);
    signal["senderId"] = sender;
    const auto r = testenv::runTask(mailbox.post(kRoom, QJsonDocument(QJsonObject{{"signal", signal}}).toJson()));
    ASSERT_EQ(r.status, 200) << r.body.toStdString();
  }
  void join(const QString& sender, int slot, const QString& host) {
    const QJsonObject participant{{"name", sender}, {"title", "Guest"}, {"contact", ""}};
    post(sender, {{"type", "PEER_JOIN"}, {"slotIndex", slot}, {"participant", participant}, {"cameraOn", true}});
    post(sender, {{"type", "WEBRTC_ANSWER"}, {"cameraOn", true}, {"targetId", host}, {"slotIndex", slot},
                  {"participant", participant}, {"sdp", QJsonObject{{"type", "answer"}, {"sdp", "v=0 answer"}}}});
  }
  // The signals of the room that a poll from the start of time returns.
  int signalsKept() {
    const auto r = testenv::runTask(mailbox.poll(kRoom, 0));
    return QJsonDocument::fromJson(r.body).object().value("signals").toArray().size();
  }

  QTemporaryDir dir;
  std::shared_ptr<Preferences> preferences;
  testenv::EdgeProcess edge{{"--retention-s", "6"}};
  EdgeRoomMailbox mailbox{QString::fromStdString(edge.baseUrl())};
  std::vector<std::unique_ptr<Studio>> studios;
  int serial = 0;
};

TEST_F(LateJoinTest, ALateJoinerTakesAFreeSlotAndAGuestThatLeftFreesItsSlot) {
  // The host opens its room; Ann and Ben join slots 1 and 2 and are connected with video, after which the
  // host stops announcing itself and everyone is silent.
  Studio& host = add("Host");
  host.controller.setRoomCode(kRoom);
  testenv::runTask(host.live->startCamera());
  ASSERT_TRUE(host.live->call);
  const QString hostId = host.live->call->senderId;
  for (const auto& [guest, slot] : {std::pair{kAnn, 1}, std::pair{kBen, 2}}) {
    join(guest, slot, hostId);
    ASSERT_TRUE(testenv::waitUntil([&] { return host.connectionTo(guest) != nullptr; }, 10s)) << guest.toStdString();
    host.connectionTo(guest)->setState(webrtc::PeerConnectionState::connected);
    host.connectionTo(guest)->emitTrack("video", std::make_shared<FakeStream>());
  }
  ASSERT_TRUE(host.live->call->hasLiveRemoteVideo());
  EXPECT_EQ(host.controller.liveCount(), 3);

  // Their signals age past what the room keeps (one announcement per participant at most remains).
  ASSERT_TRUE(testenv::waitUntil([&] { return signalsKept() <= 3; }, 20s));

  // A joiner now finds slots 1 and 2 taken and takes 3.
  Studio& cal = add("Cal");
  testenv::runTask(cal.live->joinRoom(kRoom.toLower()));
  EXPECT_EQ(cal.live->ownSlot, 3);
  ASSERT_TRUE(cal.live->call);

  // Ann hangs up; the next joiner takes her slot.
  post(kAnn, {{"type", "PEER_LEAVE"}});
  Studio& dee = add("Dee");
  testenv::runTask(dee.live->joinRoom(kRoom));
  EXPECT_EQ(dee.live->ownSlot, 1);
}

}  // namespace
}  // namespace app
