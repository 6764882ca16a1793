// What shorter MP4 fragments cost. A killed studio loses at most the fragment its writer was holding back,
// so fragments are short; this measures what that costs in file size and CPU against the fragments of one
// key-frame interval (two seconds) that the files had before.
//
// Two measurements, each over several runs with the configurations alternating in order; min and median:
//   writer  the whole sink writer (RGBA frames converted and encoded with x264, a tone encoded to AAC, muxed)
//           for the same frames at 720p24, one file per fragment duration: file size, CPU time of the process
//           (all threads) and wall time. The encoders dominate; the difference between rows is the cost.
//   mux     the muxing alone: the packets of one encoded file written again with each fragment duration, as
//           the writer writes them (fragmented MP4, each fragment flushed to the file as made): CPU time.
//
// Usage: recorder_fragment_bench [seconds=20] [runs=5]
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <QFileInfo>
#include <QTemporaryDir>

#include "bench/recorder/bench_frames.h"
#include "platform/media/sink_writer.h"

extern "C" {
#include <libavformat/avformat.h>
}

using namespace platform::media;

namespace {

constexpr uint32_t kWidth = 1280, kHeight = 720, kFps = 24;
constexpr int kDistinctFrames = 8;

double cpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

std::vector<uint8_t> makeRgba(int index) { return benchframes::makeRgba(kWidth, kHeight, index); }

struct Sample {
  double cpu = 0, wall = 0;
  qint64 bytes = 0;
};

// Writes `seconds` of the frames and a tone through a fresh writer with that fragment duration.
bool writeOnce(const QString& path, int64_t fragmentMicroseconds, int seconds,
               const std::vector<std::vector<uint8_t>>& frames, Sample& out) {
  const double cpu0 = cpuSeconds();
  const auto wall0 = std::chrono::steady_clock::now();
  auto platform = CreateFfmpegMediaPlatform();
  SinkWriterAttributes attributes;
  attributes.disableThrottling = true;
  attributes.fragmentMicroseconds = fragmentMicroseconds;
  std::unique_ptr<SinkWriter> writer;
  if (platform->Startup() < 0 || platform->CreateSinkWriter(path.toStdString(), attributes, &writer) < 0) return false;
  MediaType video = MakeVideoType(Subtype::h264, kWidth, kHeight, kFps);
  video.avgBitrate = 2500000;
  video.profile = 100;
  MediaType aac = MakeAudioType(Subtype::aac);
  aac.avgBytesPerSecond = 16000;
  MediaType pcm = MakeAudioType(Subtype::pcm);
  pcm.blockAlignment = 4;
  uint32_t v = 0, a = 0;
  if (writer->AddStream(video, &v) < 0 ||
      writer->SetInputMediaType(v, MakeVideoType(Subtype::rgba, kWidth, kHeight, kFps)) < 0 ||
      writer->AddStream(aac, &a) < 0 || writer->SetInputMediaType(a, pcm) < 0 || writer->BeginWriting() < 0) {
    return false;
  }
  int64_t soundFrames = 0;
  for (int i = 0; i < seconds * int(kFps); ++i) {
    const int64_t time = int64_t(i) * 10000000 / kFps;
    if (writer->WriteFrame(v, frames[size_t(i % kDistinctFrames)], time, 10000000 / kFps) < 0) return false;
    const int64_t soundEnd = int64_t(i + 1) * 48000 / kFps;
    while (soundFrames + 480 <= soundEnd) {
      MediaSample block{std::vector<uint8_t>(480 * 4), soundFrames * 10000000 / 48000, 100000};
      auto* s = reinterpret_cast<int16_t*>(block.data.data());
      for (int k = 0; k < 480; ++k) {
        s[2 * k] = s[2 * k + 1] = int16_t(8000 * std::sin(2 * M_PI * 440 * double(soundFrames + k) / 48000));
      }
      if (writer->WriteSample(a, std::move(block)) < 0) return false;
      soundFrames += 480;
    }
  }
  if (writer->Finalize() < 0) return false;
  out.cpu = cpuSeconds() - cpu0;
  out.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
  out.bytes = QFileInfo(path).size();
  return true;
}

// The packets of a file, with its streams' parameters.
struct Packets {
  AVFormatContext* input = nullptr;
  std::vector<AVPacket*> packets;
  ~Packets() {
    for (AVPacket* p : packets) av_packet_free(&p);
    avformat_close_input(&input);
  }
};

bool readPackets(const QString& path, Packets& out) {
  if (avformat_open_input(&out.input, path.toUtf8().constData(), nullptr, nullptr) < 0) return false;
  if (avformat_find_stream_info(out.input, nullptr) < 0) return false;
  for (;;) {
    AVPacket* packet = av_packet_alloc();
    if (av_read_frame(out.input, packet) < 0) {
      av_packet_free(&packet);
      break;
    }
    out.packets.push_back(packet);
  }
  return !out.packets.empty();
}

// Muxes the packets again as the writer muxes them; CPU seconds spent.
bool remuxOnce(const Packets& in, const QString& path, int64_t fragmentMicroseconds, Sample& out) {
  const double cpu0 = cpuSeconds();
  AVFormatContext* output = nullptr;
  if (avformat_alloc_output_context2(&output, nullptr, nullptr, path.toUtf8().constData()) < 0) return false;
  for (unsigned i = 0; i < in.input->nb_streams; ++i) {
    AVStream* stream = avformat_new_stream(output, nullptr);
    avcodec_parameters_copy(stream->codecpar, in.input->streams[i]->codecpar);
    stream->time_base = in.input->streams[i]->time_base;
  }
  bool ok = avio_open(&output->pb, path.toUtf8().constData(), AVIO_FLAG_WRITE) >= 0;
  AVDictionary* options = nullptr;
  av_dict_set(&options, "movflags", "frag_keyframe+empty_moov+delay_moov+default_base_moof", 0);
  if (fragmentMicroseconds > 0) av_dict_set_int(&options, "frag_duration", fragmentMicroseconds, 0);
  output->flush_packets = 1;
  ok = ok && avformat_write_header(output, &options) >= 0;
  av_dict_free(&options);
  AVPacket* copy = av_packet_alloc();
  for (size_t i = 0; ok && i < in.packets.size(); ++i) {
    av_packet_ref(copy, in.packets[i]);
    av_packet_rescale_ts(copy, in.input->streams[copy->stream_index]->time_base,
                         output->streams[copy->stream_index]->time_base);
    ok = av_interleaved_write_frame(output, copy) >= 0;
  }
  av_packet_free(&copy);
  ok = ok && av_write_trailer(output) >= 0;
  avio_closep(&output->pb);
  avformat_free_context(output);
  out.cpu = cpuSeconds() - cpu0;
  out.bytes = QFileInfo(path).size();
  return ok;
}

double minOf(std::vector<double> v) { return *std::min_element(v.begin(), v.end()); }
double medianOf(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::max(2, std::atoi(argv[1])) : 20;
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  struct Row {
    const char* name;
    int64_t fragmentMicroseconds;
    std::vector<double> cpu, wall, muxCpu;
    qint64 bytes = 0;
  };
  std::vector<Row> rows = {{"key frames only (2 s)", 0, {}, {}, {}},
                           {"1 s", 1000000, {}, {}, {}},
                           {"0.5 s", 500000, {}, {}, {}},
                           {"0.25 s (in use)", 250000, {}, {}, {}},
                           {"0.1 s", 100000, {}, {}, {}}};
  std::vector<std::vector<uint8_t>> frames;
  for (int i = 0; i < kDistinctFrames; ++i) frames.push_back(makeRgba(i));
  QTemporaryDir dir;
  std::printf("%d s of %ux%u at %u fps, %d runs\n", seconds, kWidth, kHeight, kFps, runs);
  for (int run = 0; run < runs; ++run) {
    for (size_t k = 0; k < rows.size(); ++k) {
      Row& row = rows[(k + size_t(run)) % rows.size()];  // a different row goes first in each run
      Sample sample;
      const QString path = dir.filePath(QString("w%1.mp4").arg(row.fragmentMicroseconds));
      if (!writeOnce(path, row.fragmentMicroseconds, seconds, frames, sample)) {
        std::fprintf(stderr, "writing failed for %s\n", row.name);
        return 1;
      }
      row.cpu.push_back(sample.cpu);
      row.wall.push_back(sample.wall);
      row.bytes = sample.bytes;
    }
  }
  Packets packets;
  if (!readPackets(dir.filePath("w0.mp4"), packets)) return 1;
  for (int run = 0; run < runs * 4; ++run) {
    for (size_t k = 0; k < rows.size(); ++k) {
      Row& row = rows[(k + size_t(run)) % rows.size()];
      Sample sample;
      if (!remuxOnce(packets, dir.filePath("m.mp4"), row.fragmentMicroseconds, sample)) return 1;
      row.muxCpu.push_back(sample.cpu);
    }
  }
  const Row& base = rows[0];
  std::printf("%-22s %12s %9s | %-24s | %-24s | %-18s\n", "fragments", "file bytes", "vs 2 s",
              "writer CPU s min/median", "writer wall s min/median", "mux CPU ms min/med");
  for (const Row& row : rows) {
    std::printf("%-22s %12lld %+8.2f%% | %10.3f / %-11.3f | %10.3f / %-11.3f | %7.2f / %-7.2f\n", row.name,
                static_cast<long long>(row.bytes), 100.0 * double(row.bytes - base.bytes) / double(base.bytes),
                minOf(row.cpu), medianOf(row.cpu), minOf(row.wall), medianOf(row.wall), 1000 * minOf(row.muxCpu),
                1000 * medianOf(row.muxCpu));
  }
  return 0;
}
