// A live session of the studio and a browser guest on the join page in headless Chromium, in one room
// through a real lumenvale-edge on loopback: each receives the other's video and sound, the studio seats
// the guest with the name and title it gave, and the guest leaving frees the seat.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QImage>
#include <QTemporaryDir>

#include "app/call/room_mailbox.h"
#include "app/controllers/studio_controller.h"
#include "app/facilities/facilities.h"
#include "app/facilities/preferences.h"
#include "app/live/live_session.h"
#include "app/ui/widgets/video_frame_source.h"
#include "support/chromium.h"
#include "support/edge_process.h"
#include "support/test_env.h"
#include "webrtc/webrtc_plugin.h"

using namespace std::chrono_literals;

namespace app {
namespace {

const QString kRoom = QStringLiteral("K9BRWS");

// Remote video playing and remote sound with energy in the browser page; the studio's sound is played with
// its picture (the page uses only tracks that come in a stream).
const QString kBrowserReceives = R"((async () => {
  const c = window.lumenvaleJoin.call;
  if (!c) return false;
  for (const p of c.peers.values()) {
    if (!p.connected || !p.hasVideo) continue;
    let frames = 0, energy = 0;
    (await p.connection.getStats()).forEach((s) => {
      if (s.type !== 'inbound-rtp') return;
      if (s.kind === 'video') frames = s.framesDecoded || 0;
      if (s.kind === 'audio') energy = s.totalAudioEnergy || 0;
    });
    const video = document.querySelector('#tiles figure:not([data-key="self"]) video');
    const played = video && video.srcObject ? video.srcObject.getAudioTracks().length : 0;
    if (frames > 10 && energy > 0 && video && video.videoWidth > 0 && played > 0) return true;
  }
  return false;
})())";

class StudioBrowserCall : public ::testing::Test {
 protected:
  void SetUp() override {
    qputenv("LUMENVALE_FAKE_MEDIA", "1");
    Facilities::set<Preferences>(std::make_shared<Preferences>(dir.filePath("preferences.json")), "preferences");
    controller.setProfile(QStringLiteral("Studio Host"), QStringLiteral("Producer"));
    controller.setRoomCode(kRoom);
    LiveSessionEnvironment env{webrtc::createWebrtcFacility(), nullptr, nullptr, {}};
    env.callEnvironment.mailbox = std::make_shared<EdgeRoomMailbox>(QString::fromStdString(edge.baseUrl()));
    env.callEnvironment.defaultIceServers = QJsonArray();  // loopback only: no STUN server to wait for
    live = std::make_unique<LiveSession>(controller, std::move(env));
  }
  void TearDown() override {
    live->dispose();
    testenv::spin(200ms);  // let the capture and the connections close
    live.reset();
    Facilities::clear();
  }

  // The panel where a connected remote guest sits, or -1.
  int guestPanel() const {
    for (int p = 0; p < 4; ++p) {
      if (live->guestAt(p)) return p;
    }
    return -1;
  }

  // Inbound audio of the guest's connection on the studio side: packets and samples received.
  std::pair<qint64, qint64> studioAudioIn() {
    qint64 packets = 0, samples = 0;
    if (!live->call) return {0, 0};
    for (const auto& [sender, peer] : live->call->peers) {
      if (!peer->connected) continue;
      for (const auto& r : testenv::runTask(peer->connection->getStats())) {
        if (r.type != "inbound-rtp" || r.values.value("kind").toString() != "audio") continue;
        packets = std::max(packets, r.values.value("packetsReceived").toLongLong());
        samples = std::max(samples, r.values.value("totalSamplesReceived").toLongLong());
      }
    }
    return {packets, samples};
  }

  testenv::EdgeProcess edge;
  QTemporaryDir dir;
  StudioController controller;
  std::unique_ptr<LiveSession> live;
};

// Makes the page's next sender id "peer_~" + seven times the character of `byte` ("0" sorts before every
// other id, "z" after), so that the test decides which side offers.
QString forceSenderId(int byte) {
  return QString("(() => { const real = crypto.getRandomValues.bind(crypto);"
                 " crypto.getRandomValues = (a) => { if (a.length === 1) { a[0] = %1; return a; } return real(a); };"
                 " return true; })()").arg(byte);
}

TEST_F(StudioBrowserCall, BrowserGuestIsSeatedSeenHeardAndLeaves) {
  testenv::runTask(live->init());
  testenv::runTask(live->startCamera());  // the host's own room, slot 0: the call starts with the camera
  ASSERT_TRUE(live->call) << (live->errorMessage ? live->errorMessage->toStdString() : "no call");

  testenv::Chromium browser;
  const QString page =
      browser.open(QString::fromStdString(edge.baseUrl()) + "/join/" + kRoom + "?guest=guest%40example.com");

  struct Round {
    const char* what;
    int idByte;  // 26: "0000000", the browser offers; 25: "zzzzzzz", the studio offers
    bool browserOffers;
    const char* name;
    const char* title;
  };
  const Round rounds[] = {
      {"the browser offers", 26, true, "Rosa Diaz", "Remote producer"},
      {"the studio offers", 25, false, "Rosa D.", "Producer, remote"},
  };
  for (const Round& r : rounds) {
    SCOPED_TRACE(r.what);
    browser.evaluate(page, forceSenderId(r.idByte));
    browser.evaluate(page, QString("document.getElementById('name').value = '%1';"
                                   "document.getElementById('title').value = '%2';"
                                   "document.getElementById('join').click()").arg(r.name, r.title));

    // The studio seats the guest on a free panel with its name and title, and counts it live.
    ASSERT_TRUE(testenv::waitUntil([&] { return guestPanel() > 0; }, 45s)) << browser.log(page).toStdString();
    const int panel = guestPanel();
    EXPECT_TRUE(testenv::waitUntil([&] { return controller.participants()[size_t(panel)].name() == r.name; }, 10s));
    EXPECT_EQ(controller.participants()[size_t(panel)].title(), r.title);
    EXPECT_EQ(controller.liveCount(), 2);
    EXPECT_EQ(browser.evaluate(page, "window.lumenvaleJoin.ownSlot").toInt(), 1);
    const QString guestId = browser.evaluate(page, "window.lumenvaleJoin.call.senderId").toString();
    auto peer = live->call->peers.get(guestId);
    ASSERT_TRUE(peer);
    EXPECT_EQ(peer->offerSentAt == 0, r.browserOffers);

    // The studio shows the guest's moving picture on that panel and receives its sound. From the first frame
    // on the panel keeps a picture: no empty box while the rest of the connection arrives.
    VideoFrameSource* video = nullptr;
    ASSERT_TRUE(testenv::waitUntil([&] {
      video = live->videoFor(panel);
      return video && !video->currentFrame().isNull();
    }, 20s));
    QElapsedTimer shown;
    shown.start();
    qint64 blankSince = -1, longestBlank = 0;
    testenv::waitUntil([&] {
      VideoFrameSource* v = live->videoFor(panel);
      const bool blank = !v || v->currentFrame().isNull();
      if (blank && blankSince < 0) blankSince = shown.elapsed();
      if (!blank && blankSince >= 0) longestBlank = std::max(longestBlank, shown.elapsed() - std::exchange(blankSince, -1));
      return shown.elapsed() > 3000;
    }, 10s);
    if (blankSince >= 0) longestBlank = std::max(longestBlank, shown.elapsed() - blankSince);
    EXPECT_EQ(longestBlank, 0) << "the guest's panel went blank after its first frame";
    video = live->videoFor(panel);
    ASSERT_TRUE(video);
    EXPECT_FALSE(video->mirrored());
    const QImage first = video->currentFrame();
    EXPECT_TRUE(testenv::waitUntil([&] {
      return live->videoFor(panel) && live->videoFor(panel)->currentFrame() != first;
    }, 10s));
    first.save(testenv::artefactDir("studio_browser_call") + "/studio_sees_browser.png");
    EXPECT_TRUE(testenv::waitUntil([&] {
      const auto [packets, samples] = studioAudioIn();
      return packets > 20 && samples > 0;
    }, 20s)) << "no sound from the browser reached the studio";

    // The browser plays the studio's video and sound, under the host's name.
    EXPECT_TRUE(browser.waitFor(page, kBrowserReceives, 30s)) << browser.log(page).toStdString();
    EXPECT_TRUE(browser.waitFor(page, "document.querySelector('#tiles figure:not([data-key=\"self\"]) .name')"
                                      ".textContent === 'Studio Host'", 10s));
    browser.screenshot(page, testenv::artefactDir("studio_browser_call") + "/browser_sees_studio.png");

    // The guest leaves: the seat is free again and the studio is alone in its room.
    browser.evaluate(page, "document.getElementById('leave').click()");
    EXPECT_TRUE(testenv::waitUntil([&] { return !live->guestAt(panel) && controller.liveCount() == 1; }, 15s));
    EXPECT_FALSE(live->isOccupied(panel));
    EXPECT_EQ(live->videoFor(panel), nullptr);
    ASSERT_TRUE(live->call);
    EXPECT_TRUE(live->call->peers.empty());
    ASSERT_TRUE(browser.waitFor(page, "!document.getElementById('join').disabled", 10s));
  }
}

// The page's next slot probe finds the room empty, as for a guest who comes late, when the room's earlier
// announcements have aged out of what the probe reads: it takes slot 1 whoever holds it.
const QString kProbeFindsNobody = R"((() => {
  const real = window.fetch.bind(window);
  window.fetch = (url, init) => (init && init.method === 'GET' && /\/api\/room\/[^?]*$/.test(String(url)))
      ? Promise.resolve(new Response('{"signals":[]}', { status: 200 })) : real(url, init);
  return true;
})())";

// A studio guest in slot 1 and a late browser guest that takes slot 1 too, with a sender id that sorts before
// the studio's: the studio gives the slot up as soon as it reads the claim and moves within its running call
// (the same sender id announces the new slot), keeps its camera and its connection to the host, and everyone
// sees everyone.
TEST_F(StudioBrowserCall, AStudioGuestGivesUpItsSlotToALateGuestThatSortsFirst) {
  testenv::runTask(live->init());
  testenv::runTask(live->startCamera());
  ASSERT_TRUE(live->call);
  StudioController guestController;
  guestController.setProfile(QStringLiteral("Studio Guest"), QStringLiteral("Author"));
  LiveSessionEnvironment env{live->environment().webrtc, nullptr, nullptr, {}};
  env.callEnvironment.mailbox = std::make_shared<EdgeRoomMailbox>(QString::fromStdString(edge.baseUrl()));
  env.callEnvironment.defaultIceServers = QJsonArray();
  auto guest = std::make_unique<LiveSession>(guestController, std::move(env));
  testenv::runTask(guest->init());
  testenv::runTask(guest->joinRoom(kRoom));
  ASSERT_EQ(guest->ownSlot, 1);
  ASSERT_TRUE(testenv::waitUntil([&] { return controller.liveCount() == 2 && guestController.liveCount() == 2; }, 30s));
  const QString firstGuestId = guest->call->senderId;

  testenv::Chromium browser;
  const QString page = browser.open(QString::fromStdString(edge.baseUrl()) + "/join/" + kRoom);
  browser.evaluate(page, forceSenderId(26));  // "peer_~0000000": sorts before the studio guest
  browser.evaluate(page, kProbeFindsNobody);
  QElapsedTimer clock;
  clock.start();
  browser.evaluate(page, "document.getElementById('name').value = 'Late Guest'; document.getElementById('join').click()");
  ASSERT_TRUE(browser.waitFor(page, "window.lumenvaleJoin.call !== null", 20s)) << browser.log(page).toStdString();
  EXPECT_EQ(browser.evaluate(page, "window.lumenvaleJoin.ownSlot").toInt(), 1);

  // The studio guest moves to the first slot nobody claims, with its camera on.
  ASSERT_TRUE(testenv::waitUntil([&] { return guest->ownSlot != 1; }, 45s));
  const qint64 movedAfter = clock.elapsed();
  EXPECT_EQ(guest->ownSlot, 2);
  ASSERT_TRUE(guest->call);
  EXPECT_EQ(guest->call->senderId, firstGuestId);
  EXPECT_EQ(guest->call->slotIndex, 2);
  EXPECT_TRUE(guestController.cameraOn());
  EXPECT_TRUE(guest->localStream);
  EXPECT_EQ(browser.evaluate(page, "window.lumenvaleJoin.ownSlot").toInt(), 1) << "the lower id keeps the slot";

  // Everyone sees everyone again within seconds.
  ASSERT_TRUE(testenv::waitUntil([&] { return controller.liveCount() == 3 && guestController.liveCount() == 3; }, 30s))
      << controller.liveCount() << " " << guestController.liveCount();
  std::printf("the studio guest moved %lld ms after the late guest joined; all connected again %lld ms later\n",
              static_cast<long long>(movedAfter), static_cast<long long>(clock.elapsed() - movedAfter));
  const QString movedId = guest->call->senderId;
  ASSERT_TRUE(live->seats.count(movedId));
  const int movedPanel = live->seats.at(movedId);
  EXPECT_TRUE(testenv::waitUntil([&] {
    VideoFrameSource* v = live->videoFor(movedPanel);
    return v && !v->currentFrame().isNull();
  }, 20s)) << "the host does not show the moved guest";
  EXPECT_EQ(controller.participants()[size_t(movedPanel)].name(), "Studio Guest");
  const QString browserId = browser.evaluate(page, "window.lumenvaleJoin.call.senderId").toString();
  ASSERT_TRUE(guest->seats.count(browserId));
  EXPECT_TRUE(testenv::waitUntil([&] {
    VideoFrameSource* v = guest->videoFor(guest->seats.at(browserId));
    return v && !v->currentFrame().isNull();
  }, 20s)) << "the moved guest does not show the browser";
  EXPECT_TRUE(browser.waitFor(page, R"((async () => {
    const c = window.lumenvaleJoin.call;
    let moving = 0;
    for (const p of c.peers.values()) {
      if (!p.connected || !p.hasVideo) continue;
      let frames = 0;
      (await p.connection.getStats()).forEach((s) => { if (s.type === 'inbound-rtp' && s.kind === 'video') frames = s.framesDecoded || 0; });
      if (frames > 10) moving += 1;
    }
    return moving === 2;
  })())", 30s)) << browser.log(page).toStdString();

  guest->dispose();
  testenv::spin(200ms);
}

}  // namespace
}  // namespace app
