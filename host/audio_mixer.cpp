#include "host/audio_mixer.h"

#include <chrono>
#include <cmath>
#include <cstring>
#include <future>
#include <system_error>
#include <thread>

#include "host/recorder.h"

namespace host {

using namespace platform::media;

namespace {

constexpr int64_t kSampleRate = 48000;
constexpr int64_t kTicksPerSecond = 10000000;
constexpr int64_t kMinBlockFrames = 480;  // 10 ms
constexpr auto kPass = std::chrono::milliseconds(10);

}  // namespace

CaptureSource::CaptureSource(std::unique_ptr<CaptureClient> client)
    : captureClient_(std::move(client)), active_(captureClient_ != nullptr) {}

bool CaptureSource::OpenEndpoint(AudioCapture& capture, CaptureEndpoint endpoint) {
  captureClient_ = capture.Open(endpoint);
  active_ = captureClient_ != nullptr;
  return active_;
}

void CaptureSource::DrainPackets() {
  if (!active_ || !captureClient_) return;
  uint32_t frames = 0;
  if (captureClient_->NextPacketSize(&frames) < 0) frames = 0;
  while (frames != 0) {
    const float* data = nullptr;
    uint32_t count = 0, flags = 0;
    if (captureClient_->GetBuffer(&data, &count, &flags) < 0) break;
    const size_t values = size_t(count) * 2;
    if ((flags & kBufferFlagSilent) || !data) {
      samples_.insert(samples_.end(), values, 0.0f);
    } else {
      samples_.insert(samples_.end(), data, data + values);
    }
    captureClient_->ReleaseBuffer(count);
    if (captureClient_->NextPacketSize(&frames) < 0) break;
  }
  if (samples_.size() > kQueueLimit) samples_.erase(samples_.begin(), samples_.end() - kQueueLimit);
}

float CaptureSource::TakeSample() {
  if (samples_.empty()) return 0.0f;
  float value = samples_.front();
  samples_.pop_front();
  return value;
}

int16_t MixSample(float microphone, float system, bool muted) {
  float v = muted ? system : microphone + system;
  if (!(v < 1.0f)) v = 1.0f;
  if (v < -1.0f) v = -1.0f;
  return static_cast<int16_t>(std::lrintf(v * 32767.0f));
}

void MixBlock(CaptureSource& microphone, CaptureSource& system, bool muted, int64_t due,
              std::vector<int16_t>& block) {
  block.resize(size_t(due) * 2);
  for (auto& out : block) {
    float m = microphone.TakeSample();
    float s = system.TakeSample();
    out = MixSample(m, s, muted);
  }
}

void Recorder::RunAudioMixer() {
  CaptureSource microphone, system;
  if (media_.audio) {
    // Both at once: against a sound server that never answers, a stop waits for one connect time-out only.
    std::future<void> opening;
    try {
      opening = std::async(std::launch::async,
                           [&] { system.OpenEndpoint(*media_.audio, CaptureEndpoint::systemSound); });
    } catch (const std::system_error&) {
      // No second thread: open it after the microphone.
    }
    microphone.OpenEndpoint(*media_.audio, CaptureEndpoint::microphone);
    if (opening.valid()) {
      opening.wait();
    } else {
      system.OpenEndpoint(*media_.audio, CaptureEndpoint::systemSound);
    }
  }
  int64_t written = 0;
  std::vector<int16_t> block;
  while (running.load()) {
    std::this_thread::sleep_until(std::chrono::steady_clock::now() + kPass);
    microphone.DrainPackets();
    system.DrainPackets();
    const int64_t target =
        static_cast<int64_t>(double(media_.clock() - startTime) / double(kTicksPerSecond) * double(kSampleRate));
    const int64_t due = target - written;
    if (due < kMinBlockFrames) continue;

    MixBlock(microphone, system, muted.load(), due, block);
    MediaSample sample;
    sample.time = written * kTicksPerSecond / kSampleRate;
    sample.duration = due * kTicksPerSecond / kSampleRate;
    bool made = true;
    try {
      sample.data.resize(block.size() * sizeof(int16_t));
      std::memcpy(sample.data.data(), block.data(), sample.data.size());
    } catch (const std::bad_alloc&) {
      made = false;  // the block is lost; the time line goes on
    }
    if (made) {
      std::lock_guard lock(writerLock);
      if (writer && running.load()) writer->WriteSample(audioStream, std::move(sample));
    }
    written = target;
  }
  microphone.Stop();
  system.Stop();
}

}  // namespace host
