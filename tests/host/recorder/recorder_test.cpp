// The Recorder over fake media: stream types, frame conversion, time stamps and error texts.
#include <atomic>

#include <gtest/gtest.h>

#include "fake/fake_media.h"
#include "host/recorder.h"

using namespace host;
using namespace platform::media;
using platform::fake::FakeMediaPlatform;

namespace {

// Runs the Recorder without the channel, on a fake platform and a clock that moves only when a
// test moves it. A test sets the failures it wants, begins, pushes frames and ends, then reads the
// fake's log and the returned ending. The platform and the clock belong to the Rig and outlive
// each recorder, so the log can be read after a recorder is gone. The cast below makes the code a
// negative Status, and negative means failure.
constexpr Status kFail = static_cast<Status>(0x80004005);

struct Rig {
  std::shared_ptr<FakeMediaPlatform> platform = std::make_shared<FakeMediaPlatform>();
  // The clock starts well above zero, so a time stamp not taken relative to the start would be
  // plainly wrong.
  std::shared_ptr<std::atomic<int64_t>> now = std::make_shared<std::atomic<int64_t>>(5000000);
  std::unique_ptr<Recorder> recorder;

  Rig() { make(); }
  // Replaces the recorder but keeps platform and clock, so failures already set and calls already
  // logged carry over. The new recorder is built before the old one is destroyed.
  void make() {
    // Copying the pointer to a local lets the lambda own a reference to the clock instead of
    // capturing the Rig itself.
    auto clock = now;
    recorder = std::make_unique<Recorder>(RecorderMedia{platform, nullptr, [clock] { return clock->load(); }});
  }
  std::vector<platform::fake::FakeWriterLog::Written> video() { return platform->log->samplesOf(0); }
};

// Four bytes for each pixel; widening to size_t first keeps the product from overflowing 32 bits.
std::vector<uint8_t> pixels(uint32_t w, uint32_t h, uint8_t value = 0) {
  return std::vector<uint8_t>(size_t(w) * h * 4, value);
}

}  // namespace

// The rate is 0.14 bits per pixel per second of video: 1280 x 720 x 30 = 27648000, and 0.14 of
// that is 3870720. The limits are 2500000 and 24000000: 640 x 360 at 24 would give 774144 and is
// raised, 3840 x 2160 at 60 would give 69672960 and is lowered.
TEST(Recorder, BitrateFollowsPixelRateWithinLimits) {
  struct Case {
    uint32_t w, h, fps, bitrate;
  };
  for (const Case& c : {Case{1280, 720, 30, 3870720}, Case{1920, 1080, 30, 8709120}, Case{1920, 1080, 60, 17418240},
                        Case{640, 360, 24, 2500000}, Case{3840, 2160, 60, 24000000}}) {
    EXPECT_EQ(VideoBitrate(c.w, c.h, c.fps), c.bitrate) << c.w << "x" << c.h << "@" << c.fps;
  }
}

TEST(Recorder, FormatsCodesAsEightUpperCaseDigits) {
  EXPECT_EQ(FormatHresultHex(kFail), "80004005");
  // A negative code is shown as its 32 unsigned bits: 2^32 - 22 is FFFFFFEA. The "0x" is not part
  // of the result; the error messages add it.
  EXPECT_EQ(FormatHresultHex(-22), "FFFFFFEA");
  EXPECT_EQ(FormatHresultHex(0x1a), "0000001A");
}

TEST(Recorder, StartSetsTheStreamTypes) {
  Rig rig;
  ASSERT_TRUE(rig.recorder->BeginRecording("/tmp/a.mp4", 1280, 720, 30));
  auto& log = *rig.platform->log;
  // The order is fixed: video is stream 0 and audio stream 1, and the other checks rely on these
  // indexes.
  ASSERT_EQ(log.outputTypes.size(), 2u);
  const MediaType& video = log.outputTypes[0];
  EXPECT_EQ(video.subtype, Subtype::h264);
  EXPECT_EQ(video.avgBitrate, 3870720u);
  EXPECT_EQ(video.profile, 100u);
  EXPECT_EQ(video.frameWidth, 1280u);
  EXPECT_EQ(video.frameHeight, 720u);
  EXPECT_EQ(video.frameRateNumerator, 30u);
  EXPECT_EQ(log.inputTypes[0].subtype, Subtype::rgba);
  const MediaType& audio = log.outputTypes[1];
  EXPECT_EQ(audio.subtype, Subtype::aac);
  EXPECT_EQ(audio.samplesPerSecond, 48000u);
  EXPECT_EQ(audio.numChannels, 2u);
  // In bytes, not bits: 16000 bytes a second are 128000 bits.
  EXPECT_EQ(audio.avgBytesPerSecond, 16000u);
  EXPECT_EQ(log.inputTypes[1].subtype, Subtype::pcm);
  // One block holds a sample for both channels, so 4 bytes are 2 for each channel.
  EXPECT_EQ(log.inputTypes[1].blockAlignment, 4u);
  EXPECT_TRUE(log.attributes.disableThrottling);
  EXPECT_TRUE(log.began);
  EXPECT_EQ(log.path, "/tmp/a.mp4");
}

// The writer takes the frame as captured (RGBA rows from the top) and converts it in one pass; the recorder
// neither flips nor reorders it. That both give the same picture is the sink writer's test.
TEST(Recorder, HandsTheCapturedRowsToTheWriterAsTheyAre) {
  Rig rig;
  ASSERT_TRUE(rig.recorder->BeginRecording("a.mp4", 2, 2, 24));
  // The vector has 18 bytes, but 2 x 2 x 4 = 16 make the frame; the two 99s must not reach the
  // writer.
  std::vector<uint8_t> frame = {10, 20, 30, 40, 50, 60, 70, 80, 1, 2, 3, 4, 5, 6, 7, 8, 99, 99};  // extra bytes ignored
  ASSERT_TRUE(rig.recorder->PushVideoFrame(frame, 2, 2));
  // The first sample must still begin with 10 below. If it merely pointed at this vector, it would
  // show 11.
  frame[0] = 11;  // the bytes were only lent for the call
  ASSERT_TRUE(rig.recorder->PushVideoFrame(frame, 2, 2));
  auto video = rig.video();
  ASSERT_EQ(video.size(), 2u);
  EXPECT_EQ(video[0].sample.data, (std::vector<uint8_t>{10, 20, 30, 40, 50, 60, 70, 80, 1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(video[1].sample.data[0], 11);
}

TEST(Recorder, VideoTimeStampsIncreaseStrictlyFromTheStart) {
  Rig rig;
  // The default rate also sets the duration checked below: 10000000 units of 100 ns / 24 = 416666,
  // rounded down.
  ASSERT_TRUE(rig.recorder->BeginRecording("a.mp4", 4, 4, 0));  // fps 0 means 24
  *rig.now += 1234;
  ASSERT_TRUE(rig.recorder->PushVideoFrame(pixels(4, 4), 4, 4));
  // The clock would give 1234 again, so the recorder takes the last time plus one, 1235.
  ASSERT_TRUE(rig.recorder->PushVideoFrame(pixels(4, 4), 4, 4));  // same tick
  *rig.now -= 100;                                                  // a clock that steps back
  // The clock now gives 1134, which is behind the last stamp, so this frame gets 1236.
  ASSERT_TRUE(rig.recorder->PushVideoFrame(pixels(4, 4), 4, 4));
  *rig.now += 5000;
  // The clock is ahead again at 6134 and is used as it is; the earlier steps of one unit leave no
  // lasting shift.
  ASSERT_TRUE(rig.recorder->PushVideoFrame(pixels(4, 4), 4, 4));
  auto video = rig.video();
  ASSERT_EQ(video.size(), 4u);
  EXPECT_EQ(video[0].sample.time, 1234);
  EXPECT_EQ(video[1].sample.time, 1235);
  EXPECT_EQ(video[2].sample.time, 1236);
  EXPECT_EQ(video[3].sample.time, 1234 - 100 + 5000);
  EXPECT_EQ(video[0].sample.duration, 416666);
  EXPECT_EQ(rig.recorder->EndRecording().framesWritten, 4u);
}

TEST(Recorder, RefusesFramesSilently) {
  Rig rig;
  EXPECT_FALSE(rig.recorder->PushVideoFrame(pixels(4, 4), 4, 4));  // not recording
  ASSERT_TRUE(rig.recorder->BeginRecording("a.mp4", 4, 4, 30));
  EXPECT_FALSE(rig.recorder->PushVideoFrame(pixels(5, 4), 5, 4));
  // 4 x 5 pixels give 80 bytes, more than the 48 that 4 x 3 needs, so the frame is refused for its
  // height and not for its length.
  EXPECT_FALSE(rig.recorder->PushVideoFrame(pixels(4, 5), 4, 3));
  // One byte short of 4 x 4 x 4 = 64.
  EXPECT_FALSE(rig.recorder->PushVideoFrame(std::vector<uint8_t>(63), 4, 4));
  auto ending = rig.recorder->EndRecording();
  EXPECT_EQ(ending.framesWritten, 0u);
  // Refusals are not failures: the recording ends without an error text.
  EXPECT_EQ(ending.error, "");
}

TEST(Recorder, StartFailuresNameTheirStep) {
  struct Case {
    // A pointer to member lets each row of the table pick the step that fails, so one loop body
    // serves them all.
    Status platform::fake::FakeFailures::*step;
    const char* text;
  };
  using F = platform::fake::FakeFailures;
  for (const Case& c : {Case{&F::create, "Cannot create the output file (0x80004005)"},
                        Case{&F::addVideo, "Cannot add the video stream (0x80004005)"},
                        Case{&F::inputVideo, "The video encoder rejected the frame format (0x80004005)"},
                        Case{&F::addAudio, "Cannot add the audio stream (0x80004005)"},
                        Case{&F::inputAudio, "The audio encoder rejected the audio format (0x80004005)"},
                        Case{&F::begin, "Cannot start writing (0x80004005)"}}) {
    Rig rig;
    rig.platform->failures.*c.step = kFail;
    rig.make();
    EXPECT_FALSE(rig.recorder->BeginRecording("a.mp4", 4, 4, 30));
    EXPECT_FALSE(rig.recorder->isRunning());
    // Ending after a failed start is allowed, and it is how the error text is read here.
    auto ending = rig.recorder->EndRecording();
    EXPECT_EQ(ending.error, c.text);
    EXPECT_EQ(rig.platform->log->finalizeCalls, 0) << c.text;  // released, never finalised
    // A writer already created when a later step failed has to be released by the recorder;
    // otherwise the two counts differ.
    EXPECT_EQ(rig.platform->log->writersCreated, rig.platform->log->writersDestroyed) << c.text;
  }
}

TEST(Recorder, FailedPlatformStartHasNoCodeAndIsRetried) {
  Rig rig;
  rig.platform->failures.startup = kFail;
  EXPECT_FALSE(rig.recorder->BeginRecording("a.mp4", 4, 4, 30));
  // The fake returned a code here too, but this one message leaves it out.
  EXPECT_EQ(rig.recorder->errorText(), "MFStartup failed");
  rig.platform->failures.startup = kOk;
  EXPECT_TRUE(rig.recorder->BeginRecording("a.mp4", 4, 4, 30));
  rig.recorder->EndRecording();
  EXPECT_TRUE(rig.recorder->BeginRecording("b.mp4", 4, 4, 30));
  // The failed attempt and the one after it make two; the recording of b.mp4 adds none, because a
  // platform that has started stays started.
  EXPECT_EQ(rig.platform->startupCalls, 2);  // started once, not again
}

// Both steps are set to fail, yet only the first error is reported, since it tells where the
// recording went wrong. The second half takes the write failure away to show that the finalize
// error is reported when it stands alone.
TEST(Recorder, AVideoWriteFailureOutranksAFinalizeFailure) {
  Rig rig;
  rig.platform->failures.writeVideo = kFail;
  rig.platform->failures.finalize = static_cast<Status>(0x80070070);
  rig.make();
  ASSERT_TRUE(rig.recorder->BeginRecording("a.mp4", 4, 4, 30));
  EXPECT_FALSE(rig.recorder->PushVideoFrame(pixels(4, 4), 4, 4));
  EXPECT_EQ(rig.recorder->EndRecording().error, "Writing a video frame failed (0x80004005)");

  // Only the write failure is cleared; the finalize failure stays set on the shared platform.
  rig.platform->failures.writeVideo = kOk;
  rig.make();
  ASSERT_TRUE(rig.recorder->BeginRecording("a.mp4", 4, 4, 30));
  EXPECT_EQ(rig.recorder->EndRecording().error, "Finalizing the file failed (0x80070070)");
}

// The first recording leaves behind an error, a path and a set mute switch, and none of them may
// show in the second. The fake would still fail a video write, so the second recording pushes no
// frame.
TEST(Recorder, SecondRecordingStartsClean) {
  Rig rig;
  rig.platform->failures.writeVideo = kFail;
  rig.make();
  ASSERT_TRUE(rig.recorder->BeginRecording("a.mp4", 4, 4, 30));
  rig.recorder->PushVideoFrame(pixels(4, 4), 4, 4);
  rig.recorder->muted = true;
  rig.recorder->EndRecording();
  ASSERT_TRUE(rig.recorder->BeginRecording("x.mp4", 4, 4, 30));
  auto again = rig.recorder->EndRecording();
  EXPECT_EQ(again.path, "x.mp4");
  EXPECT_EQ(again.framesWritten, 0u);
  EXPECT_EQ(again.error, "");
  EXPECT_FALSE(rig.recorder->muted.load());
  // Stopping again only repeats the last values.
  auto repeat = rig.recorder->EndRecording();
  EXPECT_EQ(repeat.path, "x.mp4");
  // Once for each recording, the failed one included; the repeated stop adds none.
  EXPECT_EQ(rig.platform->log->finalizeCalls, 2);
}

TEST(Recorder, DestroyingARunningRecorderFinalisesTheFile) {
  Rig rig;
  ASSERT_TRUE(rig.recorder->BeginRecording("a.mp4", 4, 4, 30));
  ASSERT_TRUE(rig.recorder->PushVideoFrame(pixels(4, 4), 4, 4));
  // Destroys the recorder with its recording still running, so the destructor has to finalise the
  // file and release the writer before the counts are read.
  rig.recorder.reset();
  EXPECT_EQ(rig.platform->log->finalizeCalls, 1);
  EXPECT_EQ(rig.platform->log->writersDestroyed, 1);
}
