// A recorder that records until it is killed, for the kill-recovery test: the real FFmpeg writer, no sound
// server (the sound track is silence of the right length), frames pushed on a steady clock as the studio
// pushes them.
//
// Usage: recorder_kill_child <path> <width> <height> <fps>. Prints "started" once the recording runs, then
// pushes frames until it is killed.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "host/recorder.h"

int main(int argc, char** argv) {
  if (argc != 5) return 2;
  const uint32_t w = uint32_t(std::atoi(argv[2])), h = uint32_t(std::atoi(argv[3])), fps = uint32_t(std::atoi(argv[4]));
  host::Recorder recorder(host::RecorderMedia{platform::media::CreateFfmpegMediaPlatform(), nullptr,
                                              host::MonotonicNow100ns, nullptr});
  if (!recorder.BeginRecording(argv[1], w, h, fps)) return 1;
  const auto start = std::chrono::steady_clock::now();
  std::puts("started");
  std::fflush(stdout);
  std::vector<uint8_t> frame(size_t(w) * h * 4);
  for (uint64_t i = 0;; ++i) {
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
    recorder.PushVideoFrame(frame, w, h);
    std::this_thread::sleep_until(start + (i + 1) * std::chrono::microseconds(1000000 / fps));
  }
}
