#include "peer_connection_impl.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>

#include <QCoro/QCoroTimer>
#include <QDebug>
#include <QElapsedTimer>
#include <QPointer>
#include <QRandomGenerator>
#include <QThread>
#include <QTimer>
#include <QUrl>

#include <gst/app/gstappsrc.h>
#include <gst/audio/audio.h>
#include <gst/sdp/sdp.h>
#include <gst/webrtc/webrtc.h>
#include <nice/nice.h>

#include "gst_support.h"
#include "media_track.h"

namespace webrtc::detail {

class PeerConnectionImpl;

namespace {

constexpr int kOpusPayload = 111;
constexpr int kVp8Payload = 96;

const char* kOpusRtpCaps =
    "application/x-rtp,media=audio,encoding-name=OPUS,payload=111,clock-rate=48000,encoding-params=(string)2";
const char* kVp8RtpCaps = "application/x-rtp,media=video,encoding-name=VP8,payload=96,clock-rate=90000";

// Frame counters of one received media branch, written by pad probes on streaming threads.
struct ReceiveCounters {
  QString kind;
  QString id;
  guint ssrc = 0;
  std::atomic<quint64> received{0};  // depayloaded frames (video) or packets (audio)
  std::atomic<quint64> decoded{0};   // decoded frames (video) or samples (audio)
};

// What webrtcbin's callbacks share with the connection; kept alive by the signal handlers themselves, so that
// streaming threads never need the connection object.
struct Shared {
  std::weak_ptr<PeerConnectionImpl> pc;
  GstElement* pipeline = nullptr;  // not owned
  QString audioOut;  // description of the element that plays remote sound
  std::mutex mutex;
  std::vector<std::shared_ptr<ReceiveCounters>> counters;  // under mutex
  // When the last packet from the remote came in through the transport (monotonic µs; 0: none yet). Written
  // by a probe on each ICE source's streaming thread.
  std::atomic<gint64> lastInboundUs{0};
  // While set, nothing leaves through the transport (see dropOutgoingPackets).
  std::atomic<bool> dropOutgoing{false};
};

// How long the remote may stay silent: browsers report a connection disconnected after a few seconds
// without anything from the remote, and failed once consent to send has expired (30 s, RFC 7675). libnice
// 0.1.21 does no consent freshness for webrtcbin (GStreamer enables it only with a later libnice) and never
// fails a selected pair whose remote went quiet, so the connection watches its inbound traffic itself.
constexpr gint64 kDisconnectedAfterUs = 5 * G_USEC_PER_SEC;
constexpr gint64 kFailedAfterUs = 30 * G_USEC_PER_SEC;
constexpr std::chrono::milliseconds kFreshnessTick{500};
// How long a close waits for the answers to what webrtcbin was asked before (see close()).
constexpr qint64 kAnswersWaitMs = 10000;
constexpr std::chrono::milliseconds kAnswersWaitStep{5};

const char* const kWatchedKey = "lv-watched";

GstPadProbeReturn noteInbound(GstPad*, GstPadProbeInfo*, gpointer data) {
  (*static_cast<std::shared_ptr<Shared>*>(data))->lastInboundUs = g_get_monotonic_time();
  return GST_PAD_PROBE_OK;
}

GstPadProbeReturn maybeDropOutgoing(GstPad*, GstPadProbeInfo*, gpointer data) {
  return (*static_cast<std::shared_ptr<Shared>*>(data))->dropOutgoing ? GST_PAD_PROBE_DROP : GST_PAD_PROBE_OK;
}

// Puts a probe on the ICE transport elements of a webrtcbin that have none yet: every packet its nicesrc
// elements push stamps the time of the last inbound packet, and its nicesink elements honour dropOutgoing.
// webrtcbin makes its transports when a description is set, so this runs again until they exist.
void watchTransports(GstElement* webrtc, const std::shared_ptr<Shared>& shared) {
  GstIterator* it = gst_bin_iterate_recurse(GST_BIN(webrtc));
  GValue item = G_VALUE_INIT;
  bool done = false;
  while (!done) {
    switch (gst_iterator_next(it, &item)) {
      case GST_ITERATOR_OK: {
        GstElement* element = GST_ELEMENT(g_value_get_object(&item));
        GstElementFactory* factory = gst_element_get_factory(element);
        const gchar* name = factory ? gst_plugin_feature_get_name(GST_PLUGIN_FEATURE(factory)) : nullptr;
        const bool source = name && g_str_equal(name, "nicesrc");
        const bool sink = name && g_str_equal(name, "nicesink");
        if ((source || sink) && !g_object_get_data(G_OBJECT(element), kWatchedKey)) {
          g_object_set_data(G_OBJECT(element), kWatchedKey, GINT_TO_POINTER(1));
          GstPad* pad = gst_element_get_static_pad(element, source ? "src" : "sink");
          if (pad) {
            gst_pad_add_probe(pad, GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
                              source ? noteInbound : maybeDropOutgoing, new std::shared_ptr<Shared>(shared),
                              [](gpointer data) { delete static_cast<std::shared_ptr<Shared>*>(data); });
            gst_object_unref(pad);
          }
        }
        g_value_reset(&item);
        break;
      }
      case GST_ITERATOR_RESYNC: gst_iterator_resync(it); break;
      default: done = true; break;
    }
  }
  g_value_unset(&item);
  gst_iterator_free(it);
}

QString camelCase(const char* hyphenated) {
  const QStringList parts = QString::fromUtf8(hyphenated).split('-');
  QString out = parts.value(0);
  for (int i = 1; i < parts.size(); ++i) {
    if (!parts[i].isEmpty()) out += parts[i].left(1).toUpper() + parts[i].mid(1);
  }
  return out;
}

QVariant toVariant(const GValue* value) {
  const GType type = G_VALUE_TYPE(value);
  if (type == G_TYPE_STRING) return QString::fromUtf8(g_value_get_string(value));
  if (type == G_TYPE_BOOLEAN) return bool(g_value_get_boolean(value));
  if (type == G_TYPE_INT) return g_value_get_int(value);
  if (type == G_TYPE_UINT) return g_value_get_uint(value);
  if (type == G_TYPE_INT64) return qint64(g_value_get_int64(value));
  if (type == G_TYPE_UINT64) return quint64(g_value_get_uint64(value));
  if (type == G_TYPE_DOUBLE) return g_value_get_double(value);
  if (G_TYPE_IS_ENUM(type)) {
    GEnumClass* cls = G_ENUM_CLASS(g_type_class_ref(type));
    GEnumValue* ev = g_enum_get_value(cls, g_value_get_enum(value));
    QVariant out = ev ? QVariant(QString::fromUtf8(ev->value_nick)) : QVariant(g_value_get_enum(value));
    g_type_class_unref(cls);
    return out;
  }
  return {};
}

StatsReport toReport(const GstStructure* s) {
  StatsReport report;
  const int n = gst_structure_n_fields(s);
  for (int i = 0; i < n; ++i) {
    const char* name = gst_structure_nth_field_name(s, i);
    const QVariant v = toVariant(gst_structure_get_value(s, name));
    if (v.isValid()) report.values.insert(camelCase(name), v);
  }
  report.id = report.values.value("id").toString();
  report.type = report.values.value("type").toString();
  return report;
}

std::optional<SessionDescription> describe(GstWebRTCSessionDescription* desc) {
  if (!desc) return std::nullopt;
  gchar* text = gst_sdp_message_as_text(desc->sdp);
  SessionDescription out{QString::fromUtf8(gst_webrtc_sdp_type_to_string(desc->type)), QString::fromUtf8(text)};
  g_free(text);
  gst_webrtc_session_description_free(desc);
  return out;
}

GstWebRTCSessionDescription* parseDescription(const SessionDescription& d) {
  GstWebRTCSDPType type;
  if (d.type == QLatin1String("offer")) type = GST_WEBRTC_SDP_TYPE_OFFER;
  else if (d.type == QLatin1String("answer")) type = GST_WEBRTC_SDP_TYPE_ANSWER;
  else if (d.type == QLatin1String("pranswer")) type = GST_WEBRTC_SDP_TYPE_PRANSWER;
  else throw WebrtcError(QStringLiteral("unsupported session description type \"%1\"").arg(d.type.left(32)));
  if (!d.sdp.trimmed().startsWith(QLatin1String("v=0"))) throw WebrtcError("the session description is not valid SDP");
  GstSDPMessage* sdp = nullptr;
  gst_sdp_message_new(&sdp);
  const QByteArray bytes = d.sdp.toUtf8();
  if (gst_sdp_message_parse_buffer(reinterpret_cast<const guint8*>(bytes.constData()), bytes.size(), sdp) != GST_SDP_OK ||
      gst_sdp_message_medias_len(sdp) == 0) {
    gst_sdp_message_free(sdp);
    throw WebrtcError("the session description is not valid SDP");
  }
  return gst_webrtc_session_description_new(type, sdp);
}

// The m-line index of a mid in a description's SDP text, or -1.
int mlineOfMid(const QString& sdpText, const QString& mid) {
  int index = -1;
  for (const QString& raw : sdpText.split('\n')) {
    const QString line = raw.trimmed();
    if (line.startsWith(QLatin1String("m="))) ++index;
    else if (index >= 0 && line == QLatin1String("a=mid:") + mid) return index;
  }
  return -1;
}

QString midOfMline(const QString& sdpText, int mline) {
  int index = -1;
  for (const QString& raw : sdpText.split('\n')) {
    const QString line = raw.trimmed();
    if (line.startsWith(QLatin1String("m="))) ++index;
    else if (index == mline && line.startsWith(QLatin1String("a=mid:"))) return line.mid(6);
  }
  return {};
}

int mlineCount(const QString& sdpText) {
  int n = 0;
  for (const QString& raw : sdpText.split('\n')) n += raw.startsWith(QLatin1String("m=")) ? 1 : 0;
  return n;
}

GstPadProbeReturn countBuffer(GstPad*, GstPadProbeInfo* info, gpointer data) {
  auto* counter = static_cast<std::atomic<quint64>*>(data);
  if (GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_BUFFER) ++*counter;
  return GST_PAD_PROBE_OK;
}

GstPadProbeReturn countSamples(GstPad* pad, GstPadProbeInfo* info, gpointer data) {
  auto* counter = static_cast<std::atomic<quint64>*>(data);
  GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
  GstCaps* caps = gst_pad_get_current_caps(pad);
  GstAudioInfo ai;
  if (buffer && caps && gst_audio_info_from_caps(&ai, caps) && GST_AUDIO_INFO_BPF(&ai) > 0) {
    *counter += gst_buffer_get_size(buffer) / GST_AUDIO_INFO_BPF(&ai);
  }
  if (caps) gst_caps_unref(caps);
  return GST_PAD_PROBE_OK;
}

// The element that plays remote sound: the sound server when it answers (checked once), else nothing audible.
// Fake media never plays sound.
QString audioOutDescription(bool fake) {
  static const bool serverAnswers = [] {
    GstElement* sink = gst_element_factory_make("pulsesink", nullptr);
    if (!sink) return false;
    const bool ok = gst_element_set_state(sink, GST_STATE_READY) != GST_STATE_CHANGE_FAILURE;
    gst_element_set_state(sink, GST_STATE_NULL);
    gst_object_unref(sink);
    return ok;
  }();
  return !fake && serverAnswers ? QStringLiteral("pulsesink async=false") : QStringLiteral("fakesink sync=false async=false");
}

}  // namespace

IceConfig parseIceServers(const QVariantList& servers) {
  IceConfig out;
  for (const QVariant& entry : servers) {
    const QVariantMap server = entry.toMap();
    QStringList urls;
    const QVariant u = server.value("urls", server.value("url"));
    if (u.typeId() == QMetaType::QVariantList || u.typeId() == QMetaType::QStringList) urls = u.toStringList();
    else if (!u.toString().isEmpty()) urls << u.toString();
    for (const QString& url : urls) {
      const int colon = url.indexOf(':');
      if (colon <= 0) continue;
      const QString scheme = url.left(colon).toLower();
      QString rest = url.mid(colon + 1);
      while (rest.startsWith('/')) rest.remove(0, 1);
      rest = rest.section('?', 0, 0);
      if (rest.isEmpty()) continue;
      if (scheme == "stun" || scheme == "stuns") {
        if (out.stunServer.isEmpty()) out.stunServer = "stun://" + rest;
        out.empty = false;
      } else if (scheme == "turn" || scheme == "turns") {
        const QString user = QString::fromUtf8(QUrl::toPercentEncoding(server.value("username").toString()));
        const QString pass = QString::fromUtf8(QUrl::toPercentEncoding(server.value("credential").toString()));
        out.turnServers << scheme + "://" + user + ":" + pass + "@" + rest;
        out.empty = false;
      }
    }
  }
  return out;
}

class PeerConnectionImpl : public PeerConnection, public std::enable_shared_from_this<PeerConnectionImpl> {
 public:
  PeerConnectionImpl() = default;
  ~PeerConnectionImpl() override {
    if (freshness_) {
      if (QThread::currentThread() == freshness_->thread()) delete freshness_.data();
      else freshness_->deleteLater();
    }
    if (!closed_) {
      closed_ = true;
      detachSends();
      shutDownPipelineDetached(std::exchange(pipeline_, nullptr));
    }
    if (webrtc_) gst_object_unref(webrtc_);
  }

  // Builds the pipeline; blocking (worker thread).
  void build(const IceConfig& ice) {
    waitForGst();
    shared_ = std::make_shared<Shared>();
    shared_->audioOut = audioOutDescription(fakeMediaEnabled());
    pipeline_ = gst_pipeline_new("peer");
    installBusHandler(pipeline_, "peer connection");
    webrtc_ = gst_element_factory_make("webrtcbin", "webrtc");
    if (!webrtc_) throw WebrtcError("WebRTC support is not installed");
    gst_object_ref(webrtc_);
    gst_bin_add(GST_BIN(pipeline_), webrtc_);
    shared_->pipeline = pipeline_;
    g_object_set(webrtc_, "bundle-policy", GST_WEBRTC_BUNDLE_POLICY_MAX_BUNDLE, nullptr);
    if (!ice.stunServer.isEmpty()) g_object_set(webrtc_, "stun-server", ice.stunServer.toUtf8().constData(), nullptr);
    for (const QString& turn : ice.turnServers) {
      gboolean ok = FALSE;
      g_signal_emit_by_name(webrtc_, "add-turn-server", turn.toUtf8().constData(), &ok);
    }
    if (ice.empty) addHostAddresses();
  }

  void connectSignals() {
    auto connect = [&](const char* signal, GCallback cb) {
      g_signal_connect_data(webrtc_, signal, cb, new std::shared_ptr<Shared>(shared_),
                            [](gpointer data, GClosure*) { delete static_cast<std::shared_ptr<Shared>*>(data); },
                            GConnectFlags(0));
    };
    connect("notify::connection-state", G_CALLBACK(+[](GstElement*, GParamSpec*, gpointer data) {
              postToMain([pc = (*static_cast<std::shared_ptr<Shared>*>(data))->pc] {
                if (auto self = pc.lock()) self->reportConnectionState();
              });
            }));
    connect("on-ice-candidate", G_CALLBACK(+[](GstElement*, guint mline, gchar* candidate, gpointer data) {
              postToMain([pc = (*static_cast<std::shared_ptr<Shared>*>(data))->pc, mline,
                          text = QString::fromUtf8(candidate)] {
                if (auto self = pc.lock()) self->reportCandidate(int(mline), text);
              });
            }));
    connect("pad-added", G_CALLBACK(+[](GstElement*, GstPad* pad, gpointer data) {
              onPadAdded(*static_cast<std::shared_ptr<Shared>*>(data), pad);
            }));
  }

  void start() {
    shared_->pc = weak_from_this();
    connectSignals();
    if (gst_element_set_state(pipeline_, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
      throw WebrtcError("the connection could not be started");
    }
    freshness_ = new QTimer;
    freshness_->setInterval(kFreshnessTick);
    QObject::connect(freshness_.data(), &QTimer::timeout, [weak = weak_from_this()] {
      if (auto self = weak.lock()) self->checkFreshness();
    });
    freshness_->start();
  }

  void setDropOutgoing(bool drop) {
    if (closed_) return;
    watchTransports(webrtc_, shared_);
    shared_->dropOutgoing = drop;
  }

  // ---- PeerConnection ----

  QCoro::Task<SessionDescription> createOffer(QVariantMap options) override {
    auto self = shared_from_this();
    ensureOpen();
    if (options.value("offerToReceiveAudio").toBool()) addReceiveOnly("audio");
    if (options.value("offerToReceiveVideo").toBool()) addReceiveOnly("video");
    auto creating = createDescription("offer");
    co_return co_await std::move(creating);
  }

  QCoro::Task<SessionDescription> createAnswer(QVariantMap) override {
    auto self = shared_from_this();
    ensureOpen();
    auto creating = createDescription("answer");
    co_return co_await std::move(creating);
  }

  QCoro::Task<void> setLocalDescription(SessionDescription description) override {
    auto setting = setDescription(std::move(description), "set-local-description");
    co_await std::move(setting);
  }

  QCoro::Task<void> setRemoteDescription(SessionDescription description) override {
    auto setting = setDescription(std::move(description), "set-remote-description");
    co_await std::move(setting);
  }

  std::optional<SessionDescription> getLocalDescription() const override { return readDescription("local-description"); }
  std::optional<SessionDescription> getRemoteDescription() const override { return readDescription("remote-description"); }

  QCoro::Task<void> addTrack(std::shared_ptr<MediaStreamTrack> track, std::shared_ptr<MediaStream> stream) override {
    ensureOpen();
    auto impl = std::dynamic_pointer_cast<TrackImpl>(track);
    if (!impl || impl->ended()) throw WebrtcError("the track has ended");
    const QString kind = impl->kind();
    for (const auto& s : sends_) {
      if (s.kind == kind) throw WebrtcError(QStringLiteral("an %1 track is already sent").arg(kind));
    }
    addSendBranch(impl, stream ? stream->id() : QString());
    co_return;
  }

  QCoro::Task<void> addCandidate(IceCandidate candidate) override {
    ensureOpen();
    if (candidate.candidate.trimmed().isEmpty()) co_return;  // end of candidates
    int mline = candidate.sdpMLineIndex;
    if (const auto remote = getRemoteDescription()) {
      if (!candidate.sdpMid.isEmpty()) {
        const int found = mlineOfMid(remote->sdp, candidate.sdpMid);
        if (found >= 0) mline = found;
      }
      if (mline < 0 || mline >= mlineCount(remote->sdp)) throw WebrtcError("the candidate names an unknown media line");
    } else if (mline < 0 || mline > 64) {
      throw WebrtcError("the candidate names an unknown media line");
    }
    g_signal_emit_by_name(webrtc_, "add-ice-candidate", guint(mline), candidate.candidate.toUtf8().constData());
    co_return;
  }

  SignalingState signalingState() const override {
    if (closed_) return SignalingState::closed;
    GstWebRTCSignalingState s;
    g_object_get(webrtc_, "signaling-state", &s, nullptr);
    switch (s) {
      case GST_WEBRTC_SIGNALING_STATE_STABLE: return SignalingState::stable;
      case GST_WEBRTC_SIGNALING_STATE_HAVE_LOCAL_OFFER: return SignalingState::haveLocalOffer;
      case GST_WEBRTC_SIGNALING_STATE_HAVE_REMOTE_OFFER: return SignalingState::haveRemoteOffer;
      case GST_WEBRTC_SIGNALING_STATE_HAVE_LOCAL_PRANSWER: return SignalingState::haveLocalPranswer;
      case GST_WEBRTC_SIGNALING_STATE_HAVE_REMOTE_PRANSWER: return SignalingState::haveRemotePranswer;
      default: return SignalingState::closed;
    }
  }

  IceGatheringState iceGatheringState() const override {
    if (closed_) return IceGatheringState::complete;
    GstWebRTCICEGatheringState s;
    g_object_get(webrtc_, "ice-gathering-state", &s, nullptr);
    switch (s) {
      case GST_WEBRTC_ICE_GATHERING_STATE_GATHERING: return IceGatheringState::gathering;
      case GST_WEBRTC_ICE_GATHERING_STATE_COMPLETE: return IceGatheringState::complete;
      default: return IceGatheringState::newState;
    }
  }

  PeerConnectionState connectionState() const override {
    const PeerConnectionState transport = transportState();
    if (transport == PeerConnectionState::closed) return transport;
    if (silence_ == PeerConnectionState::failed) return silence_;
    if (transport == PeerConnectionState::connected && silence_ == PeerConnectionState::disconnected) return silence_;
    return transport;
  }

  // webrtcbin's own connection state.
  PeerConnectionState transportState() const {
    if (closed_) return PeerConnectionState::closed;
    GstWebRTCPeerConnectionState s;
    g_object_get(webrtc_, "connection-state", &s, nullptr);
    switch (s) {
      case GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTING: return PeerConnectionState::connecting;
      case GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTED: return PeerConnectionState::connected;
      case GST_WEBRTC_PEER_CONNECTION_STATE_DISCONNECTED: return PeerConnectionState::disconnected;
      case GST_WEBRTC_PEER_CONNECTION_STATE_FAILED: return PeerConnectionState::failed;
      case GST_WEBRTC_PEER_CONNECTION_STATE_CLOSED: return PeerConnectionState::closed;
      default: return PeerConnectionState::newState;
    }
  }

  QCoro::Task<std::vector<StatsReport>> getStats() override {
    auto self = shared_from_this();
    ensureOpen();
    GstElement* webrtc = webrtc_;
    std::function<void(GstPromise*)> ask = [webrtc](GstPromise* p) {
      g_signal_emit_by_name(webrtc, "get-stats", nullptr, p);
    };
    auto asking = askWebrtcbin(std::move(ask), QStringLiteral("getting statistics"));
    StructurePtr reply = co_await std::move(asking);
    std::vector<StatsReport> reports;
    std::map<guint, StatsReport> inboundBySsrc;
    if (reply) {
      const int n = gst_structure_n_fields(reply.get());
      for (int i = 0; i < n; ++i) {
        const GValue* v = gst_structure_get_value(reply.get(), gst_structure_nth_field_name(reply.get(), i));
        if (!GST_VALUE_HOLDS_STRUCTURE(v)) continue;
        StatsReport report = toReport(gst_value_get_structure(v));
        if (report.type == QLatin1String("inbound-rtp")) inboundBySsrc[report.values.value("ssrc").toUInt()] = report;
        else reports.push_back(std::move(report));
      }
    }
    // webrtcbin's own inbound reports carry no frame counters and an unreliable kind under bundle: each
    // received branch reports instead, merged with webrtcbin's report of the same SSRC.
    std::lock_guard lock(shared_->mutex);
    for (const auto& c : shared_->counters) {
      StatsReport report;
      auto it = inboundBySsrc.find(c->ssrc);
      if (c->ssrc != 0 && it != inboundBySsrc.end()) report = it->second;
      report.type = "inbound-rtp";
      if (report.id.isEmpty()) report.id = c->id;
      report.values.insert("id", report.id);
      report.values.insert("type", report.type);
      report.values.insert("kind", c->kind);
      report.values.insert("mediaType", c->kind);
      report.values.insert("ssrc", c->ssrc);
      if (c->kind == QLatin1String("video")) {
        report.values.insert("framesReceived", quint64(c->received));
        report.values.insert("framesDecoded", quint64(c->decoded));
      } else {
        report.values.insert("packetsReceived", quint64(c->received));
        report.values.insert("totalSamplesReceived", quint64(c->decoded));
      }
      reports.push_back(std::move(report));
    }
    co_return reports;
  }

  QCoro::Task<void> close() override {
    if (closed_) co_return;
    auto self = shared_from_this();
    closed_ = true;
    if (freshness_) freshness_->stop();
    detachSends();
    for (const auto& t : remoteTracks_) co_await t->stop();
    // webrtcbin answers what it was asked (statistics above all: a call asks every peer each second) on its own
    // thread, which goes on until the pipeline is down, while taking the pipeline down resets the RTP sessions'
    // tables of sources without their lock: a statistics query walking such a table then trips GLib's check of
    // a hash table changed under its walk, and a request still queued when that thread stops is dropped
    // unanswered (GStreamer's check of a promise freed while pending). The answers come within milliseconds
    // each; nothing new is asked now. The bound only keeps a stuck webrtcbin from holding the close for ever.
    QElapsedTimer waited;
    waited.start();
    while (asked_ > 0 && waited.elapsed() < kAnswersWaitMs) {
      auto sleeping = QCoro::sleepFor(kAnswersWaitStep);
      co_await std::move(sleeping);
    }
    qInfo() << "webrtc: peer connection closed";
    auto shutDown = shutDownPipeline(std::exchange(pipeline_, nullptr));
    co_await std::move(shutDown);
  }

  void setOnConnectionState(std::function<void(PeerConnectionState)> cb) override { onConnectionState_ = std::move(cb); }
  void setOnIceCandidate(std::function<void(const IceCandidate&)> cb) override { onIceCandidate_ = std::move(cb); }
  void setOnTrack(std::function<void(const TrackEvent&)> cb) override { onTrack_ = std::move(cb); }

 private:
  struct SendBranch {
    QString kind;
    std::weak_ptr<TrackImpl> track;
    uint64_t sink = 0;
    int mline = -1;
    quint32 ssrc = 0;
  };

  void ensureOpen() const {
    if (closed_) throw WebrtcError("the connection is closed");
  }

  // libnice gathers no loopback candidates: give it this machine's addresses and 127.0.0.1, so that peers
  // without any ICE server (tests, loopback-only machines) still find each other.
  void addHostAddresses() {
    GObject* ice = nullptr;
    g_object_get(webrtc_, "ice-agent", &ice, nullptr);
    if (!ice) return;
    NiceAgent* agent = nullptr;
    if (g_object_class_find_property(G_OBJECT_GET_CLASS(ice), "agent")) g_object_get(ice, "agent", &agent, nullptr);
    if (agent) {
      GList* ips = nice_interfaces_get_local_ips(FALSE);
      ips = g_list_append(ips, g_strdup("127.0.0.1"));
      for (GList* l = ips; l; l = l->next) {
        NiceAddress address;
        nice_address_init(&address);
        if (nice_address_set_from_string(&address, static_cast<const char*>(l->data))) {
          nice_agent_add_local_address(agent, &address);
        }
      }
      g_list_free_full(ips, g_free);
      g_object_unref(agent);
    }
    g_object_unref(ice);
  }

  // A receive-only transceiver, unless a track of that kind is sent already.
  void addReceiveOnly(const QString& kind) {
    for (const auto& s : sends_) {
      if (s.kind == kind) return;
    }
    if (receiveOnly_.contains(kind)) return;
    receiveOnly_ << kind;
    GstCaps* caps = gst_caps_from_string(kind == QLatin1String("audio") ? kOpusRtpCaps : kVp8RtpCaps);
    GstWebRTCRTPTransceiver* trans = nullptr;
    g_signal_emit_by_name(webrtc_, "add-transceiver", GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_RECVONLY, caps, &trans);
    gst_caps_unref(caps);
    if (trans) gst_object_unref(trans);
  }

  // awaitGstPromise, counted in asked_ until the answer is back on the main thread.
  QCoro::Task<StructurePtr> askWebrtcbin(std::function<void(GstPromise*)> emitSignal, QString what) {
    auto self = shared_from_this();
    struct Answered {
      int& asked;
      ~Answered() { --asked; }
    };
    ++asked_;
    Answered answered{asked_};
    auto asking = awaitGstPromise(std::move(emitSignal), std::move(what));
    co_return co_await std::move(asking);
  }

  QCoro::Task<SessionDescription> createDescription(const char* which) {
    GstElement* webrtc = webrtc_;
    const QByteArray signal = QByteArray("create-") + which;
    std::function<void(GstPromise*)> ask = [webrtc, signal](GstPromise* p) {
      g_signal_emit_by_name(webrtc, signal.constData(), nullptr, p);
    };
    auto asking = askWebrtcbin(std::move(ask), QStringLiteral("creating the %1").arg(which));
    StructurePtr reply = co_await std::move(asking);
    GstWebRTCSessionDescription* desc = nullptr;
    if (reply) gst_structure_get(reply.get(), which, GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &desc, nullptr);
    auto out = describe(desc);
    if (!out) throw WebrtcError(QStringLiteral("creating the %1 failed: no description").arg(which));
    co_return *out;
  }

  QCoro::Task<void> setDescription(SessionDescription description, const char* signal) {
    auto self = shared_from_this();
    ensureOpen();
    GstWebRTCSessionDescription* desc = parseDescription(description);
    GstElement* webrtc = webrtc_;
    std::shared_ptr<GstWebRTCSessionDescription> owned(desc, gst_webrtc_session_description_free);
    std::function<void(GstPromise*)> ask = [webrtc, owned, signal](GstPromise* p) {
      g_signal_emit_by_name(webrtc, signal, owned.get(), p);
    };
    auto asking = askWebrtcbin(std::move(ask), QStringLiteral("setting the %1 description")
                                                      .arg(QString::fromLatin1(signal).section('-', 1, 1)));
    co_await std::move(asking);
  }

  std::optional<SessionDescription> readDescription(const char* property) const {
    if (closed_ || !webrtc_) return std::nullopt;
    GstWebRTCSessionDescription* desc = nullptr;
    g_object_get(webrtc_, property, &desc, nullptr);
    return describe(desc);
  }

  // With a remote offer already set, the offer's m-line of this kind that nothing sends on yet.
  int answerMlineFor(const QString& kind) const {
    const auto remote = getRemoteDescription();
    if (!remote || remote->type != QLatin1String("offer")) return -1;
    int index = -1;
    for (const QString& raw : remote->sdp.split('\n')) {
      if (!raw.startsWith(QLatin1String("m="))) continue;
      ++index;
      if (!raw.mid(2).startsWith(kind)) continue;
      bool used = false;
      for (const auto& s : sends_) used = used || s.mline == index;
      if (!used) return index;
    }
    return -1;
  }

  void addSendBranch(const std::shared_ptr<TrackImpl>& track, const QString& streamId) {
    const bool audio = track->kind() == QLatin1String("audio");
    // The RTP caps, SSRC included, are fixed at the end of the chain, so that a description made before the
    // first frame has gone through already names the source and the stream it belongs to (webrtcbin writes a
    // media line's ssrc and msid lines only from an SSRC in the caps).
    auto taken = [this](quint32 ssrc) {
      return ssrc == 0 ||
             std::any_of(sends_.begin(), sends_.end(), [&](const SendBranch& s) { return s.ssrc == ssrc; });
    };
    quint32 ssrc = 0;
    while (taken(ssrc)) ssrc = QRandomGenerator::global()->generate();
    const QString chain =
        audio ? QStringLiteral("appsrc name=src ! queue max-size-time=200000000 leaky=downstream ! audioconvert ! "
                               "audioresample ! opusenc ! rtpopuspay pt=%1 ssrc=%3 ! "
                               "capsfilter caps=\"%2,ssrc=(uint)%3\" ! queue")
                    .arg(kOpusPayload)
                    .arg(kOpusRtpCaps)
                    .arg(ssrc)
              : QStringLiteral("appsrc name=src ! queue max-size-buffers=2 leaky=downstream ! videoconvert ! "
                               "vp8enc deadline=1 cpu-used=8 keyframe-max-dist=48 error-resilient=partitions "
                               "target-bitrate=1200000 ! rtpvp8pay pt=%1 ssrc=%3 picture-id-mode=15-bit ! "
                               "capsfilter caps=\"%2,ssrc=(uint)%3\" ! queue")
                    .arg(kVp8Payload)
                    .arg(kVp8RtpCaps)
                    .arg(ssrc);
    GError* error = nullptr;
    GstElement* bin = gst_parse_bin_from_description(chain.toUtf8().constData(), TRUE, &error);
    if (!bin) {
      const QString why = error ? QString::fromUtf8(error->message) : QString();
      if (error) g_error_free(error);
      throw WebrtcError("the " + track->kind() + " encoder is not available: " + why);
    }
    GstElement* appsrc = gst_bin_get_by_name(GST_BIN(bin), "src");
    // Never blocks the capture and never queues more than half a second: older buffers are dropped.
    g_object_set(appsrc, "is-live", TRUE, "do-timestamp", TRUE, "format", GST_FORMAT_TIME, "block", FALSE,
                 "max-bytes", guint64(4 * 1024 * 1024), "max-time", guint64(500 * GST_MSECOND), "leaky-type",
                 GST_APP_LEAKY_TYPE_DOWNSTREAM, nullptr);
    if (track->caps()) g_object_set(appsrc, "caps", track->caps(), nullptr);

    // For an answer the pad must go to the offer's m-line of this kind, sending as well as receiving.
    const int mline = answerMlineFor(track->kind());
    GstPad* sinkPad = nullptr;
    if (mline >= 0) {
      GstWebRTCRTPTransceiver* trans = nullptr;
      g_signal_emit_by_name(webrtc_, "get-transceiver", mline, &trans);
      if (trans) {
        g_object_set(trans, "direction", GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDRECV, nullptr);
        gst_object_unref(trans);
      }
      sinkPad = gst_element_request_pad_simple(webrtc_, QStringLiteral("sink_%1").arg(mline).toUtf8().constData());
    } else {
      sinkPad = gst_element_request_pad_simple(webrtc_, "sink_%u");
    }
    if (!sinkPad) {
      gst_object_unref(appsrc);
      gst_object_unref(bin);
      throw WebrtcError("the " + track->kind() + " track could not be added to the connection");
    }
    if (!streamId.isEmpty() && g_object_class_find_property(G_OBJECT_GET_CLASS(sinkPad), "msid")) {
      g_object_set(sinkPad, "msid", streamId.toUtf8().constData(), nullptr);
    }
    gst_bin_add(GST_BIN(pipeline_), bin);
    GstPad* srcPad = gst_element_get_static_pad(bin, "src");
    gst_pad_link(srcPad, sinkPad);
    gst_object_unref(srcPad);
    gst_object_unref(sinkPad);
    gst_element_sync_state_with_parent(bin);

    SendBranch branch;
    branch.kind = track->kind();
    branch.track = track;
    branch.mline = mline;
    branch.ssrc = ssrc;
    // The capture's samples go into this connection's own pipeline; the appsrc restamps them on its clock.
    branch.sink = track->addSink([appsrc](GstSample* sample) {
      GstBuffer* in = gst_sample_get_buffer(sample);
      if (!in) return;
      GstBuffer* out = gst_buffer_copy(in);
      GST_BUFFER_PTS(out) = GST_CLOCK_TIME_NONE;
      GST_BUFFER_DTS(out) = GST_CLOCK_TIME_NONE;
      gst_app_src_push_buffer(GST_APP_SRC(appsrc), out);
    });
    appsrcs_.push_back(appsrc);
    sends_.push_back(branch);
  }

  void detachSends() {
    for (const auto& s : sends_) {
      if (auto t = s.track.lock()) t->removeSink(s.sink);
    }
    for (GstElement* a : appsrcs_) gst_object_unref(a);
    appsrcs_.clear();
  }

  // ---- events (main thread) ----

  // Once connected, the remote's silence turns the connection disconnected after a few seconds and failed
  // after 30 s; failed is final, as a browser's is without an ICE restart. Traffic that comes back before
  // then makes it connected again.
  void checkFreshness() {
    if (closed_) return;
    watchTransports(webrtc_, shared_);
    const PeerConnectionState transport = transportState();
    if (silence_ != PeerConnectionState::failed &&
        (transport == PeerConnectionState::connected || transport == PeerConnectionState::disconnected)) {
      const gint64 now = g_get_monotonic_time();
      if (connectedAtUs_ == 0) connectedAtUs_ = now;
      const gint64 quiet = now - std::max(connectedAtUs_, shared_->lastInboundUs.load());
      const PeerConnectionState before = silence_;
      silence_ = quiet >= kFailedAfterUs         ? PeerConnectionState::failed
                 : quiet >= kDisconnectedAfterUs ? PeerConnectionState::disconnected
                                                 : PeerConnectionState::connected;
      if (silence_ != before && silence_ == PeerConnectionState::connected && before != PeerConnectionState::newState) {
        qInfo() << "webrtc: the remote is heard again";
      } else if (silence_ != before && silence_ != PeerConnectionState::connected) {
        qInfo().noquote() << "webrtc: nothing from the remote for" << quiet / 1000 << "ms: the connection is"
                          << toString(silence_);
      }
    }
    reportConnectionState();
  }

  void reportConnectionState() {
    if (closed_) return;
    const PeerConnectionState state = connectionState();
    if (state == lastState_) return;
    lastState_ = state;
    if (onConnectionState_) onConnectionState_(state);
  }

  void reportCandidate(int mline, const QString& text) {
    if (closed_ || !onIceCandidate_) return;
    IceCandidate c;
    c.candidate = text;
    c.sdpMLineIndex = mline;
    if (const auto local = getLocalDescription()) c.sdpMid = midOfMline(local->sdp, mline);
    onIceCandidate_(c);
  }

  void reportTrack(const std::shared_ptr<TrackImpl>& track, const QString& msid) {
    if (closed_) return;
    remoteTracks_.push_back(track);
    // A connection carries one remote stream: its tracks join the stream their msid names, else the stream
    // that came first (webrtcbin does not always report the msid of every pad).
    std::shared_ptr<StreamImpl> stream;
    if (auto it = remoteStreams_.find(msid); !msid.isEmpty() && it != remoteStreams_.end()) stream = it->second;
    if (!stream && !remoteStreams_.empty()) stream = remoteStreams_.begin()->second;
    if (!stream) {
      stream = std::make_shared<StreamImpl>(msid.isEmpty() ? QStringLiteral("remote") : msid);
      stream->setRemote(true);
      remoteStreams_[stream->id()] = stream;
    }
    stream->addTrack(track);
    if (onTrack_) onTrack_(TrackEvent{track, track->kind(), {stream}});
  }

  // ---- streaming thread ----

  static void onPadAdded(const std::shared_ptr<Shared>& shared, GstPad* pad) {
    if (GST_PAD_DIRECTION(pad) != GST_PAD_SRC) return;
    GstCaps* caps = gst_pad_get_current_caps(pad);
    if (!caps) caps = gst_pad_query_caps(pad, nullptr);
    const GstStructure* s = caps ? gst_caps_get_structure(caps, 0) : nullptr;
    const QString media = s ? QString::fromUtf8(gst_structure_get_string(s, "media")) : QString();
    const QString encoding = s ? QString::fromUtf8(gst_structure_get_string(s, "encoding-name")).toUpper() : QString();
    guint ssrc = 0;
    if (s) gst_structure_get_uint(s, "ssrc", &ssrc);
    if (caps) gst_caps_unref(caps);

    // Sinks added to the running pipeline must not wait for preroll (async=false), or the whole pipeline
    // would lose its playing state.
    QString chain;
    if (media == QLatin1String("video") && encoding == QLatin1String("VP8")) {
      chain = "queue ! rtpvp8depay name=depay ! vp8dec name=dec ! videoconvert ! appsink name=sink sync=false "
              "async=false max-buffers=2 drop=true";
    } else if (media == QLatin1String("audio") && encoding == QLatin1String("OPUS")) {
      chain = "queue ! rtpopusdepay name=depay ! opusdec name=dec ! audioconvert ! audioresample ! " + shared->audioOut;
    } else {
      chain = "fakesink async=false";
    }
    GstElement* bin = gst_parse_bin_from_description(chain.toUtf8().constData(), TRUE, nullptr);
    if (!bin) return;
    std::shared_ptr<ReceiveCounters> counters;
    std::shared_ptr<TrackImpl> track;
    if (!chain.startsWith(QLatin1String("fakesink"))) {
      counters = std::make_shared<ReceiveCounters>();
      counters->kind = media;
      counters->ssrc = ssrc;
      counters->id = QStringLiteral("inbound-%1-%2").arg(media).arg(ssrc);
      track = std::make_shared<TrackImpl>(media, QStringLiteral("remote ") + media, nullptr);
      GstElement* depay = gst_bin_get_by_name(GST_BIN(bin), "depay");
      GstElement* dec = gst_bin_get_by_name(GST_BIN(bin), "dec");
      GstPad* depaySrc = gst_element_get_static_pad(depay, "src");
      GstPad* decSrc = gst_element_get_static_pad(dec, "src");
      // The probes' data lives as long as the counters, which the pipeline's shared state keeps.
      gst_pad_add_probe(depaySrc, GST_PAD_PROBE_TYPE_BUFFER, countBuffer, &counters->received, nullptr);
      gst_pad_add_probe(decSrc, GST_PAD_PROBE_TYPE_BUFFER, media == QLatin1String("video") ? countBuffer : countSamples,
                        &counters->decoded, nullptr);
      gst_object_unref(depaySrc);
      gst_object_unref(decSrc);
      gst_object_unref(depay);
      gst_object_unref(dec);
      if (GstElement* sink = gst_bin_get_by_name(GST_BIN(bin), "sink")) {
        connectAppSinkToTrack(sink, track);
        gst_object_unref(sink);
      }
      std::lock_guard lock(shared->mutex);
      shared->counters.push_back(counters);
    }
    gst_bin_add(GST_BIN(shared->pipeline), bin);
    GstPad* sinkPad = gst_element_get_static_pad(bin, "sink");
    gst_pad_link(pad, sinkPad);
    gst_object_unref(sinkPad);
    gst_element_sync_state_with_parent(bin);
    if (!track) return;
    gchar* msid = nullptr;
    if (g_object_class_find_property(G_OBJECT_GET_CLASS(pad), "msid")) g_object_get(pad, "msid", &msid, nullptr);
    postToMain([pc = shared->pc, track, msid = QString::fromUtf8(msid)] {
      if (auto self = pc.lock()) self->reportTrack(track, msid);
    });
    g_free(msid);
  }

  GstElement* pipeline_ = nullptr;
  GstElement* webrtc_ = nullptr;  // own reference, valid until destruction
  std::shared_ptr<Shared> shared_;
  std::atomic<bool> closed_{false};
  int asked_ = 0;  // requests to webrtcbin not answered yet (main thread)
  std::vector<SendBranch> sends_;
  std::vector<GstElement*> appsrcs_;  // references held for the track sinks
  QStringList receiveOnly_;
  std::vector<std::shared_ptr<TrackImpl>> remoteTracks_;
  std::map<QString, std::shared_ptr<StreamImpl>> remoteStreams_;
  PeerConnectionState lastState_ = PeerConnectionState::newState;
  QPointer<QTimer> freshness_;  // the silence watch, on the main thread
  // What the remote's silence makes of a connected transport: connected (not silent), disconnected or failed;
  // newState until the transport first connects.
  PeerConnectionState silence_ = PeerConnectionState::newState;
  gint64 connectedAtUs_ = 0;  // when the transport was first seen connected
  std::function<void(PeerConnectionState)> onConnectionState_;
  std::function<void(const IceCandidate&)> onIceCandidate_;
  std::function<void(const TrackEvent&)> onTrack_;
};

void dropOutgoingPackets(PeerConnection& connection, bool drop) {
  if (auto* impl = dynamic_cast<PeerConnectionImpl*>(&connection)) impl->setDropOutgoing(drop);
}

QCoro::Task<std::shared_ptr<PeerConnection>> makePeerConnection(QVariantMap configuration) {
  const QString semantics = configuration.value("sdpSemantics", "unified-plan").toString();
  if (semantics != QLatin1String("unified-plan")) {
    throw WebrtcError(QStringLiteral("unsupported SDP semantics \"%1\"").arg(semantics.left(32)));
  }
  const IceConfig ice = parseIceServers(configuration.value("iceServers").toList());
  auto pc = std::make_shared<PeerConnectionImpl>();
  std::function<void()> work = [pc, ice] { pc->build(ice); };
  auto building = runInThreadVoid(std::move(work));
  co_await std::move(building);
  pc->start();
  co_return pc;
}

}  // namespace webrtc::detail

namespace webrtc {

QString toString(SignalingState state) {
  static const char* names[] = {"stable", "have-local-offer", "have-remote-offer", "have-local-pranswer",
                                "have-remote-pranswer", "closed"};
  return names[int(state)];
}
QString toString(IceGatheringState state) {
  static const char* names[] = {"new", "gathering", "complete"};
  return names[int(state)];
}
QString toString(PeerConnectionState state) {
  static const char* names[] = {"new", "connecting", "connected", "disconnected", "failed", "closed"};
  return names[int(state)];
}

}  // namespace webrtc
