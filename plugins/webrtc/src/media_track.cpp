/*
 * Fans media samples from a GStreamer appsink out to the sinks registered on a track, and groups
 * tracks into streams. The appsink callback pulls a sample and passes it to deliver(), which calls
 * the sinks while holding mutex_, the lock that also guards adding, removing and clearing them.
 * Disposing of a local stream stops its tracks one after another, and a stopped track stays ended.
 */
#include "media_track.h"

#include <gst/app/gstappsink.h>

#include "gst_support.h"

namespace webrtc::detail {

TrackImpl::TrackImpl(QString kind, QString label, GstCaps* caps)
    : id_(newId("track-")), kind_(std::move(kind)), label_(std::move(label)), caps_(caps ? gst_caps_ref(caps) : nullptr) {}

TrackImpl::~TrackImpl() {
  if (caps_) gst_caps_unref(caps_);
}

QCoro::Task<void> TrackImpl::stop() {
  // The first call does the work; a later one returns at once, even if the first is still awaiting
  // the hook. Setting ended_ before the clear means a concurrent addSink() either stores its sink
  // in time to be cleared or sees ended_ and stores nothing.
  if (ended_.exchange(true)) co_return;
  {
    std::lock_guard lock(mutex_);
    sinks_.clear();
  }
  if (auto hook = std::move(onStopped_)) co_await hook();
}

uint64_t TrackImpl::addSink(Sink sink) {
  std::lock_guard lock(mutex_);
  const uint64_t handle = ++lastHandle_;
  // After stop() the caller still gets a handle, but it names no sink, so passing it to
  // removeSink() does nothing.
  if (!ended_) sinks_.emplace(handle, std::move(sink));
  return handle;
}

void TrackImpl::removeSink(uint64_t handle) {
  std::lock_guard lock(mutex_);
  sinks_.erase(handle);
}

namespace {
// A sample of the same caps and timing whose buffer is all zeros (silence for signed PCM).
GstSample* silentCopy(GstSample* sample) {
  GstBuffer* in = gst_sample_get_buffer(sample);
  if (!in) return nullptr;
  const gsize size = gst_buffer_get_size(in);
  GstBuffer* out = gst_buffer_new_allocate(nullptr, size, nullptr);
  gst_buffer_memset(out, 0, 0, size);
  // Copies flags, timestamps and metas but no memory, so a 960-byte input gives 960 zero bytes
  // with the same timing.
  gst_buffer_copy_into(out, in, GST_BUFFER_COPY_METADATA, 0, -1);
  GstSample* silent = gst_sample_new(out, gst_sample_get_caps(sample), gst_sample_get_segment(sample), nullptr);
  gst_buffer_unref(out);
  return silent;
}
}  // namespace

void TrackImpl::deliver(GstSample* sample) {
  delivered_ = true;
  if (ended_) return;
  const bool isAudio = kind_ == QLatin1String("audio");
  // A disabled video track sends nothing, while disabled audio goes on as silence, so its sinks
  // keep receiving samples at the same pace.
  if (!enabled_ && !isAudio) return;
  GstSample* silent = (!enabled_ && isAudio) ? silentCopy(sample) : nullptr;
  {
    std::lock_guard lock(mutex_);
    // The sample is borrowed: a sink that keeps it past the call must take its own reference.
    for (auto& [handle, sink] : sinks_) sink(silent ? silent : sample);
  }
  if (silent) gst_sample_unref(silent);
}

StreamImpl::StreamImpl(QString id) : id_(std::move(id)) {}

void StreamImpl::addTrack(std::shared_ptr<TrackImpl> track) {
  for (const auto& t : tracks_) {
    if (t == track) return;
  }
  tracks_.push_back(std::move(track));
}

std::vector<std::shared_ptr<MediaStreamTrack>> StreamImpl::tracksOfKind(const QString& kind) const {
  std::vector<std::shared_ptr<MediaStreamTrack>> out;
  for (const auto& t : tracks_) {
    if (t->kind() == kind) out.push_back(t);
  }
  return out;
}

std::vector<std::shared_ptr<MediaStreamTrack>> StreamImpl::getAudioTracks() const { return tracksOfKind("audio"); }
std::vector<std::shared_ptr<MediaStreamTrack>> StreamImpl::getVideoTracks() const { return tracksOfKind("video"); }

std::vector<std::shared_ptr<MediaStreamTrack>> StreamImpl::getTracks() const {
  // Audio comes first whatever the order of adding: video then audio is returned as audio, video.
  auto out = getAudioTracks();
  auto video = getVideoTracks();
  out.insert(out.end(), video.begin(), video.end());
  return out;
}

QCoro::Task<void> StreamImpl::dispose() {
  if (remote_) co_return;
  // Copy: stopping may release the capture that holds the last other references.
  const auto tracks = tracks_;
  for (const auto& t : tracks) co_await t->stop();
}

void connectAppSinkToTrack(GstElement* appsink, const std::shared_ptr<TrackImpl>& track) {
  GstAppSinkCallbacks callbacks{};
  callbacks.new_sample = [](GstAppSink* sink, gpointer data) -> GstFlowReturn {
    GstSample* sample = gst_app_sink_pull_sample(sink);
    if (!sample) return GST_FLOW_EOS;
    // The weak pointer keeps the appsink from prolonging the track's life; once the track is gone,
    // samples are still pulled and discarded, and the pipeline flows on.
    if (auto t = static_cast<std::weak_ptr<TrackImpl>*>(data)->lock()) t->deliver(sample);
    gst_sample_unref(sample);
    return GST_FLOW_OK;
  };
  gst_app_sink_set_callbacks(GST_APP_SINK(appsink), &callbacks, new std::weak_ptr<TrackImpl>(track),
                             [](gpointer data) { delete static_cast<std::weak_ptr<TrackImpl>*>(data); });
}

}  // namespace webrtc::detail
