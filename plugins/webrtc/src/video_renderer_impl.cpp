#include "video_renderer_impl.h"

#include <atomic>
#include <mutex>
#include <vector>

#include <gst/video/video.h>

#include "gst_support.h"
#include "media_track.h"

namespace webrtc::detail {

namespace {

// What the streaming thread and the main thread share. The renderer owns it; sinks and posted
// notifications hold it weakly.
struct FrameSlot {
  std::mutex mutex;
  QImage latest;  // under mutex
  std::atomic<bool> notifyPending{false};
  std::atomic<quint64> frames{0};
  std::function<void()> onChanged;  // main thread only

  // Conversion state, used only by the delivering thread (one track at a time).
  GstVideoConverter* converter = nullptr;
  GstVideoInfo convertedFrom{};
  // Images of earlier frames, written again once nobody else holds them (delivering thread; cleared by the
  // renderer when no delivery can run).
  std::vector<QImage> spare;
  static constexpr size_t kMostSpare = 2;

  // BGRx (QImage::Format_RGB32 in memory) of the same size and rate.
  static void outInfo(const GstVideoInfo& in, GstVideoInfo* out) {
    gst_video_info_set_format(out, GST_VIDEO_FORMAT_BGRx, GST_VIDEO_INFO_WIDTH(&in), GST_VIDEO_INFO_HEIGHT(&in));
    GST_VIDEO_INFO_FPS_N(out) = GST_VIDEO_INFO_FPS_N(&in);
    GST_VIDEO_INFO_FPS_D(out) = GST_VIDEO_INFO_FPS_D(&in);
  }

  ~FrameSlot() {
    if (converter) gst_video_converter_free(converter);
  }

  QImage takeSpare(int width, int height) {
    // Spares of a size no longer delivered (the call's video ramped up or down) would only take the places of
    // this size's images.
    std::erase_if(spare, [&](const QImage& image) { return image.width() != width || image.height() != height; });
    for (auto it = spare.begin(); it != spare.end(); ++it) {
      if (!it->isDetached()) continue;
      // The last holder let go on another thread: its reads of the pixels come before these writes.
      std::atomic_thread_fence(std::memory_order_acquire);
      QImage image = std::move(*it);
      spare.erase(it);
      return image;
    }
    return QImage(width, height, QImage::Format_RGB32);
  }

  void store(GstSample* sample, const std::weak_ptr<FrameSlot>& self) {
    GstVideoInfo in;
    GstCaps* caps = gst_sample_get_caps(sample);
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    if (!caps || !buffer || !gst_video_info_from_caps(&in, caps)) return;
    const int width = GST_VIDEO_INFO_WIDTH(&in);
    const int height = GST_VIDEO_INFO_HEIGHT(&in);
    if (width <= 0 || height <= 0) return;
    if (!converter || !gst_video_info_is_equal(&in, &convertedFrom)) {
      if (converter) gst_video_converter_free(converter);
      GstVideoInfo out;
      outInfo(in, &out);
      converter = gst_video_converter_new(&in, &out, nullptr);
      convertedFrom = in;
      if (!converter) return;
    }
    // Images handed out are never written to again: a spare image is reused only once the view and every
    // grab have let go of it. A frame-sized image made and freed on this thread for every frame left the
    // allocator's free space scattered with each call.
    QImage image = takeSpare(width, height);
    if (image.isNull()) return;
    GstVideoFrame inFrame;
    if (!gst_video_frame_map(&inFrame, &in, buffer, GST_MAP_READ)) return;
    GstVideoInfo outInfo;
    FrameSlot::outInfo(in, &outInfo);
    GstBuffer* outBuffer = gst_buffer_new_wrapped_full(GstMemoryFlags(0), image.bits(), image.sizeInBytes(), 0,
                                                       image.sizeInBytes(), nullptr, nullptr);
    GST_VIDEO_INFO_PLANE_STRIDE(&outInfo, 0) = image.bytesPerLine();
    GstVideoFrame outFrame;
    if (gst_video_frame_map(&outFrame, &outInfo, outBuffer, GST_MAP_WRITE)) {
      gst_video_converter_frame(converter, &inFrame, &outFrame);
      gst_video_frame_unmap(&outFrame);
    }
    gst_buffer_unref(outBuffer);
    gst_video_frame_unmap(&inFrame);
    QImage previous;
    {
      std::lock_guard lock(mutex);
      previous = std::exchange(latest, std::move(image));
    }
    if (previous.size() == QSize(width, height) && spare.size() < kMostSpare) spare.push_back(std::move(previous));
    ++frames;
    if (!notifyPending.exchange(true)) {
      postToMain([self] {
        auto slot = self.lock();
        if (!slot) return;
        slot->notifyPending = false;
        if (slot->onChanged) slot->onChanged();
      });
    }
  }
};

class RendererImpl : public VideoRenderer {
 public:
  RendererImpl() : slot_(std::make_shared<FrameSlot>()) {}
  ~RendererImpl() override { dispose(); }

  // Nothing of GStreamer is needed before a stream with frames is attached, and such a stream exists only once
  // GStreamer has started.
  QCoro::Task<void> initialize() override {
    initialized_ = true;
    co_return;
  }
  bool initialized() const override { return initialized_; }

  void setSrcObject(std::shared_ptr<MediaStream> stream) override {
    if (disposed_) return;
    detach();
    source_ = std::move(stream);
    if (source_) {
      const auto video = source_->getVideoTracks();
      if (!video.empty()) {
        if (auto impl = std::dynamic_pointer_cast<TrackImpl>(video.front())) {
          std::weak_ptr<FrameSlot> weak = slot_;
          track_ = impl;
          sinkHandle_ = impl->addSink([weak](GstSample* sample) {
            if (auto slot = weak.lock()) slot->store(sample, weak);
          });
        }
      }
    }
    if (slot_->onChanged) slot_->onChanged();
  }
  std::shared_ptr<MediaStream> srcObject() const override { return source_; }

  QImage frame() const override {
    std::lock_guard lock(slot_->mutex);
    return slot_->latest;
  }
  QSize videoSize() const override { return frame().size(); }
  quint64 framesRendered() const override { return slot_->frames; }

  void setOnChanged(std::function<void()> callback) override {
    if (!disposed_) slot_->onChanged = std::move(callback);
  }

  void dispose() override {
    if (disposed_) return;
    disposed_ = true;
    detach();
    source_.reset();
    slot_->onChanged = nullptr;
  }

 private:
  // After removeSink returns no delivery into the slot is running or will start.
  void detach() {
    if (auto track = track_.lock()) track->removeSink(sinkHandle_);
    track_.reset();
    slot_->spare.clear();
    std::lock_guard lock(slot_->mutex);
    slot_->latest = QImage();
  }

  std::shared_ptr<FrameSlot> slot_;
  std::shared_ptr<MediaStream> source_;
  std::weak_ptr<TrackImpl> track_;
  uint64_t sinkHandle_ = 0;
  bool initialized_ = false;
  bool disposed_ = false;
};

}  // namespace

std::shared_ptr<VideoRenderer> makeVideoRenderer() { return std::make_shared<RendererImpl>(); }

}  // namespace webrtc::detail
