// A real recording through the Recorder: FFmpeg writer, PulseAudio capture from a private test server.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "host/recorder.h"
#include "platform/media/audio_capture.h"
#include "platform/media/media_test_support.h"
#include "platform/media/mp4_fragments.h"
#include "platform/media/sink_writer.h"

using namespace std::chrono_literals;


// The system plays 440 Hz, the microphone hears 700 Hz: both are in the file at their full level to its end,
// and nothing else is.
TEST(Recording, MakesAPlayableMp4WithTheStageAndTheSound) {
  mediatest::PulseTestServer server;
  ASSERT_TRUE(server.start(/*separateMicrophone=*/true));
  ASSERT_TRUE(server.startTone(440, 20.0));
  ASSERT_TRUE(server.startMicrophoneTone(700, 20.0));
  QTemporaryDir dir;

  // Top half red, bottom half blue, as RGBA rows from the top.
  const uint32_t w = 320, h = 180;
  std::vector<uint8_t> frame(size_t(w) * h * 4);
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t* p = &frame[(size_t(y) * w + x) * 4];
      p[0] = y < h / 2 ? 255 : 0;
      p[2] = y < h / 2 ? 0 : 255;
      p[3] = 128;  // alpha is dropped
    }
  }
  const QString path = dir.filePath("lumenvale_1.mp4");
  host::Recorder recorder;
  ASSERT_TRUE(recorder.BeginRecording(path.toStdString(), w, h, 24));
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::chrono::steady_clock::time_point> pushed;
  for (int i = 0; i < 36; ++i) {
    std::this_thread::sleep_until(start + i * 41666us);
    pushed.push_back(std::chrono::steady_clock::now());
    ASSERT_TRUE(recorder.PushVideoFrame(frame, w, h));
  }
  std::this_thread::sleep_until(start + 1500ms);
  const auto stopped = std::chrono::steady_clock::now();
  auto ending = recorder.EndRecording();
  server.stop();
  EXPECT_EQ(ending.framesWritten, 36u);
  EXPECT_EQ(ending.error, "");

  auto p = mediatest::probe(path);
  ASSERT_TRUE(p.ok);
  EXPECT_EQ(p.format.value("format_name").toString().contains("mp4"), true);
  EXPECT_EQ(p.videoSummary(), "h264 High 320x180");
  // Frames are stamped as they arrive and the sound runs to the stop, so the file follows when this thread
  // pushed and stopped, which on a busy machine falls behind its 24 fps plan (once 190 ms in 1.5 s).
  const auto seconds = [](auto d) { return std::chrono::duration<double>(d).count(); };
  const double pushedRate = 36 / (seconds(pushed.back() - pushed.front()) + 1.0 / 24);
  EXPECT_NEAR(mediatest::rate(p.video.value("avg_frame_rate").toString()), pushedRate, 2.0);
  EXPECT_EQ(p.audioSummary(), "aac LC 48000 2");
  EXPECT_NEAR(p.duration(), seconds(stopped - start), 0.2);

  auto pixels = mediatest::decodeVideoFrame(path, int(w), int(h));
  ASSERT_EQ(pixels.size(), size_t(w) * h * 3);
  const uint8_t* top = &pixels[(size_t(h / 4) * w + w / 2) * 3];
  const uint8_t* bottom = &pixels[(size_t(3 * h / 4) * w + w / 2) * 3];
  EXPECT_GT(top[0], 200);
  EXPECT_LT(top[2], 60);
  EXPECT_LT(bottom[0], 60);
  EXPECT_GT(bottom[2], 200);

  auto sound = mediatest::decodeAudio(path);
  ASSERT_GT(sound.size(), 48000u);
  std::vector<int16_t> tail(sound.end() - 24000, sound.end());  // the last half second
  EXPECT_GT(mediatest::median(mediatest::toneLevels(tail, 440)), 0.3);
  EXPECT_GT(mediatest::median(mediatest::toneLevels(tail, 700)), 0.3);
  EXPECT_LT(mediatest::median(mediatest::toneLevels(tail, 1000)), 0.02);
}

// Each picture is shown at the time it came, on the sound's time line, however long after the start the
// first one comes: the second follows it by one frame period. The recorder's clock is driven by the test.
TEST(Recording, EveryPictureIsShownAtTheTimeItCame) {
  constexpr int64_t kPeriod = 10000000 / 24;
  for (const int64_t firstAfter : {int64_t(0), int64_t(1700000), int64_t(4500000)}) {
    SCOPED_TRACE("first picture after " + std::to_string(firstAfter / 10000) + " ms");
    QTemporaryDir dir;
    const QString path = dir.filePath("late.mp4");
    auto now = std::make_shared<std::atomic<int64_t>>(50000000);
    host::Recorder recorder(
        host::RecorderMedia{platform::media::CreateFfmpegMediaPlatform(), nullptr, [now] { return now->load(); }});
    ASSERT_TRUE(recorder.BeginRecording(path.toStdString(), 64, 64, 24));
    std::vector<uint8_t> frame(64 * 64 * 4, 90);
    *now += firstAfter;
    for (int i = 0; i < 12; ++i) {
      ASSERT_TRUE(recorder.PushVideoFrame(frame, 64, 64));
      *now += kPeriod;
    }
    EXPECT_EQ(recorder.EndRecording().error, "");

    // On the file's time line, which begins with the recording, as the sound does (a frame of the AAC
    // encoder's priming may be listed before it): each picture at its time, to the millisecond in which a
    // track's start is stated.
    const std::vector<double> pictures = mediatest::frameTimes(path, "v:0");
    const std::vector<double> sound = mediatest::frameTimes(path, "a:0");
    ASSERT_EQ(pictures.size(), 12u);
    EXPECT_TRUE(std::any_of(sound.begin(), sound.end(), [](double t) { return std::abs(t) < 1e-6; }));
    for (size_t i = 0; i < pictures.size(); ++i) {
      EXPECT_NEAR(pictures[i], double(firstAfter + int64_t(i) * kPeriod) / 1e7, 1e-3) << "picture " << i;
    }
    // The length the studio claims for the file (read from its fragments) is where its last picture ends,
    // which is where the sound was stopped (up to the AAC frame that finishes it).
    EXPECT_NEAR(platform::media::ReadMp4Contents(path.toStdString()).seconds(),
                double(firstAfter + 12 * kPeriod) / 1e7, 1024.0 / 48000);
  }
}

// Without a microphone the sound server makes the output's monitor the default source (as this test server
// does): that is no microphone, so the system sound is in the file once, not twice.
TEST(Recording, WithoutAMicrophoneTheSystemSoundIsRecordedOnce) {
  mediatest::PulseTestServer server;
  ASSERT_TRUE(server.start());
  ASSERT_TRUE(server.startTone(440, 20.0));
  QTemporaryDir dir;
  const QString path = dir.filePath("once.mp4");
  std::vector<uint8_t> frame(64 * 64 * 4, 90);
  host::Recorder recorder;
  ASSERT_TRUE(recorder.BeginRecording(path.toStdString(), 64, 64, 10));
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 15; ++i) {
    std::this_thread::sleep_until(start + i * 100ms);
    ASSERT_TRUE(recorder.PushVideoFrame(frame, 64, 64));
  }
  std::this_thread::sleep_until(start + 1500ms);
  recorder.EndRecording();
  server.stop();
  auto sound = mediatest::decodeAudio(path);
  ASSERT_GT(sound.size(), 48000u);
  const auto levels = mediatest::toneLevels(std::vector<int16_t>(sound.end() - 48000, sound.end()), 440);
  EXPECT_NEAR(*std::max_element(levels.begin(), levels.end()), 0.4, 0.08);  // played at 0.4; twice would be 0.8
}

// The microphone plays 1 kHz into its own sink, the system 440 Hz into the output: unmuted both are in the
// mix, muted only the system sound stays.
TEST(Recording, MutingSilencesOnlyTheMicrophone) {
  mediatest::PulseTestServer server;
  ASSERT_TRUE(server.start(/*separateMicrophone=*/true));
  ASSERT_TRUE(server.startTone(440, 20.0));
  ASSERT_TRUE(server.startMicrophoneTone(1000, 20.0));
  QTemporaryDir dir;
  const QString path = dir.filePath("lumenvale_2.mp4");
  const uint32_t w = 64, h = 64;
  std::vector<uint8_t> frame(size_t(w) * h * 4, 200);
  host::Recorder recorder;
  ASSERT_TRUE(recorder.BeginRecording(path.toStdString(), w, h, 10));
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 30; ++i) {
    std::this_thread::sleep_until(start + i * 100ms);
    if (i == 15) recorder.muted = true;  // halfway
    ASSERT_TRUE(recorder.PushVideoFrame(frame, w, h));
  }
  std::this_thread::sleep_until(start + 3s);
  auto ending = recorder.EndRecording();
  server.stop();
  EXPECT_EQ(ending.error, "");

  auto sound = mediatest::decodeAudio(path);
  ASSERT_GT(sound.size(), size_t(2 * 48000));
  // Half a second from each half, away from the switch, measured per 25 ms: while a source's place on the
  // time line settles its sound runs up to 0.2 % fast (1002 Hz for a while), which one Goertzel over the
  // whole half second (2 Hz wide) would not see as 1000 Hz at all.
  std::vector<int16_t> open(sound.begin() + 48000 * 6 / 10, sound.begin() + 48000 * 11 / 10);
  std::vector<int16_t> muted(sound.end() - 48000 * 6 / 10, sound.end() - 48000 / 10);
  EXPECT_GT(mediatest::median(mediatest::toneLevels(open, 440)), 0.3);
  EXPECT_GT(mediatest::median(mediatest::toneLevels(open, 1000)), 0.3);
  EXPECT_GT(mediatest::median(mediatest::toneLevels(muted, 440)), 0.3);
  EXPECT_LT(mediatest::median(mediatest::toneLevels(muted, 1000)), 0.01);
}

TEST(Recording, WithoutASoundServerTheTrackIsSilentButComplete) {
  QTemporaryDir dir;
  const QByteArray previous = qgetenv("PULSE_SERVER");
  qputenv("PULSE_SERVER", ("unix:" + dir.filePath("absent")).toUtf8());
  const QString path = dir.filePath("quiet.mp4");
  const auto before = std::chrono::steady_clock::now();
  {
    host::Recorder recorder;
    ASSERT_TRUE(recorder.BeginRecording(path.toStdString(), 64, 64, 10));
    std::vector<uint8_t> frame(64 * 64 * 4, 90);
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 5; ++i) {
      std::this_thread::sleep_until(start + i * 100ms);
      ASSERT_TRUE(recorder.PushVideoFrame(frame, 64, 64));
    }
    std::this_thread::sleep_until(start + 500ms);
  }  // the destructor ends and finalises the recording
  // The sound runs to the stop, which a busy machine may reach later than 500 ms after the start.
  const double stoppedBy = std::chrono::duration<double>(std::chrono::steady_clock::now() - before).count();
  qputenv("PULSE_SERVER", previous);
  auto p = mediatest::probe(path);
  ASSERT_TRUE(p.ok);
  EXPECT_EQ(p.audio.value("codec_name").toString(), "aac");
  EXPECT_GE(p.duration(), 0.45);
  EXPECT_LE(p.duration(), stoppedBy + 0.05);
  auto sound = mediatest::decodeAudio(path);
  ASSERT_GT(sound.size(), 16000u);
  EXPECT_LT(mediatest::toneLevel(sound, 440), 0.001);
}
