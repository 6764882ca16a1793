// Audio capture endpoints: the microphone and the system sound, as 48 kHz stereo 32-bit float.
//
// A CaptureClient hands out what the server delivered as packets: NextPacketSize gives the frame count of
// the oldest packet (0 when none is waiting), GetBuffer exposes it and ReleaseBuffer drops it. A packet the
// server marked as a hole (lost or not yet captured sound) carries kBufferFlagSilent and no data.
//
// Each packet also says where it belongs: its first frame's position in the stream (frames since the stream
// started, holes included; exact, so consecutive packets are contiguous) and an estimate of when that frame
// was captured, on the steady clock in 100-ns units, taken when the sound server handed the packet over.
// The estimate does not depend on when the capturing thread got round to taking the packet; it is never
// early but late by the server's delivery delay (a millisecond or two, more on a busy machine), so a
// consumer takes the earliest of many (see host/audio_mixer.h).
//
// Threads: a client belongs to the thread that opened it; the server's callbacks run on the client's own
// PulseAudio thread and only fill the packet queue. Opening blocks for at most the connect time-out; a hung
// or absent server gives no client (the caller treats that as silence).
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

#include "platform/media/sink_writer.h"

namespace platform::media {

constexpr uint32_t kCaptureSampleRate = 48000;
constexpr uint32_t kCaptureChannels = 2;
constexpr uint32_t kBufferFlagSilent = 0x2;
constexpr int64_t kUnknownCaptureTime = -1;

enum class CaptureEndpoint {
  microphone,  // the default source; a source marked for the communications role is preferred. When the
               // default source is an output's monitor (what the server picks on a machine without a
               // microphone) there is no microphone: Open gives null.
  systemSound  // the default sink's monitor
};

class CaptureClient {
 public:
  virtual ~CaptureClient() = default;  // stops capturing and disconnects
  virtual Status NextPacketSize(uint32_t* frames) = 0;
  // data points at frames x 2 interleaved floats, valid until ReleaseBuffer; null when the packet is silent.
  // position and captureTime may be null; captureTime is kUnknownCaptureTime when the client has none.
  virtual Status GetBuffer(const float** data, uint32_t* frames, uint32_t* flags, uint64_t* position,
                           int64_t* captureTime) = 0;
  virtual Status ReleaseBuffer(uint32_t frames) = 0;
};

class AudioCapture {
 public:
  virtual ~AudioCapture() = default;
  // Connects to the default endpoint of that kind and starts capturing; null on any failure.
  virtual std::unique_ptr<CaptureClient> Open(CaptureEndpoint endpoint) = 0;
};

// Capture over PulseAudio (or PipeWire's PulseAudio server), with its own connect time-out.
std::unique_ptr<AudioCapture> CreatePulseAudioCapture(
    std::chrono::milliseconds connectTimeout = std::chrono::milliseconds(3000));

}  // namespace platform::media
