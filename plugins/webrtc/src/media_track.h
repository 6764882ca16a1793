// Tracks and streams: a track fans the samples of one source (a capture branch or a decoded remote branch)
// out to its consumers (renderers, peer connections).
//
// Samples are delivered on GStreamer streaming threads, under the track's lock, so that a consumer that
// removed itself gets nothing afterwards. Consumers must not block and must not call back into the track.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include <gst/gst.h>

#include "webrtc/media.h"

namespace webrtc::detail {

class TrackImpl : public MediaStreamTrack {
 public:
  // caps: the fixed caps of the samples this track delivers, or null when only known per sample.
  TrackImpl(QString kind, QString label, GstCaps* caps);
  ~TrackImpl() override;

  QString id() const override { return id_; }
  QString kind() const override { return kind_; }
  QString label() const override { return label_; }
  bool enabled() const override { return enabled_; }
  void setEnabled(bool enabled) override { enabled_ = enabled; }
  QCoro::Task<void> stop() override;
  bool ended() const override { return ended_; }

  // Called on the main thread by stop(), once; the capture closes its device when all its tracks ended.
  void setOnStopped(std::function<QCoro::Task<void>()> hook) { onStopped_ = std::move(hook); }

  using Sink = std::function<void(GstSample* sample)>;  // sample is borrowed
  uint64_t addSink(Sink sink);
  void removeSink(uint64_t handle);

  // Streaming thread: hands a sample to every consumer. A disabled video track delivers nothing; a disabled
  // audio track delivers silence of the same length.
  void deliver(GstSample* sample);
  bool hasDelivered() const { return delivered_; }

  // The caps given at construction (may be null); the caller does not own them.
  GstCaps* caps() const { return caps_; }

 private:
  const QString id_;
  const QString kind_;
  const QString label_;
  GstCaps* caps_ = nullptr;
  std::atomic<bool> enabled_{true};
  std::atomic<bool> ended_{false};
  std::atomic<bool> delivered_{false};
  std::function<QCoro::Task<void>()> onStopped_;

  std::mutex mutex_;
  std::map<uint64_t, Sink> sinks_;
  uint64_t lastHandle_ = 0;
};

class StreamImpl : public MediaStream {
 public:
  explicit StreamImpl(QString id);

  QString id() const override { return id_; }
  std::vector<std::shared_ptr<MediaStreamTrack>> getTracks() const override;
  std::vector<std::shared_ptr<MediaStreamTrack>> getAudioTracks() const override;
  std::vector<std::shared_ptr<MediaStreamTrack>> getVideoTracks() const override;
  QCoro::Task<void> dispose() override;

  void addTrack(std::shared_ptr<TrackImpl> track);
  // Remote streams are released by their connection; dispose() then only detaches the caller's interest.
  void setRemote(bool remote) { remote_ = remote; }

 private:
  std::vector<std::shared_ptr<MediaStreamTrack>> tracksOfKind(const QString& kind) const;

  const QString id_;
  std::vector<std::shared_ptr<TrackImpl>> tracks_;
  bool remote_ = false;
};

// Appsink callbacks that deliver every sample to a track, held weakly (the track may go first).
void connectAppSinkToTrack(GstElement* appsink, const std::shared_ptr<TrackImpl>& track);

}  // namespace webrtc::detail
