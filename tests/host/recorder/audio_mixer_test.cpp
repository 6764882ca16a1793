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
  MixBlock(microphone, system, /*muted=*/true, 480, block);
  ASSERT_EQ(block.size(), 960u);
  EXPECT_EQ(block.front(), MixSample(0, 0.25f, false));
  EXPECT_EQ(microphone.queued(), 0u);
}

// The audio thread follows the recorder's clock: blocks start at 0, follow each other without gaps, and a
// muted microphone drops out while the system sound stays.
TEST(AudioMixer, ThreadWritesContiguousBlocksOnTheRecorderClock) {
  auto platform = std::make_shared<platform::fake::FakeMediaPlatform>();
  auto capture = std::make_shared<platform::fake::FakeAudioCapture>();
  capture->microphone = std::make_unique<FakeCaptureClient>();
  capture->systemSound = std::make_unique<FakeCaptureClient>();
  FakeCaptureClient* mic = capture->microphone.get();
  FakeCaptureClient* sys = capture->systemSound.get();
  auto now = std::make_shared<std::atomic<int64_t>>(0);
  Recorder recorder(RecorderMedia{platform, capture, [now] { return now->load(); }});
  ASSERT_TRUE(recorder.BeginRecording("a.mp4", 4, 4, 30));

  auto audioFrames = [&] {
    int64_t frames = 0;
    for (const auto& w : platform->log->samplesOf(1)) frames += int64_t(w.sample.data.size() / 4);
    return frames;
  };
  mic->push(constant(4800, 0.5f));
  sys->push(constant(4800, 0.25f));
  *now += 1000000;  // 0.1 s
  ASSERT_TRUE(testenv::waitUntil([&] { return audioFrames() == 4800; }));
  recorder.muted = true;
  mic->push(constant(4800, 0.5f));
  sys->push(constant(4800, 0.25f));
  *now += 1000000;
  ASSERT_TRUE(testenv::waitUntil([&] { return audioFrames() == 9600; }));
  recorder.EndRecording();

  auto blocks = platform->log->samplesOf(1);
  int64_t expectedTime = 0;
  for (const auto& w : blocks) {
    EXPECT_EQ(w.sample.time, expectedTime);
    expectedTime += w.sample.duration;
  }
  EXPECT_EQ(expectedTime, 2000000);
  auto firstSample = [](const platform::fake::FakeWriterLog::Written& w) {
    return reinterpret_cast<const int16_t*>(w.sample.data.data())[0];
  };
  EXPECT_EQ(firstSample(blocks.front()), MixSample(0.5f, 0.25f, false));
  EXPECT_EQ(firstSample(blocks.back()), MixSample(0.5f, 0.25f, true));
}
