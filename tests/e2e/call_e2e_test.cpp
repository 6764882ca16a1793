// A real call: live sessions in one process, each with its own fake camera (colour bars, a ball on blue, a
// ball on green) and its own studio screen, meet in one room of a real lumenvale-edge on loopback and connect
// with real webrtcbin connections. Each stage must show the others' moving pictures in the right panels
// with their announced names, keep a picture from its first frame on, count the live participants, hide a
// picture at once when its camera is switched off, free the seat when a participant hangs up or vanishes
// without a word, and stay connected and bounded when invented participants flood the room.
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "app/call/call_service.h"
#include "app/controllers/studio_controller.h"
#include "app/facilities/facilities.h"
#include "app/facilities/preferences.h"
#include "app/live/live_session.h"
#include "app/studio_wiring.h"
#include "app/ui/kit/global_key.h"
#include "app/ui/screens/studio_header.h"
#include "app/ui/screens/studio_screen.h"
#include "app/ui/widgets/stage_view.h"
#include "app/ui/widgets/video_frame_source.h"
#include "support/edge_process.h"
#include "plugins/webrtc/src/peer_connection_impl.h"
#include "support/test_env.h"
#include "webrtc/webrtc_plugin.h"

using namespace std::chrono_literals;

namespace app {
namespace {

std::shared_ptr<webrtc::WebrtcFacility> realFacility() {
  static auto facility = [] {
    qputenv("LUMENVALE_FAKE_MEDIA", "1");
    qputenv("LUMENVALE_FAKE_CAMERAS", "3");
    return webrtc::createWebrtcFacility();
  }();
  return facility;
}

// The real facility, opening one chosen fake camera for every capture. It keeps the connections it made, so
// that a test can cut them off the network.
class ChosenCamera : public webrtc::WebrtcFacility {
 public:
  explicit ChosenCamera(QString cameraId) : cameraId_(std::move(cameraId)) {}
  std::vector<std::weak_ptr<webrtc::PeerConnection>> connections;
  std::vector<std::weak_ptr<webrtc::MediaStream>> captures;
  QCoro::Task<std::vector<webrtc::MediaDeviceInfo>> enumerateDevices() override {
    return realFacility()->enumerateDevices();
  }
  QCoro::Task<std::shared_ptr<webrtc::MediaStream>> getUserMedia(QVariantMap constraints) override {
    QVariantMap video = constraints.value("video").toMap();
    video["optional"] = QVariantList{QVariantMap{{"sourceId", cameraId_}}};
    constraints["video"] = video;
    auto opening = realFacility()->getUserMedia(constraints);
    auto stream = co_await std::move(opening);
    captures.push_back(stream);
    co_return stream;
  }
  std::shared_ptr<webrtc::VideoRenderer> createVideoRenderer() override { return realFacility()->createVideoRenderer(); }
  QCoro::Task<std::shared_ptr<webrtc::PeerConnection>> createPeerConnection(QVariantMap configuration) override {
    auto making = realFacility()->createPeerConnection(std::move(configuration));
    auto connection = co_await std::move(making);
    connections.push_back(connection);
    co_return connection;
  }

 private:
  QString cameraId_;
};

// The edge's mailbox until cut; then every request fails as an unreachable service does. It counts the posts
// the edge answered and those it refused.
class CuttableMailbox : public RoomMailbox {
 public:
  explicit CuttableMailbox(const std::string& edgeUrl) : edge_(QString::fromStdString(edgeUrl)) {}
  bool cut = false;
  int posted = 0;
  int refused = 0;
  QCoro::Task<HttpResult> post(QString room, QByteArray body, Abort abort = nullptr) override {
    if (cut) co_return unreachable();
    auto asking = edge_.post(std::move(room), std::move(body), std::move(abort));
    HttpResult result = co_await std::move(asking);
    if (result.status == 200) ++posted;
    if (result.status >= 400) ++refused;
    co_return result;
  }
  QCoro::Task<HttpResult> poll(QString room, qint64 since, Abort abort = nullptr) override {
    if (cut) co_return unreachable();
    auto asking = edge_.poll(std::move(room), since, std::move(abort));
    co_return co_await std::move(asking);
  }
  QCoro::Task<HttpResult> probe(QString room) override {
    if (cut) co_return unreachable();
    auto asking = edge_.probe(std::move(room));
    co_return co_await std::move(asking);
  }
  QCoro::Task<HttpResult> iceServers(Abort abort = nullptr) override {
    if (cut) co_return unreachable();
    auto asking = edge_.iceServers(std::move(abort));
    co_return co_await std::move(asking);
  }

 private:
  static HttpResult unreachable() { return {0, {}, QStringLiteral("the network is unreachable")}; }
  EdgeRoomMailbox edge_;
};

enum class Look { bars, blue, green, none };

const char* lookName(Look l) {
  switch (l) {
    case Look::bars: return "colour bars";
    case Look::blue: return "blue";
    case Look::green: return "green";
    default: return "nothing";
  }
}

// What a picture mostly shows in `area`: colour bars vary a lot; the ball pictures are one colour but for
// the ball.
Look lookOf(const QImage& image, QRect area = {}) {
  if (image.isNull()) return Look::none;
  const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
  if (area.isNull()) area = rgb.rect();
  double sum[3] = {0, 0, 0}, squares[3] = {0, 0, 0};
  int n = 0;
  for (int y = area.top(); y <= area.bottom(); y += 2) {
    for (int x = area.left(); x <= area.right(); x += 2) {
      const QRgb px = rgb.pixel(x, y);
      const int c[3] = {qRed(px), qGreen(px), qBlue(px)};
      for (int i = 0; i < 3; ++i) sum[i] += c[i], squares[i] += double(c[i]) * c[i];
      ++n;
    }
  }
  double mean[3], spread = 0;
  for (int i = 0; i < 3; ++i) {
    mean[i] = sum[i] / n;
    spread += std::sqrt(std::max(0.0, squares[i] / n - mean[i] * mean[i])) / 3;
  }
  if (spread > 60) return Look::bars;
  const double r = mean[0], g = mean[1], b = mean[2];
  if (b > r + 60 && b > g + 40) return Look::blue;
  if (g > r + 40 && g > b + 30) return Look::green;
  return Look::none;
}

// One studio: controller, live session and the studio screen rebuilt on every notification, as the root view
// does it.
struct Studio {
  Studio(const QString& name, const QString& title, const QString& camera, const std::string& edgeUrl)
      : facility(std::make_shared<ChosenCamera>(camera)), mailbox(std::make_shared<CuttableMailbox>(edgeUrl)) {
    controller.setProfile(name, title);
    LiveSessionEnvironment env{facility, nullptr, nullptr, {}};
    env.callEnvironment.mailbox = mailbox;
    env.callEnvironment.defaultIceServers = QJsonArray();
    live = std::make_unique<LiveSession>(controller, std::move(env));
    window = std::make_unique<QWidget>();
    window->resize(1280, 800);
    screen = new StudioScreen(buildStudioInputs(*live, controller, nullptr), window.get());
    screen->setGeometry(window->rect());
    live->addListener([this] { screen->setInputs(buildStudioInputs(*live, controller, nullptr)); });
    window->show();
  }
  ~Studio() {
    window.reset();
    live->dispose();
  }

  // The picture of a panel's video, or null.
  QImage videoAt(int panel) {
    VideoFrameSource* v = live->videoFor(panel);
    return v ? v->currentFrame() : QImage();
  }
  // The stage as recorded, and the look of one panel's upper part (above its banner, the whole width: the
  // colour bars' mean is grey wherever they have scrolled to).
  Look stageLookAt(int panel) {
    const QImage stage = captureStage(screen->stageKey(), 1.0);
    const auto panels = screen->stage()->panels();
    if (stage.isNull() || panel >= panels.size()) return Look::none;
    const QRect r = panels[panel]->geometry();
    return lookOf(stage, QRect(r.left() + r.width() / 20, r.top() + r.height() / 8, r.width() * 9 / 10, r.height() / 2));
  }
  // The studio drops off the network at once, as when its machine is switched off: no leave message, no
  // closing, nothing more from it.
  void vanish() {
    mailbox->cut = true;
    for (const auto& weak : facility->connections) {
      if (auto connection = weak.lock()) webrtc::detail::dropOutgoingPackets(*connection, true);
    }
  }
  QString nameAt(int panel) const { return controller.participants().at(size_t(panel)).name(); }
  QString titleAt(int panel) const { return controller.participants().at(size_t(panel)).title(); }

  std::shared_ptr<ChosenCamera> facility;
  std::shared_ptr<CuttableMailbox> mailbox;
  StudioController controller;
  std::unique_ptr<LiveSession> live;
  std::unique_ptr<QWidget> window;
  StudioScreen* screen = nullptr;
};

class RealCallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    realFacility();
    Facilities::set<Preferences>(std::make_shared<Preferences>(dir.filePath("preferences.json")), "preferences");
  }
  void TearDown() override {
    // The studios close their captures and connections in the background: wait until every one has let go,
    // so that nothing is still closing when the process ends.
    std::vector<std::weak_ptr<void>> media;
    for (const auto& studio : studios) {
      media.insert(media.end(), studio->facility->captures.begin(), studio->facility->captures.end());
      media.insert(media.end(), studio->facility->connections.begin(), studio->facility->connections.end());
    }
    studios.clear();
    EXPECT_TRUE(testenv::waitUntil(
        [&] { return std::all_of(media.begin(), media.end(), [](const auto& m) { return m.expired(); }); }, 30s))
        << "a capture or connection is never released";
    Facilities::clear();
  }
  Studio& add(const QString& name, const QString& title, const QString& camera) {
    studios.push_back(std::make_unique<Studio>(name, title, camera, edge.baseUrl()));
    return *studios.back();
  }
  // Waits until the panel's video shows `look` and moves.
  static bool showsMoving(Studio& s, int panel, Look look, std::chrono::milliseconds timeout = 30s) {
    QImage first;
    return testenv::waitUntil([&] {
      const QImage now = s.videoAt(panel);
      if (lookOf(now) != look) return false;
      if (first.isNull()) first = now;
      return now != first;
    }, timeout);
  }

  // Once each panel has shown a first frame: the longest time (ms) within the next `window` during which it
  // showed none (-1: no first frame within 30 s).
  struct Watched {
    Studio* studio;
    int panel;
  };
  static std::vector<qint64> longestBlankAfterFirstFrame(const std::vector<Watched>& watched,
                                                         std::chrono::milliseconds window = 3s) {
    QElapsedTimer clock;
    clock.start();
    std::vector<qint64> firstAt(watched.size(), -1), blankSince(watched.size(), -1), longest(watched.size(), 0);
    testenv::waitUntil([&] {
      bool done = true;
      for (size_t i = 0; i < watched.size(); ++i) {
        const bool blank = watched[i].studio->videoAt(watched[i].panel).isNull();
        const qint64 t = clock.elapsed();
        if (firstAt[i] < 0) {
          if (!blank) firstAt[i] = t;
          done = false;
          continue;
        }
        if (t - firstAt[i] > window.count()) continue;
        done = false;
        if (blank && blankSince[i] < 0) blankSince[i] = t;
        if (!blank && blankSince[i] >= 0) {
          longest[i] = std::max(longest[i], t - blankSince[i]);
          blankSince[i] = -1;
        }
      }
      return done;
    }, 30s + window);
    for (size_t i = 0; i < watched.size(); ++i) {
      if (firstAt[i] < 0) longest[i] = -1;
      if (blankSince[i] >= 0) longest[i] = std::max(longest[i], clock.elapsed() - blankSince[i]);
    }
    return longest;
  }

  QTemporaryDir dir;
  testenv::EdgeProcess edge;
  std::vector<std::unique_ptr<Studio>> studios;
};

// What this process holds: threads, resident memory (MiB) and open descriptors.
int processStatus(const QByteArray& key) {
  QFile status("/proc/self/status");
  if (!status.open(QIODevice::ReadOnly)) return -1;
  for (const QByteArray& line : status.readAll().split('\n')) {
    if (line.startsWith(key + ':')) return line.mid(key.size() + 1).trimmed().split(' ').value(0).toInt();
  }
  return -1;
}
int processThreads() { return processStatus("Threads"); }
int processResidentMiB() { return processStatus("VmRSS") / 1024; }
int processDescriptors() { return int(QDir("/proc/self/fd").entryList(QDir::AllEntries | QDir::NoDotAndDotDot).size()); }

TEST_F(RealCallTest, TwoStudiosSeeEachOtherAndLetGo) {
  Studio& host = add("Ann Host", "Producer", "fake-camera");
  Studio& guest = add("Bea Guest", "Author", "fake-camera-2");
  host.controller.setRoomCode("CALLAB");
  QElapsedTimer clock;
  clock.start();
  testenv::runTask(host.live->startCamera());
  testenv::runTask(guest.live->joinRoom(" callab "));
  ASSERT_EQ(guest.live->ownSlot, 1);
  // From its first frame on, a panel keeps showing a picture: no empty box while the rest of the connection
  // (the sound track) arrives.
  const std::vector<qint64> blanks = longestBlankAfterFirstFrame({{&host, 1}, {&guest, 0}});
  EXPECT_TRUE(blanks[0] == 0 && blanks[1] == 0) << "the host's panel 1 went blank for " << blanks[0]
                                                << " ms, the guest's panel 0 for " << blanks[1] << " ms";

  ASSERT_TRUE(testenv::waitUntil(
      [&] { return host.controller.liveCount() == 2 && guest.controller.liveCount() == 2; }, 30s))
      << "live counts " << host.controller.liveCount() << " and " << guest.controller.liveCount();
  ASSERT_TRUE(showsMoving(host, 1, Look::blue)) << lookName(lookOf(host.videoAt(1)));
  ASSERT_TRUE(showsMoving(guest, 0, Look::bars)) << lookName(lookOf(guest.videoAt(0)));
  std::printf("connected and moving after %lld ms\n", static_cast<long long>(clock.elapsed()));
  // The sound track arriving after the picture comes with the same stream: the picture stays as it is.
  {
    ASSERT_EQ(host.live->renderers.size(), 1u);
    const auto& [sender, renderer] = host.live->renderers.front();
    const auto stream = renderer->srcObject();
    ASSERT_TRUE(stream);
    testenv::runTask(host.live->_onRemoteStream(sender, stream));
    EXPECT_FALSE(host.videoAt(1).isNull()) << "the panel went blank";
  }

  // Names and titles as announced; the guest sits on the host's right panel, the host on the guest's left.
  EXPECT_EQ(host.nameAt(1), "Bea Guest");
  EXPECT_EQ(host.titleAt(1), "Author");
  EXPECT_EQ(guest.nameAt(0), "Ann Host");
  EXPECT_EQ(guest.titleAt(0), "Producer");
  EXPECT_EQ(guest.nameAt(1), "Bea Guest");
  EXPECT_TRUE(host.live->guestAt(1));
  EXPECT_TRUE(guest.live->guestAt(0));
  EXPECT_EQ(host.screen->inputs().seating.guestAt(1), true);
  // The stages as recorded: the other's picture on that panel, one's own camera on one's own.
  EXPECT_TRUE(testenv::waitUntil([&] { return host.stageLookAt(1) == Look::blue; }, 5s));
  EXPECT_EQ(host.stageLookAt(0), Look::bars);
  EXPECT_EQ(guest.stageLookAt(0), Look::bars);
  EXPECT_EQ(guest.stageLookAt(1), Look::blue);
  captureStage(host.screen->stageKey(), 1.0).save(testenv::artefactDir("call") + "/host_stage.png");
  captureStage(guest.screen->stageKey(), 1.0).save(testenv::artefactDir("call") + "/guest_stage.png");

  // The guest switches the camera off: the host hides that picture as soon as it hears of it, without
  // waiting for the stall watch.
  const QString guestId = guest.live->call->senderId;
  testenv::runTask(guest.live->toggleCamera());
  ASSERT_TRUE(guest.live->call) << "in a call the button only blanks the picture";
  clock.restart();
  ASSERT_TRUE(testenv::waitUntil([&] { return host.live->videoFor(1) == nullptr; }, 10s));
  EXPECT_TRUE(host.live->call->cameraOffSenders.count(guestId));
  EXPECT_FALSE(host.live->call->peers.get(guestId)->videoStalled);
  EXPECT_NE(host.stageLookAt(1), Look::blue);
  EXPECT_TRUE(host.live->guestAt(1)) << "still seated";
  testenv::runTask(guest.live->toggleCamera());
  EXPECT_TRUE(showsMoving(host, 1, Look::blue, 15s));

  // The guest hangs up: its seat on the host's stage is free again.
  testenv::runTask(guest.live->endCall());
  EXPECT_FALSE(guest.live->call);
  EXPECT_FALSE(guest.controller.cameraOn());
  ASSERT_TRUE(testenv::waitUntil([&] { return !host.live->isOccupied(1) && host.controller.liveCount() == 1; }, 10s));
  EXPECT_FALSE(host.live->guestAt(1));
  EXPECT_EQ(host.live->videoFor(1), nullptr);
  EXPECT_TRUE(host.screen->stage()->panels()[1]->isEmptyPanel());
}

// A guest whose studio vanishes without a word: the host counts it out within seconds and frees its seat once
// the connection has failed, about 30 s after the guest's last packet.
TEST_F(RealCallTest, AGuestThatVanishesIsCountedOutAndLosesItsSeat) {
  Studio& host = add("Ann Host", "Producer", "fake-camera");
  Studio& guest = add("Bea Guest", "Author", "fake-camera-2");
  host.controller.setRoomCode("GONE42");
  testenv::runTask(host.live->startCamera());
  testenv::runTask(guest.live->joinRoom("GONE42"));
  ASSERT_TRUE(testenv::waitUntil(
      [&] { return host.controller.liveCount() == 2 && guest.controller.liveCount() == 2; }, 30s));
  ASSERT_TRUE(showsMoving(host, 1, Look::blue));
  const QString guestId = guest.live->call->senderId;

  guest.vanish();
  QElapsedTimer clock;
  clock.start();
  ASSERT_TRUE(testenv::waitUntil([&] { return host.controller.liveCount() == 1; }, 20s));
  std::printf("counted out after %lld ms\n", static_cast<long long>(clock.elapsed()));
  EXPECT_FALSE(host.live->guestAt(1));
  EXPECT_EQ(host.live->videoFor(1), nullptr);
  ASSERT_TRUE(testenv::waitUntil([&] { return !host.live->call->peers.contains(guestId); }, 60s));
  std::printf("peer dropped after %lld ms\n", static_cast<long long>(clock.elapsed()));
  EXPECT_GE(clock.elapsed(), 25000);
  EXPECT_FALSE(host.live->isOccupied(1));
  EXPECT_EQ(host.controller.liveCount(), 1);
  EXPECT_TRUE(host.screen->stage()->panels()[1]->isEmptyPanel());
}

TEST_F(RealCallTest, AHostAndTwoGuestsEachSeeTheOtherTwo) {
  Studio& host = add("Ann Host", "Producer", "fake-camera");
  Studio& bea = add("Bea Guest", "Author", "fake-camera-2");
  Studio& cy = add("Cy Guest", "Editor", "fake-camera-3");
  host.controller.setRoomCode("TRIO42");
  testenv::runTask(host.live->startCamera());
  testenv::runTask(bea.live->joinRoom("TRIO42"));
  // The second guest comes into a running call: the first two receive each other's video and have stopped
  // announcing, and their last announcements have aged out of what a newcomer reads.
  ASSERT_TRUE(testenv::waitUntil([&] {
    return host.live->call && host.live->call->hasLiveRemoteVideo() && bea.live->call &&
           bea.live->call->hasLiveRemoteVideo();
  }, 30s));
  EdgeRoomMailbox mailbox(QString::fromStdString(edge.baseUrl()));
  auto newestAnnouncement = [&] {
    const HttpResult room = testenv::runTask(mailbox.probe("TRIO42"));
    qint64 newest = 0;
    for (const QJsonValue& v : readSignalList(room.body).value_or(QJsonArray())) {
      if (v.toObject().value("type") == "PEER_JOIN") newest = std::max(newest, qint64(v.toObject().value("ts").toDouble()));
    }
    return newest;
  };
  ASSERT_TRUE(testenv::waitUntil([&] { return QDateTime::currentMSecsSinceEpoch() - newestAnnouncement() > 8500; }, 30s));
  testenv::runTask(cy.live->joinRoom("TRIO42"));
  ASSERT_EQ(bea.live->ownSlot, 1);
  ASSERT_EQ(cy.live->ownSlot, 2);

  ASSERT_TRUE(testenv::waitUntil([&] {
    return host.controller.liveCount() == 3 && bea.controller.liveCount() == 3 && cy.controller.liveCount() == 3;
  }, 60s)) << host.controller.liveCount() << " " << bea.controller.liveCount() << " " << cy.controller.liveCount();

  struct Seen {
    Studio* studio;
    int panel;
    Look look;
    const char* name;
  };
  const Seen seen[] = {
      {&host, 1, Look::blue, "Bea Guest"}, {&host, 2, Look::green, "Cy Guest"},
      {&bea, 0, Look::bars, "Ann Host"},   {&bea, 2, Look::green, "Cy Guest"},
      {&cy, 0, Look::bars, "Ann Host"},    {&cy, 1, Look::blue, "Bea Guest"},
  };
  for (const Seen& s : seen) {
    SCOPED_TRACE(s.studio->controller.profileName().toStdString() + " panel " + std::to_string(s.panel));
    EXPECT_TRUE(showsMoving(*s.studio, s.panel, s.look)) << lookName(lookOf(s.studio->videoAt(s.panel)));
    EXPECT_EQ(s.studio->nameAt(s.panel), s.name);
    EXPECT_TRUE(s.studio->live->guestAt(s.panel));
  }
  captureStage(host.screen->stageKey(), 1.0).save(testenv::artefactDir("call") + "/trio_host_stage.png");
}

// A room is only its code: anyone can post in it. Two hundred invented participants announced straight into
// the edge's room leave a running call connected, each studio keeping at most three peer connections, and the
// process's threads and descriptors stay within a few connections' worth.
TEST_F(RealCallTest, AFloodOfInventedParticipantsLeavesTheCallConnectedAndBounded) {
  Studio& host = add("Ann Host", "Producer", "fake-camera");
  Studio& guest = add("Bea Guest", "Author", "fake-camera-2");
  host.controller.setRoomCode("FLOOD7");
  testenv::runTask(host.live->startCamera());
  testenv::runTask(guest.live->joinRoom("FLOOD7"));
  ASSERT_TRUE(testenv::waitUntil(
      [&] { return host.controller.liveCount() == 2 && guest.controller.liveCount() == 2; }, 30s));
  ASSERT_TRUE(showsMoving(host, 1, Look::blue));
  const QString guestId = guest.live->call->senderId;
  const QString hostId = host.live->call->senderId;
  testenv::spin(1s);
  const int threadsBefore = processThreads();
  const int descriptorsBefore = processDescriptors();
  const int residentBefore = processResidentMiB();

  // Invented ids on both sides of the studios' ids, claiming every slot.
  EdgeRoomMailbox mailbox(QString::fromStdString(edge.baseUrl()));
  for (int i = 0; i < 200; ++i) {
    const QString sender = QString(i % 2 ? "peer_~000%1" : "peer_~zzz%1").arg(i, 4, 10, QChar('0'));
    const QJsonObject signal{{"type", "PEER_JOIN"}, {"slotIndex", i % 4}, {"cameraOn", true},
                             {"participant", QJsonObject{{"name", "Nobody"}, {"title", ""}, {"contact", ""}}},
                             {"id", sender + "_1"}, {"senderId", sender}};
    const HttpResult posted = testenv::runTask(
        mailbox.post("FLOOD7", QJsonDocument(QJsonObject{{"signal", signal}}).toJson(QJsonDocument::Compact)));
    ASSERT_EQ(posted.status, 200) << posted.error.toStdString();
  }

  size_t mostPeers = 0;
  int mostThreads = threadsBefore, mostDescriptors = descriptorsBefore, mostResident = residentBefore;
  bool guestStayed = true;
  QElapsedTimer clock;
  clock.start();
  testenv::waitUntil([&] {
    for (Studio* s : {&host, &guest}) {
      if (s->live->call) mostPeers = std::max(mostPeers, s->live->call->peers.size());
    }
    const auto atHost = host.live->call ? host.live->call->peers.get(guestId) : nullptr;
    const auto atGuest = guest.live->call ? guest.live->call->peers.get(hostId) : nullptr;
    guestStayed = guestStayed && atHost && atHost->connected && atGuest && atGuest->connected;
    mostThreads = std::max(mostThreads, processThreads());
    mostDescriptors = std::max(mostDescriptors, processDescriptors());
    mostResident = std::max(mostResident, processResidentMiB());
    return clock.elapsed() > 15000;
  }, 20s);
  std::printf("flood: at most %zu peers per call; threads %d -> at most %d, descriptors %d -> at most %d, "
              "resident %d MiB -> at most %d MiB\n",
              mostPeers, threadsBefore, mostThreads, descriptorsBefore, mostDescriptors, residentBefore, mostResident);
  EXPECT_LE(mostPeers, kMaxPeers);
  EXPECT_TRUE(guestStayed) << "the real guest's connection dropped during the flood";
  EXPECT_LE(mostThreads, threadsBefore + 200);
  EXPECT_LE(mostDescriptors, descriptorsBefore + 200);
  EXPECT_LE(mostResident, residentBefore + 400);
  EXPECT_EQ(host.controller.liveCount(), 2);
  EXPECT_EQ(guest.controller.liveCount(), 2);
  EXPECT_TRUE(showsMoving(host, 1, Look::blue, 10s));
  EXPECT_TRUE(showsMoving(guest, 0, Look::bars, 10s));
}

// Posts a signal to the edge on a connection from `source` (a loopback address standing for another client);
// the reply's status, 0 when there was none.
int postFrom(const char* source, int port, const QString& room, const QJsonObject& signal) {
  const int fd = testenv::connectFrom(source, port);
  if (fd < 0) return 0;
  const QByteArray body = QJsonDocument(QJsonObject{{"signal", signal}}).toJson(QJsonDocument::Compact);
  const QByteArray request = "POST /api/room/" + room.toUtf8() + " HTTP/1.1\r\nHost: x\r\n" +
                             "Content-Type: application/json\r\nContent-Length: " + QByteArray::number(body.size()) +
                             "\r\n\r\n" + body;
  ::send(fd, request.constData(), size_t(request.size()), MSG_NOSIGNAL);
  const std::string reply = testenv::readToEnd(fd);
  ::close(fd);
  return reply.rfind("HTTP/1.1 ", 0) == 0 ? std::atoi(reply.c_str() + 9) : 0;
}

QJsonObject joinSignal(const QString& sender, int slot, const QString& name) {
  return {{"type", "PEER_JOIN"}, {"slotIndex", slot}, {"cameraOn", true},
          {"participant", QJsonObject{{"name", name}, {"title", ""}, {"contact", ""}}},
          {"id", sender + "_1"}, {"senderId", sender}};
}

// Someone with the room code and many addresses: thirty addresses each announce one invented participant and
// take every place of the room the call leaves, and from a further address someone speaks for the guest and
// the host. The call stays up with both its participants for a minute; the studios' own posts are all taken,
// and whoever comes next finds the room full.
TEST_F(RealCallTest, ACallStaysWholeWhenManyAddressesCrowdItsRoom) {
  Studio& host = add("Ann Host", "Producer", "fake-camera");
  Studio& guest = add("Bea Guest", "Author", "fake-camera-2");
  host.controller.setRoomCode("CROWD4");
  testenv::runTask(host.live->startCamera());
  testenv::runTask(guest.live->joinRoom("CROWD4"));
  ASSERT_TRUE(testenv::waitUntil(
      [&] { return host.controller.liveCount() == 2 && guest.controller.liveCount() == 2; }, 30s));
  ASSERT_TRUE(showsMoving(host, 1, Look::blue));
  const QString guestId = guest.live->call->senderId;
  const QString hostId = host.live->call->senderId;

  // The studios (127.0.0.1) hold two places of 32: thirty addresses take the rest, two more find no place.
  for (int i = 0; i < 32; ++i) {
    const std::string source = "127.0.1." + std::to_string(1 + i);
    const int status = postFrom(source.c_str(), edge.port(), "CROWD4",
                                joinSignal(QString("peer_~zzz%1").arg(i, 4, 10, QChar('0')), 1 + i % 3, "Nobody"));
    EXPECT_EQ(status, i < 30 ? 200 : 503) << source;
  }
  const QJsonObject forged[] = {
      {{"type", "PEER_LEAVE"}, {"id", guestId + "_forged"}, {"senderId", guestId}},
      joinSignal(guestId, 1, "IMPOSTOR"),
      joinSignal(hostId, 0, "IMPOSTOR"),
  };
  for (const auto& signal : forged) {
    EXPECT_EQ(postFrom("127.0.2.1", edge.port(), "CROWD4", signal), 403)
        << signal.value("type").toString().toStdString();
  }

  // What both headers show: "Code: CROWD4  (2 Live)", every time it is looked at.
  int fewestLive = 2;
  QString otherwise;
  const auto pillsSay = [&](Studio& s) {
    const QString text = s.screen->header()->codePill()->text();
    if (!text.contains("(2 Live)") && otherwise.isEmpty()) otherwise = text;
  };
  const int postedBefore = host.mailbox->posted + guest.mailbox->posted;
  QElapsedTimer clock;
  clock.start();
  testenv::waitUntil([&] {
    fewestLive = std::min({fewestLive, host.controller.liveCount(), guest.controller.liveCount()});
    pillsSay(host);
    pillsSay(guest);
    return clock.elapsed() > 60000;
  }, 70s);
  const int refused = host.mailbox->refused + guest.mailbox->refused;
  std::printf("crowded room: fewest live %d; studio posts taken %d, refused %d\n", fewestLive,
              host.mailbox->posted + guest.mailbox->posted - postedBefore, refused);
  EXPECT_EQ(fewestLive, 2);
  EXPECT_TRUE(otherwise.isEmpty()) << otherwise.toStdString();
  EXPECT_EQ(refused, 0);
  EXPECT_EQ(guest.controller.participants().at(0).name(), "Ann Host");
  EXPECT_EQ(host.controller.participants().at(1).name(), "Bea Guest");
  EXPECT_EQ(postFrom("127.0.2.2", edge.port(), "CROWD4", joinSignal("peer_~late000", 2, "Late")), 503);
  EXPECT_TRUE(showsMoving(host, 1, Look::blue, 10s));
  EXPECT_TRUE(showsMoving(guest, 0, Look::bars, 10s));
}

// Waits until the process's descriptors and threads have held still for half a second (what is closing in
// the background has finished), at most 10 s.
void settleCounts() {
  QElapsedTimer still;
  still.start();
  std::pair<int, int> counts{processDescriptors(), processThreads()};
  testenv::waitUntil([&] {
    if (const std::pair now{processDescriptors(), processThreads()}; now != counts) {
      counts = now;
      still.restart();
    }
    return still.elapsed() >= 500;
  }, 10s);
}

// A guest that ends the call and joins again, eight times over: every connection and capture that closes is
// let go, so the process (both studios) is back where it started once the two are connected again.
TEST_F(RealCallTest, EndingTheCallAndJoiningAgainLeavesNothingBehind) {
  Studio& host = add("Ann Host", "Producer", "fake-camera");
  Studio& guest = add("Bea Guest", "Author", "fake-camera-2");
  host.controller.setRoomCode("AGAIN8");
  testenv::runTask(host.live->startCamera());
  auto joined = [&] {
    testenv::runTask(guest.live->joinRoom("AGAIN8"));
    return testenv::waitUntil(
        [&] { return host.controller.liveCount() == 2 && guest.controller.liveCount() == 2; }, 30s);
  };
  ASSERT_TRUE(joined());
  settleCounts();
  const int descriptorsBefore = processDescriptors();
  const int threadsBefore = processThreads();
  const int residentBefore = processResidentMiB();

  for (int round = 0; round < 8; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    testenv::runTask(guest.live->endCall());
    ASSERT_TRUE(testenv::waitUntil([&] { return host.controller.liveCount() == 1; }, 10s));
    ASSERT_TRUE(joined()) << "live counts " << host.controller.liveCount() << " and " << guest.controller.liveCount();
  }
  const bool letGo = testenv::waitUntil(
      [&] { return processDescriptors() <= descriptorsBefore + 16 && processThreads() <= threadsBefore + 4; }, 20s);
  // The host lets go of the picture of each guest that left; only the one in the call keeps a renderer.
  const bool renderersLetGo = testenv::waitUntil([&] { return host.live->renderers.size() == 1; }, 10s);
  const int residentAfter = processResidentMiB();
  std::printf("8 rejoins: descriptors %d -> %d, threads %d -> %d, resident %d -> %d MiB, host renderers %zu\n",
              descriptorsBefore, processDescriptors(), threadsBefore, processThreads(), residentBefore,
              residentAfter, host.live->renderers.size());
  EXPECT_TRUE(letGo) << "descriptors " << descriptorsBefore << " -> " << processDescriptors() << ", threads "
                     << threadsBefore << " -> " << processThreads();
  EXPECT_TRUE(renderersLetGo) << host.live->renderers.size() << " renderers at the host";
  // Each call joined and left used to leave about 20 MiB behind (freed video buffers kept by the allocator),
  // 150 -> 330 MiB over eight rounds; now it stays within a few MiB. The sanitizer's allocator keeps freed
  // memory on purpose.
  if (!std::getenv("LV_SANITIZED")) EXPECT_LE(residentAfter, residentBefore + 48);
  // The last guest's picture moves on the panel the host gave it (a quick rejoin may find its former seat
  // still held for the sender id it had before).
  const auto seat = host.live->seats.find(guest.live->call->senderId);
  ASSERT_NE(seat, host.live->seats.end());
  EXPECT_TRUE(showsMoving(host, seat->second, Look::blue));
}

// Invented participants coming and going as fast as they are posted, for 25 s, under the usual soft limit of
// 1024 descriptors: the studios make and close connection after connection for them without running out,
// and the real guest stays connected and counted live on both sides.
TEST_F(RealCallTest, InventedParticipantsComingAndGoingUnderTheUsualDescriptorLimit) {
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit usual = saved;
  usual.rlim_cur = std::min<rlim_t>(1024, saved.rlim_max);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &usual), 0);
  struct Restore {
    rlimit limit;
    ~Restore() { setrlimit(RLIMIT_NOFILE, &limit); }
  } restore{saved};

  Studio& host = add("Ann Host", "Producer", "fake-camera");
  Studio& guest = add("Bea Guest", "Author", "fake-camera-2");
  host.controller.setRoomCode("CHURN5");
  testenv::runTask(host.live->startCamera());
  testenv::runTask(guest.live->joinRoom("CHURN5"));
  ASSERT_TRUE(testenv::waitUntil(
      [&] { return host.controller.liveCount() == 2 && guest.controller.liveCount() == 2; }, 30s));
  const QString guestId = guest.live->call->senderId;
  const QString hostId = host.live->call->senderId;
  const size_t connectionsBefore = host.facility->connections.size() + guest.facility->connections.size();
  settleCounts();
  const int descriptorsBefore = processDescriptors();
  const int threadsBefore = processThreads();

  // Fifty invented senders that sort after both studios (each studio offers to them), each leaving two
  // rounds after it announced itself.
  EdgeRoomMailbox mailbox(QString::fromStdString(edge.baseUrl()));
  auto post = [&](const QString& sender, const char* type, int n) {
    QJsonObject signal{{"type", type}, {"id", QString("%1_%2").arg(sender).arg(n)}, {"senderId", sender}};
    if (QLatin1String(type) == QLatin1String("PEER_JOIN")) {
      signal.insert("slotIndex", 2);
      signal.insert("cameraOn", true);
      signal.insert("participant", QJsonObject{{"name", "Nobody"}, {"title", ""}, {"contact", ""}});
    }
    testenv::runTask(
        mailbox.post("CHURN5", QJsonDocument(QJsonObject{{"signal", signal}}).toJson(QJsonDocument::Compact)));
  };
  auto invented = [](int i) { return QString("peer_~zzz%1").arg(i % 50, 4, 10, QChar('0')); };
  int mostDescriptors = descriptorsBefore, mostThreads = threadsBefore;
  bool guestStayed = true;
  QElapsedTimer clock;
  clock.start();
  for (int round = 0; clock.elapsed() < 25000; ++round) {
    post(invented(round), "PEER_JOIN", round);
    if (round >= 2) post(invented(round - 2), "PEER_LEAVE", round);
    testenv::spin(250ms);
    const auto atHost = host.live->call ? host.live->call->peers.get(guestId) : nullptr;
    const auto atGuest = guest.live->call ? guest.live->call->peers.get(hostId) : nullptr;
    guestStayed = guestStayed && atHost && atHost->connected && atGuest && atGuest->connected;
    mostDescriptors = std::max(mostDescriptors, processDescriptors());
    mostThreads = std::max(mostThreads, processThreads());
  }
  const size_t made = host.facility->connections.size() + guest.facility->connections.size() - connectionsBefore;
  std::printf("churn: %zu connections made; descriptors %d -> at most %d, threads %d -> at most %d\n", made,
              descriptorsBefore, mostDescriptors, threadsBefore, mostThreads);
  EXPECT_GE(made, 10u) << "the churn made and closed connections";
  EXPECT_TRUE(guestStayed) << "the real guest's connection dropped during the churn";
  EXPECT_EQ(host.controller.liveCount(), 2);
  EXPECT_EQ(guest.controller.liveCount(), 2);
  EXPECT_TRUE(showsMoving(host, 1, Look::blue, 10s));
  EXPECT_TRUE(showsMoving(guest, 0, Look::bars, 10s));
}

}  // namespace
}  // namespace app
