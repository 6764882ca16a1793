// A recorder that records until it is killed, for the kill-recovery test: the real FFmpeg writer, no sound
// server (the sound track is silence of the right length), frames pushed on a steady clock as the studio
// pushes them.
//
// Usage: recorder_kill_child <path> <width> <height> <fps>. Prints "started" once the recording runs, then
// pushes frames until "hold" arrives on its input: it then stops pushing (the recording goes on), waits
// until its writer has caught up with every frame it was given and prints "held <seconds>", where the
// last frame it pushed ends on the recording's time line. Then it waits to be killed.
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "host/recorder.h"

namespace {

using namespace platform::media;

// Hands every call to the real writer; kept by the platform below so that main can ask it whether it has
// caught up.
class Watched final : public SinkWriter {
 public:
  explicit Watched(std::unique_ptr<SinkWriter> real) : real_(std::move(real)) {}
  Status AddStream(const MediaType& type, uint32_t* index) override { return real_->AddStream(type, index); }
  Status SetInputMediaType(uint32_t index, const MediaType& type) override {
    return real_->SetInputMediaType(index, type);
  }
  Status BeginWriting() override { return real_->BeginWriting(); }
  std::vector<uint8_t> TakeBuffer(size_t bytes) override { return real_->TakeBuffer(bytes); }
  Status WriteSample(uint32_t index, MediaSample sample) override { return real_->WriteSample(index, std::move(sample)); }
  Status WriteFrame(uint32_t index, std::span<const uint8_t> bytes, int64_t time, int64_t duration) override {
    return real_->WriteFrame(index, bytes, time, duration);
  }
  bool CaughtUp() override { return real_->CaughtUp(); }
  Status Finalize() override { return real_->Finalize(); }

 private:
  std::unique_ptr<SinkWriter> real_;
};

class WatchedPlatform final : public MediaPlatform {
 public:
  Status Startup() override { return real_->Startup(); }
  Status CreateSinkWriter(const std::string& path, const SinkWriterAttributes& attributes,
                          std::unique_ptr<SinkWriter>* writer) override {
    std::unique_ptr<SinkWriter> real;
    const Status status = real_->CreateSinkWriter(path, attributes, &real);
    if (status < 0) return status;
    *writer = std::make_unique<Watched>(std::move(real));
    last = writer->get();
    return status;
  }
  SinkWriter* last = nullptr;  // the recording's writer, owned by the recorder

 private:
  std::shared_ptr<MediaPlatform> real_ = CreateFfmpegMediaPlatform();
};

bool holdAsked() {
  pollfd input{STDIN_FILENO, POLLIN, 0};
  if (poll(&input, 1, 0) <= 0) return false;
  char line[16] = {};
  const ssize_t n = read(STDIN_FILENO, line, sizeof line - 1);
  return n > 0 && std::strncmp(line, "hold", 4) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) return 2;
  const uint32_t w = uint32_t(std::atoi(argv[2])), h = uint32_t(std::atoi(argv[3])), fps = uint32_t(std::atoi(argv[4]));
  auto platform = std::make_shared<WatchedPlatform>();
  host::Recorder recorder(host::RecorderMedia{platform, nullptr, host::MonotonicNow100ns, nullptr});
  if (!recorder.BeginRecording(argv[1], w, h, fps)) return 1;
  const auto start = std::chrono::steady_clock::now();
  std::puts("started");
  std::fflush(stdout);
  std::vector<uint8_t> frame(size_t(w) * h * 4);
  int64_t lastEnd = 0;  // where the last frame pushed ends at the latest, in 100-ns units of the time line
  for (uint64_t i = 0; !holdAsked(); ++i) {
    // A pattern that moves every frame, so every frame costs the encoder something.
    for (uint32_t y = 0; y < h; ++y) {
      uint8_t* row = &frame[size_t(y) * w * 4];
      for (uint32_t x = 0; x < w; ++x) {
        row[x * 4] = uint8_t(x + i * 3);
        row[x * 4 + 1] = uint8_t(y + i);
        row[x * 4 + 2] = uint8_t((x ^ y) + i * 5);
        row[x * 4 + 3] = 255;
      }
    }
    // The recorder stamps the frame with its clock during the call: the clock after it is no earlier.
    if (recorder.PushVideoFrame(frame, w, h)) {
      lastEnd = host::MonotonicNow100ns() - recorder.timeLineStart() + 10000000 / fps;
    }
    std::this_thread::sleep_until(start + (i + 1) * std::chrono::microseconds(1000000 / fps));
  }
  while (!platform->last->CaughtUp()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  std::printf("held %.4f\n", double(lastEnd) / 1e7);
  std::fflush(stdout);
  for (;;) pause();
}
