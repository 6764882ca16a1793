#include "host/audio_mixer.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <future>
#include <limits>
#include <system_error>
#include <thread>
#include <utility>

#include <QtGlobal>

#include "host/recorder.h"

namespace host {

using namespace platform::media;

namespace {

constexpr int64_t kSampleRate = 48000;
constexpr int64_t kTicksPerSecond = 10000000;
constexpr int64_t kMinBlockFrames = 480;  // 10 ms
constexpr auto kPass = std::chrono::milliseconds(10);
// The offset in use stays within this of the estimate, follows it a frame per packet up to the next limit,
// and jumps beyond it.
constexpr int64_t kFollowFrames = kSampleRate / 1000;  // 1 ms
constexpr int64_t kJumpFrames = kSampleRate / 200;     // 5 ms
// The estimate is the earliest offset over this many frames of the stream.
constexpr int64_t kEstimateFrames = 2 * kSampleRate;
// When every packet for this long is later than the offset allows, the stream moved on.
constexpr int64_t kMovedOnTicks = kTicksPerSecond;
// A prepared capture that no recording takes up closes after this long.
constexpr int64_t kPreparedLifetime = 10 * kTicksPerSecond;

}  // namespace

int64_t FramesSince(int64_t origin, int64_t time) {
  const int64_t ticks = time - origin;
  // Rounded down, also before the origin.
  return ticks >= 0 ? ticks * kSampleRate / kTicksPerSecond : -((-ticks * kSampleRate + kTicksPerSecond - 1) / kTicksPerSecond);
}

CaptureSource::CaptureSource(std::unique_ptr<CaptureClient> client)
    : captureClient_(std::move(client)), active_(captureClient_ != nullptr) {}

bool CaptureSource::OpenEndpoint(AudioCapture& capture, CaptureEndpoint endpoint) {
  name_ = endpoint == CaptureEndpoint::microphone ? "microphone" : "system sound";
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
    uint64_t position = 0;
    int64_t captureTime = kUnknownCaptureTime;
    if (captureClient_->GetBuffer(&data, &count, &flags, &position, &captureTime) < 0) break;
    place((flags & kBufferFlagSilent) ? nullptr : data, count, position, captureTime);
    captureClient_->ReleaseBuffer(count);
    if (captureClient_->NextPacketSize(&frames) < 0) break;
  }
  if (samples_.size() > kQueueLimit) {
    const size_t drop = samples_.size() - kQueueLimit;
    samples_.erase(samples_.begin(), samples_.begin() + std::ptrdiff_t(drop));
    readSample_ += int64_t(drop);
  }
}

int64_t CaptureSource::locate(uint64_t position, int64_t captureTime) {
  const auto stream = int64_t(position);
  const int64_t offset = FramesSince(*origin_, captureTime) - stream;
  while (!estimates_.empty() && estimates_.front().position < stream - kEstimateFrames) estimates_.pop_front();
  estimates_.push_back({stream, offset});
  int64_t earliest = offset;
  for (const Estimate& e : estimates_) earliest = std::min(earliest, e.offset);

  if (!offset_) {
    offset_ = earliest;
  } else if (earliest < *offset_ - kJumpFrames) {
    // Sound arrived earlier than the offset allows: it was too late (the first packets came in late).
    qInfo("audio: %s moved by %+.1f ms", name_, double(earliest - *offset_) * 1000 / kSampleRate);
    offset_ = earliest;
  } else if (std::abs(earliest - *offset_) > kFollowFrames && std::abs(earliest - *offset_) <= kJumpFrames) {
    *offset_ += earliest > *offset_ ? 1 : -1;
  }
  // Later than the offset allows: a backlog handed over late, unless it lasts a whole second of the clock,
  // which means the stream itself moved on (time passed that it has no positions for).
  if (offset - *offset_ > kJumpFrames) {
    if (!lateSince_) {
      lateSince_ = captureTime;
      lateOffset_ = offset;
    }
    lateOffset_ = std::min(lateOffset_, offset);
    if (captureTime - *lateSince_ > kMovedOnTicks) {
      qInfo("audio: %s moved on by %.1f ms", name_, double(lateOffset_ - *offset_) * 1000 / kSampleRate);
      offset_ = lateOffset_;
      estimates_.assign(1, {stream, lateOffset_});
      lateSince_.reset();
    }
  } else {
    lateSince_.reset();
  }
  return (stream + *offset_) * 2;
}

void CaptureSource::place(const float* data, uint32_t frames, uint64_t position, int64_t captureTime) {
  const int64_t count = int64_t(frames) * 2;
  const int64_t at = origin_ && captureTime != kUnknownCaptureTime ? locate(position, captureTime)
                                                                    : next_ ? *next_ : readSample_;

  // Never more than the queue limit ahead of the read position: a stamp far in the future keeps the newest.
  if (at + count - readSample_ > int64_t(kQueueLimit)) {
    const int64_t read = at + count - int64_t(kQueueLimit);
    const int64_t drop = std::min<int64_t>(read - readSample_, int64_t(samples_.size()));
    samples_.erase(samples_.begin(), samples_.begin() + std::ptrdiff_t(drop));
    readSample_ = read;
  }
  // A one-frame step forward repeats the last frame rather than leaving a dropped-out sample.
  if (next_ && at == *next_ + 2 && at - 2 >= readSample_) {
    if (readSample_ + int64_t(samples_.size()) < at) samples_.resize(size_t(at - readSample_), 0.0f);
    samples_[size_t(at - 2 - readSample_)] = lastFrame_[0];
    samples_[size_t(at - 1 - readSample_)] = lastFrame_[1];
  }
  // What lies before the read position was mixed already: that part is lost.
  int64_t skip = std::max<int64_t>(0, readSample_ - at);
  if (skip < count) {
    const int64_t first = at + skip;
    const int64_t last = at + count;  // exclusive
    if (readSample_ + int64_t(samples_.size()) < last) samples_.resize(size_t(last - readSample_), 0.0f);
    for (int64_t p = first; p < last; ++p) samples_[size_t(p - readSample_)] = data ? data[p - at] : 0.0f;
  }
  if (count >= 2) {
    lastFrame_[0] = data ? data[count - 2] : 0.0f;
    lastFrame_[1] = data ? data[count - 1] : 0.0f;
  }
  next_ = at + count;
}

float CaptureSource::TakeSample() {
  ++readSample_;
  if (samples_.empty()) return 0.0f;
  float value = samples_.front();
  samples_.pop_front();
  return value;
}

void CaptureSource::SkipTo(int64_t frame) {
  const int64_t target = frame * 2;
  if (target <= readSample_) return;
  const int64_t drop = std::min<int64_t>(target - readSample_, int64_t(samples_.size()));
  samples_.erase(samples_.begin(), samples_.begin() + std::ptrdiff_t(drop));
  readSample_ = target;
}

void CaptureSource::TakeFrames(int64_t from, int64_t frames, std::vector<float>& out) {
  out.assign(size_t(frames) * 2, 0.0f);
  SkipTo(from);
  // The read position may lie beyond `from` when the queue limit dropped samples; those read as silence.
  const int64_t start = from * 2;
  for (int64_t i = std::max<int64_t>(0, readSample_ - start); i < frames * 2; ++i) {
    const int64_t index = start + i - readSample_;
    if (index >= int64_t(samples_.size())) break;
    out[size_t(i)] = samples_[size_t(index)];
  }
  SkipTo(from + frames);
}

int16_t MixSample(float microphone, float system, bool muted) {
  float v = muted ? system : microphone + system;
  if (!(v < 1.0f)) v = 1.0f;
  if (v < -1.0f) v = -1.0f;
  return static_cast<int16_t>(std::lrintf(v * 32767.0f));
}

void MixBlock(CaptureSource& microphone, CaptureSource& system, bool muted, int64_t from, int64_t due,
              std::vector<int16_t>& block, std::vector<float>* microphoneFrames) {
  std::vector<float> m, s;
  microphone.TakeFrames(from, due, m);
  system.TakeFrames(from, due, s);
  block.resize(size_t(due) * 2);
  for (size_t i = 0; i < block.size(); ++i) block[i] = MixSample(m[i], s[i], muted);
  if (microphoneFrames) {
    if (muted) std::fill(m.begin(), m.end(), 0.0f);
    *microphoneFrames = std::move(m);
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
  const int64_t origin = audioOrigin_;
  microphone.SetOrigin(origin);
  system.SetOrigin(origin);
  const int64_t marginTicks = std::chrono::duration_cast<std::chrono::duration<int64_t, std::ratio<1, kTicksPerSecond>>>(kMixMargin).count();

  bool recording = false;
  int64_t base = 0;     // the recording's first frame on the time line
  int64_t written = 0;  // frames written, counted from base
  // Where the mute switch changed: from that frame on (time line), muted or not.
  std::vector<std::pair<int64_t, bool>> mutes;
  std::vector<int16_t> block, part;
  // The recording's speech track (the microphone alone), fed with the same spans as the mix.
  SpeechTrackWriter* speech = nullptr;
  std::vector<float> microphonePart;

  // Mixes [written, to) (frames from base), the mute switch followed frame by frame, and hands it to the writer.
  auto writeUpTo = [&](int64_t to) {
    const int64_t due = to - written;
    if (due <= 0) return;
    block.clear();
    for (int64_t at = written; at < to;) {
      const int64_t position = base + at;
      bool mutedHere = false;
      int64_t until = to;
      for (size_t i = 0; i < mutes.size(); ++i) {
        if (mutes[i].first <= position) mutedHere = mutes[i].second;
        else {
          until = std::min(to, mutes[i].first - base);
          break;
        }
      }
      MixBlock(microphone, system, mutedHere, position, until - at, part, speech ? &microphonePart : nullptr);
      block.insert(block.end(), part.begin(), part.end());
      if (speech) speech->Write(microphonePart.data(), microphonePart.size() / 2);
      at = until;
    }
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
      // The writer is finalised only after this thread has ended, so it is there for every block.
      std::lock_guard lock(writerLock);
      if (writer) writer->WriteSample(audioStream, std::move(sample));
    }
    written = to;
  };

  for (;;) {
    std::this_thread::sleep_until(std::chrono::steady_clock::now() + kPass);
    microphone.DrainPackets();
    system.DrainPackets();
    const int64_t now = media_.clock();

    if (!recording) {
      std::lock_guard lock(audioStateLock_);
      if (audioState_ == AudioState::recording) {
        recording = true;
        speech = speech_.get();  // made before the state changed, under this lock
        base = FramesSince(origin, startTime.load());
        mutes.assign(1, {std::numeric_limits<int64_t>::min(), muted.load()});
        microphone.SkipTo(base);
        system.SkipTo(base);
      } else if (audioState_ == AudioState::prepared && now - origin < kPreparedLifetime) {
        continue;  // captured sound waits for the recording
      } else {
        audioState_ = AudioState::idle;
        break;
      }
    }

    if (!running.load()) {
      // The recording ended at stopTime: wait a margin for its last packets, then write up to it.
      const int64_t stop = stopTime_.load();
      const auto waitedSince = std::chrono::steady_clock::now();
      while (media_.clock() < stop + marginTicks &&
             std::chrono::steady_clock::now() - waitedSince < kMixMargin + kPass) {
        std::this_thread::sleep_for(kPass);
        microphone.DrainPackets();
        system.DrainPackets();
      }
      writeUpTo(FramesSince(origin, stop) - base);
      break;
    }

    const bool mutedNow = muted.load();
    if (mutedNow != mutes.back().second) mutes.push_back({FramesSince(origin, now), mutedNow});
    const int64_t target = FramesSince(origin, now - marginTicks) - base;
    if (target - written < kMinBlockFrames) continue;
    writeUpTo(target);
  }
  microphone.Stop();
  system.Stop();
}

}  // namespace host
