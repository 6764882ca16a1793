// A paced 1080p24 recording through the Recorder on two cores (like `taskset -c 0,1`): how many frame
// ticks were delivered in time, and the peak memory of the process.
#include <sched.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include <QTemporaryDir>

#include "host/recorder.h"

using Clock = std::chrono::steady_clock;

// Pins the process, builds the pictures up front so that making them costs no tick time, then
// pushes one per tick against a fixed schedule.
int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 5;
  const int cores = argc > 2 ? std::atoi(argv[2]) : 2;
  cpu_set_t set;
  CPU_ZERO(&set);
  for (int c = 0; c < cores; ++c) CPU_SET(c, &set);
  // Set before the recorder exists, because threads started later inherit the mask. A failure is
  // only reported and the run goes on.
  if (sched_setaffinity(0, sizeof set, &set) != 0) std::perror("sched_setaffinity");

  const uint32_t w = 1920, h = 1080, fps = 24;
  std::vector<std::vector<uint8_t>> frames(8, std::vector<uint8_t>(size_t(w) * h * 4));
  for (size_t f = 0; f < frames.size(); ++f) {
    // The sum wraps modulo 256. The shifted term changes every 4096 bytes; without it each frame
    // would repeat every 256 bytes.
    for (size_t i = 0; i < frames[f].size(); ++i) frames[f][i] = uint8_t(i * 7 + f * 13 + (i >> 12));
  }

  QTemporaryDir dir;
  host::Recorder recorder;
  if (!recorder.BeginRecording(dir.filePath("paced.mp4").toStdString(), w, h, fps)) {
    std::fprintf(stderr, "start failed: %s\n", recorder.errorText().c_str());
    return 1;
  }
  const auto period = std::chrono::nanoseconds(1000000000 / fps);
  const int expected = seconds * int(fps);
  int delivered = 0;
  double worstMs = 0;
  const auto start = Clock::now();
  for (int tick = 0; tick < expected; ++tick) {
    // Counted from the start, not from the previous tick, so delays don't add up.
    const auto due = start + tick * period;
    // At 24 fps tick 3 is due at 125 ms and dropped after about 167 ms; if less late, it is pushed
    // at once.
    if (Clock::now() > due + period) continue;  // this tick is already lost, like a timer that fell behind
    std::this_thread::sleep_until(due);
    const auto before = Clock::now();
    if (recorder.PushVideoFrame(frames[size_t(tick) % frames.size()], w, h)) ++delivered;
    worstMs = std::max(worstMs, std::chrono::duration<double, std::milli>(Clock::now() - before).count());
  }
  auto ending = recorder.EndRecording();
  rusage usage{};
  // Read after the recording ends, so the peak includes finishing the file. Linux gives ru_maxrss
  // in KiB, hence the division by 1024.
  getrusage(RUSAGE_SELF, &usage);
  std::printf("1080p24 on %d cores for %d s: %d of %d ticks delivered, %u frames encoded, worst frame call "
              "%.1f ms, peak memory %.0f MiB%s%s\n",
              cores, seconds, delivered, expected, ending.framesWritten, worstMs, usage.ru_maxrss / 1024.0,
              ending.error.empty() ? "" : ", error: ", ending.error.c_str());
  return 0;
}
