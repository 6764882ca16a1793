// Call set-up: the time from two live sessions joining one room (a host opening its camera, a guest joining
// its code, both at the same moment) to the first decoded remote frame on each side, through a real
// lumenvale-edge on loopback and real webrtcbin connections with fake cameras (640x480 at 24 fps, VP8/Opus).
//
// The path is split into phases from the calls' own event trace: start-up (capture, probe, ICE list) before
// the first announcement, the 450 ms announcement delay, mailbox polling (a signal posted until the other
// side handles it, three times), the ICE waits of the offer and the answer, SDP and peer work, connection
// set-up (the answer applied until both sides are connected), and media until the first decoded frame.
// Prints each run, then min and median over the runs. Usage: call_setup_bench [runs] (default 7).
#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include "app/call/call_service.h"
#include "app/controllers/studio_controller.h"
#include "app/facilities/facilities.h"
#include "app/facilities/preferences.h"
#include "app/live/live_session.h"
#include "support/edge_process.h"
#include "webrtc/webrtc_plugin.h"

using namespace std::chrono_literals;

namespace {

std::shared_ptr<webrtc::WebrtcFacility> g_real;

class ChosenCamera : public webrtc::WebrtcFacility {
 public:
  explicit ChosenCamera(QString cameraId) : cameraId_(std::move(cameraId)) {}
  QCoro::Task<std::vector<webrtc::MediaDeviceInfo>> enumerateDevices() override { return g_real->enumerateDevices(); }
  QCoro::Task<std::shared_ptr<webrtc::MediaStream>> getUserMedia(QVariantMap constraints) override {
    QVariantMap video = constraints.value("video").toMap();
    video["optional"] = QVariantList{QVariantMap{{"sourceId", cameraId_}}};
    constraints["video"] = video;
    return g_real->getUserMedia(constraints);
  }
  std::shared_ptr<webrtc::VideoRenderer> createVideoRenderer() override { return g_real->createVideoRenderer(); }
  QCoro::Task<std::shared_ptr<webrtc::PeerConnection>> createPeerConnection(QVariantMap configuration) override {
    return g_real->createPeerConnection(std::move(configuration));
  }

 private:
  QString cameraId_;
};

// Events of both calls, in ms since the run's start, by the call's sender id.
struct Trace {
  QElapsedTimer clock;
  std::map<QString, std::vector<std::pair<double, QString>>> events;
  double first(const QString& sender, const QString& prefix) const {
    auto it = events.find(sender);
    if (it == events.end()) return -1;
    for (const auto& [t, e] : it->second) {
      if (e.startsWith(prefix)) return t;
    }
    return -1;
  }
  double iceWait(const QString& sender, const QString& afterPrefix) const {
    // The ICE wait that follows the first event with `afterPrefix`.
    auto it = events.find(sender);
    if (it == events.end()) return 0;
    bool seen = false;
    for (const auto& [t, e] : it->second) {
      if (e.startsWith(afterPrefix)) seen = true;
      else if (seen && e.startsWith("ice-wait ")) return e.mid(9).toDouble();
    }
    return 0;
  }
};

struct Session {
  Session(const QString& name, const QString& camera, const std::string& edgeUrl, std::shared_ptr<Trace> trace) {
    controller.setProfile(name, "Bench");
    app::LiveSessionEnvironment env{std::make_shared<ChosenCamera>(camera), nullptr, nullptr, {}};
    env.callEnvironment.mailbox = std::make_shared<app::EdgeRoomMailbox>(QString::fromStdString(edgeUrl));
    env.callEnvironment.defaultIceServers = QJsonArray();
    env.callEnvironment.trace = [trace](const QString& sender, const QString& event) {
      trace->events[sender].push_back({double(trace->clock.nsecsElapsed()) / 1e6, event});
    };
    live = std::make_unique<app::LiveSession>(controller, std::move(env));
  }
  // ms of the first decoded remote frame, or -1.
  double firstFrame = -1;
  bool hasRemoteFrame() const {
    for (const auto& [sender, renderer] : live->renderers) {
      if (renderer->framesRendered() > 0) return true;
    }
    return false;
  }
  app::StudioController controller;
  std::unique_ptr<app::LiveSession> live;
};

struct Run {
  double hostFrame = 0, guestFrame = 0;  // first decoded remote frame, ms
  double startUp = 0, announceDelay = 0, polling = 0, iceWait = 0, sdpWork = 0, connect = 0, media = 0;
  bool ok = false;
};

Run runOnce(const std::string& edgeUrl, int index) {
  auto shared = std::make_shared<Trace>();  // events may still come after the run, while calls close
  Trace& trace = *shared;
  Session host("Host", "fake-camera", edgeUrl, shared);
  Session guest("Guest", "fake-camera-2", edgeUrl, shared);
  const QString room = QStringLiteral("BENCH%1").arg(index);
  host.controller.setRoomCode(room);

  trace.clock.start();
  auto hosting = host.live->startCamera();
  auto joining = guest.live->joinRoom(room);
  QElapsedTimer wall;
  wall.start();
  while ((host.firstFrame < 0 || guest.firstFrame < 0) && wall.elapsed() < 60'000) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    const double now = double(trace.clock.nsecsElapsed()) / 1e6;
    if (host.firstFrame < 0 && host.hasRemoteFrame()) host.firstFrame = now;
    if (guest.firstFrame < 0 && guest.hasRemoteFrame()) guest.firstFrame = now;
    std::this_thread::sleep_for(1ms);
  }
  Run r;
  r.ok = host.firstFrame >= 0 && guest.firstFrame >= 0 && host.live->call && guest.live->call;
  if (r.ok) {
    r.hostFrame = host.firstFrame;
    r.guestFrame = guest.firstFrame;
    const QString h = host.live->call->senderId, g = guest.live->call->senderId;
    const bool hostOffers = app::senderIdSortsBefore(h, g);
    const QString offerer = hostOffers ? h : g, answerer = hostOffers ? g : h;
    // The announcement that the offerer answered with its offer, and when it was posted.
    const double joinHandled = trace.first(offerer, "handle PEER_JOIN " + answerer);
    const double joinPosted = std::max(trace.first(answerer, "post PEER_JOIN"), 0.0);
    const double offerPosted = trace.first(offerer, "post WEBRTC_OFFER");
    const double offerHandled = trace.first(answerer, "handle WEBRTC_OFFER " + offerer);
    const double answerPosted = trace.first(answerer, "post WEBRTC_ANSWER");
    const double answerHandled = trace.first(offerer, "handle WEBRTC_ANSWER " + answerer);
    const double connected = std::max(trace.first(offerer, "state " + answerer + " connected"),
                                      trace.first(answerer, "state " + offerer + " connected"));
    const double lastFrame = std::max(r.hostFrame, r.guestFrame);
    r.announceDelay = double(app::kFirstAnnounceDelay.count());
    r.polling = std::max(joinHandled - joinPosted, 0.0) + (offerHandled - offerPosted) + (answerHandled - answerPosted);
    r.iceWait = trace.iceWait(offerer, "handle PEER_JOIN " + answerer) + trace.iceWait(answerer, "handle WEBRTC_OFFER");
    r.sdpWork = (offerPosted - joinHandled) + (answerPosted - offerHandled) - r.iceWait;
    r.connect = connected - answerHandled;
    r.media = lastFrame - connected;
    // Whatever the phases leave (the join's start before its announcement, overlaps) stays in start-up.
    r.startUp = lastFrame - (r.announceDelay + r.polling + r.iceWait + r.sdpWork + r.connect + r.media);
  }
  // Hang up both and let the connections close before the next run.
  auto endingGuest = guest.live->endCall();
  auto endingHost = host.live->endCall();
  QElapsedTimer settle;
  settle.start();
  while (settle.elapsed() < 2500) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    std::this_thread::sleep_for(5ms);
  }
  host.live->dispose();
  guest.live->dispose();
  return r;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}
double minimum(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  qputenv("LUMENVALE_FAKE_MEDIA", "1");
  qputenv("LUMENVALE_FAKE_CAMERAS", "2");
  qputenv("QT_LOGGING_RULES", "default.info=false");
  QApplication application(argc, argv);
  const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 7;
  QTemporaryDir dir;
  app::Facilities::set<app::Preferences>(std::make_shared<app::Preferences>(dir.filePath("preferences.json")),
                                         "preferences");
  g_real = webrtc::createWebrtcFacility();
  testenv::EdgeProcess edge;

  std::printf("call set-up: host camera on + guest joins at t=0, until the first decoded remote frame on each side\n");
  std::printf("settings: lumenvale-edge on loopback, no ICE servers, fake cameras 640x480@24 (VP8, Opus), poll %lld ms,"
              " first announcement %lld ms, ICE wait <= %lld ms, %u hardware threads, %d runs\n",
              static_cast<long long>(app::kPollInterval.count()), static_cast<long long>(app::kFirstAnnounceDelay.count()),
              static_cast<long long>(app::kIceWait.count()), std::thread::hardware_concurrency(), runs);
  std::printf("%4s %9s %9s | %8s %8s %8s %8s %8s %8s %8s  (ms)\n", "run", "host", "guest", "start", "announce",
              "polling", "ice", "sdp", "connect", "media");
  std::vector<Run> results;
  for (int i = 0; i < runs; ++i) {
    const Run r = runOnce(edge.baseUrl(), i);
    if (!r.ok) {
      std::printf("%4d failed: no remote frame within 60 s\n", i + 1);
      continue;
    }
    std::printf("%4d %9.0f %9.0f | %8.0f %8.0f %8.0f %8.0f %8.0f %8.0f %8.0f\n", i + 1, r.hostFrame, r.guestFrame, r.startUp,
                r.announceDelay, r.polling, r.iceWait, r.sdpWork, r.connect, r.media);
    std::fflush(stdout);
    results.push_back(r);
  }
  if (results.empty()) return 1;
  auto column = [&](double Run::*field) {
    std::vector<double> v;
    for (const Run& r : results) v.push_back(r.*field);
    return v;
  };
  std::printf("\n%-34s %8s %8s %8s\n", "", "min", "median", "share");
  std::vector<double> last;
  for (const Run& r : results) last.push_back(std::max(r.hostFrame, r.guestFrame));
  const double total = median(last);
  std::printf("%-34s %8.0f %8.0f\n", "first remote frame, host side", minimum(column(&Run::hostFrame)),
              median(column(&Run::hostFrame)));
  std::printf("%-34s %8.0f %8.0f\n", "first remote frame, guest side", minimum(column(&Run::guestFrame)),
              median(column(&Run::guestFrame)));
  std::printf("%-34s %8.0f %8.0f %7.0f%%\n", "both sides", minimum(last), total, 100.0);
  const struct {
    const char* name;
    double Run::*field;
  } phases[] = {{"  start-up (capture, probe, ICE list)", &Run::startUp},
                {"  protocol: first announcement", &Run::announceDelay},
                {"  protocol: mailbox polling", &Run::polling},
                {"  protocol: ICE waits", &Run::iceWait},
                {"  SDP and peer work", &Run::sdpWork},
                {"  connection set-up (ICE, DTLS)", &Run::connect},
                {"  media to first frame", &Run::media}};
  double protocol = 0;
  for (const auto& p : phases) {
    const double m = median(column(p.field));
    std::printf("%-34s %8.0f %8.0f %7.0f%%\n", p.name, minimum(column(p.field)), m, 100.0 * m / total);
    if (p.field == &Run::announceDelay || p.field == &Run::polling || p.field == &Run::iceWait) protocol += m;
  }
  std::printf("%-34s %8s %8.0f %7.0f%%  (medians of the phases)\n", "protocol's own waits", "", protocol,
              100.0 * protocol / total);
  g_real.reset();
  return 0;
}
