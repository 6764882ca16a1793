// A recording's speech-audio companion: the microphone's sound as signed 16-bit little-endian mono samples at
// 16000 Hz after a 44-byte WAV header, resampled from the capture's 48 kHz stereo.
//
// Threads: one thread at a time (the recorder's audio thread writes, the main thread finishes after it has
// ended). Write does not wait for anything but the disk. A write that fails is sticky: nothing more is
// written and Finish reports it. Until Finish the header's sizes read 0 (readers that skip the header, as the
// caption service does, can use a file cut short).
#pragma once

#include <cstddef>
#include <memory>
#include <string>

namespace platform::media {

class SpeechTrackWriter {
 public:
  static constexpr int kSampleRate = 16000;
  static constexpr size_t kHeaderBytes = 44;

  virtual ~SpeechTrackWriter() = default;  // finishes the file when Finish was not called
  // frames x 2 interleaved floats at 48 kHz (left, right), mixed down to mono.
  virtual bool Write(const float* stereo, size_t frames) = 0;
  // Drains the resampler, writes the header's sizes and closes the file. False when anything failed.
  virtual bool Finish() = 0;
  // Samples written so far (after resampling).
  virtual size_t samplesWritten() const = 0;
};

// A writer over FFmpeg's resampler; creates (or replaces) the file, readable by this user only. None, with
// the reason in error, when the file cannot be created.
std::unique_ptr<SpeechTrackWriter> CreateSpeechTrackWriter(const std::string& path, std::string* error);

}  // namespace platform::media
