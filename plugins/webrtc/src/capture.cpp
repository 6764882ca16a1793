/*
 * Opens cameras and microphones through GStreamer and hands them out as a stream of tracks.
 * parseConstraints checks a request, then openCapture has a worker thread run openBlocking, which
 * probes the devices, chooses one per kind, builds one pipeline with a branch per track and waits
 * until each track has data. The tracks' stop handlers then share one Capture, which counts live
 * tracks and closes the pipeline after the last. listDevices uses the same probe, so the ids it
 * lists are those a request is matched against.
 */
#include "capture.h"

#include <algorithm>
#include <chrono>
#include <iterator>
#include <thread>

#include <QDebug>
#include <QVariantList>

#include <gst/app/gstappsink.h>

#include "gst_support.h"
#include "media_track.h"

namespace webrtc::detail {

namespace {

// One limit for the whole capture, not one per track.
constexpr auto kFirstSampleTimeout = std::chrono::seconds(6);

// A number constraint: a plain number, or a map with "exact", "ideal", "max" or "min".
int numberConstraint(const QVariant& value, int fallback) {
  if (value.typeId() == QMetaType::QVariantMap) {
    const QVariantMap map = value.toMap();
    // The order is the precedence: {"max": 1920, "ideal": 1280} gives 1280. A lone "max" or "min"
    // is taken as the wanted value itself.
    for (const char* key : {"exact", "ideal", "max", "min"}) {
      if (map.contains(key)) return numberConstraint(map.value(key), fallback);
    }
    return fallback;
  }
  bool ok = false;
  // Read as a double and cut towards zero, so 29.97 becomes 29.
  const double number = value.toDouble(&ok);
  return ok ? static_cast<int>(number) : fallback;
}

// "deviceId" (text, or a map with "exact"/"ideal"), else "optional": [{"sourceId"}].
void deviceConstraint(const QVariantMap& map, QString* id, bool* exact) {
  const QVariant deviceId = map.value("deviceId");
  // A map with neither key leaves the id empty, and the search goes on to "optional".
  if (deviceId.typeId() == QMetaType::QVariantMap) {
    const QVariantMap m = deviceId.toMap();
    *exact = m.contains("exact");
    *id = m.value(*exact ? "exact" : "ideal").toString();
  } else if (!deviceId.toString().isEmpty()) {
    *id = deviceId.toString();
  }
  if (!id->isEmpty()) return;
  // The first entry with a sourceId wins. It does not set exact, so an unknown one can fall back
  // to another device.
  for (const QVariant& entry : map.value("optional").toList()) {
    const QString sourceId = entry.toMap().value("sourceId").toString();
    if (!sourceId.isEmpty()) {
      *id = sourceId;
      return;
    }
  }
}

bool wanted(const QVariant& value) {
  // Even an empty map asks for the kind, which toBool would not report.
  if (value.typeId() == QMetaType::QVariantMap) return true;
  return value.toBool();
}

// The device reference is a raw pointer without a destructor: copies share the one reference, and
// releaseProbed has to give it back.
struct ProbedDevice {
  MediaDeviceInfo info;
  GstDevice* device = nullptr;  // owned; null for the fake devices
  QString fakeSource;           // the fake device's source element
};

// The fake cameras: LUMENVALE_FAKE_CAMERAS of them (1-4, default 1), each with its own moving picture so that
// two captures can be told apart (the first is left-right asymmetric, so that mirroring shows too).
struct FakeCamera {
  const char* id;
  const char* label;
  const char* source;
};
const FakeCamera kFakeCameras[] = {
    {kFakeCameraId, "Fake camera", "videotestsrc is-live=true pattern=smpte horizontal-speed=4"},
    {"fake-camera-2", "Fake camera 2",
     "videotestsrc is-live=true pattern=ball background-color=0xff1d4ed8 foreground-color=0xfffde047"},
    {"fake-camera-3", "Fake camera 3",
     "videotestsrc is-live=true pattern=ball background-color=0xff15803d foreground-color=0xfffde047"},
    {"fake-camera-4", "Fake camera 4",
     "videotestsrc is-live=true pattern=ball background-color=0xffb91c1c foreground-color=0xfffde047"},
};

int fakeCameraCount() {
  bool ok = false;
  const int n = qEnvironmentVariableIntValue("LUMENVALE_FAKE_CAMERAS", &ok);
  // 9 gives 4 cameras and 0 gives 1; an unset or non-numeric variable also gives 1.
  return ok ? std::clamp(n, 1, int(std::size(kFakeCameras))) : 1;
}

QString deviceIdOf(GstDevice* device) {
  GstStructure* props = gst_device_get_properties(device);
  QString id;
  if (props) {
    // The first property that is present becomes the id, and the display name serves only when
    // none is. The order matters: changing it changes the ids that callers may have stored.
    for (const char* key : {"api.v4l2.path", "device.path", "node.name", "device.name", "object.path"}) {
      if (const gchar* value = gst_structure_get_string(props, key)) {
        // The value belongs to props, so it is copied before props is freed.
        id = QString::fromUtf8(value);
        break;
      }
    }
    gst_structure_free(props);
  }
  if (id.isEmpty()) {
    gchar* name = gst_device_get_display_name(device);
    id = QString::fromUtf8(name);
    g_free(name);
  }
  return id;
}

// A monitor source records what an output plays. probe leaves these out so that they are not
// offered as microphones.
bool isMonitor(GstDevice* device) {
  GstStructure* props = gst_device_get_properties(device);
  bool monitor = false;
  if (props) {
    const gchar* cls = gst_structure_get_string(props, "device.class");
    monitor = cls && g_str_equal(cls, "monitor");
    gst_structure_free(props);
  }
  return monitor;
}

// The caller must pass the result to releaseProbed. The fake list returns before GStreamer is
// needed.
std::vector<ProbedDevice> probe(bool fake) {
  std::vector<ProbedDevice> out;
  if (fake) {
    for (int i = 0; i < fakeCameraCount(); ++i) {
      out.push_back({{kFakeCameras[i].id, kFakeCameras[i].label, "videoinput"}, nullptr, kFakeCameras[i].source});
    }
    out.push_back({{kFakeMicrophoneId, "Fake microphone", "audioinput"}, nullptr, {}});
    return out;
  }
  waitForGst();
  GstDeviceMonitor* monitor = gst_device_monitor_new();
  gst_device_monitor_add_filter(monitor, "Video/Source", nullptr);
  gst_device_monitor_add_filter(monitor, "Audio/Source", nullptr);
  gst_device_monitor_start(monitor);
  GList* devices = gst_device_monitor_get_devices(monitor);
  for (GList* l = devices; l; l = l->next) {
    GstDevice* device = GST_DEVICE(l->data);
    const bool video = gst_device_has_classes(device, "Video/Source");
    // Video is tested first, so a device with both classes is listed once, as a camera.
    if (!video && (!gst_device_has_classes(device, "Audio/Source") || isMonitor(device))) continue;
    gchar* name = gst_device_get_display_name(device);
    ProbedDevice entry{{deviceIdOf(device), QString::fromUtf8(name), video ? "videoinput" : "audioinput"},
                       GST_DEVICE(gst_object_ref(device)), {}};
    g_free(name);
    out.push_back(std::move(entry));
  }
  g_list_free_full(devices, gst_object_unref);
  gst_device_monitor_stop(monitor);
  gst_object_unref(monitor);
  return out;
}

void releaseProbed(std::vector<ProbedDevice>& devices) {
  for (auto& d : devices) {
    if (d.device) gst_object_unref(d.device);
    // Clearing the pointer makes a second call harmless.
    d.device = nullptr;
  }
}

// The device to open for a kind: the asked one when listed, else (unless exact) the first of that kind.
const ProbedDevice* chooseDevice(const std::vector<ProbedDevice>& devices, const QString& kind, const QString& id,
                                 bool exact) {
  // The result points into the vector and is valid only while that vector is left unchanged.
  const ProbedDevice* first = nullptr;
  for (const auto& d : devices) {
    if (d.info.kind != kind) continue;
    if (!id.isEmpty() && d.info.deviceId == id) return &d;
    if (!first) first = &d;
  }
  // Exact matters only with an id; without one the first device of the kind is still taken.
  return exact && !id.isEmpty() ? nullptr : first;
}

// chooseDevice, or the reason there is none ("no camera found", "the camera is not connected").
const ProbedDevice* chooseOrExplain(const std::vector<ProbedDevice>& devices, const QString& kind, const QString& id,
                                    bool exact, const QString& noun, QString* error) {
  const ProbedDevice* d = chooseDevice(devices, kind, id, exact);
  if (!d) {
    *error = id.isEmpty() || !exact ? QStringLiteral("no %1 found").arg(noun)
                                    : QStringLiteral("the %1 is not connected").arg(noun);
  }
  return d;
}

// The device's source and the chain that turns its output into the track's fixed caps.
struct Branch {
  GstElement* source = nullptr;
  QString chain;  // parsed into a bin whose sink pad is ghosted
  QString label;
};

QString videoCaps(const CaptureRequest& r) {
  return QStringLiteral("video/x-raw,format=I420,width=%1,height=%2,framerate=%3/1,pixel-aspect-ratio=1/1")
      .arg(r.width)
      .arg(r.height)
      .arg(r.frameRate);
}

// Used both for the branch's capsfilter and for the track's declared caps, which have to agree.
const char* kAudioCaps = "audio/x-raw,format=S16LE,layout=interleaved,rate=48000,channels=2";

// A capture: one pipeline with an appsink per track. Closed when all its tracks have stopped.
class Capture {
 public:
  explicit Capture(GstElement* pipeline) : pipeline_(pipeline) {}
  // Covers a capture that is dropped while its pipeline still runs.
  ~Capture() { shutDownPipelineDetached(std::exchange(pipeline_, nullptr)); }

  QCoro::Task<void> trackStopped() {
    // With camera and microphone open, stopping one takes the count from 2 to 1 and the pipeline
    // goes on; stopping the other closes it.
    if (--liveTracks_ > 0 || !pipeline_) co_return;
    qInfo() << "webrtc: capture closed";
    // The member is emptied before the wait, so neither another call nor the destructor can shut
    // the same pipeline down twice.
    auto shutDown = shutDownPipeline(std::exchange(pipeline_, nullptr));
    co_await std::move(shutDown);
  }
  // Raised by openCapture once for each track, before that track gets its stop handler.
  int liveTracks_ = 0;

 private:
  GstElement* pipeline_;
};

struct Opened {
  GstElement* pipeline = nullptr;
  std::vector<std::shared_ptr<TrackImpl>> tracks;  // audio first
};

// Blocks while devices open and deliver, so it must stay off the main thread. On success the
// caller owns the pipeline; the error paths release it before they throw.
Opened openBlocking(const CaptureRequest& r, bool fake) {
  waitForGst();
  std::vector<ProbedDevice> devices = probe(fake);
  std::vector<std::pair<QString, Branch>> branches;  // kind, branch
  QString error;
  if (r.audio) {
    if (const ProbedDevice* d =
            chooseOrExplain(devices, "audioinput", r.audioDeviceId, r.audioDeviceExact, "microphone", &error)) {
      Branch b;
      b.label = d->info.label;
      if (d->device) {
        b.source = gst_device_create_element(d->device, nullptr);
      } else {
        b.source = gst_parse_launch("audiotestsrc is-live=true wave=sine freq=440 volume=0.1 samplesperbuffer=960",
                                    nullptr);
      }
      b.chain = QStringLiteral("audioconvert ! audioresample ! capsfilter caps=\"%1\" ! appsink name=sink").arg(kAudioCaps);
      branches.emplace_back("audio", b);
    }
  }
  if (r.video && !error.isEmpty()) {
    // The microphone is missing; say so of the camera too when it is missing as well, camera first: an
    // error that named only the microphone sent people without a camera looking in the wrong place.
    QString videoError;
    if (!chooseOrExplain(devices, "videoinput", r.videoDeviceId, r.videoDeviceExact, "camera", &videoError)) {
      // With a missing exact camera the text is "the camera is not connected; no microphone
      // found". If the camera is there, the microphone's error stands alone.
      error = videoError == QLatin1String("no camera found") && error == QLatin1String("no microphone found")
                  ? QStringLiteral("no camera and no microphone found")
                  : videoError + QStringLiteral("; ") + error;
    }
  }
  if (r.video && error.isEmpty()) {
    if (const ProbedDevice* d =
            chooseOrExplain(devices, "videoinput", r.videoDeviceId, r.videoDeviceExact, "camera", &error)) {
      Branch b;
      b.label = d->info.label;
      QString convert = "videoconvert ! videoscale ! videorate ! capsfilter caps=\"" + videoCaps(r) + "\"";
      if (d->device) {
        b.source = gst_device_create_element(d->device, nullptr);
        // A real camera may deliver compressed pictures, so its output is decoded first; the test
        // source is raw already.
        b.chain = "decodebin ! " + convert;
      } else {
        b.source = gst_parse_launch(d->fakeSource.toUtf8().constData(), nullptr);
        b.chain = convert;
      }
      b.chain += " ! appsink name=sink";
      branches.emplace_back("video", b);
    }
  }
  // The branches now hold the created elements and copies of the labels, so the probed devices are
  // no longer needed.
  releaseProbed(devices);
  auto dropBranches = [&] {
    for (auto& [kind, b] : branches) {
      // Sources already handed to the pipeline are null here and are skipped.
      if (b.source) gst_object_unref(b.source);
    }
  };
  if (!error.isEmpty()) {
    dropBranches();
    throw WebrtcError(error);
  }

  Opened opened;
  opened.pipeline = gst_pipeline_new("capture");
  installBusHandler(opened.pipeline, "capture");
  for (auto& [kind, b] : branches) {
    GError* parseError = nullptr;
    // TRUE ghosts the chain's unlinked sink pad onto the bin, which lets the source link to the
    // bin as a whole.
    GstElement* bin = gst_parse_bin_from_description(b.chain.toUtf8().constData(), TRUE, &parseError);
    if (!bin || !b.source) {
      if (parseError) g_error_free(parseError);
      if (bin) gst_object_unref(bin);
      dropBranches();
      gst_object_unref(opened.pipeline);
      throw WebrtcError(QStringLiteral("the %1 device could not be set up").arg(kind == "audio" ? "audio" : "video"));
    }
    // The pipeline takes over the source. Clearing the branch's pointer keeps dropBranches from
    // releasing it again if the next branch fails.
    GstElement* source = std::exchange(b.source, nullptr);
    gst_bin_add_many(GST_BIN(opened.pipeline), source, bin, nullptr);
    gst_element_link(source, bin);
    GstElement* sink = gst_bin_get_by_name(GST_BIN(bin), "sink");
    // Samples are passed on as they arrive, without waiting for the clock. At most two are held
    // and the oldest is dropped, so a slow consumer does not hold up the device.
    g_object_set(sink, "sync", FALSE, "max-buffers", 2u, "drop", TRUE, nullptr);
    GstCaps* caps = gst_caps_from_string(kind == "audio" ? kAudioCaps : videoCaps(r).toUtf8().constData());
    auto track = std::make_shared<TrackImpl>(kind, b.label, caps);
    gst_caps_unref(caps);
    connectAppSinkToTrack(sink, track);
    gst_object_unref(sink);
    opened.tracks.push_back(track);
  }

  // Always throws, so no code after a call sees the released pipeline. An element has to be in the
  // NULL state before its last reference goes.
  auto fail = [&](const QString& why) {
    gst_element_set_state(opened.pipeline, GST_STATE_NULL);
    gst_object_unref(opened.pipeline);
    throw WebrtcError(why);
  };
  const QString what = r.video && r.audio ? "camera and microphone" : r.video ? "camera" : "microphone";
  if (gst_element_set_state(opened.pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
    const auto busError = popBusError(opened.pipeline, 0);
    fail(QStringLiteral("the %1 could not be opened: %2").arg(what, busError.value_or("refused")));
  }
  const auto deadline = std::chrono::steady_clock::now() + kFirstSampleTimeout;
  for (;;) {
    // Errors are looked at before data, so a device that fails after the start reports its own
    // reason instead of running into the deadline.
    if (const auto busError = popBusError(opened.pipeline, 10 * GST_MSECOND)) {
      fail(QStringLiteral("the %1 could not be opened: %2").arg(what, *busError));
    }
    bool all = true;
    // Each track must have delivered: a working camera beside a silent microphone still fails the
    // request.
    for (const auto& t : opened.tracks) all = all && t->hasDelivered();
    if (all) break;
    if (std::chrono::steady_clock::now() > deadline) fail(QStringLiteral("the %1 sent no data").arg(what));
  }
  return opened;
}

}  // namespace

CaptureRequest parseConstraints(const QVariantMap& constraints) {
  CaptureRequest r;
  r.audio = wanted(constraints.value("audio"));
  r.video = wanted(constraints.value("video"));
  if (!r.audio && !r.video) throw WebrtcError("neither audio nor video was asked for");
  // "video": true gives an empty map here, so the request's default size and rate stay.
  const QVariantMap video = constraints.value("video").toMap();
  r.width = numberConstraint(video.value("width"), r.width);
  r.height = numberConstraint(video.value("height"), r.height);
  r.frameRate = numberConstraint(video.value("frameRate"), r.frameRate);
  if (r.width < 16 || r.width > 4096 || r.height < 16 || r.height > 4096) {
    throw WebrtcError(QStringLiteral("unsupported video size %1x%2").arg(r.width).arg(r.height));
  }
  if (r.frameRate < 1 || r.frameRate > 120) throw WebrtcError(QStringLiteral("unsupported frame rate %1").arg(r.frameRate));
  // Encoders want even sizes.
  r.width &= ~1;
  // 641 becomes 640. The lower limit of 16 is even, so rounding down cannot leave the checked
  // range.
  r.height &= ~1;
  deviceConstraint(video, &r.videoDeviceId, &r.videoDeviceExact);
  deviceConstraint(constraints.value("audio").toMap(), &r.audioDeviceId, &r.audioDeviceExact);
  return r;
}

std::vector<MediaDeviceInfo> listDevices(bool fake) {
  std::vector<ProbedDevice> devices = probe(fake);
  std::vector<MediaDeviceInfo> out;
  for (const auto& d : devices) out.push_back(d.info);
  releaseProbed(devices);
  return out;
}

// The request is taken by value because the coroutine can outlive the caller's argument.
QCoro::Task<std::shared_ptr<MediaStream>> openCapture(CaptureRequest request, bool fake) {
  std::function<Opened()> work = [request, fake] { return openBlocking(request, fake); };
  auto opening = runInThread<Opened>(std::move(work));
  Opened opened = co_await std::move(opening);
  auto capture = std::make_shared<Capture>(opened.pipeline);
  auto stream = std::make_shared<StreamImpl>(newId("stream-"));
  for (const auto& track : opened.tracks) {
    ++capture->liveTracks_;
    // Each handler holds the capture, which therefore lives as long as a track still has its
    // handler. The loop does not suspend, so no stop can run before all tracks are counted.
    track->setOnStopped([capture]() -> QCoro::Task<void> { co_await capture->trackStopped(); });
    stream->addTrack(track);
  }
  qInfo().noquote() << "webrtc: capture opened," << opened.tracks.size() << "track(s)";
  co_return stream;
}

}  // namespace webrtc::detail
