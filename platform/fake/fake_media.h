// Test doubles of the media layers: a sink writer that records what it is given and fails on request, and
// capture clients that replay scripted packets.
#pragma once

#include <atomic>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/media/audio_capture.h"
#include "platform/media/sink_writer.h"

namespace platform::fake {

using media::Status;

// What the fake writers of one platform saw, shared so that tests read it after the writer is gone.
struct FakeWriterLog {
  struct Written {
    uint32_t stream;
    media::MediaSample sample;
  };
  std::mutex mutex;
  std::string path;
  media::SinkWriterAttributes attributes;
  std::vector<media::MediaType> outputTypes;
  std::map<uint32_t, media::MediaType> inputTypes;
  bool began = false;
  int finalizeCalls = 0;
  int writersCreated = 0;
  int writersDestroyed = 0;
  std::vector<Written> samples;

  std::vector<Written> samplesOf(uint32_t stream);
};

// Failure codes per step; kOk means the step succeeds.
struct FakeFailures {
  Status startup = media::kOk;
  Status create = media::kOk;
  Status addVideo = media::kOk;
  Status inputVideo = media::kOk;
  Status addAudio = media::kOk;
  Status inputAudio = media::kOk;
  Status begin = media::kOk;
  Status writeVideo = media::kOk;
  Status finalize = media::kOk;
};

class FakeMediaPlatform : public media::MediaPlatform {
 public:
  Status Startup() override;
  Status CreateSinkWriter(const std::string& path, const media::SinkWriterAttributes& attributes,
                          std::unique_ptr<media::SinkWriter>* writer) override;

  FakeFailures failures;
  int startupCalls = 0;
  std::shared_ptr<FakeWriterLog> log = std::make_shared<FakeWriterLog>();
};

// One scripted packet: frames x 2 samples, or a silent packet of that many frames, captured at a time on the
// recorder's clock (100-ns units) or at an unknown time. Positions count the frames pushed before it.
struct FakePacket {
  std::vector<float> samples;
  uint32_t frames = 0;
  bool silent = false;
  int64_t captureTime = media::kUnknownCaptureTime;
};

class FakeCaptureClient : public media::CaptureClient {
 public:
  Status NextPacketSize(uint32_t* frames) override;
  Status GetBuffer(const float** data, uint32_t* frames, uint32_t* flags, uint64_t* position,
                   int64_t* captureTime) override;
  Status ReleaseBuffer(uint32_t frames) override;

  void push(FakePacket packet);

 private:
  std::mutex mutex_;
  std::deque<FakePacket> packets_;
  FakePacket current_;
  uint64_t position_ = 0;
};

// Hands out the clients given to it (null when none was set: the endpoint is unavailable).
class FakeAudioCapture : public media::AudioCapture {
 public:
  std::unique_ptr<media::CaptureClient> Open(media::CaptureEndpoint endpoint) override;

  std::unique_ptr<FakeCaptureClient> microphone;
  std::unique_ptr<FakeCaptureClient> systemSound;
  std::atomic<int> opens{0};  // the two endpoints open on two threads
};

}  // namespace platform::fake
