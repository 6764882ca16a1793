// The recorder's audio: two capture sources (microphone, system sound) mixed into 16-bit stereo PCM.
//
// Everything here belongs to the recording's audio thread (Recorder::RunAudioMixer).
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "platform/media/audio_capture.h"

namespace host {

// One capture endpoint and the float samples (interleaved stereo, 48 kHz) it delivered but the mixer has not
// taken yet. An inactive source gives silence.
class CaptureSource {
 public:
  // At most one second of stereo sound is kept; older samples are dropped.
  static constexpr size_t kQueueLimit = 96000;

  CaptureSource() = default;
  // A source over a client that is already capturing (null: inactive).
  explicit CaptureSource(std::unique_ptr<platform::media::CaptureClient> client);

  // Opens the default endpoint of that kind; false (and inactive) when it is unavailable.
  bool OpenEndpoint(platform::media::AudioCapture& capture, platform::media::CaptureEndpoint endpoint);
  // Moves every pending packet into the queue (silent packets as zeros), then applies the queue limit.
  void DrainPackets();
  // The oldest queued sample, or 0 when the queue is empty.
  float TakeSample();

  bool active() const { return active_; }
  size_t queued() const { return samples_.size(); }
  // Stops capturing (the client is released).
  void Stop() { captureClient_.reset(); }

 private:
  std::unique_ptr<platform::media::CaptureClient> captureClient_;
  std::deque<float> samples_;
  bool active_ = false;
};

// One output sample: the system sound alone when muted, else the sum, clipped to [-1, 1] (not-a-number counts
// as 1) and scaled by 32767 with rounding to the nearest (ties to even).
int16_t MixSample(float microphone, float system, bool muted);

// Produces due stereo frames (due x 2 samples) into block, taking one sample from each source per output
// sample, also when muted, so a muted microphone's queue does not grow.
void MixBlock(CaptureSource& microphone, CaptureSource& system, bool muted, int64_t due,
              std::vector<int16_t>& block);

}  // namespace host
