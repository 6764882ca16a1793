/*
 * Makes short recordings for media tests and takes their sound out again. The writing function
 * sets up one video and one sound stream, then alternates between a drawn frame and the 10 ms tone
 * blocks that fit before that frame ends, both timed in ticks of a ten-millionth of a second. The
 * reading function runs ffmpeg on a finished file and returns its sound packets.
 */
#include "platform/media/test_recording.h"

#include <cmath>
#include <cstring>

#include <QProcess>

#include "platform/media/sink_writer.h"

namespace mediatest {

using namespace platform::media;

bool writeTestRecording(const QString& path, int width, int height, int fps, double seconds, double firstFrame) {
  auto platform = CreateFfmpegMediaPlatform();
  std::unique_ptr<SinkWriter> writer;
  if (platform->Startup() < 0 || platform->CreateSinkWriter(path.toStdString(), {}, &writer) < 0) return false;
  MediaType video = MakeVideoType(Subtype::h264, uint32_t(width), uint32_t(height), uint32_t(fps));
  video.avgBitrate = 2500000;
  video.profile = 100;
  MediaType aac = MakeAudioType(Subtype::aac);
  aac.avgBytesPerSecond = 16000;
  MediaType pcm = MakeAudioType(Subtype::pcm);
  // Two channels of 16-bit samples make 4 bytes per sound frame, the same 4 that sizes each block
  // below.
  pcm.blockAlignment = 4;
  uint32_t v = 0, a = 0;
  if (writer->AddStream(video, &v) < 0 ||
      writer->SetInputMediaType(v, MakeVideoType(Subtype::rgb32, uint32_t(width), uint32_t(height), uint32_t(fps))) < 0 ||
      writer->AddStream(aac, &a) < 0 || writer->SetInputMediaType(a, pcm) < 0 || writer->BeginWriting() < 0) {
    return false;
  }
  const int frames = int(std::lround(seconds * fps));
  const int64_t frameTicks = 10000000 / fps;
  const int64_t firstTicks = std::llround(firstFrame * 1e7);
  const int64_t blockFrames = 480;  // 10 ms of sound
  int64_t soundWritten = 0;
  for (int i = 0; i < frames; ++i) {
    MediaSample frame;
    frame.data.resize(size_t(width) * height * 4);
    // Rows bottom-up, blue, green, red, unused.
    for (int row = 0; row < height; ++row) {
      // The row counter runs from the top of the picture while the buffer starts with the bottom
      // row, so row 0 lands in the last stretch of the buffer.
      uint8_t* out = frame.data.data() + size_t(height - 1 - row) * width * 4;
      const bool lowerThird = row >= height * 2 / 3;
      for (int x = 0; x < width; ++x, out += 4) {
        // The gradient moves on by 4 levels a frame and wraps at 256, so it repeats after 64
        // frames. At width 640, x 320 gives 127 in frame 0 and 167 in frame 10.
        const uint8_t shade = uint8_t((x * 255 / width + i * 4) % 256);
        out[0] = lowerThird ? 110 : shade;
        out[1] = lowerThird ? 110 : uint8_t(255 - shade);
        out[2] = lowerThird ? 110 : 60;
        out[3] = 255;
      }
    }
    frame.time = firstTicks + i * frameTicks;
    frame.duration = frameTicks;
    if (writer->WriteSample(v, std::move(frame)) < 0) return false;
    // Sound up to the end of this frame.
    const int64_t soundTarget = firstTicks * 48000 / 10000000 + int64_t(i + 1) * 48000 / fps;
    // Only whole blocks are written and the remainder carries over. At 30 fps with no offset the
    // first target is 1600, so 3 blocks (1440) go out; the next is 3200, which brings the total to
    // 2880.
    while (soundWritten + blockFrames <= soundTarget) {
      MediaSample block;
      block.data.resize(size_t(blockFrames) * 4);
      auto* pcmOut = reinterpret_cast<int16_t*>(block.data.data());
      for (int64_t k = 0; k < blockFrames; ++k) {
        // The phase comes from the running sample count, so the tone continues without a jump from
        // block to block.
        const auto value = int16_t(std::lround(16383.0 * std::sin(2 * M_PI * 440.0 * double(soundWritten + k) / 48000.0)));
        pcmOut[2 * k] = pcmOut[2 * k + 1] = value;
      }
      block.time = soundWritten * 10000000 / 48000;
      block.duration = blockFrames * 10000000 / 48000;
      if (writer->WriteSample(a, std::move(block)) < 0) return false;
      soundWritten += blockFrames;
    }
  }
  return writer->Finalize() >= 0;
}

QByteArray audioStreamBytes(const QString& path) {
  QProcess process;
  // The packets are copied rather than encoded again, which lets a test compare stored bytes.
  process.start("ffmpeg", {"-v", "error", "-i", path, "-map", "0:a:0", "-c", "copy", "-f", "adts", "-"});
  if (!process.waitForStarted(5000)) return {};
  process.closeWriteChannel();
  process.waitForFinished(60000);
  if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) return {};
  return process.readAllStandardOutput();
}

}  // namespace mediatest
