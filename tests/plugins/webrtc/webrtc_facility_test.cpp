// The WebRTC facility with fake media: capture, renderers, and two peer connections in one process that
// negotiate through strings (as signalling would carry them) and connect on loopback.
#include <algorithm>
#include <atomic>
#include <set>

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QProcess>
#include <QStandardPaths>
#include <QJsonObject>
#include <QTimer>
#include <gtest/gtest.h>

#include "support/test_env.h"
#include "plugins/webrtc/src/gst_support.h"
#include "plugins/webrtc/src/media_track.h"
#include "plugins/webrtc/src/peer_connection_impl.h"
#include "webrtc/webrtc_plugin.h"

using namespace std::chrono_literals;
using namespace webrtc;

namespace {

std::shared_ptr<WebrtcFacility> facility() {
  static std::shared_ptr<WebrtcFacility> f = [] {
    qputenv("LUMENVALE_FAKE_MEDIA", "1");  // also when run outside ctest
    return createWebrtcFacility();
  }();
  return f;
}

const QVariantMap kCamera{{"audio", true},
                          {"video", QVariantMap{{"facingMode", "user"}, {"width", 320}, {"height", 240}, {"frameRate", 24}}}};

// What a signalling channel carries: text.
QString toWire(const QVariantMap& map) { return QString::fromUtf8(QJsonDocument(QJsonObject::fromVariantMap(map)).toJson()); }
QVariantMap fromWire(const QString& text) { return QJsonDocument::fromJson(text.toUtf8()).object().toVariantMap(); }

// Waits for the task and returns the error text it threw, or "" when it succeeded.
template <class T>
QString errorOf(QCoro::Task<T> task) {
  auto caught = [](QCoro::Task<T> t) -> QCoro::Task<QString> {
    try {
      co_await std::move(t);
    } catch (const WebrtcError& e) {
      co_return e.message();
    }
    co_return QString();
  };
  return testenv::runTask(caught(std::move(task)));
}

// Counts the frames a renderer shows.
struct CountingView {
  std::shared_ptr<VideoRenderer> renderer = facility()->createVideoRenderer();
  int changes = 0;
  CountingView() {
    testenv::runTask(renderer->initialize());
    renderer->setOnChanged([this] { ++changes; });
  }
  ~CountingView() { renderer->dispose(); }
};

quint64 inboundCounter(PeerConnection& pc, const QString& kind, const char* key) {
  const auto reports = testenv::runTask(pc.getStats());
  quint64 value = 0;
  for (const auto& r : reports) {
    if (r.type == "inbound-rtp" && r.values.value("kind") == kind) value = r.values.value(key).toULongLong();
  }
  return value;
}

// One side of the call: its capture, connection, the remote tracks it received and the signalling texts it
// produced for the other side.
struct Peer {
  std::shared_ptr<MediaStream> local;
  std::shared_ptr<PeerConnection> pc;
  std::vector<TrackEvent> remote;
  QStringList outgoingCandidates;
  std::vector<PeerConnectionState> states;

  void open() {
    local = testenv::runTask(facility()->getUserMedia(kCamera));
    pc = testenv::runTask(facility()->createPeerConnection({{"iceServers", QVariantList{}}, {"sdpSemantics", "unified-plan"}}));
    pc->setOnIceCandidate([this](const IceCandidate& c) { outgoingCandidates << toWire(c.toMap()); });
    pc->setOnTrack([this](const TrackEvent& e) { remote.push_back(e); });
    pc->setOnConnectionState([this](PeerConnectionState s) { states.push_back(s); });
  }
  void addLocalTracks() {
    for (const auto& t : local->getTracks()) testenv::runTask(pc->addTrack(t, local));
  }
  void takeCandidates(Peer& from) {
    for (const QString& text : std::exchange(from.outgoingCandidates, {})) {
      const QVariantMap m = fromWire(text);
      testenv::runTask(pc->addCandidate({m.value("candidate").toString(), m.value("sdpMid").toString(),
                                         m.value("sdpMLineIndex").toInt()}));
    }
  }
  std::shared_ptr<MediaStream> remoteStreamWithVideo() const {
    for (const auto& e : remote) {
      if (e.kind == "video" && !e.streams.empty()) return e.streams.front();
    }
    return nullptr;
  }
  void close() {
    if (pc) testenv::runTask(pc->close());
    if (local) testenv::runTask(local->dispose());
  }
};

// For each media line of a description, its kind and the stream ids its msid lines name (media level or
// per SSRC), without repeats.
std::vector<std::pair<QString, QStringList>> streamIdsPerMediaLine(const QString& sdp) {
  std::vector<std::pair<QString, QStringList>> lines;
  for (const QString& raw : sdp.split('\n')) {
    const QString line = raw.trimmed();
    if (line.startsWith("m=")) lines.push_back({line.mid(2).section(' ', 0, 0), {}});
    if (lines.empty()) continue;
    QString id;
    const QString ssrcAttribute = line.section(' ', 1, 1);
    if (line.startsWith("a=msid:")) id = line.mid(7).section(' ', 0, 0);
    else if (line.startsWith("a=ssrc:") && ssrcAttribute.startsWith("msid:")) id = ssrcAttribute.mid(5);
    if (!id.isEmpty() && !lines.back().second.contains(id)) lines.back().second << id;
  }
  return lines;
}

SessionDescription descriptionFromWire(const QString& text) {
  const QVariantMap m = fromWire(text);
  return {m.value("type").toString(), m.value("sdp").toString()};
}

// Offer from a with its tracks, answer from b with its tracks, candidates both ways until both are connected.
void connectPair(Peer& a, Peer& b) {
  a.open();
  b.open();
  a.addLocalTracks();
  const SessionDescription offer =
      testenv::runTask(a.pc->createOffer({{"offerToReceiveAudio", true}, {"offerToReceiveVideo", true}}));
  testenv::runTask(a.pc->setLocalDescription(offer));
  testenv::runTask(b.pc->setRemoteDescription(offer));
  b.addLocalTracks();
  const SessionDescription answer = testenv::runTask(b.pc->createAnswer());
  testenv::runTask(b.pc->setLocalDescription(answer));
  testenv::runTask(a.pc->setRemoteDescription(answer));
  ASSERT_TRUE(testenv::waitUntil([&] {
    b.takeCandidates(a);
    a.takeCandidates(b);
    return a.pc->connectionState() == PeerConnectionState::connected &&
           b.pc->connectionState() == PeerConnectionState::connected;
  }, 20s));
}

}  // namespace

TEST(WebrtcFacility, ListsFakeDevicesAndCapturesAMovingPicture) {
  const auto devices = testenv::runTask(facility()->enumerateDevices());
  ASSERT_EQ(devices.size(), 2u);
  EXPECT_EQ(devices[0].kind, "videoinput");
  EXPECT_EQ(devices[1].kind, "audioinput");

  // An unknown optional source falls back to the default camera.
  QVariantMap constraints = kCamera;
  QVariantMap video = constraints["video"].toMap();
  video["optional"] = QVariantList{QVariantMap{{"sourceId", "gone"}}};
  constraints["video"] = video;
  auto stream = testenv::runTask(facility()->getUserMedia(constraints));
  ASSERT_EQ(stream->getAudioTracks().size(), 1u);
  ASSERT_EQ(stream->getVideoTracks().size(), 1u);
  EXPECT_EQ(stream->getTracks().front()->kind(), "audio");

  CountingView view;
  view.renderer->setSrcObject(stream);
  ASSERT_TRUE(testenv::waitUntil([&] { return view.renderer->framesRendered() >= 1; }));
  const QImage first = view.renderer->frame();
  EXPECT_EQ(first.size(), QSize(320, 240));
  ASSERT_TRUE(testenv::waitUntil([&] { return view.renderer->frame() != first; }));
  EXPECT_GT(view.changes, 0);

  // Clearing the source drops the picture; releasing the stream ends its tracks.
  view.renderer->setSrcObject(nullptr);
  EXPECT_TRUE(view.renderer->frame().isNull());
  testenv::runTask(stream->dispose());
  for (const auto& t : stream->getTracks()) EXPECT_TRUE(t->ended());
  testenv::runTask(stream->dispose());  // twice is harmless
}

// A renderer converts each frame into one of a few images it reuses, and writes an image again only once
// nobody else holds it: a picture held by a view (or a recording's grab) never changes under it.
TEST(WebrtcFacility, ARendererReusesItsImagesButNeverChangesOneStillHeld) {
  auto stream = testenv::runTask(facility()->getUserMedia(kCamera));
  CountingView view;
  view.renderer->setSrcObject(stream);
  ASSERT_TRUE(testenv::waitUntil([&] { return view.renderer->framesRendered() >= 2; }));
  const QImage kept = view.renderer->frame();
  const QImage keptPixels = kept.copy();
  // Like a view, hold the newest frame until the next one arrives. An image's serial number stays with it
  // while it is reused (its cache key's upper half).
  std::set<qint64> images;
  QImage shown;
  const quint64 start = view.renderer->framesRendered();
  ASSERT_TRUE(testenv::waitUntil([&] {
    shown = view.renderer->frame();
    images.insert(shown.cacheKey() >> 32);
    return view.renderer->framesRendered() >= start + 48;
  }, 20s));
  EXPECT_LE(images.size(), 6u) << "a new image for most frames";
  EXPECT_TRUE(kept == keptPixels) << "a held picture was written over";
  EXPECT_NE(shown, kept) << "the picture did not move";

  view.renderer->setSrcObject(nullptr);
  testenv::runTask(stream->dispose());
}

// A call's video ramps up in size at its start (320x180, then 640x360, then 1280x720): at each size the
// renderer's frames soon come from the few images it reuses again, whatever sizes came before.
TEST(WebrtcFacility, ARendererReusesItsImagesAfterTheVideoChangesSize) {
  detail::waitForGst();
  auto track = std::make_shared<detail::TrackImpl>("video", "ramp", nullptr);
  auto stream = std::make_shared<detail::StreamImpl>("ramp");
  stream->addTrack(track);
  CountingView view;
  view.renderer->setSrcObject(stream);
  for (QSize size : {QSize(320, 180), QSize(640, 360), QSize(1280, 720)}) {
    GstCaps* caps = gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "I420", "width", G_TYPE_INT,
                                        size.width(), "height", G_TYPE_INT, size.height(), "framerate",
                                        GST_TYPE_FRACTION, 30, 1, nullptr);
    const gsize bytes = gsize(size.width() * size.height() * 3 / 2);
    // Like a view, hold the newest frame until the next one arrives.
    std::set<qint64> images;
    QImage shown;
    for (int i = 0; i < 40; ++i) {
      GstBuffer* buffer = gst_buffer_new_allocate(nullptr, bytes, nullptr);
      gst_buffer_memset(buffer, 0, guint8(i), bytes);
      GstSample* sample = gst_sample_new(buffer, caps, nullptr, nullptr);
      track->deliver(sample);
      gst_sample_unref(sample);
      gst_buffer_unref(buffer);
      shown = view.renderer->frame();
      ASSERT_EQ(shown.size(), size);
      images.insert(shown.cacheKey() >> 32);
    }
    gst_caps_unref(caps);
    EXPECT_LE(images.size(), 4u) << "a new image for most " << size.width() << "x" << size.height() << " frames";
  }
  view.renderer->setSrcObject(nullptr);
  testenv::runTask(stream->dispose());
}

TEST(WebrtcFacility, RefusesCapturesItCannotMake) {
  const struct {
    const char* name;
    QVariantMap constraints;
    const char* error;
  } cases[] = {
      {"nothing asked", {{"audio", false}, {"video", false}}, "neither audio nor video"},
      {"absurd size", {{"video", QVariantMap{{"width", 100000}, {"height", 480}}}}, "unsupported video size"},
      {"absurd rate", {{"video", QVariantMap{{"frameRate", 0}}}}, "unsupported frame rate"},
      {"exact device missing", {{"video", QVariantMap{{"deviceId", QVariantMap{{"exact", "nope"}}}}}}, "camera is not connected"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(errorOf(facility()->getUserMedia(c.constraints)).contains(c.error));
  }
}

TEST(WebrtcFacility, RealDevicesMissingIsAReadableError) {
  qputenv("LUMENVALE_FAKE_MEDIA", "0");
  auto real = createWebrtcFacility();
  qputenv("LUMENVALE_FAKE_MEDIA", "1");
  const auto devices = testenv::runTask(real->enumerateDevices());
  const bool hasCamera = std::any_of(devices.begin(), devices.end(), [](auto& d) { return d.kind == "videoinput"; });
  if (hasCamera) GTEST_SKIP() << "this machine has a camera";
  EXPECT_EQ(errorOf(real->getUserMedia({{"audio", false}, {"video", true}})), "no camera found");
  // Asked for both, the error names the camera that is missing, and the microphone only when it is missing too.
  const bool hasMicrophone =
      std::any_of(devices.begin(), devices.end(), [](auto& d) { return d.kind == "audioinput"; });
  EXPECT_EQ(errorOf(real->getUserMedia({{"audio", true}, {"video", true}})),
            hasMicrophone ? "no camera found" : "no camera and no microphone found");
}

// A private sound server with one silent microphone, stopped at the end of the test.
class SoundServer {
 public:
  SoundServer() {
    const QString exe = QStandardPaths::findExecutable("pulseaudio");
    if (exe.isEmpty() || !dir_.isValid()) return;
    QFile script(dir_.filePath("test.pa"));
    script.open(QIODevice::WriteOnly);
    script.write(QStringLiteral("load-module module-native-protocol-unix auth-anonymous=1 socket=%1\n"
                                "load-module module-null-source source_name=testmic rate=48000 channels=2\n"
                                "set-default-source testmic\n")
                     .arg(dir_.filePath("native"))
                     .toUtf8());
    script.close();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("PULSE_RUNTIME_PATH", dir_.filePath("run"));
    process_.setProcessEnvironment(env);
    process_.start(exe, {"-n", "-F", script.fileName(), "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
                         "--log-target=file:" + dir_.filePath("pulse.log")});
    ready_ = process_.waitForStarted(2000) &&
             testenv::waitUntil([&] { return QFile::exists(dir_.filePath("native")); }, 3s);
    if (ready_) qputenv("PULSE_SERVER", ("unix:" + dir_.filePath("native")).toUtf8());
  }
  ~SoundServer() {
    if (previous_.isNull()) qunsetenv("PULSE_SERVER");
    else qputenv("PULSE_SERVER", previous_);
    if (process_.state() != QProcess::NotRunning) {
      process_.terminate();
      process_.waitForFinished(3000);
    }
  }
  bool ready() const { return ready_; }

 private:
  QTemporaryDir dir_;
  QProcess process_;
  const QByteArray previous_ = qgetenv("PULSE_SERVER");
  bool ready_ = false;
};

TEST(WebrtcFacility, CapturesARealMicrophoneOfTheSoundServer) {
  SoundServer server;
  if (!server.ready()) GTEST_SKIP() << "no sound server to start";
  qputenv("LUMENVALE_FAKE_MEDIA", "0");
  auto real = createWebrtcFacility();
  qputenv("LUMENVALE_FAKE_MEDIA", "1");
  const auto devices = testenv::runTask(real->enumerateDevices());
  const auto mic = std::find_if(devices.begin(), devices.end(), [](auto& d) { return d.kind == "audioinput"; });
  ASSERT_NE(mic, devices.end()) << "the server's microphone is listed (its monitors are not)";
  EXPECT_EQ(std::count_if(devices.begin(), devices.end(), [](auto& d) { return d.kind == "audioinput"; }), 1);

  auto stream = testenv::runTask(real->getUserMedia({{"audio", QVariantMap{{"deviceId", mic->deviceId}}}, {"video", false}}));
  ASSERT_EQ(stream->getTracks().size(), 1u);
  EXPECT_EQ(stream->getTracks().front()->kind(), "audio");
  EXPECT_EQ(stream->getTracks().front()->label(), mic->label);
  testenv::runTask(stream->dispose());
}

TEST(WebrtcFacility, TwoPeersExchangeVideoAndAudioOnLoopback) {
  Peer a, b;
  a.open();
  b.open();
  a.addLocalTracks();

  // Offer from a; b sets it, then adds its own tracks (the answering order of a call) and answers.
  const SessionDescription offer =
      testenv::runTask(a.pc->createOffer({{"offerToReceiveAudio", true}, {"offerToReceiveVideo", true}}));
  EXPECT_EQ(offer.type, "offer");
  testenv::runTask(a.pc->setLocalDescription(offer));
  EXPECT_EQ(a.pc->signalingState(), SignalingState::haveLocalOffer);
  testenv::runTask(b.pc->setRemoteDescription(descriptionFromWire(toWire(offer.toMap()))));
  b.addLocalTracks();
  const SessionDescription answer = testenv::runTask(b.pc->createAnswer());
  testenv::runTask(b.pc->setLocalDescription(answer));
  testenv::runTask(a.pc->setRemoteDescription(descriptionFromWire(toWire(answer.toMap()))));
  EXPECT_EQ(a.pc->signalingState(), SignalingState::stable);
  ASSERT_TRUE(a.pc->getRemoteDescription().has_value());
  EXPECT_EQ(a.pc->getRemoteDescription()->type, "answer");

  // Offer and answer name the sender's stream on its audio line as well as on its video line, as a peer
  // needs to group the two tracks (and as a strict peer needs to take a track at all).
  for (const auto& [description, stream] : {std::pair{offer, a.local}, std::pair{answer, b.local}}) {
    SCOPED_TRACE(description.type.toStdString());
    const auto lines = streamIdsPerMediaLine(description.sdp);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].first, "audio");
    EXPECT_EQ(lines[1].first, "video");
    for (const auto& [kind, ids] : lines) {
      EXPECT_EQ(ids.join(' ').toStdString(), stream->id().toStdString()) << kind.toStdString();
    }
  }

  // Local candidates name their media line both ways.
  ASSERT_TRUE(testenv::waitUntil([&] { return !a.outgoingCandidates.isEmpty(); }));
  const QVariantMap firstCandidate = fromWire(a.outgoingCandidates.first());
  EXPECT_TRUE(firstCandidate.value("candidate").toString().startsWith("candidate:"));
  EXPECT_FALSE(firstCandidate.value("sdpMid").toString().isEmpty());

  ASSERT_TRUE(testenv::waitUntil([&] {
    b.takeCandidates(a);
    a.takeCandidates(b);
    return a.pc->connectionState() == PeerConnectionState::connected &&
           b.pc->connectionState() == PeerConnectionState::connected;
  }));
  ASSERT_TRUE(testenv::waitUntil([&] { return !a.states.empty() && a.states.back() == PeerConnectionState::connected; }));

  // Each side receives audio and video, each track with the stream the other side sent it in.
  for (auto [p, sender] : {std::pair{&a, &b}, std::pair{&b, &a}}) {
    ASSERT_TRUE(testenv::waitUntil([&] { return p->remote.size() >= 2; }));
    for (const TrackEvent& e : p->remote) {
      SCOPED_TRACE(e.kind.toStdString());
      ASSERT_EQ(e.streams.size(), 1u);
      EXPECT_EQ(e.streams.front()->id().toStdString(), sender->local->id().toStdString());
    }
    ASSERT_NE(p->remoteStreamWithVideo(), nullptr);
    EXPECT_EQ(p->remoteStreamWithVideo()->getTracks().size(), 2u);
  }
  CountingView atA, atB;
  atA.renderer->setSrcObject(a.remoteStreamWithVideo());
  atB.renderer->setSrcObject(b.remoteStreamWithVideo());
  ASSERT_TRUE(testenv::waitUntil([&] { return atA.renderer->framesRendered() > 5 && atB.renderer->framesRendered() > 5; }));
  EXPECT_EQ(atA.renderer->videoSize(), QSize(320, 240));
  ASSERT_TRUE(testenv::waitUntil([&] { return inboundCounter(*b.pc, "audio", "totalSamplesReceived") > 0; }));
  ASSERT_TRUE(testenv::waitUntil([&] { return inboundCounter(*a.pc, "audio", "totalSamplesReceived") > 0; }));

  // b's decoded frame count grows while a's video track is enabled, stops while it is disabled.
  auto decodedAtB = [&] { return inboundCounter(*b.pc, "video", "framesDecoded"); };
  const quint64 before = decodedAtB();
  ASSERT_TRUE(testenv::waitUntil([&] { return decodedAtB() > before + 5; }));
  EXPECT_GE(inboundCounter(*b.pc, "video", "framesReceived"), decodedAtB());
  auto senderVideo = a.local->getVideoTracks().front();
  senderVideo->setEnabled(false);
  // Frames already on the way still arrive; then the count must hold still.
  quint64 frozen = decodedAtB();
  QElapsedTimer unchanged;
  unchanged.start();
  ASSERT_TRUE(testenv::waitUntil([&] {
    if (const quint64 now = decodedAtB(); now != frozen) {
      frozen = now;
      unchanged.restart();
    }
    return unchanged.elapsed() >= 600;
  }, 5s));
  senderVideo->setEnabled(true);
  ASSERT_TRUE(testenv::waitUntil([&] { return decodedAtB() > frozen + 3; }));

  a.close();
  b.close();
  EXPECT_EQ(a.pc->connectionState(), PeerConnectionState::closed);
}

// A remote that goes silent without closing, as one whose machine vanished: after a few seconds the
// connection is disconnected, connected again when the remote is heard again, and failed for good once it has
// been silent for about 30 s (what browsers report, and what the call drops a peer on).
TEST(WebrtcFacility, ASilentRemoteTurnsTheConnectionDisconnectedThenFailed) {
  using State = PeerConnectionState;
  Peer a, b;
  connectPair(a, b);
  if (HasFatalFailure()) return;
  auto reported = [&] { return a.states.empty() ? State::newState : a.states.back(); };
  ASSERT_TRUE(testenv::waitUntil([&] { return reported() == State::connected; }));
  const size_t connectedAt = a.states.size() - 1;

  QElapsedTimer quiet;
  detail::dropOutgoingPackets(*b.pc, true);
  quiet.start();
  ASSERT_TRUE(testenv::waitUntil([&] { return reported() == State::disconnected; }, 20s));
  EXPECT_GE(quiet.elapsed(), 4500);
  EXPECT_EQ(a.pc->connectionState(), State::disconnected);
  EXPECT_EQ(b.pc->connectionState(), State::connected) << "b still hears a";

  detail::dropOutgoingPackets(*b.pc, false);
  ASSERT_TRUE(testenv::waitUntil([&] { return reported() == State::connected; }, 10s));

  detail::dropOutgoingPackets(*b.pc, true);
  quiet.restart();
  ASSERT_TRUE(testenv::waitUntil([&] { return reported() == State::failed; }, 60s));
  EXPECT_GE(quiet.elapsed(), 29500);
  EXPECT_EQ(a.pc->connectionState(), State::failed);
  EXPECT_EQ(std::vector<State>(a.states.begin() + long(connectedAt), a.states.end()),
            (std::vector<State>{State::connected, State::disconnected, State::connected, State::disconnected,
                                State::failed}));

  // Failed is final: packets that arrive again change nothing.
  detail::dropOutgoingPackets(*b.pc, false);
  const quint64 before = inboundCounter(*a.pc, "audio", "packetsReceived");
  ASSERT_TRUE(testenv::waitUntil([&] { return inboundCounter(*a.pc, "audio", "packetsReceived") > before + 25; }));
  testenv::spin(600ms);  // a tick of the watch
  EXPECT_EQ(a.pc->connectionState(), State::failed);
  EXPECT_EQ(a.states.back(), State::failed);
  a.close();
  b.close();
}

// What the process holds: open descriptors (sockets, eventfds, pipes) and threads.
int openDescriptors() { return int(QDir("/proc/self/fd").entryList(QDir::AllEntries | QDir::NoDotAndDotDot).size()); }
int runningThreads() { return int(QDir("/proc/self/task").entryList(QDir::Dirs | QDir::NoDotAndDotDot).size()); }

// Every connection that closes gives back what it took: its ICE agent's sockets and thread, the transport's
// and the pipeline's threads and wake-up descriptors; so does every capture. Connected pairs that send media
// both ways, opened and closed one after another, leave the process where it started.
TEST(WebrtcFacility, ClosedConnectionsGiveBackTheirSocketsAndThreads) {
  int descriptorsOpen = 0;  // the most while a pair is open
  auto cycle = [&descriptorsOpen] {
    Peer a, b;
    connectPair(a, b);
    if (::testing::Test::HasFatalFailure()) return;
    ASSERT_TRUE(testenv::waitUntil([&] { return inboundCounter(*b.pc, "video", "framesDecoded") > 0; }));
    // Beside them, a connection given a description that webrtcbin itself refuses, as a bad offer would be.
    auto refused = testenv::runTask(facility()->createPeerConnection({}));
    EXPECT_FALSE(errorOf(refused->setRemoteDescription(
                             {"answer", "v=0\r\no=- 0 0 IN IP4 0.0.0.0\r\ns=-\r\nt=0 0\r\nm=audio 9 UDP/TLS/RTP/SAVPF 111\r\n"}))
                     .isEmpty());
    descriptorsOpen = std::max(descriptorsOpen, openDescriptors());
    testenv::runTask(refused->close());
    a.close();
    b.close();
  };
  cycle();  // the first connection of a process makes what later ones share (certificate, element classes)
  if (HasFatalFailure()) return;
  auto settled = [](int descriptors, int threads) {
    return openDescriptors() <= descriptors && runningThreads() <= threads;
  };
  // What is still finishing in the background (worker threads, idle pool threads) settles first: the
  // counts have held still for half a second.
  QElapsedTimer still;
  still.start();
  std::pair<int, int> counts{openDescriptors(), runningThreads()};
  testenv::waitUntil([&] {
    if (const std::pair now{openDescriptors(), runningThreads()}; now != counts) {
      counts = now;
      still.restart();
    }
    return still.elapsed() >= 500;
  }, 5s);
  const int descriptorsBefore = openDescriptors();
  const int threadsBefore = runningThreads();
  for (int i = 0; i < 8; ++i) {
    SCOPED_TRACE("cycle " + std::to_string(i));
    cycle();
    if (HasFatalFailure()) return;
  }
  const bool letGo = testenv::waitUntil([&] { return settled(descriptorsBefore + 16, threadsBefore + 4); }, 20s);
  std::printf("8 connected pairs closed: descriptors %d -> %d (%d while open), threads %d -> %d\n",
              descriptorsBefore, openDescriptors(), descriptorsOpen, threadsBefore, runningThreads());
  EXPECT_TRUE(letGo) << "descriptors " << descriptorsBefore << " -> " << openDescriptors() << ", threads "
                     << threadsBefore << " -> " << runningThreads();
}

TEST(WebrtcFacility, RejectsMalformedSignallingWithoutHarm) {
  auto pc = testenv::runTask(facility()->createPeerConnection({}));
  const struct {
    const char* name;
    SessionDescription description;
    const char* error;
  } descriptions[] = {
      {"garbage", {"offer", "hello"}, "not valid SDP"},
      {"no media", {"offer", "v=0\r\no=- 0 0 IN IP4 0.0.0.0\r\ns=-\r\nt=0 0\r\n"}, "not valid SDP"},
      {"unknown type", {"surprise", "v=0\r\n"}, "unsupported session description type"},
      {"answer without offer", {"answer", "v=0\r\no=- 0 0 IN IP4 0.0.0.0\r\ns=-\r\nt=0 0\r\nm=audio 9 UDP/TLS/RTP/SAVPF 111\r\n"}, "failed"},
  };
  for (const auto& d : descriptions) {
    SCOPED_TRACE(d.name);
    EXPECT_TRUE(errorOf(pc->setRemoteDescription(d.description)).contains(d.error));
  }
  EXPECT_TRUE(errorOf(pc->addCandidate({"candidate:x", "", 100000})).contains("unknown media line"));
  EXPECT_EQ(errorOf(pc->addCandidate({"", "0", 0})), "");  // end of candidates
  EXPECT_TRUE(errorOf(facility()->createPeerConnection({{"sdpSemantics", "plan-b"}})).contains("unsupported"));
  testenv::runTask(pc->close());
  EXPECT_TRUE(errorOf(pc->createOffer()).contains("closed"));
}

TEST(WebrtcFacility, ClosingWhileWorkIsInFlightIsSafe) {
  auto stream = testenv::runTask(facility()->getUserMedia(kCamera));
  auto pc = testenv::runTask(facility()->createPeerConnection({}));
  for (const auto& t : stream->getTracks()) testenv::runTask(pc->addTrack(t, stream));
  bool eventAfterClose = false;
  pc->setOnIceCandidate([&](const IceCandidate&) { eventAfterClose = true; });
  CountingView view;
  view.renderer->setSrcObject(stream);

  // Start an offer and statistics, then close and drop everything before they are answered.
  auto offerAndApply = [](std::shared_ptr<PeerConnection> p) -> QCoro::Task<void> {
    try {
      auto creating = p->createOffer();
      auto offer = co_await std::move(creating);
      auto setting = p->setLocalDescription(offer);
      co_await std::move(setting);
    } catch (const WebrtcError&) {
    }
  };
  auto stats = [](std::shared_ptr<PeerConnection> p) -> QCoro::Task<void> {
    try {
      co_await p->getStats();
    } catch (const WebrtcError&) {
    }
  };
  auto t1 = offerAndApply(pc);
  auto t2 = stats(pc);
  testenv::runTask(pc->close());
  pc.reset();
  testenv::runTask(stream->dispose());
  stream.reset();
  testenv::spin(200ms);
  EXPECT_FALSE(eventAfterClose);
  EXPECT_TRUE(testenv::waitUntil([&] { return t1.isReady() && t2.isReady(); }, 5s));
}

// A connection closed while statistics it was asked for are still under way. webrtcbin answers them on its own
// thread, which runs until the pipeline is down, while taking the pipeline down resets the RTP sessions'
// tables of sources without their lock: a statistics query walking such a table then trips GLib's check of a
// hash table changed under its walk ("g_hash_table_foreach: assertion 'version == hash_table->version'"), and
// the requests still queued when webrtcbin stops are dropped unanswered (GStreamer's "gst_promise_free"
// check). A call asks every peer for statistics each second and closes peers whenever guests leave: the close
// lets what was asked finish first. Many requests at once make the overlap certain.
TEST(WebrtcFacility, ClosingWhileStatisticsAreUnderWayLeavesGLibQuiet) {
  struct Criticals {
    std::atomic<int> count{0};
    std::vector<guint> handlers;
    Criticals() {
      for (const char* domain : {"GLib", "GLib-GObject", "GStreamer"}) {
        handlers.push_back(g_log_set_handler(domain, GLogLevelFlags(G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING),
                                             [](const gchar* d, GLogLevelFlags, const gchar* text, gpointer self) {
                                               std::fprintf(stderr, "%s: %s\n", d, text);
                                               ++static_cast<Criticals*>(self)->count;
                                             },
                                             this));
      }
    }
    ~Criticals() {
      const char* domains[] = {"GLib", "GLib-GObject", "GStreamer"};
      for (size_t i = 0; i < handlers.size(); ++i) g_log_remove_handler(domains[i], handlers[i]);
    }
  } criticals;
  auto stats = [](std::shared_ptr<PeerConnection> p) -> QCoro::Task<void> {
    try {
      co_await p->getStats();
    } catch (const WebrtcError&) {
    }
  };
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    Peer a, b;
    connectPair(a, b);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(testenv::waitUntil([&] { return inboundCounter(*b.pc, "video", "framesDecoded") > 0; }));
    std::vector<QCoro::Task<void>> asked;
    // Enough of them that webrtcbin would still be answering while the pipeline goes down.
    for (int i = 0; i < 500; ++i) {
      asked.push_back(stats(a.pc));
      asked.push_back(stats(b.pc));
    }
    a.close();
    b.close();
    EXPECT_TRUE(testenv::waitUntil([&] {
      return std::all_of(asked.begin(), asked.end(), [](const auto& t) { return t.isReady(); });
    }, 10s));
  }
  EXPECT_EQ(criticals.count, 0);
}

TEST(WebrtcFacility, ReadsIceServersInTheStandardForm) {
  const struct {
    const char* name;
    QVariantList servers;
    QString stun;
    QStringList turn;
    bool empty;
  } cases[] = {
      {"none", {}, "", {}, true},
      {"stun list, first wins",
       {QVariantMap{{"urls", QStringList{"stun:stun.example.org:3478", "stun:other.example.org:19302"}}}},
       "stun://stun.example.org:3478", {}, false},
      {"turn with credentials that need escaping",
       {QVariantMap{{"urls", "turn:turn.example.org:3478?transport=udp"}, {"username", "a@b"}, {"credential", "p:w/d"}}},
       "", {"turn://a%40b:p%3Aw%2Fd@turn.example.org:3478"}, false},
      {"junk is skipped", {QVariantMap{{"urls", "http://example.org"}}, QVariant(42), QVariantMap{{"urls", ":"}}}, "", {}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto ice = webrtc::detail::parseIceServers(c.servers);
    EXPECT_EQ(ice.stunServer, c.stun);
    EXPECT_EQ(ice.turnServers, c.turn);
    EXPECT_EQ(ice.empty, c.empty);
  }
}
