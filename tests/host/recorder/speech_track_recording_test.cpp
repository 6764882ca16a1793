// The speech track of a real recording: the microphone alone, on the recording's own time line.
#include <chrono>
#include <cmath>
#include <thread>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "host/recorder.h"
#include "platform/media/media_test_support.h"

using namespace std::chrono_literals;

namespace {

// The level of a frequency in consecutive windows of 20 ms.
std::vector<double> levels(const std::vector<int16_t>& samples, double frequency, int rate) {
  const size_t window = size_t(rate / 50);
  std::vector<double> out;
  for (size_t at = 0; at + window <= samples.size(); at += window) {
    out.push_back(mediatest::toneLevel(std::vector<int16_t>(samples.begin() + long(at), samples.begin() + long(at + window)),
                                       frequency, rate));
  }
  return out;
}

// Seconds from the start to the first window after which the level stays below `threshold`.
double fallTime(const std::vector<double>& windows, double threshold) {
  size_t last = windows.size();
  while (last > 0 && windows[last - 1] < threshold) --last;
  return double(last) * 0.02;
}

// The microphone plays 1 kHz into its own sink and the system 440 Hz into the output; the microphone is
// muted two seconds into the recording. The speech track holds the microphone alone, unmuted, and falls
// silent where the recording's mix loses it. Capture is prepared a second before the start, as the studio
// does at the record press: a loaded sound server may take a good second to deliver a new stream's first
// sound, so the windows looked at are placed from where the tone ends, not from the start.
TEST(SpeechTrackRecording, HoldsTheMicrophoneOnTheRecordingsTimeLine) {
  mediatest::PulseTestServer server;
  ASSERT_TRUE(server.start(/*separateMicrophone=*/true));
  ASSERT_TRUE(server.startTone(440, 20.0));
  ASSERT_TRUE(server.startMicrophoneTone(1000, 20.0));
  QTemporaryDir dir;
  const QString video = dir.filePath("lumenvale_3.mp4"), speech = dir.filePath("lumenvale_3.wav");
  std::vector<uint8_t> frame(64 * 64 * 4, 120);
  host::Recorder recorder;
  recorder.SetSpeechTrackPath(speech.toStdString());
  recorder.PrepareCapture(false);
  std::this_thread::sleep_for(1s);
  ASSERT_TRUE(recorder.BeginRecording(video.toStdString(), 64, 64, 10));
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 30; ++i) {
    std::this_thread::sleep_until(start + i * 100ms);
    if (i == 20) recorder.muted = true;
    ASSERT_TRUE(recorder.PushVideoFrame(frame, 64, 64));
  }
  std::this_thread::sleep_until(start + 3s);
  const auto ending = recorder.EndRecording();
  server.stop();
  EXPECT_EQ(ending.error, "");

  // Complete as soon as the stop has answered.
  QFile file(speech);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QByteArray bytes = file.readAll();
  ASSERT_GT(bytes.size(), 44 + 32000);
  const auto le32 = [&](int at) {
    return uint32_t(uchar(bytes[at])) | uint32_t(uchar(bytes[at + 1])) << 8 | uint32_t(uchar(bytes[at + 2])) << 16 |
           uint32_t(uchar(bytes[at + 3])) << 24;
  };
  EXPECT_EQ(le32(4), uint32_t(bytes.size() - 8));
  EXPECT_EQ(le32(24), 16000u);
  EXPECT_EQ(le32(40), uint32_t(bytes.size() - 44));
  std::vector<int16_t> track(size_t(bytes.size() - 44) / 2);
  std::memcpy(track.data(), bytes.constData() + 44, track.size() * 2);

  // As long as the recording's sound, to within a few milliseconds. The decoded mix begins with the AAC
  // encoder's priming (1024 samples) and ends with its last frame filled up (up to 1023 more).
  const auto mix = mediatest::decodeAudio(video);
  ASSERT_GT(mix.size(), size_t(2 * 48000));
  const double trackSeconds = double(track.size()) / 16000, mixSeconds = double(mix.size() - 1024) / 48000;
  EXPECT_GE(mixSeconds, trackSeconds - 0.005);
  EXPECT_LE(mixSeconds, trackSeconds + 1023.0 / 48000 + 0.005);

  // The same instant on both time lines: where the microphone's tone ends, at the mute, two seconds or more
  // into the file. The decoded mix's AAC priming is left out, so both are measured from the recording's start
  // and differ only by where the 20 ms windows cut.
  const double inTrack = fallTime(levels(track, 1000, 16000), 0.05);
  const double inMix = fallTime(levels(std::vector<int16_t>(mix.begin() + 1024, mix.end()), 1000, 48000), 0.05);
  ASSERT_GT(inTrack, 2.0) << "the microphone's tone ends at " << inTrack << " s";
  // Two windows either way, counted as whole windows: in doubles 3.06 - 3.02 is a hair above 0.04.
  EXPECT_LE(std::abs(std::lround(inTrack / 0.02) - std::lround(inMix / 0.02)), 2)
      << "falls at " << inTrack << " s and " << inMix << " s";

  // The microphone alone: its tone, not the system's, in the half second before the mute; after it, nothing.
  const auto at = [&](double seconds) { return track.begin() + long(seconds * 16000); };
  const std::vector<int16_t> open(at(inTrack - 0.6), at(inTrack - 0.1));
  EXPECT_GT(mediatest::toneLevel(open, 1000, 16000), 0.1);
  EXPECT_LT(mediatest::toneLevel(open, 440, 16000), 0.01);
  const std::vector<int16_t> muted(track.end() - 16000 * 6 / 10, track.end() - 16000 / 10);
  EXPECT_LT(mediatest::toneLevel(muted, 1000, 16000), 0.01);
}

// Without a path no companion is written; a path that cannot be created costs the companion only.
TEST(SpeechTrackRecording, IsWrittenOnlyWhenAskedAndNeverStopsTheRecording) {
  QTemporaryDir dir;
  const QByteArray previous = qgetenv("PULSE_SERVER");
  qputenv("PULSE_SERVER", ("unix:" + dir.filePath("absent")).toUtf8());
  std::vector<uint8_t> frame(64 * 64 * 4, 90);
  host::Recorder recorder;
  recorder.SetSpeechTrackPath(dir.filePath("nowhere/a.wav").toStdString());
  ASSERT_TRUE(recorder.BeginRecording(dir.filePath("a.mp4").toStdString(), 64, 64, 10));
  EXPECT_TRUE(recorder.PushVideoFrame(frame, 64, 64));
  EXPECT_EQ(recorder.EndRecording().framesWritten, 1u);
  // The path was for that recording only.
  ASSERT_TRUE(recorder.BeginRecording(dir.filePath("b.mp4").toStdString(), 64, 64, 10));
  EXPECT_TRUE(recorder.PushVideoFrame(frame, 64, 64));
  recorder.EndRecording();
  qputenv("PULSE_SERVER", previous);
  EXPECT_EQ(QDir(dir.path()).entryList({"*.wav"}, QDir::Files), QStringList());
}

}  // namespace
