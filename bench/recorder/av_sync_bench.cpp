// Sound against picture in a recording: white flashes pushed to the Recorder as frames and beeps played into
// a private sound server at the same instants, once every two seconds over a long recording, with the
// machine idle and with the CPU busy. The file is decoded afterwards and, for each pair, the offset of the
// beep's onset from the flash's first frame is compared with the offset of the instants themselves (sound
// minus picture; 0 is perfect). The system sound (the output's monitor) carries a 1 kHz beep, the
// microphone (a second sink's monitor) a 3 kHz beep, so both sources are measured apart.
//
//   av_sync_bench [seconds=60] [runs=3] [busy threads=3]     (AV_SYNC_PAIRS=1: every pair's offset)
//
// Busy: the process, the sound server and the busy threads share two cores (like `taskset -c 0,1`), so the
// capture threads and the server are scheduled late now and then. Idle runs use two cores as well.
#include <pulse/simple.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <numeric>
#include <thread>
#include <vector>

#include <QCoreApplication>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include "host/recorder.h"
#include "platform/media/media_test_support.h"

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

constexpr int kRate = 48000;
constexpr uint32_t kWidth = 320, kHeight = 180, kFps = 24;
constexpr auto kFlashEvery = 2s;
constexpr auto kFlashLength = 250ms;
constexpr auto kBeepLength = 150ms;
constexpr double kSystemTone = 1000, kMicrophoneTone = 3000;
bool verbose = false;  // every pair's offset, with the environment variable AV_SYNC_PAIRS set

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Plays silence with a beep at each instant into one sink. The time a written sample plays is the stream's
// latency after it is written (the server's own account), so each beep's first sample is placed to play at
// its instant; the instant it was actually placed at is kept.
class BeepPlayer {
 public:
  BeepPlayer(std::string sink, double frequency, std::vector<Clock::time_point> instants)
      : sink_(std::move(sink)), frequency_(frequency), instants_(std::move(instants)), onsets_(instants_.size()) {}
  ~BeepPlayer() { stop(); }

  bool start(const std::string& server) {
    pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, kRate, 2};
    pa_buffer_attr attr{};
    attr.maxlength = uint32_t(-1);
    attr.tlength = kRate / 10 * 8;  // 100 ms: a busy machine does not starve it
    attr.prebuf = uint32_t(-1);
    attr.minreq = kRate / 200 * 8;  // 5 ms
    attr.fragsize = uint32_t(-1);
    int error = 0;
    stream_ = pa_simple_new(server.c_str(), "av-sync", PA_STREAM_PLAYBACK, sink_.c_str(), "beeps", &spec, nullptr,
                            &attr, &error);
    if (!stream_) return false;
    thread_ = std::thread([this] { run(); });
    return true;
  }

  void stop() {
    running_ = false;
    if (thread_.joinable()) thread_.join();
    if (stream_) pa_simple_free(stream_);
    stream_ = nullptr;
  }

  // When each beep's first sample plays (time_point{} when it was never placed).
  std::vector<Clock::time_point> onsets() {
    std::lock_guard lock(mutex_);
    return onsets_;
  }

 private:
  void run() {
    constexpr int chunk = kRate / 200;  // 5 ms
    std::vector<float> samples(chunk * 2);
    while (running_) {
      int error = 0;
      const pa_usec_t latency = pa_simple_get_latency(stream_, &error);
      const Clock::time_point chunkStart = Clock::now() + std::chrono::microseconds(latency);
      for (int i = 0; i < chunk; ++i) {
        const Clock::time_point t = chunkStart + std::chrono::nanoseconds(int64_t(i) * 1000000000 / kRate);
        float v = 0;
        for (size_t k = 0; k < instants_.size(); ++k) {
          if (t < instants_[k] || t >= instants_[k] + kBeepLength) continue;
          std::lock_guard lock(mutex_);
          if (onsets_[k] == Clock::time_point{}) onsets_[k] = t;
          const double since = std::chrono::duration<double>(t - onsets_[k]).count();
          v = float(0.4 * std::sin(2 * M_PI * frequency_ * since));
        }
        samples[size_t(i) * 2] = samples[size_t(i) * 2 + 1] = v;
      }
      if (pa_simple_write(stream_, samples.data(), samples.size() * sizeof(float), &error) < 0) return;
    }
  }

  std::string sink_;
  double frequency_;
  std::vector<Clock::time_point> instants_;
  std::mutex mutex_;
  std::vector<Clock::time_point> onsets_;
  pa_simple* stream_ = nullptr;
  std::thread thread_;
  std::atomic<bool> running_{true};
};

struct VideoFrame {
  double time;  // seconds, presentation time
  double luma;  // mean, 16-235
};

// Every decoded frame's presentation time and mean luma, as the decoder's frame log reports them. The times
// are the file's (-copyts): by default ffmpeg moves them by the file's start, which is the sound's first
// frame, so a file whose sound begins with the encoder's priming before 0 would have its picture read late.
std::vector<VideoFrame> decodeFrames(const QString& path) {
  QProcess process;
  process.start("ffmpeg",
                {"-hide_banner", "-nostats", "-copyts", "-i", path, "-an", "-vf", "showinfo", "-f", "null", "-"});
  process.waitForFinished(-1);
  std::vector<VideoFrame> frames;
  static const QRegularExpression line(QStringLiteral("pts_time:\\s*([0-9.]+).*mean:\\[(\\d+)"));
  for (const QByteArray& text : process.readAllStandardError().split('\n')) {
    const QRegularExpressionMatch m = line.match(QString::fromUtf8(text));
    if (m.hasMatch()) frames.push_back({m.captured(1).toDouble(), m.captured(2).toDouble()});
  }
  return frames;
}

// The level of a frequency in samples [from, from + length) (Goertzel), relative to full scale.
double level(const std::vector<int16_t>& s, size_t from, size_t length, double frequency) {
  const double c = 2 * std::cos(2 * M_PI * frequency / kRate);
  double s1 = 0, s2 = 0;
  for (size_t i = from; i < from + length && i < s.size(); ++i) {
    const double s0 = s[i] / 32768.0 + c * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  return 2 * std::sqrt(std::max(s1 * s1 + s2 * s2 - c * s1 * s2, 0.0)) / double(length);
}

// The onset of a beep near a time (seconds into the decoded track): where a 2 ms window first holds half the
// beep's level, plus half a window. Negative when no beep is found.
double onsetNear(const std::vector<int16_t>& s, double around, double frequency) {
  constexpr size_t window = 96, hop = 12;
  const auto from = size_t(std::max(0.0, (around - 0.3) * kRate));
  const auto to = std::min(s.size(), size_t((around + 0.3) * kRate));
  double peak = 0;
  for (size_t i = from; i + window < to; i += hop) peak = std::max(peak, level(s, i, window, frequency));
  if (peak < 0.05) return -1;
  for (size_t i = from; i + window < to; i += hop) {
    if (level(s, i, window, frequency) >= peak / 2) return double(i + window / 2) / kRate;
  }
  return -1;
}

struct SourceResult {
  std::vector<double> offsets;  // ms, one per pair, in recording order
  double mean() const { return offsets.empty() ? NAN : std::accumulate(offsets.begin(), offsets.end(), 0.0) / offsets.size(); }
  double worst() const {
    double w = 0;
    for (double o : offsets) w = std::max(w, std::abs(o));
    return w;
  }
  // Mean of the last five pairs minus the mean of the first five.
  double growth() const {
    if (offsets.size() < 10) return NAN;
    return std::accumulate(offsets.end() - 5, offsets.end(), 0.0) / 5 -
           std::accumulate(offsets.begin(), offsets.begin() + 5, 0.0) / 5;
  }
};

struct RunResult {
  bool ok = false;
  SourceResult system, microphone;
  int pairs = 0;
};

RunResult record(int seconds, int busyThreads) {
  RunResult result;
  mediatest::PulseTestServer server;
  if (!server.start(/*separateMicrophone=*/true)) {
    std::fprintf(stderr, "no sound server\n");
    return result;
  }
  std::atomic<bool> busy{busyThreads > 0};
  std::vector<std::thread> burners;
  for (int i = 0; i < busyThreads; ++i) {
    burners.emplace_back([&busy] {
      volatile uint64_t x = 0;
      while (busy.load(std::memory_order_relaxed)) x = x * 6364136223846793005ull + 1;
    });
  }

  const Clock::time_point t0 = Clock::now() + 1500ms;  // the players settle first
  std::vector<Clock::time_point> flashes;
  for (auto t = t0 + 1s; t + kFlashEvery <= t0 + std::chrono::seconds(seconds); t += kFlashEvery) flashes.push_back(t);
  BeepPlayer system("testsink", kSystemTone, flashes), microphone("micsink", kMicrophoneTone, flashes);
  const std::string address = server.address().mid(5).toStdString();  // without "unix:"
  if (!system.start(address) || !microphone.start(address)) {
    std::fprintf(stderr, "cannot play into the sound server\n");
    busy = false;
    for (auto& b : burners) b.join();
    return result;
  }

  std::vector<uint8_t> black(size_t(kWidth) * kHeight * 4, 0), white(size_t(kWidth) * kHeight * 4, 255);
  for (size_t i = 3; i < black.size(); i += 4) black[i] = 255;
  QTemporaryDir dir;
  const QString path = dir.filePath("sync.mp4");
  host::Recorder recorder;
  std::this_thread::sleep_until(t0 - 500ms);
  if (!recorder.BeginRecording(path.toStdString(), kWidth, kHeight, kFps)) {
    std::fprintf(stderr, "start failed: %s\n", recorder.errorText().c_str());
    return result;
  }
  std::vector<Clock::time_point> pushes(flashes.size());
  const auto period = std::chrono::nanoseconds(1000000000 / kFps);
  for (int n = 0; n < seconds * int(kFps); ++n) {
    const Clock::time_point tick = t0 + n * period;
    std::this_thread::sleep_until(tick);
    bool lit = false;
    for (size_t k = 0; k < flashes.size(); ++k) {
      if (tick < flashes[k] || tick >= flashes[k] + kFlashLength) continue;
      lit = true;
      if (pushes[k] == Clock::time_point{}) pushes[k] = Clock::now();
    }
    recorder.PushVideoFrame(lit ? white : black, kWidth, kHeight);
  }
  recorder.EndRecording();
  busy = false;
  for (auto& b : burners) b.join();
  system.stop();
  microphone.stop();
  server.stop();

  const auto audio = mediatest::decodeAudio(path);
  const mediatest::Probe probe = mediatest::probe(path);
  const double audioStart = probe.audio.value("start_time").toString().toDouble();
  const auto frames = decodeFrames(path);
  const auto systemOnsets = system.onsets(), microphoneOnsets = microphone.onsets();
  for (size_t k = 0; k < flashes.size(); ++k) {
    // The flash in the file: the first bright frame after the previous flash.
    double picture = -1;
    for (const VideoFrame& f : frames) {
      if (f.luma > 128 && f.time > ms(flashes[k] - t0) / 1000 - 0.5) {
        picture = f.time;
        break;
      }
    }
    if (picture < 0 || pushes[k] == Clock::time_point{}) {
      if (verbose) std::printf("    pair %2zu at %5.1f s: no flash in the file\n", k, ms(flashes[k] - t0) / 1000);
      continue;
    }
    auto measure = [&](SourceResult& into, Clock::time_point played, double frequency) {
      if (played == Clock::time_point{}) return;
      const double intended = ms(played - pushes[k]);  // sound minus picture at the instants themselves
      const double onset = onsetNear(audio, picture - audioStart + intended / 1000, frequency);
      if (onset < 0) return;
      into.offsets.push_back((onset + audioStart - picture) * 1000 - intended);
      if (verbose) std::printf("    pair %2zu at %5.1f s, %5.0f Hz: %+6.1f ms\n", k, ms(flashes[k] - t0) / 1000, frequency, into.offsets.back());
    };
    measure(result.system, systemOnsets[k], kSystemTone);
    measure(result.microphone, microphoneOnsets[k], kMicrophoneTone);
    ++result.pairs;
  }
  result.ok = true;
  return result;
}

double median(std::vector<double> v) {
  if (v.empty()) return NAN;
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  verbose = qEnvironmentVariableIsSet("AV_SYNC_PAIRS");
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 60;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 3;
  const int busyThreads = argc > 3 ? std::atoi(argv[3]) : 3;
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(0, &set);
  CPU_SET(1, &set);
  if (sched_setaffinity(0, sizeof set, &set) != 0) std::perror("sched_setaffinity");

  std::printf("A/V sync: %d s recordings at %ux%u %u fps, a flash and a beep every %lld s, on 2 cores; offsets "
              "are sound minus picture in ms\n",
              seconds, kWidth, kHeight, kFps, (long long)std::chrono::seconds(kFlashEvery).count());
  for (int threads : {0, busyThreads}) {
    struct Figures {
      std::vector<double> mean, worst, growth;
    } system, microphone;
    for (int r = 0; r < runs; ++r) {
      RunResult result = record(seconds, threads);
      if (!result.ok) return 1;
      auto line = [&](const char* name, const SourceResult& s, Figures& f) {
        std::printf("  %-5s run %d %-10s pairs %2zu/%d  mean %+6.1f  worst %5.1f  growth %+6.1f\n",
                    threads ? "busy" : "idle", r + 1, name, s.offsets.size(), result.pairs, s.mean(), s.worst(),
                    s.growth());
        f.mean.push_back(std::abs(s.mean()));
        f.worst.push_back(s.worst());
        f.growth.push_back(std::abs(s.growth()));
      };
      line("system", result.system, system);
      line("microphone", result.microphone, microphone);
      std::fflush(stdout);
    }
    for (auto [name, f] : {std::pair<const char*, Figures*>{"system", &system}, {"microphone", &microphone}}) {
      std::printf("%s %-10s |mean| min %5.1f median %5.1f   worst min %5.1f median %5.1f   |growth| median %5.1f\n",
                  threads ? "BUSY" : "IDLE", name, *std::min_element(f->mean.begin(), f->mean.end()),
                  median(f->mean), *std::min_element(f->worst.begin(), f->worst.end()), median(f->worst),
                  median(f->growth));
    }
  }
  return 0;
}
