// Audio capture over the PulseAudio asynchronous API.
//
// Each client owns a threaded main loop, a context and one record stream. The stream's read callback runs
// on the main loop's thread and moves what the server delivered into a packet queue; the capturing thread
// takes packets from that queue through the CaptureClient calls.
//
// Packet times: the read callback runs as soon as the server hands a fragment over, so a packet is taken to
// end at that moment. That is late by the delivery delay only, which the consumer filters out; the server's
// own interpolated timing was tried and needs a good part of a second to settle after the stream starts.
#include <chrono>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include <pulse/pulseaudio.h>

#include <QDebug>

#include "platform/media/audio_capture.h"

namespace platform::media {
namespace {

constexpr uint32_t kFrameBytes = kCaptureChannels * sizeof(float);
// Packets nobody takes are dropped beyond two seconds of sound, so an idle client stays small.
constexpr size_t kMaxQueuedFrames = 2 * kCaptureSampleRate;

struct Packet {
  std::vector<float> samples;  // empty for a silent packet
  uint32_t frames = 0;
  uint64_t position = 0;
  int64_t captureTime = kUnknownCaptureTime;
};

int64_t now100ns() {
  return std::chrono::duration_cast<std::chrono::duration<int64_t, std::ratio<1, 10000000>>>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

class PulseCaptureClient final : public CaptureClient {
 public:
  PulseCaptureClient() = default;

  ~PulseCaptureClient() override {
    if (!loop_) return;
    pa_threaded_mainloop_lock(loop_);
    if (stream_) {
      pa_stream_set_read_callback(stream_, nullptr, nullptr);
      pa_stream_set_state_callback(stream_, nullptr, nullptr);
      pa_stream_disconnect(stream_);
      pa_stream_unref(stream_);
    }
    if (context_) {
      pa_context_set_state_callback(context_, nullptr, nullptr);
      pa_context_disconnect(context_);
      pa_context_unref(context_);
    }
    pa_threaded_mainloop_unlock(loop_);
    pa_threaded_mainloop_stop(loop_);
    pa_threaded_mainloop_free(loop_);
  }

  enum class Opened { ok, failed, monitor };

  // Connects and starts the stream; failed on failure or when the deadline passes first, monitor when the
  // microphone's stream landed on an output's monitor.
  Opened open(CaptureEndpoint endpoint, std::chrono::milliseconds timeout) {
    const bool ready = connect(endpoint, timeout);
    if (!ready) return Opened::failed;
    if (endpoint == CaptureEndpoint::microphone && recordsFromMonitor(timeout)) return Opened::monitor;
    return Opened::ok;
  }

 private:
  bool connect(CaptureEndpoint endpoint, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    loop_ = pa_threaded_mainloop_new();
    if (!loop_) return false;
    context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "Lumenvale");
    if (!context_) return false;
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return false;
    if (pa_threaded_mainloop_start(loop_) < 0) return false;

    auto contextReady = [&] {
      switch (pa_context_get_state(context_)) {
        case PA_CONTEXT_READY: return 1;
        case PA_CONTEXT_FAILED:
        case PA_CONTEXT_TERMINATED: return -1;
        default: return 0;
      }
    };
    if (waitFor(contextReady, deadline) != 1) return false;

    pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, kCaptureSampleRate, uint8_t(kCaptureChannels)};
    pa_proplist* props = pa_proplist_new();
    const bool microphone = endpoint == CaptureEndpoint::microphone;
    // The "phone" role lets the server pick a source marked for communications, where one is.
    if (microphone) pa_proplist_sets(props, PA_PROP_MEDIA_ROLE, "phone");
    pa_threaded_mainloop_lock(loop_);
    stream_ = pa_stream_new_with_proplist(context_, microphone ? "Microphone" : "System sound", &spec, nullptr,
                                          props);
    pa_proplist_free(props);
    if (!stream_) {
      pa_threaded_mainloop_unlock(loop_);
      return false;
    }
    pa_stream_set_read_callback(stream_, &PulseCaptureClient::onRead, this);
    pa_buffer_attr attr{};
    attr.maxlength = uint32_t(-1);
    attr.fragsize = kCaptureSampleRate / 100 * kFrameBytes;  // 10 ms
    int rc = pa_stream_connect_record(stream_, microphone ? nullptr : "@DEFAULT_MONITOR@", &attr,
                                      PA_STREAM_ADJUST_LATENCY);
    pa_threaded_mainloop_unlock(loop_);
    if (rc < 0) return false;

    auto streamReady = [&] {
      switch (pa_stream_get_state(stream_)) {
        case PA_STREAM_READY: return 1;
        case PA_STREAM_FAILED:
        case PA_STREAM_TERMINATED: return -1;
        default: return 0;
      }
    };
    return waitFor(streamReady, deadline) == 1;
  }

  // Whether the stream's source is the monitor of an output. Unknown (no answer in time) counts as not.
  bool recordsFromMonitor(std::chrono::milliseconds timeout) {
    struct Answer {
      bool done = false;
      bool monitor = false;
    } answer;
    auto onInfo = [](pa_context*, const pa_source_info* info, int eol, void* data) {
      auto* a = static_cast<Answer*>(data);
      if (eol) {
        a->done = true;
      } else if (info) {
        a->monitor = info->monitor_of_sink != PA_INVALID_INDEX;
      }
    };
    pa_threaded_mainloop_lock(loop_);
    pa_operation* op = pa_context_get_source_info_by_index(context_, pa_stream_get_device_index(stream_), onInfo,
                                                           &answer);
    pa_threaded_mainloop_unlock(loop_);
    if (!op) return false;
    const int state = waitFor([&] { return answer.done ? 1 : 0; }, std::chrono::steady_clock::now() + timeout);
    pa_threaded_mainloop_lock(loop_);
    pa_operation_cancel(op);  // a no-op once it is done; after a time-out it keeps the callback from firing
    pa_operation_unref(op);
    const bool monitor = state == 1 && answer.monitor;
    pa_threaded_mainloop_unlock(loop_);
    return monitor;
  }

 public:
  Status NextPacketSize(uint32_t* frames) override {
    if (!frames) return kErrorInvalidArgument;
    std::lock_guard lock(mutex_);
    *frames = packets_.empty() ? 0 : packets_.front().frames;
    return kOk;
  }

  Status GetBuffer(const float** data, uint32_t* frames, uint32_t* flags, uint64_t* position,
                   int64_t* captureTime) override {
    if (!data || !frames || !flags) return kErrorInvalidArgument;
    {
      std::lock_guard lock(mutex_);
      if (packets_.empty()) return kErrorInvalidState;
      current_ = std::move(packets_.front());
      packets_.pop_front();
      queuedFrames_ -= current_.frames;
    }
    *frames = current_.frames;
    *data = current_.samples.empty() ? nullptr : current_.samples.data();
    *flags = current_.samples.empty() ? kBufferFlagSilent : 0;
    if (position) *position = current_.position;
    if (captureTime) *captureTime = current_.captureTime;
    return kOk;
  }

  Status ReleaseBuffer(uint32_t frames) override {
    if (frames != current_.frames) return kErrorInvalidArgument;
    current_ = {};
    return kOk;
  }

 private:
  // Polls a state under the main loop's lock until it settles or the deadline passes (a hung server never
  // answers, so a plain wait could block for ever).
  template <class Check>
  int waitFor(Check check, std::chrono::steady_clock::time_point deadline) {
    for (;;) {
      pa_threaded_mainloop_lock(loop_);
      int state = check();
      pa_threaded_mainloop_unlock(loop_);
      if (state != 0) return state;
      if (std::chrono::steady_clock::now() >= deadline) return -1;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  static void onRead(pa_stream* stream, size_t, void* self) {
    auto* client = static_cast<PulseCaptureClient*>(self);
    // What is readable now ends now: the packets read below are stamped back from this moment.
    const size_t readable = pa_stream_readable_size(stream);
    if (readable == size_t(-1) || readable == 0) return;
    int64_t start = now100ns() - int64_t(readable / kFrameBytes) * 10000000 / kCaptureSampleRate;
    while (pa_stream_readable_size(stream) > 0) {
      const void* data = nullptr;
      size_t bytes = 0;
      if (pa_stream_peek(stream, &data, &bytes) < 0) return;
      if (bytes == 0) break;  // nothing to read and nothing to drop
      Packet packet;
      packet.frames = uint32_t(bytes / kFrameBytes);
      packet.position = client->position_;
      client->position_ += packet.frames;
      packet.captureTime = start;
      start += int64_t(packet.frames) * 10000000 / kCaptureSampleRate;
      if (data) {
        const auto* samples = static_cast<const float*>(data);
        packet.samples.assign(samples, samples + size_t(packet.frames) * kCaptureChannels);
      }
      pa_stream_drop(stream);
      if (packet.frames > 0) client->push(std::move(packet));
    }
  }

  void push(Packet packet) {
    std::lock_guard lock(mutex_);
    queuedFrames_ += packet.frames;
    packets_.push_back(std::move(packet));
    while (queuedFrames_ > kMaxQueuedFrames && packets_.size() > 1) {
      queuedFrames_ -= packets_.front().frames;
      packets_.pop_front();
    }
  }

  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
  pa_stream* stream_ = nullptr;
  std::mutex mutex_;
  std::deque<Packet> packets_;
  size_t queuedFrames_ = 0;
  uint64_t position_ = 0;  // frames read so far; main loop thread only
  Packet current_;  // the packet handed out by GetBuffer; capturing thread only
};

class PulseAudioCapture final : public AudioCapture {
 public:
  explicit PulseAudioCapture(std::chrono::milliseconds timeout) : timeout_(timeout) {}

  std::unique_ptr<CaptureClient> Open(CaptureEndpoint endpoint) override {
    auto client = std::make_unique<PulseCaptureClient>();
    const char* name = endpoint == CaptureEndpoint::microphone ? "microphone" : "system sound";
    switch (client->open(endpoint, timeout_)) {
      case PulseCaptureClient::Opened::ok: break;
      case PulseCaptureClient::Opened::failed:
        qInfo("media: %s capture unavailable; it records as silence", name);
        return nullptr;
      case PulseCaptureClient::Opened::monitor:
        // What the server picks when there is no microphone: recording it would add the system sound twice.
        qInfo("media: the default source is an output's monitor, so there is no microphone; it records as silence");
        return nullptr;
    }
    qInfo("media: %s capture started", name);
    return client;
  }

 private:
  std::chrono::milliseconds timeout_;
};

}  // namespace

std::unique_ptr<AudioCapture> CreatePulseAudioCapture(std::chrono::milliseconds connectTimeout) {
  return std::make_unique<PulseAudioCapture>(connectTimeout);
}

}  // namespace platform::media
