// Mixing arithmetic, the capture queues and the audio thread's time line, over fake capture clients.
#include <atomic>
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "fake/fake_media.h"
#include "host/audio_mixer.h"
#include "host/recorder.h"
#include "support/test_env.h"

using namespace host;
using namespace platform::media;
using platform::fake::FakeCaptureClient;
using platform::fake::FakePacket;

namespace {

FakePacket constant(uint32_t frames, float value) { return {std::vector<float>(frames * 2, value), frames, false}; }

}  // namespace

TEST(AudioMixer, MixesClipsAndRounds) {
  struct Case {
    float m, s;
    bool muted;
    int16_t out;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  for (const Case& c : {Case{0.75f, 0.5f, false, 32767}, Case{-0.75f, -0.5f, false, -32767},
                        Case{0.25f, 0.25f, false, 16384}, Case{0.9f, 0.25f, true, 8192},
                        Case{nan, 0.0f, false, 32767}, Case{-3.0f, 0.0f, false, -32767},
                        Case{0.0f, 0.0f, false, 0}}) {
    EXPECT_EQ(MixSample(c.m, c.s, c.muted), c.out) << c.m << " + " << c.s << (c.muted ? " muted" : "");
  }
}

TEST(AudioMixer, DrainsPacketsSilenceAndKeepsTheNewestSecond) {
  auto client = std::make_unique<FakeCaptureClient>();
  FakeCaptureClient* fake = client.get();
  CaptureSource source(std::move(client));
  fake->push(constant(2, 0.5f));
  fake->push({std::vector<float>(6, 0.9f), 3, true});  // silent: its data does not count
  source.DrainPackets();
  EXPECT_EQ(source.queued(), 10u);
  for (float expected : {0.5f, 0.5f, 0.5f, 0.5f, 0.f, 0.f, 0.f, 0.f, 0.f, 0.f, 0.f}) {
    EXPECT_EQ(source.TakeSample(), expected);  // the last one from an empty queue
  }

  fake->push(constant(40000, 0.1f));
  fake->push(constant(20000, 0.2f));
  source.DrainPackets();
  EXPECT_EQ(source.queued(), CaptureSource::kQueueLimit);
  EXPECT_FLOAT_EQ(source.TakeSample(), 0.1f);  // 120000 queued, the oldest 24000 dropped
  CaptureSource inactive;
  inactive.DrainPackets();
  EXPECT_EQ(inactive.TakeSample(), 0.0f);
}

TEST(AudioMixer, MutedMicrophoneIsTakenButNotHeard) {
  auto mic = std::make_unique<FakeCaptureClient>();
  auto sys = std::make_unique<FakeCaptureClient>();
  mic->push(constant(480, 0.5f));
  sys->push(constant(480, 0.25f));
  CaptureSource microphone(std::move(mic)), system(std::move(sys));
  microphone.DrainPackets();
  system.DrainPackets();
  std::vector<int16_t> block;
  MixBlock(microphone, system, /*muted=*/true, 0, 480, block);
  ASSERT_EQ(block.size(), 960u);
  EXPECT_EQ(block.front(), MixSample(0, 0.25f, false));
  EXPECT_EQ(microphone.queued(), 0u);
}

namespace {

// A recorder over fake capture and a clock the test drives; the audio thread reads the clock once per pass.
struct ClockedRecorder {
  std::shared_ptr<platform::fake::FakeMediaPlatform> platform = std::make_shared<platform::fake::FakeMediaPlatform>();
  std::shared_ptr<platform::fake::FakeAudioCapture> capture = std::make_shared<platform::fake::FakeAudioCapture>();
  FakeCaptureClient* mic;
  FakeCaptureClient* sys;
  std::shared_ptr<std::atomic<int64_t>> now = std::make_shared<std::atomic<int64_t>>(0);
  std::shared_ptr<std::atomic<int>> reads = std::make_shared<std::atomic<int>>(0);
  std::unique_ptr<Recorder> recorder;

  ClockedRecorder() {
    capture->microphone = std::make_unique<FakeCaptureClient>();
    capture->systemSound = std::make_unique<FakeCaptureClient>();
    mic = capture->microphone.get();
    sys = capture->systemSound.get();
    recorder = std::make_unique<Recorder>(RecorderMedia{platform, capture, [n = now, r = reads] {
                                                          ++*r;
                                                          return n->load();
                                                        }});
  }
  // Waits until the audio thread has begun two more passes: whatever was set before has been seen.
  void settle() {
    const int from = reads->load();
    ASSERT_TRUE(testenv::waitUntil([&] { return reads->load() >= from + 2; }));
  }
  std::vector<platform::fake::FakeWriterLog::Written> blocks() { return platform->log->samplesOf(1); }
  int64_t audioFrames() {
    int64_t frames = 0;
    for (const auto& w : blocks()) frames += int64_t(w.sample.data.size() / 4);
    return frames;
  }
  // Every written left sample, in order.
  std::vector<int16_t> left() {
    std::vector<int16_t> out;
    for (const auto& w : blocks()) {
      const auto* pcm = reinterpret_cast<const int16_t*>(w.sample.data.data());
      for (size_t i = 0; i < w.sample.data.size() / 4; ++i) out.push_back(pcm[i * 2]);
    }
    return out;
  }
};

constexpr int64_t kMarginTicks = std::chrono::duration_cast<std::chrono::microseconds>(kMixMargin).count() * 10;
constexpr int64_t kMarginFrames = kMarginTicks * 48000 / 10000000;

}  // namespace

// The audio thread follows the recorder's clock: blocks start at 0 and follow each other without gaps up to
// the stop, a margin behind the clock while recording, and the mute switch applies from when it is pressed.
TEST(AudioMixer, ThreadWritesContiguousBlocksOnTheRecorderClock) {
  ClockedRecorder r;
  ASSERT_TRUE(r.recorder->BeginRecording("a.mp4", 4, 4, 30));
  r.mic->push(constant(4800, 0.5f));
  r.sys->push(constant(4800, 0.25f));
  *r.now = 1000000;  // 0.1 s: still within the margin, nothing is mixed yet
  r.settle();
  EXPECT_EQ(r.audioFrames(), 0);
  r.recorder->muted = true;  // pressed at 0.1 s
  r.settle();
  r.mic->push(constant(4800, 0.5f));
  r.sys->push(constant(4800, 0.25f));
  *r.now = 2000000 + kMarginTicks;
  ASSERT_TRUE(testenv::waitUntil([&] { return r.audioFrames() == 9600; }));
  r.recorder->EndRecording();  // the rest up to the stop, with nothing captured there

  auto blocks = r.blocks();
  int64_t expectedTime = 0;
  for (const auto& w : blocks) {
    EXPECT_EQ(w.sample.time, expectedTime);
    expectedTime += w.sample.duration;
  }
  EXPECT_EQ(expectedTime, 2000000 + kMarginTicks);
  const auto left = r.left();
  ASSERT_EQ(left.size(), size_t(9600 + kMarginFrames));
  EXPECT_EQ(left[0], MixSample(0.5f, 0.25f, false));
  EXPECT_EQ(left[4799], MixSample(0.5f, 0.25f, false));
  EXPECT_EQ(left[4800], MixSample(0.5f, 0.25f, true));
  EXPECT_EQ(left[9599], MixSample(0.5f, 0.25f, true));
  EXPECT_EQ(left.back(), 0);
}

// Packets come with their stream position and an estimate of when they were captured that is never early.
// Handed over late (within the margin, all at once after a stall), or with estimates up to 10 ms late, they
// still land where they belong: no hole, and nothing after them shifts. A hole the device reports stays silent.
TEST(AudioMixer, LatePacketsLandWhereTheyBelong) {
  ClockedRecorder r;
  ASSERT_TRUE(r.recorder->BeginRecording("a.mp4", 4, 4, 30));
  auto packet = [](int k) {
    FakePacket p = constant(480, 0.001f * float(k + 1));
    p.captureTime = int64_t(k) * 100000;  // 10 ms each
    if (k >= 30 && k < 40) p.captureTime += int64_t(k - 29) * 10000;  // estimated 1-10 ms late
    return p;
  };
  for (int step = 0; step < 60; ++step) {
    if (step == 45) {
      FakePacket hole{{}, 3 * 480, true, 45 * 100000};  // the device lost 30 ms
      r.sys->push(hole);
    } else if (step == 28) {
      for (int k = 20; k <= 28; ++k) r.sys->push(packet(k));  // a stall: 40-80 ms late, together
    } else if (!(step >= 20 && step < 28) && !(step > 45 && step < 48)) {
      r.sys->push(packet(step));
    }
    *r.now = int64_t(step + 1) * 100000;
    const int64_t due = std::max<int64_t>(0, (step + 1) * 480 - kMarginFrames);
    ASSERT_TRUE(testenv::waitUntil([&] { return r.audioFrames() >= due; })) << step;
  }
  r.recorder->EndRecording();

  const auto left = r.left();
  ASSERT_EQ(left.size(), 60u * 480u);
  for (int k = 0; k < 60; ++k) {
    const int16_t want = k >= 45 && k < 48 ? 0 : MixSample(0, 0.001f * float(k + 1), false);
    for (int i = 0; i < 480; ++i) ASSERT_EQ(left[size_t(k) * 480 + i], want) << "packet " << k << " frame " << i;
  }
}

// A stream whose packets keep coming 300 ms later than their positions say, for over a second of the clock,
// has moved on (time passed that it has no positions for): from then on its packets are placed by their
// time, and the stretch it skipped is silent. Until then they follow on, as a late backlog would.
TEST(AudioMixer, AStreamThatMovedOnIsFollowedAfterASecond) {
  ClockedRecorder r;
  ASSERT_TRUE(r.recorder->BeginRecording("a.mp4", 4, 4, 30));
  constexpr int kPackets = 30;  // 100 ms each
  auto stamp = [](int k) { return int64_t(k) * 1000000 + (k >= 10 ? 3000000 : 0); };
  for (int k = 0; k < kPackets; ++k) {
    FakePacket p = constant(4800, 0.001f * float(k + 1));
    p.captureTime = stamp(k);
    r.sys->push(p);
    *r.now = stamp(k) + 1000000;
    ASSERT_TRUE(testenv::waitUntil([&] { return r.audioFrames() >= FramesSince(0, *r.now) - kMarginFrames - 480; }))
        << k;
  }
  r.recorder->EndRecording();
  const auto left = r.left();
  auto at = [&](int64_t frame) { return frame < int64_t(left.size()) ? left[size_t(frame)] : int16_t(-1); };
  for (int k = 0; k < 10; ++k) EXPECT_EQ(at(k * 4800 + 100), MixSample(0, 0.001f * float(k + 1), false)) << k;
  EXPECT_EQ(at(10 * 4800 + 100), MixSample(0, 0.011f, false));  // follows on at first
  for (int k = 22; k < kPackets; ++k) {
    EXPECT_EQ(at(FramesSince(0, stamp(k)) + 100), MixSample(0, 0.001f * float(k + 1), false)) << k;
  }
}

// Capture prepared at the record press: what the microphone heard between the press and the start is at
// the beginning of the recording, whose time line begins at the press; prepared with the microphone off,
// it is not.
TEST(AudioMixer, APreparedCaptureKeepsWhatWasSaidBeforeTheStart) {
  for (bool micOff : {false, true}) {
    ClockedRecorder r;
    r.recorder->PrepareCapture(micOff);
    FakePacket said = constant(4800, 0.5f);
    said.captureTime = 0;  // at the press
    r.mic->push(said);
    *r.now = 500000;  // the start comes 50 ms later
    ASSERT_TRUE(r.recorder->BeginRecording("a.mp4", 4, 4, 30));
    *r.now = 1000000 + kMarginTicks;
    ASSERT_TRUE(testenv::waitUntil([&] { return r.audioFrames() >= 4800; }));
    r.recorder->EndRecording();
    const auto left = r.left();
    ASSERT_GE(left.size(), 4800u);
    EXPECT_EQ(left[0], micOff ? 0 : MixSample(0.5f, 0, false)) << micOff;
    EXPECT_EQ(left[4799], micOff ? 0 : MixSample(0.5f, 0, false)) << micOff;
  }
}
