#include "host/recorder.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <new>
#include <system_error>
#include <utility>

#include <QtGlobal>

#include "platform/media/mp4_fragments.h"

namespace host {

using namespace platform::media;

namespace {

constexpr uint32_t kDefaultFps = 24;
// A recording takes up at most this much of the sound captured before it started.
constexpr int64_t kMaxPreparedLead = 3 * 10000000LL;

MediaType videoOutputType(uint32_t width, uint32_t height, uint32_t fps) {
  MediaType type = MakeVideoType(Subtype::h264, width, height, fps);
  type.avgBitrate = VideoBitrate(width, height, fps);
  type.profile = 100;  // High
  return type;
}

MediaType audioOutputType() {
  MediaType type = MakeAudioType(Subtype::aac);
  type.avgBytesPerSecond = 16000;  // 128 kbit/s
  type.aacPayloadType = 0;         // raw AAC
  type.aacProfileLevel = 0x29;
  return type;
}

MediaType audioInputType() {
  MediaType type = MakeAudioType(Subtype::pcm);
  type.avgBytesPerSecond = 192000;
  type.blockAlignment = 4;
  return type;
}

}  // namespace

int64_t MonotonicNow100ns() {
  auto now = std::chrono::steady_clock::now().time_since_epoch();
  return std::chrono::duration_cast<std::chrono::duration<int64_t, std::ratio<1, 10000000>>>(now).count();
}

std::string FormatHresultHex(int32_t code) {
  char text[16];
  std::snprintf(text, sizeof text, "%08lX", static_cast<unsigned long>(static_cast<uint32_t>(code)));
  return text;
}

bool Recorder::IsDiskFull(Status code) { return code == kErrorDiskFull || code == kErrorQuotaExceeded; }

uint32_t VideoBitrate(uint32_t width, uint32_t height, uint32_t fps) {
  double bitrate = double(height) * double(width) * double(fps) * 0.14;
  if (bitrate <= 2500000.0) bitrate = 2500000.0;
  if (bitrate > 24000000.0) bitrate = 24000000.0;
  return static_cast<uint32_t>(bitrate);
}

Recorder::Recorder()
    : Recorder(RecorderMedia{CreateFfmpegMediaPlatform(), CreatePulseAudioCapture(), MonotonicNow100ns,
                             CreateSpeechTrackWriter}) {}

Recorder::Recorder(RecorderMedia media) : media_(std::move(media)) {
  if (!media_.clock) media_.clock = MonotonicNow100ns;
}

Recorder::~Recorder() {
  if (running.load()) {
    qInfo("recorder: ending the running recording of %s before shutting down", path.c_str());
    Ending ending = EndRecording();
    qInfo("recorder: %u frames kept%s%s", ending.framesWritten, ending.error.empty() ? "" : ", ",
          ending.error.c_str());
  }
  {
    std::lock_guard lock(audioStateLock_);
    if (audioState_ == AudioState::prepared) audioState_ = AudioState::idle;
  }
  if (audioThread.joinable()) audioThread.join();
}

void Recorder::PrepareCapture(bool muteMicrophone) {
  if (running.load()) return;
  {
    std::lock_guard lock(audioStateLock_);
    if (audioState_ == AudioState::prepared) {
      muted = muteMicrophone;  // a press again: its switch holds
      return;
    }
  }
  if (audioThread.joinable()) audioThread.join();  // a prepared capture that expired
  audioOrigin_ = media_.clock();
  muted = muteMicrophone;
  {
    std::lock_guard lock(audioStateLock_);
    audioState_ = AudioState::prepared;
  }
  try {
    audioThread = std::thread([this] { RunAudioMixer(); });
    qInfo("recorder: sound capture prepared");
  } catch (const std::system_error& e) {
    std::lock_guard lock(audioStateLock_);
    audioState_ = AudioState::idle;
    qWarning("recorder: no audio thread (%s)", e.what());
  }
}

bool Recorder::RecordFailure(const std::string& message, int32_t code) {
  error = code < 0 ? message + " (0x" + FormatHresultHex(code) + ")" : message;
  writer.reset();  // released without finalising
  qWarning("recorder: %s", error.c_str());
  return false;
}

bool Recorder::BeginRecording(const std::string& newPath, uint32_t newWidth, uint32_t newHeight,
                              uint32_t newFps) {
  if (running.load()) return false;
  const std::string speechPath = std::exchange(speechPath_, std::string());  // for this start only
  if (!mediaStarted) {
    if (media_.platform->Startup() < 0) return RecordFailure("MFStartup failed", 0);
    mediaStarted = true;
  }
  path = newPath;
  width = newWidth;
  height = newHeight;
  fps = newFps == 0 ? kDefaultFps : newFps;
  error.clear();
  writeFailure_ = kOk;
  framesWritten = 0;
  framesRefused_ = 0;
  lastVideoTime = -1;

  SinkWriterAttributes attributes;
  attributes.hardwareTransforms = true;
  attributes.disableThrottling = true;
  writer.reset();

  Status status = media_.platform->CreateSinkWriter(path, attributes, &writer);
  if (status < 0 || !writer) return RecordFailure("Cannot create the output file", status);
  status = writer->AddStream(videoOutputType(width, height, fps), &videoStream);
  if (status < 0) return RecordFailure("Cannot add the video stream", status);
  // Frames go to the writer as captured (RGBA rows from the top), converted once, by the writer.
  status = writer->SetInputMediaType(videoStream, MakeVideoType(Subtype::rgba, width, height, fps));
  if (status < 0) return RecordFailure("The video encoder rejected the frame format", status);
  status = writer->AddStream(audioOutputType(), &audioStream);
  if (status < 0) return RecordFailure("Cannot add the audio stream", status);
  status = writer->SetInputMediaType(audioStream, audioInputType());
  if (status < 0) return RecordFailure("The audio encoder rejected the audio format", status);
  status = writer->BeginWriting();
  if (status < 0) return RecordFailure("Cannot start writing", status);

  // The speech-audio companion; without it the recording goes on (captions are then not offered).
  speech_.reset();
  if (!speechPath.empty() && media_.speechTrack) {
    std::string why;
    speech_ = media_.speechTrack(speechPath, &why);
    if (!speech_) qWarning("recorder: no speech track at %s (%s)", speechPath.c_str(), why.c_str());
  }

  const int64_t now = media_.clock();
  bool prepared = false;
  {
    std::lock_guard lock(audioStateLock_);
    prepared = audioState_ == AudioState::prepared;
    if (prepared) {
      // The prepared capture's thread takes up this recording from its next pass.
      startTime = std::max(audioOrigin_.load(), now - kMaxPreparedLead);
      // muted stays as the press (or a "mute" since) left it.
    } else {
      startTime = now;
      audioOrigin_ = now;
      muted = false;
    }
    audioState_ = AudioState::recording;
    running = true;
  }
  if (!prepared) {
    if (audioThread.joinable()) audioThread.join();  // a prepared capture that expired
    try {
      audioThread = std::thread([this] { RunAudioMixer(); });
    } catch (const std::system_error& e) {
      // Without an audio thread the recording goes on with video only.
      qWarning("recorder: no audio thread (%s); recording video only", e.what());
    }
  }
  qInfo("recorder: recording %ux%u at %u fps to %s, sound from %lld ms before", width, height, fps, path.c_str(),
        static_cast<long long>((now - startTime.load()) / 10000));
  return true;
}

bool Recorder::PushVideoFrame(std::span<const uint8_t> bytes, uint32_t w, uint32_t h) {
  if (!AcceptsFrame(bytes.size(), w, h)) return false;
  // The writer converts the captured RGBA (the alpha is not read) to the encoder's format in one pass
  // straight from the caller's bytes before it returns.
  return WriteVideo([&](int64_t time, int64_t duration) {
    return writer->WriteFrame(videoStream, bytes.first(size_t(w) * h * 4), time, duration);
  });
}

bool Recorder::PushOwnedVideoFrame(std::vector<uint8_t>& bytes, uint32_t w, uint32_t h,
                                   std::optional<int64_t> at) {
  if (!AcceptsFrame(bytes.size(), w, h)) return false;
  // Converted on the writer's thread; the caller gets back a buffer the writer is done with, so a steady
  // stream of frames allocates nothing on either side.
  const size_t size = bytes.size();
  return WriteVideo(
      [&](int64_t time, int64_t duration) {
        std::vector<uint8_t> spare = writer->TakeBuffer(size);
        const Status status = writer->WriteSample(videoStream, MediaSample{std::move(bytes), time, duration});
        bytes = std::move(spare);
        return status;
      },
      at);
}

bool Recorder::AcceptsFrame(size_t size, uint32_t w, uint32_t h) {
  if (!running.load() || !writer || writeFailure_ != kOk) return false;
  const uint64_t pixels = uint64_t(w) * h;
  if (w == width && h == height && pixels <= SIZE_MAX / 4 && size >= pixels * 4) return true;
  if (++framesRefused_ == 1) {
    qWarning("recorder: refused a %ux%u frame of %zu bytes; the recording is %ux%u", w, h, size, width, height);
  }
  return false;
}

bool Recorder::WriteVideo(const std::function<Status(int64_t time, int64_t duration)>& write,
                          std::optional<int64_t> at) {
  const int64_t now = media_.clock();
  const int64_t elapsed = (at ? std::min(*at, now) : now) - startTime;
  lastVideoTime = elapsed > lastVideoTime ? elapsed : lastVideoTime + 1;
  Status status;
  try {
    std::lock_guard lock(writerLock);
    status = write(lastVideoTime, 10000000 / fps);
  } catch (const std::bad_alloc&) {
    return false;
  }
  if (status == kErrorNoMemory) return false;  // no room for the frame: dropped, like a failed allocation
  if (status < 0) {
    error = "Writing a video frame failed (0x" + FormatHresultHex(status) + ")";
    writeFailure_ = status;
    qWarning("recorder: %s%s after %u frames", error.c_str(), IsDiskFull(status) ? ", the disk is full," : "",
             framesWritten.load());
    return false;
  }
  ++framesWritten;
  return true;
}

Recorder::Ending Recorder::EndRecording() {
  stopTime_ = media_.clock();
  const bool wasRunning = running.exchange(false);
  {
    std::lock_guard lock(audioStateLock_);
    if (audioState_ == AudioState::prepared) audioState_ = AudioState::idle;  // a capture no recording took up
  }
  if (audioThread.joinable()) audioThread.join();
  {
    std::lock_guard lock(audioStateLock_);
    audioState_ = AudioState::idle;
  }
  if (writer) {
    std::lock_guard lock(writerLock);
    Status status = writer->Finalize();
    if (status < 0 && error.empty()) error = "Finalizing the file failed (0x" + FormatHresultHex(status) + ")";
    if (status < 0 && writeFailure_ == kOk) writeFailure_ = status;
    writer.reset();
    if (writeFailure_ != kOk) {
      // The writer stopped partway through a fragment: keep what the file holds whole, and count that.
      Mp4Contents kept;
      if (CutTornFragment(path, &kept)) {
        qInfo("recorder: %s keeps %.2f s in %d fragments, %llu frames (%u were accepted)", path.c_str(),
              kept.seconds(), kept.fragments, static_cast<unsigned long long>(kept.videoFrames()),
              framesWritten.load());
        framesWritten = static_cast<uint32_t>(kept.videoFrames());
      }
    }
  }
  if (speech_) {
    // Complete (header and all) before the stop is answered.
    const size_t samples = speech_->samplesWritten();
    if (!speech_->Finish()) qWarning("recorder: the speech track could not be completed");
    else qInfo("recorder: speech track of %.2f s", double(samples) / SpeechTrackWriter::kSampleRate);
    speech_.reset();
  }
  if (wasRunning) {
    qInfo("recorder: stopped %s with %u frames (%u refused)%s%s", path.c_str(), framesWritten.load(), framesRefused_,
          error.empty() ? "" : ": ", error.c_str());
  }
  return {path, framesWritten.load(), error};
}

}  // namespace host
