// The recorder's audio: two capture sources (microphone, system sound) mixed into 16-bit stereo PCM.
//
// Everything here belongs to the recording's audio thread (Recorder::RunAudioMixer).
//
// The time line: every sample belongs at a position on the recorder's clock (stereo frames at 48 kHz counted
// from the recording's origin). A stream's packets are contiguous by their stream positions; where the
// stream sits on the time line (the offset between its positions and the clock) is learnt from the packets'
// capture estimates, which are never early and often late: the offset is the earliest of the last two
// seconds. So a packet that reaches the thread late still lands where it belongs and shifts nothing after
// it, and the mixer works a fixed margin behind the clock so that packets have arrived by the time their
// place is mixed. Where a source delivered nothing the mix holds silence; a packet later than the margin
// loses only its part that was already mixed.
//
// The offset in use follows the estimate a frame per packet while they differ by 1-5 ms (the device's
// clock drifting from the recorder's; a single repeated or dropped frame is not heard), and jumps back when a
// packet shows it more than 5 ms too late (the first packets came in late). Packets later than that are a
// backlog handed over late, unless they keep coming that late for a whole second: then the stream itself
// moved on (time passed that it has no positions for) and the offset starts again from those packets.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

#include "platform/media/audio_capture.h"

namespace host {

// How far behind the recorder's clock the mixer works: the lateness of a packet that still leaves no hole.
constexpr std::chrono::milliseconds kMixMargin{100};

// One capture endpoint and the float samples (interleaved stereo, 48 kHz) it placed on the time line that
// the mixer has not taken yet. An inactive source gives silence.
class CaptureSource {
 public:
  // At most one second of stereo sound is kept ahead of the mixer; older samples are dropped.
  static constexpr size_t kQueueLimit = 96000;

  CaptureSource() = default;
  // A source over a client that is already capturing (null: inactive).
  explicit CaptureSource(std::unique_ptr<platform::media::CaptureClient> client);

  // Opens the default endpoint of that kind; false (and inactive) when it is unavailable.
  bool OpenEndpoint(platform::media::AudioCapture& capture, platform::media::CaptureEndpoint endpoint);
  // From now on packets with a capture time are placed by it on the time line, counted from origin (100-ns
  // units on the capture clock). Without an origin, or for packets without a time, each packet follows the
  // previous one (the first one at the read position).
  void SetOrigin(int64_t origin) { origin_ = origin; }
  // Places every pending packet (silent packets as zeros), then applies the queue limit.
  void DrainPackets();
  // The sample at the read position (0 when the source placed none there); the read position moves on one.
  float TakeSample();
  // Moves the read position forward to a frame position, dropping what lies before it.
  void SkipTo(int64_t frame);
  // The frames [from, from + frames) as 2 x frames samples (silence where nothing was placed); the read
  // position moves past them.
  void TakeFrames(int64_t from, int64_t frames, std::vector<float>& out);

  bool active() const { return active_; }
  // Samples from the read position to the end of what was placed.
  size_t queued() const { return samples_.size(); }
  // The read position, in frames (rounded down).
  int64_t readFrame() const { return readSample_ / 2; }
  // Stops capturing (the client is released).
  void Stop() { captureClient_.reset(); }

 private:
  void place(const float* data, uint32_t frames, uint64_t position, int64_t captureTime);
  // The time-line position (in samples) of a packet at a stream position with a capture time.
  int64_t locate(uint64_t position, int64_t captureTime);

  struct Estimate {
    int64_t position;  // stream position, frames
    int64_t offset;    // its time-line frame minus its stream position, by its capture estimate
  };

  std::unique_ptr<platform::media::CaptureClient> captureClient_;
  std::deque<float> samples_;  // from the read position on
  int64_t readSample_ = 0;     // time-line position of samples_.front(), in samples (two per frame)
  std::optional<int64_t> next_;  // position just after the last placed packet, in samples
  std::optional<int64_t> origin_;
  std::deque<Estimate> estimates_;  // the last two seconds of packets
  std::optional<int64_t> offset_;   // in use: time-line frame = stream position + offset
  std::optional<int64_t> lateSince_;  // capture estimate of the first of a run of packets later than allowed
  int64_t lateOffset_ = 0;            // the earliest offset of that run
  float lastFrame_[2] = {0, 0};
  bool active_ = false;
  const char* name_ = "source";  // for the log
};

// One output sample: the system sound alone when muted, else the sum, clipped to [-1, 1] (not-a-number counts
// as 1) and scaled by 32767 with rounding to the nearest (ties to even).
int16_t MixSample(float microphone, float system, bool muted);

// Produces the due stereo frames from time-line frame `from` on (due x 2 samples) into block, taking them
// from both sources, also when muted, so a muted microphone's queue does not grow. With microphoneFrames,
// the microphone's own frames for the same span go there too (silence when muted), as floats.
void MixBlock(CaptureSource& microphone, CaptureSource& system, bool muted, int64_t from, int64_t due,
              std::vector<int16_t>& block, std::vector<float>* microphoneFrames = nullptr);

// The time-line position (frames at 48 kHz, rounded down) of a clock value, counted from an origin.
int64_t FramesSince(int64_t origin, int64_t time);

}  // namespace host
