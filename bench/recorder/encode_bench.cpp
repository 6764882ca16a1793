// Encode throughput of the sink writer against the ffmpeg command line encoding the same raw frames with
// the same settings (preset, x264 parameters, bitrate, threads, key-frame interval, no B-frames).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <QProcess>
#include <QTemporaryDir>

#include "platform/media/sink_writer.h"

using namespace platform::media;
using Clock = std::chrono::steady_clock;

namespace {

// A moving gradient with a bright square: enough change between frames to keep the encoder honest.
std::vector<uint8_t> makeFrame(uint32_t w, uint32_t h, int index) {
  std::vector<uint8_t> frame(size_t(w) * h * 4);
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t* p = &frame[(size_t(y) * w + x) * 4];
      p[0] = uint8_t(x + index * 3);
      p[1] = uint8_t(y + index);
      p[2] = uint8_t((x ^ y) + index * 7);
      p[3] = 255;
      if (x / 64 == uint32_t(index % 20) && y / 64 == 2) p[0] = p[1] = p[2] = 250;
    }
  }
  return frame;
}

double encodeOurs(const std::string& path, uint32_t w, uint32_t h, uint32_t fps, const std::vector<std::vector<uint8_t>>& frames) {
  auto platform = CreateFfmpegMediaPlatform();
  platform->Startup();
  std::unique_ptr<SinkWriter> writer;
  MediaType out = MakeVideoType(Subtype::h264, w, h, fps);
  out.avgBitrate = uint32_t(std::min(std::max(double(w) * h * fps * 0.14, 2.5e6), 24e6));
  MediaType in = MakeVideoType(Subtype::rgb32, w, h, fps);
  uint32_t index = 0;
  if (platform->CreateSinkWriter(path, {}, &writer) < 0 || writer->AddStream(out, &index) < 0 ||
      writer->SetInputMediaType(index, in) < 0 || writer->BeginWriting() < 0) {
    std::fprintf(stderr, "writer set-up failed\n");
    std::exit(1);
  }
  auto start = Clock::now();
  for (size_t i = 0; i < frames.size(); ++i) {
    writer->WriteSample(index, MediaSample{frames[i], int64_t(i) * 10000000 / fps, 10000000 / fps});
  }
  writer->Finalize();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double encodeCli(const QString& raw, const QString& out, uint32_t w, uint32_t h, uint32_t fps) {
  H264Settings s = ChooseH264Settings(w, h, fps);
  const double bitrate = std::min(std::max(double(w) * h * fps * 0.14, 2.5e6), 24e6);
  QStringList args = {"-v", "error", "-y", "-f", "rawvideo", "-pix_fmt", "bgra", "-s", QString("%1x%2").arg(w).arg(h),
                      "-r", QString::number(fps), "-i", raw, "-vf", "vflip", "-c:v", "libx264", "-profile:v", "high",
                      "-preset", QString::fromStdString(s.preset), "-b:v", QString::number(qint64(bitrate)),
                      "-threads", QString::number(s.threads), "-g", QString::number(s.gopSize), "-bf", "0",
                      "-pix_fmt", "yuv420p", "-an", out};
  if (!s.x264Params.empty()) args << "-x264-params" << QString::fromStdString(s.x264Params);
  QProcess process;
  auto start = Clock::now();
  process.start("ffmpeg", args);
  process.waitForFinished(-1);
  return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::atoi(argv[1]) : 60;
  QTemporaryDir dir;
  std::printf("%-6s %8s %10s %10s %7s\n", "size", "frames", "ours fps", "cli fps", "ratio");
  for (auto [w, h] : {std::pair<uint32_t, uint32_t>{1280, 720}, {1920, 1080}}) {
    // The writer takes rows bottom-up (as the recorder hands them over); the CLI gets the same bytes and a flip.
    std::vector<std::vector<uint8_t>> frames;
    for (int i = 0; i < count; ++i) frames.push_back(makeFrame(w, h, i));
    const QString raw = dir.filePath("frames.raw");
    {
      FILE* f = std::fopen(raw.toUtf8().constData(), "wb");
      for (const auto& frame : frames) std::fwrite(frame.data(), 1, frame.size(), f);
      std::fclose(f);
    }
    const uint32_t fps = 30;
    double ours = encodeOurs(dir.filePath("ours.mp4").toStdString(), w, h, fps, frames);
    double cli = encodeCli(raw, dir.filePath("cli.mp4"), w, h, fps);
    std::printf("%4up %8d %10.1f %10.1f %7.2f\n", h, count, count / ours, count / cli, cli / ours);
  }
  return 0;
}
