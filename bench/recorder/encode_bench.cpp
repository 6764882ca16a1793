// Encode speed of our writer against the ffmpeg command line encoding the same frames with the same settings,
// side by side in one run, at 720p30 and 1080p30:
//   writer    the sink writer alone: bottom-up BGRX frames, video only; the CLI gets the same bytes as bgra
//             and flips them in its filter graph (a pointer flip, no copy).
//   recorder  the whole recorder path: RGBA rows from the top pushed into the Recorder, sound mixed and
//             encoded to AAC; the CLI gets RGBA frames and sound of the same length, also to AAC.
//
// Fair by construction:
// - Frames come from memory on both sides: ours from vectors; the CLI reads the same few distinct frames once
//   from a file in /dev/shm and repeats them in memory with its loop filter (they cycle in the same order on
//   both sides). Ours pays one copy of every frame into the writer's buffer; the CLI's loop does not copy.
// - Time: ours from creating the writer (or starting the recording) until the file is finalised; the CLI's
//   own -benchmark "rtime", which covers its transcoding from opening the encoders to the trailer and leaves
//   out process start and option parsing.
// - Priority: our encoding threads run kEncoderNiceness nicer than the process; the CLI runs under the same
//   nice, which only matters on a machine shared with other work.
// - Settings: the CLI gets every x264 option as an output option before the output name (profile, preset,
//   x264-params, bitrate and VBV, key-frame interval, no B-frames, threads), the scaler's flags, ranges and
//   BT.709 matrix with as many filter threads as our scaler has, the same colour tags and the same fragmented
//   MP4. Then both files are read back: the x264 option strings each encoder wrote into its stream, profile,
//   pixel format, colour tags, frame count and the audio stream must agree, or the benchmark says so and
//   fails.
// - Several runs, the two sides alternating which goes first; min and median of each side and of the
//   per-run ratio (CLI time / our time: above 1 means we are faster).
//
// Usage: recorder_encode_bench [frames=300] [runs=5]; pin it (taskset -c 0-3) on a shared machine.
#include <sched.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include "bench/recorder/bench_frames.h"
#include "host/recorder.h"
#include "platform/media/sink_writer.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/pixdesc.h>
}

using namespace platform::media;
using Clock = std::chrono::steady_clock;

namespace {

constexpr uint32_t kFps = 30;
constexpr int kDistinctFrames = 8;

using benchframes::makeRgba;

// The same picture as bottom-up BGRX.
std::vector<uint8_t> toBottomUpBgrx(const std::vector<uint8_t>& rgba, uint32_t w, uint32_t h) {
  std::vector<uint8_t> out(rgba.size());
  for (uint32_t y = 0; y < h; ++y) {
    const uint8_t* in = &rgba[size_t(y) * w * 4];
    uint8_t* o = &out[size_t(h - 1 - y) * w * 4];
    for (uint32_t x = 0; x < w; ++x, in += 4, o += 4) {
      o[0] = in[2];
      o[1] = in[1];
      o[2] = in[0];
      o[3] = 255;
    }
  }
  return out;
}

uint32_t bitrateFor(uint32_t w, uint32_t h) { return host::VideoBitrate(w, h, kFps); }

template <typename S>
int scalerThreadsOf(const S& s) {
  if constexpr (requires { s.scalerThreads; }) {
    return s.scalerThreads;
  } else {
    return 1;  // a writer that converts on its own thread
  }
}

template <typename Writer>
std::vector<uint8_t> bufferFor(Writer& writer, size_t bytes) {
  if constexpr (requires { writer.TakeBuffer(bytes); }) {
    return writer.TakeBuffer(bytes);
  } else {
    return std::vector<uint8_t>(bytes);  // a writer without buffers for reuse
  }
}

double seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

// CPU time of this process (all its threads), in seconds.
double processCpu() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// Wall and CPU seconds of one encode.
struct Timing {
  double wall = 0, cpu = 0;
};

Timing encodeWithWriter(const std::string& path, uint32_t w, uint32_t h, int count,
                        const std::vector<std::vector<uint8_t>>& frames) {
  const auto start = Clock::now();
  const double cpu = processCpu();
  auto platform = CreateFfmpegMediaPlatform();
  platform->Startup();
  std::unique_ptr<SinkWriter> writer;
  MediaType out = MakeVideoType(Subtype::h264, w, h, kFps);
  out.avgBitrate = bitrateFor(w, h);
  out.profile = 100;
  uint32_t index = 0;
  if (platform->CreateSinkWriter(path, {}, &writer) < 0 || writer->AddStream(out, &index) < 0 ||
      writer->SetInputMediaType(index, MakeVideoType(Subtype::rgb32, w, h, kFps)) < 0 || writer->BeginWriting() < 0) {
    std::fprintf(stderr, "writer set-up failed\n");
    std::exit(1);
  }
  for (int i = 0; i < count; ++i) {
    const auto& frame = frames[size_t(i) % frames.size()];
    MediaSample sample{bufferFor(*writer, frame.size()), int64_t(i) * 10000000 / kFps, 10000000 / kFps};
    std::memcpy(sample.data.data(), frame.data(), frame.size());
    if (writer->WriteSample(index, std::move(sample)) < 0) {
      std::fprintf(stderr, "write failed\n");
      std::exit(1);
    }
  }
  if (writer->Finalize() < 0) {
    std::fprintf(stderr, "finalize failed\n");
    std::exit(1);
  }
  return {seconds(start), processCpu() - cpu};
}

// The recorder on a clock that advances one frame period per frame pushed, so the file's time line (and with
// it x264's rate control and the length of the sound) is that of a real recording at 30 fps.
Timing encodeWithRecorder(const std::string& path, uint32_t w, uint32_t h, int count,
                          const std::vector<std::vector<uint8_t>>& frames) {
  auto now = std::make_shared<std::atomic<int64_t>>(1000000000);
  host::Recorder recorder(host::RecorderMedia{CreateFfmpegMediaPlatform(), nullptr, [now] { return now->load(); }});
  const int64_t origin = now->load();
  const auto start = Clock::now();
  const double cpu = processCpu();
  if (!recorder.BeginRecording(path, w, h, kFps)) {
    std::fprintf(stderr, "recorder start failed: %s\n", recorder.errorText().c_str());
    std::exit(1);
  }
  for (int i = 0; i < count; ++i) {
    *now = origin + int64_t(i) * 10000000 / kFps;
    if (!recorder.PushVideoFrame(frames[size_t(i) % frames.size()], w, h)) {
      std::fprintf(stderr, "frame %d refused: %s\n", i, recorder.errorText().c_str());
      std::exit(1);
    }
  }
  *now = origin + int64_t(count) * 10000000 / kFps;
  auto ending = recorder.EndRecording();
  const Timing elapsed{seconds(start), processCpu() - cpu};
  if (!ending.error.empty()) {
    std::fprintf(stderr, "recorder failed: %s\n", ending.error.c_str());
    std::exit(1);
  }
  return elapsed;
}

struct Cli {
  QStringList args;
  int niceness = 0;
  Timing encode(const QString& out) const {
    QStringList all = args;
    all << "-y" << out;
    QProcess process;
    if (niceness > 0) {
      process.start("nice", QStringList{"-n", QString::number(niceness), "ffmpeg"} + all);
    } else {
      process.start("ffmpeg", all);
    }
    process.waitForFinished(-1);
    const QString text = QString::fromUtf8(process.readAllStandardError());
    auto match = QRegularExpression("bench: utime=([0-9.]+)s stime=([0-9.]+)s rtime=([0-9.]+)s").match(text);
    if (process.exitCode() != 0 || !match.hasMatch()) {
      std::fprintf(stderr, "ffmpeg failed:\n%s\n", text.toUtf8().constData());
      std::exit(1);
    }
    return {match.captured(3).toDouble(), match.captured(1).toDouble() + match.captured(2).toDouble()};
  }
};

Cli cliFor(bool recorderPath, const QString& raw, uint32_t w, uint32_t h, int count) {
  const H264Settings s = ChooseH264Settings(w, h, kFps);
  const uint32_t bitrate = bitrateFor(w, h);
  const QString size = QString("%1x%2").arg(w).arg(h);
  QString filter = QString("loop=loop=-1:size=%1:start=0,").arg(kDistinctFrames);
  if (!recorderPath) filter += "vflip,";
  filter += "scale=flags=bilinear+full_chroma_inp:in_range=pc:out_range=tv:out_color_matrix=bt709,format=yuv420p";
  Cli cli;
  // Our encoding threads' niceness, which the CLI gets too: on a shared machine it decides the CPU share.
  cli.niceness = kEncoderNiceness;
  cli.args = QStringList{"-hide_banner", "-nostdin", "-nostats", "-benchmark", "-filter_threads",
                         QString::number(scalerThreadsOf(s)), "-f", "rawvideo", "-pix_fmt",
                         recorderPath ? "rgba" : "bgra", "-video_size", size, "-framerate", QString::number(kFps),
                         "-i", raw};
  if (recorderPath) {
    cli.args << "-f" << "lavfi" << "-i" << "anullsrc=channel_layout=stereo:sample_rate=48000";
  }
  // The output's length as time rather than a frame count, which would also cut the sound short.
  cli.args << "-filter:v" << filter << "-t" << QString::number(double(count) / kFps) << "-c:v" << "libx264" << "-profile:v"
           << "high" << "-preset" << QString::fromStdString(s.preset);
  // Our encoder also gets the constant-rate timing every recording has (see OpenRecordingEncoder).
  cli.args << "-x264-params" << QString::fromStdString((s.x264Params.empty() ? "" : s.x264Params + ":") + "force-cfr=1");
  cli.args << "-b:v" << QString::number(bitrate) << "-maxrate" << QString::number(qint64(bitrate) * 3 / 2)
           << "-bufsize" << QString::number(qint64(bitrate) * 2) << "-g" << QString::number(s.gopSize) << "-bf"
           << "0" << "-threads" << QString::number(s.threads) << "-color_primaries" << "bt709" << "-color_trc"
           << "bt709" << "-colorspace" << "bt709" << "-color_range" << "tv";
  if (recorderPath) {
    cli.args << "-c:a" << "aac" << "-b:a" << "128k";
  } else {
    cli.args << "-an";
  }
  cli.args << "-movflags" << "frag_keyframe+empty_moov+delay_moov+default_base_moof";
  return cli;
}

// What an encoded file says about how it was made.
struct Facts {
  std::string x264Options;
  std::string video;  // profile, pixel format, size, colour tags, frames
  std::string audio;  // codec, profile, rate, channels, bitrate; empty without sound
  double audioSeconds = 0;
};

Facts readFacts(const QString& path) {
  Facts facts;
  AVFormatContext* format = nullptr;
  if (avformat_open_input(&format, path.toUtf8().constData(), nullptr, nullptr) < 0) return facts;
  avformat_find_stream_info(format, nullptr);
  int videoIndex = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  int audioIndex = av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
  AVPacket* packet = av_packet_alloc();
  int frames = 0;
  int64_t audioEnd = 0;
  while (av_read_frame(format, packet) >= 0) {
    if (packet->stream_index == videoIndex) {
      ++frames;
      if (facts.x264Options.empty()) {
        const std::string data(reinterpret_cast<const char*>(packet->data), size_t(packet->size));
        const size_t at = data.find("options: ");
        if (data.find("x264 - core") != std::string::npos && at != std::string::npos) {
          facts.x264Options = data.substr(at + 9, data.find('\0', at) - at - 9);
        }
      }
    } else if (packet->stream_index == audioIndex) {
      audioEnd = std::max(audioEnd, packet->pts + packet->duration);
    }
    av_packet_unref(packet);
  }
  av_packet_free(&packet);
  if (videoIndex >= 0) {
    const AVCodecParameters* v = format->streams[videoIndex]->codecpar;
    const char* profile = avcodec_profile_name(v->codec_id, v->profile);
    char text[256];
    std::snprintf(text, sizeof text, "%s %s %dx%d %s/%s/%s/%s, %d frames", profile ? profile : "?",
                  av_get_pix_fmt_name(AVPixelFormat(v->format)), v->width, v->height,
                  av_color_primaries_name(v->color_primaries), av_color_transfer_name(v->color_trc),
                  av_color_space_name(v->color_space), av_color_range_name(v->color_range), frames);
    facts.video = text;
  }
  if (audioIndex >= 0) {
    const AVStream* stream = format->streams[audioIndex];
    const AVCodecParameters* a = stream->codecpar;
    const char* profile = avcodec_profile_name(a->codec_id, a->profile);
    char text[256];
    std::snprintf(text, sizeof text, "%s %s %d Hz %d ch", avcodec_get_name(a->codec_id), profile ? profile : "?",
                  a->sample_rate, a->ch_layout.nb_channels);
    facts.audio = text;
    facts.audioSeconds = double(audioEnd) * av_q2d(stream->time_base);
  }
  avformat_close_input(&format);
  return facts;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}
double minimum(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

}  // namespace

int main(int argc, char** argv) {
  // The recorder's progress messages would break up the table.
  qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& text) {
    if (type != QtInfoMsg && type != QtDebugMsg) std::fprintf(stderr, "%s\n", text.toUtf8().constData());
  });
  const int count = argc > 1 ? std::max(1, std::atoi(argv[1])) : 300;
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  cpu_set_t set;
  CPU_ZERO(&set);
  sched_getaffinity(0, sizeof set, &set);
  av_log_set_level(AV_LOG_ERROR);
  // Frames from memory for the CLI: a file on tmpfs, read once and looped in memory.
  QTemporaryDir dir(QDir("/dev/shm").exists() ? "/dev/shm/lumenvale-encode-XXXXXX" : QDir::tempPath() + "/lumenvale-encode-XXXXXX");
  std::printf("%d frames at %u fps per encode, %d distinct frames cycled, %d runs, on %d CPUs\n", count, kFps,
              kDistinctFrames, runs, CPU_COUNT(&set));
  std::printf("time: ours from writer creation (or recording start) to the finalised file; the CLI's own "
              "-benchmark rtime\n\n");
  bool mismatch = false;
  struct Row {
    std::string name;
    std::vector<double> ours, cli, ratio, oursCpu, cliCpu;
  };
  std::vector<Row> rows;
  for (auto [w, h] : {std::pair<uint32_t, uint32_t>{1280, 720}, {1920, 1080}}) {
    std::vector<std::vector<uint8_t>> rgba, bgrx;
    for (int i = 0; i < kDistinctFrames; ++i) {
      rgba.push_back(makeRgba(w, h, i));
      bgrx.push_back(toBottomUpBgrx(rgba.back(), w, h));
    }
    for (bool recorderPath : {false, true}) {
      const auto& frames = recorderPath ? rgba : bgrx;
      const QString raw = dir.filePath("frames.raw");
      {
        FILE* f = std::fopen(raw.toUtf8().constData(), "wb");
        for (const auto& frame : frames) std::fwrite(frame.data(), 1, frame.size(), f);
        std::fclose(f);
      }
      const Cli cli = cliFor(recorderPath, raw, w, h, count);
      const H264Settings s = ChooseH264Settings(w, h, kFps);
      Row row;
      row.name = std::to_string(h) + "p " + (recorderPath ? "recorder (RGBA, AAC)" : "writer (BGRX)");
      const QString ours = dir.filePath("ours.mp4"), theirs = dir.filePath("cli.mp4");
      auto encodeOurs = [&] {
        return recorderPath ? encodeWithRecorder(ours.toStdString(), w, h, count, frames)
                            : encodeWithWriter(ours.toStdString(), w, h, count, frames);
      };
      (void)encodeOurs();  // warm-up of both sides: page cache, first-use costs
      cli.encode(theirs);
      for (int r = 0; r < runs; ++r) {
        Timing a, b;
        if (r % 2 == 0) {
          a = encodeOurs();
          b = cli.encode(theirs);
        } else {
          b = cli.encode(theirs);
          a = encodeOurs();
        }
        row.ours.push_back(a.wall);
        row.cli.push_back(b.wall);
        row.ratio.push_back(b.wall / a.wall);
        row.oursCpu.push_back(a.cpu);
        row.cliCpu.push_back(b.cpu);
      }
      // The settings each encoder actually used, as written into the files.
      const Facts f1 = readFacts(ours), f2 = readFacts(theirs);
      std::printf("== %s: preset %s, x264-params \"%s\", %u bit/s, x264 threads %d, scaler threads %d (CLI "
                  "-filter_threads %d)\n",
                  row.name.c_str(), s.preset.c_str(), s.x264Params.c_str(), bitrateFor(w, h), s.threads,
                  scalerThreadsOf(s), scalerThreadsOf(s));
      std::printf("   CLI: %sffmpeg %s -y OUT.mp4\n",
                  cli.niceness > 0 ? QString("nice -n %1 ").arg(cli.niceness).toUtf8().constData() : "",
                  cli.args.join(' ').toUtf8().constData());
      std::printf("   x264 options (ours): %s\n", f1.x264Options.c_str());
      const bool sameOptions = !f1.x264Options.empty() && f1.x264Options == f2.x264Options;
      std::printf("   x264 options (CLI):  %s\n", sameOptions ? "identical" : f2.x264Options.c_str());
      std::printf("   video  ours: %s | CLI: %s\n", f1.video.c_str(), f2.video.c_str());
      if (recorderPath) {
        // Ours ends with the last mixing pass before the stop, the CLI with the last full AAC frame.
        std::printf("   audio  ours: %s, %.2f s | CLI: %s, %.2f s\n", f1.audio.c_str(), f1.audioSeconds,
                    f2.audio.c_str(), f2.audioSeconds);
      }
      const bool same = sameOptions && f1.video == f2.video && f1.audio == f2.audio;
      if (!same) {
        std::printf("   SETTINGS DIFFER: these figures compare different work\n");
        mismatch = true;
      }
      rows.push_back(std::move(row));
      std::fflush(stdout);
    }
  }
  std::printf("\n%-28s %17s %17s %19s %15s\n", "", "ours s (min/med)", "CLI s (min/med)", "CLI/ours (min/med)",
              "CPU s ours/CLI");
  for (const Row& row : rows) {
    std::printf("%-28s %8.3f %8.3f %8.3f %8.3f %9.2fx %8.2fx %7.2f %7.2f\n", row.name.c_str(), minimum(row.ours),
                median(row.ours), minimum(row.cli), median(row.cli), minimum(row.ratio), median(row.ratio),
                median(row.oursCpu), median(row.cliCpu));
  }
  std::printf("\nCLI/ours above 1.00x: we encode the same frames with the same settings faster than the CLI.\n");
  return mismatch ? 2 : 0;
}
