// The speech track: its header, its length, and resampling that filters rather than drops samples.
#include <cmath>

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "platform/media/media_test_support.h"
#include "platform/media/speech_track.h"

using namespace platform::media;

namespace {

uint32_t le32(const QByteArray& b, int at) {
  return uint32_t(uchar(b[at])) | uint32_t(uchar(b[at + 1])) << 8 | uint32_t(uchar(b[at + 2])) << 16 |
         uint32_t(uchar(b[at + 3])) << 24;
}
uint16_t le16(const QByteArray& b, int at) { return uint16_t(uchar(b[at]) | uchar(b[at + 1]) << 8); }

// Seconds of 48 kHz stereo: a tone on the left (and on the right too unless leftOnly), fed in 10 ms blocks.
void feedTone(SpeechTrackWriter& writer, double frequency, double seconds, float amplitude, bool leftOnly = false) {
  const int frames = int(seconds * 48000);
  std::vector<float> block;
  for (int at = 0; at < frames; at += 480) {
    const int n = std::min(480, frames - at);
    block.assign(size_t(n) * 2, 0.0f);
    for (int i = 0; i < n; ++i) {
      const float v = amplitude * float(std::sin(2 * M_PI * frequency * (at + i) / 48000.0));
      block[size_t(i) * 2] = v;
      block[size_t(i) * 2 + 1] = leftOnly ? 0.0f : v;
    }
    ASSERT_TRUE(writer.Write(block.data(), size_t(n)));
  }
}

std::vector<int16_t> samplesOf(const QByteArray& file) {
  std::vector<int16_t> samples(size_t(file.size() - 44) / 2);
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = int16_t(le16(file, int(44 + i * 2)));
  return samples;
}

QByteArray readFile(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

TEST(SpeechTrack, IsMonoSixteenKilohertzPcmAfterACompleteHeader) {
  QTemporaryDir dir;
  const QString path = dir.filePath("lumenvale_1.wav");
  std::string error;
  auto writer = CreateSpeechTrackWriter(path.toStdString(), &error);
  ASSERT_TRUE(writer) << error;
  feedTone(*writer, 1000, 1.0, 0.5f);
  ASSERT_TRUE(writer->Finish());
  EXPECT_EQ(QFile::permissions(path) & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());

  const QByteArray file = readFile(path);
  ASSERT_GE(file.size(), 44);
  EXPECT_EQ(file.left(4), "RIFF");
  EXPECT_EQ(le32(file, 4), uint32_t(file.size() - 8));
  EXPECT_EQ(file.mid(8, 8), "WAVEfmt ");
  EXPECT_EQ(le32(file, 16), 16u);
  EXPECT_EQ(le16(file, 20), 1);       // PCM
  EXPECT_EQ(le16(file, 22), 1);       // mono
  EXPECT_EQ(le32(file, 24), 16000u);  // samples per second
  EXPECT_EQ(le32(file, 28), 32000u);
  EXPECT_EQ(le16(file, 32), 2);
  EXPECT_EQ(le16(file, 34), 16);
  EXPECT_EQ(file.mid(36, 4), "data");
  EXPECT_EQ(le32(file, 40), uint32_t(file.size() - 44));
  // One second in, one second out (the filter's delay is flushed at the end).
  EXPECT_NEAR(double(writer->samplesWritten()), 16000, 16);
  EXPECT_EQ(size_t(file.size() - 44) / 2, writer->samplesWritten());
  const auto samples = samplesOf(file);
  const std::vector<int16_t> middle(samples.begin() + 4000, samples.begin() + 12000);
  EXPECT_NEAR(mediatest::toneLevel(middle, 1000, 16000), 0.5, 0.05);
}

TEST(SpeechTrack, ResamplingFiltersWhatSixteenKilohertzCannotCarry) {
  QTemporaryDir dir;
  // 9 kHz lies above the new rate's 8 kHz limit: taking every third sample would fold it to 7 kHz at full level.
  auto writer = CreateSpeechTrackWriter(dir.filePath("high.wav").toStdString(), nullptr);
  ASSERT_TRUE(writer);
  feedTone(*writer, 9000, 1.0, 0.5f);
  ASSERT_TRUE(writer->Finish());
  const auto samples = samplesOf(readFile(dir.filePath("high.wav")));
  const std::vector<int16_t> middle(samples.begin() + 4000, samples.begin() + 12000);
  EXPECT_LT(mediatest::toneLevel(middle, 7000, 16000), 0.01);
  double energy = 0;
  for (int16_t v : middle) energy += double(v) * v;
  EXPECT_LT(std::sqrt(energy / double(middle.size())) / 32768.0, 0.01);

  // The two channels are mixed down: a tone on one side only comes out at half its level.
  auto left = CreateSpeechTrackWriter(dir.filePath("left.wav").toStdString(), nullptr);
  ASSERT_TRUE(left);
  feedTone(*left, 500, 1.0, 0.6f, /*leftOnly=*/true);
  ASSERT_TRUE(left->Finish());
  const auto mono = samplesOf(readFile(dir.filePath("left.wav")));
  const std::vector<int16_t> part(mono.begin() + 4000, mono.begin() + 12000);
  EXPECT_NEAR(mediatest::toneLevel(part, 500, 16000), 0.3, 0.03);
}

TEST(SpeechTrack, AFileThatCannotBeCreatedIsReported) {
  QTemporaryDir dir;
  std::string error;
  EXPECT_FALSE(CreateSpeechTrackWriter(dir.filePath("missing/x.wav").toStdString(), &error));
  EXPECT_FALSE(error.empty());
}

}  // namespace
