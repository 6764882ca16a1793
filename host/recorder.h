// The MP4 recorder behind the channel "lumenvale/mp4": stage frames in, H.264 and AAC out.
//
// Threads: PrepareCapture, BeginRecording, PushVideoFrame and EndRecording run on the main thread (channel
// calls). Each recording has one audio thread (RunAudioMixer) that captures and mixes the microphone and the
// system sound into the same writer. writerLock serialises every use of the writer by both threads; running
// and muted are the flags the audio thread reads while the main thread may change them, and audioState
// (under its own lock) hands a prepared capture over to the recording that takes it up.
//
// Capture can start before the recording: PrepareCapture (sent when the user presses Record, while the
// studio still prepares the picture) opens the sound endpoints at once, and the recording that starts within
// a few seconds begins its time line at that moment, so what is said at the press is in the file. The first
// picture is shown from the start of the file, as always.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>

#include "platform/media/audio_capture.h"
#include "platform/media/sink_writer.h"
#include "platform/media/speech_track.h"

namespace host {

// The monotonic clock in 100-ns units.
int64_t MonotonicNow100ns();

// A result code as eight upper-case hexadecimal digits of its unsigned 32-bit value.
std::string FormatHresultHex(int32_t code);

// The H.264 average bitrate: height x width x fps x 0.14 bits per second, kept within 2.5 and 24 Mbit/s.
uint32_t VideoBitrate(uint32_t width, uint32_t height, uint32_t fps);

// What the recorder works with; tests substitute fakes and a clock they drive.
struct RecorderMedia {
  std::shared_ptr<platform::media::MediaPlatform> platform;
  std::shared_ptr<platform::media::AudioCapture> audio;
  std::function<int64_t()> clock = MonotonicNow100ns;
  // Makes the writer of a recording's speech-audio companion; none: no companion is ever written.
  std::function<std::unique_ptr<platform::media::SpeechTrackWriter>(const std::string& path, std::string* error)>
      speechTrack = nullptr;
};

class Recorder {
 public:
  struct Ending {
    std::string path;
    uint32_t framesWritten = 0;
    std::string error;
  };

  Recorder();  // FFmpeg writer and PulseAudio capture
  explicit Recorder(RecorderMedia media);
  // A recording still running is ended and its file finalised, so closing the window keeps it.
  ~Recorder();
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

  // Opens the sound endpoints for a recording about to start and sets `muted` to the microphone's switch at
  // the press; a "mute" that follows before the start changes it, and the recording starts with the switch as
  // it is then. Nothing happens while a recording runs or capture is already prepared. A capture no recording
  // takes up within ten seconds closes by itself; EndRecording closes it at once.
  void PrepareCapture(bool muted);
  // The next recording also writes its speech audio (the microphone alone, on the recording's time line) to
  // this file, complete when EndRecording returns; empty: no companion. Taken by the next BeginRecording.
  void SetSpeechTrackPath(std::string wavPath) { speechPath_ = std::move(wavPath); }
  // True when the recording runs; on failure the recorder is idle and error() says why.
  bool BeginRecording(const std::string& path, uint32_t width, uint32_t height, uint32_t fps);
  // bytes: w x h pixels of red, green, blue, alpha, rows from the top. True when the frame was written.
  // Once the file could not be written (writeFailure()), every later frame is refused: the recording cannot
  // go on, and the caller should end it.
  bool PushVideoFrame(std::span<const uint8_t> bytes, uint32_t w, uint32_t h);
  // PushVideoFrame for a frame whose buffer the caller gives up: when the frame is taken, the buffer goes to
  // the writer as it is, to be converted on the writer's thread rather than the caller's, and `bytes` is left
  // holding a buffer of the same size that the writer has done with (or a new one), for the caller's next
  // frame. A frame refused before it reaches the writer leaves `bytes` as it was.
  // `at`: when the frame was taken, on the recorder's clock; without it, the frame is timed by its arrival.
  bool PushOwnedVideoFrame(std::vector<uint8_t>& bytes, uint32_t w, uint32_t h,
                           std::optional<int64_t> at = std::nullopt);
  // Ends the recording (joins the audio thread, finalises the file) and returns the last recording's values;
  // without a running recording it only returns them again. After a write failure the file is cut back to
  // what it holds whole, and framesWritten counts the frames it holds.
  Ending EndRecording();
  // Why the current (or last) recording's file could not be written (the writer's negative code), or kOk.
  platform::media::Status writeFailure() const { return writeFailure_; }
  // The code means that the disk (or the user's quota on it) is full.
  static bool IsDiskFull(platform::media::Status code);
  // Stores the failure text (with the code when the code is a failure), releases the writer; always false.
  bool RecordFailure(const std::string& message, int32_t code);

  // The body of the audio thread (audio_mixer.cpp).
  void RunAudioMixer();

  bool isRunning() const { return running.load(); }
  // Where the current (or last) recording's time line begins on the recorder's clock: time 0 of its file.
  int64_t timeLineStart() const { return startTime.load(); }
  const std::string& errorText() const { return error; }

  // The microphone is silenced in the mix. A start without a prepared capture clears it; one with a prepared
  // capture keeps it (PrepareCapture set it, "mute" may have changed it since).
  std::atomic<bool> muted{false};

 private:
  // Whether a frame of `size` bytes and w x h pixels can be written now. A running recording's frame of
  // another size (or short of bytes) is counted, and the first is logged.
  bool AcceptsFrame(size_t size, uint32_t w, uint32_t h);
  // Stamps the next video frame and has `write` write it under the writer's lock; counts it or records why
  // it failed. The frame is shown from `at` (when it was taken, on the recorder's clock) or, without it, from
  // now; never from a time still to come, and always after the frame before.
  bool WriteVideo(const std::function<platform::media::Status(int64_t time, int64_t duration)>& write,
                  std::optional<int64_t> at = std::nullopt);

  RecorderMedia media_;

  bool mediaStarted = false;
  std::unique_ptr<platform::media::SinkWriter> writer;
  uint32_t videoStream = 0;
  uint32_t audioStream = 0;
  uint32_t width = 0, height = 0;
  uint32_t fps = 24;
  std::atomic<int64_t> startTime{0};
  int64_t lastVideoTime = -1;
  // Where the audio thread's time line counts from (the prepared capture's start, else startTime), and
  // when the last recording was stopped; both on the recorder's clock.
  std::atomic<int64_t> audioOrigin_{0};
  std::atomic<int64_t> stopTime_{0};
  enum class AudioState { idle, prepared, recording };
  std::mutex audioStateLock_;
  AudioState audioState_ = AudioState::idle;  // under audioStateLock_
  std::atomic<bool> running{false};
  std::atomic<uint32_t> framesWritten{0};
  uint32_t framesRefused_ = 0;  // of the current (or last) recording, by AcceptsFrame
  std::thread audioThread;
  std::mutex writerLock;
  std::string path;
  std::string error;
  platform::media::Status writeFailure_ = platform::media::kOk;
  // The speech-audio companion of the current recording: made by BeginRecording before the audio thread is
  // told to record (it writes there from then on), finished by EndRecording after that thread has ended.
  std::string speechPath_;
  std::unique_ptr<platform::media::SpeechTrackWriter> speech_;
};

}  // namespace host
