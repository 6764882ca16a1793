// Captions, measured.
//
// 1. Burning: a 60 s 1080p24 recording is made by the recorder itself (its writer, its encoder settings, its
//    audio thread writing the sound track), fed as fast as it encodes, on a clock that advances one frame per
//    frame; the time from its start to its stop is what the recorder took to encode the recording. Then the
//    captions of a talk (a cue of ten words every three seconds) are burned into that file. Both are timed
//    the same way, in this process, with the steady clock. The figure is burn time / recorder time.
// 2. Transcription: about 90 s of speech made by espeak-ng (the length of one caption chunk) recognised by
//    the edge's recogniser in this process; the real-time factor is recognising time / audio length. The
//    first run, which loads the model, is reported on its own.
// Several runs each; min and median are printed with the settings.
//
//   captions_bench [runs (3)] [all | burn | transcribe]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <QGuiApplication>
#include <QTemporaryDir>

#include "host/caption_burner.h"
#include "host/recorder.h"
#include "platform/media/caption_burner.h"
#include "platform/media/sink_writer.h"
#include "speech_recognizer.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

using Clock = std::chrono::steady_clock;

namespace {

double seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}
double minimum(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

// RGBA rows from the top: a moving gradient with a bright square, as the stage benchmark's frames change.
std::vector<uint8_t> makeFrame(uint32_t w, uint32_t h, int index) {
  std::vector<uint8_t> frame(size_t(w) * h * 4);
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t* p = &frame[(size_t(y) * w + x) * 4];
      p[0] = uint8_t(x / 4 + index * 3);
      p[1] = uint8_t(y / 4 + index);
      p[2] = uint8_t(((x ^ y) >> 3) + index * 7);
      p[3] = 255;
      if (x / 96 == uint32_t(index % 20) && y / 96 == 3) p[0] = p[1] = p[2] = 250;
    }
  }
  return frame;
}

long fileSize(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  return in ? long(in.tellg()) : -1;
}

// What a file holds, read back: the video's codec, profile, size and packet count, the sound's format and its
// packet count.
struct FileFacts {
  std::string video;
  int64_t videoPackets = 0;
  std::string audio;
  int64_t audioPackets = 0;

  bool operator==(const FileFacts&) const = default;
  std::string text() const {
    return video + ", " + std::to_string(videoPackets) + " video packets; " + audio + ", " +
           std::to_string(audioPackets) + " sound packets";
  }
};

FileFacts readFacts(const std::string& path) {
  FileFacts facts;
  AVFormatContext* in = nullptr;
  if (avformat_open_input(&in, path.c_str(), nullptr, nullptr) < 0) return facts;
  if (avformat_find_stream_info(in, nullptr) >= 0) {
    const int video = av_find_best_stream(in, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    const int audio = av_find_best_stream(in, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (video >= 0) {
      const AVCodecParameters* v = in->streams[video]->codecpar;
      const char* profile = avcodec_profile_name(v->codec_id, v->profile);
      facts.video = std::string(avcodec_get_name(v->codec_id)) + " " + (profile ? profile : "?") + " " +
                    std::to_string(v->width) + "x" + std::to_string(v->height);
    }
    if (audio >= 0) {
      const AVCodecParameters* a = in->streams[audio]->codecpar;
      facts.audio = std::string(avcodec_get_name(a->codec_id)) + " " + std::to_string(a->sample_rate) + " Hz " +
                    std::to_string(a->ch_layout.nb_channels) + " channels";
    }
    AVPacket* packet = av_packet_alloc();
    while (packet && av_read_frame(in, packet) >= 0) {
      if (packet->stream_index == video) ++facts.videoPackets;
      if (packet->stream_index == audio) ++facts.audioPackets;
      av_packet_unref(packet);
    }
    av_packet_free(&packet);
  }
  avformat_close_input(&in);
  return facts;
}

void burnBenchmark(int runs) {
  constexpr uint32_t w = 1920, h = 1080, fps = 24;
  constexpr int seconds60 = 60, frames = seconds60 * int(fps);
  const auto settings = platform::media::ChooseH264Settings(w, h, fps);
  std::printf("== burning captions into a recording\n");
  std::printf("settings: %ux%u at %u fps, %d frames (%d s); H.264 preset %s%s%s, %d encoder threads, key frame "
              "every %d frames, %.2f Mbit/s, no B-frames; AAC 128 kbit/s copied; decoder threads 2\n",
              w, h, fps, frames, seconds60, settings.preset.c_str(), settings.x264Params.empty() ? "" : " x264 ",
              settings.x264Params.c_str(), settings.threads, settings.gopSize, host::VideoBitrate(w, h, fps) / 1e6);
  std::vector<std::vector<uint8_t>> distinct;
  for (int i = 0; i < 24; ++i) distinct.push_back(makeFrame(w, h, i));
  // A talk: ten words every three seconds, shown for 2.2 s.
  std::vector<platform::media::BurnCue> cues;
  for (int t = 1; t + 2 < seconds60; t += 3) {
    cues.push_back({double(t), t + 2.2, "and this is what we talked about in the studio today, number " + std::to_string(t)});
  }
  std::printf("cues: %zu of 2.2 s (%.0f %% of the time shown)\n", cues.size(), cues.size() * 2.2 / seconds60 * 100);

  QTemporaryDir dir;
  std::vector<double> recordTimes, burnTimes, ratios;
  for (int run = 0; run < runs; ++run) {
    const std::string input = dir.filePath("lumenvale_bench.mp4").toStdString();
    const std::string output = dir.filePath("lumenvale_bench_captions.mp4").toStdString();
    std::atomic<int64_t> now{0};
    host::Recorder recorder(host::RecorderMedia{platform::media::CreateFfmpegMediaPlatform(), nullptr,
                                                [&now] { return now.load(); }});
    const auto recordStart = Clock::now();
    if (!recorder.BeginRecording(input, w, h, fps)) {
      std::printf("the recorder did not start: %s\n", recorder.errorText().c_str());
      std::exit(1);
    }
    for (int i = 0; i < frames; ++i) {
      now = int64_t(i) * 10000000 / fps;
      if (!recorder.PushVideoFrame(distinct[size_t(i) % distinct.size()], w, h)) {
        std::printf("frame %d was not written\n", i);
        std::exit(1);
      }
    }
    now = int64_t(frames) * 10000000 / fps;
    const auto ending = recorder.EndRecording();
    const double recordTime = seconds(recordStart);

    std::atomic<int> progress{0};
    std::atomic<bool> cancel{false};
    platform::media::BurnJob job;
    job.input = input;
    job.output = output;
    job.cues = cues;
    job.drawCaption = host::DrawCaption;
    job.bitrate = host::VideoBitrate;
    job.progress = &progress;
    job.cancel = &cancel;
    const auto burnStart = Clock::now();
    const std::string error = platform::media::BurnCaptions(job);
    const double burnTime = seconds(burnStart);
    if (!error.empty()) {
      std::printf("burning failed: %s\n", error.c_str());
      std::exit(1);
    }
    // Both sides made the same kind of file: the copy keeps the recording's encoder settings, every
    // picture and every sound packet.
    const FileFacts recorded = readFacts(input), burned = readFacts(output);
    if (run == 0) std::printf("checked: recording %s\n", recorded.text().c_str());
    if (!(recorded == burned) || recorded.videoPackets != frames) {
      std::printf("the files differ: recording %s; captioned %s\n", recorded.text().c_str(), burned.text().c_str());
      std::exit(1);
    }
    recordTimes.push_back(recordTime);
    burnTimes.push_back(burnTime);
    ratios.push_back(burnTime / recordTime);
    std::printf("run %d: recorder %.2f s (%u frames, %.1f MB), burn %.2f s (%.1f MB), ratio %.2f\n", run + 1,
                recordTime, ending.framesWritten, fileSize(input) / 1e6, burnTime, fileSize(output) / 1e6,
                burnTime / recordTime);
  }
  std::printf("recorder encode: min %.2f s, median %.2f s (%.1fx real time at the median)\n", minimum(recordTimes),
              median(recordTimes), seconds60 / median(recordTimes));
  std::printf("caption burn:    min %.2f s, median %.2f s (%.1fx real time at the median)\n", minimum(burnTimes),
              median(burnTimes), seconds60 / median(burnTimes));
  std::printf("burn / recorder: min %.2f, median %.2f\n", minimum(ratios), median(ratios));
}

// About 90 s of speech at 16 kHz mono, or nothing when espeak-ng or sox is missing.
std::vector<int16_t> speech(double& length) {
  QTemporaryDir dir;
  const std::string raw = dir.filePath("raw.wav").toStdString(), wav = dir.filePath("speech.wav").toStdString();
  std::string text;
  const char* sentences[] = {"hello everyone and welcome to our program.",
                             "today we talk about music and books and the weather in the city.",
                             "we are going to talk about gardening and the people who love it.",
                             "thank you very much for listening to the show."};
  for (int i = 0; i < 28; ++i) text += std::string(sentences[i % 4]) + " ";
  const std::string command = "espeak-ng -v en-us+klatt -s 140 -w " + raw + " '" + text + "' && sox -V1 " + raw +
                              " -r 16000 -c 1 -b 16 " + wav + " trim 0 90";
  if (std::system(command.c_str()) != 0) return {};
  std::ifstream in(wav, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), {});
  const edge::WavAudio audio = edge::parseWav(bytes, 16000 * 3600);
  length = double(audio.samples.size()) / 16000;
  return audio.samples;
}

void transcriptionBenchmark(int runs) {
  const std::string model = "/usr/share/pocketsphinx/model/en-us";
  std::printf("\n== transcription\n");
  double length = 0;
  const std::vector<int16_t> samples = speech(length);
  if (samples.empty() || !edge::SpeechRecognizer::modelPresent(model)) {
    std::printf("skipped: espeak-ng, sox or the speech model is missing\n");
    return;
  }
  std::printf("settings: pocketsphinx en-us model (%s), language model en-us.lm.bin, -maxhmmpf 10000, "
              "-remove_silence no; %.1f s of espeak-ng speech at 16 kHz mono; one decoder, reused\n",
              model.c_str(), length);
  edge::SpeechRecognizer recognizer(model, 1);
  const auto far = Clock::now() + std::chrono::hours(1);
  std::vector<edge::RecognizedWord> words;
  auto start = Clock::now();
  if (recognizer.transcribe(samples, far, words) != edge::SpeechRecognizer::Outcome::ok) {
    std::printf("recognising failed\n");
    return;
  }
  std::printf("first run (loads the model): %.2f s, %zu words\n", seconds(start), words.size());
  std::vector<double> factors;
  for (int run = 0; run < runs; ++run) {
    words.clear();
    start = Clock::now();
    recognizer.transcribe(samples, far, words);
    const double took = seconds(start);
    factors.push_back(took / length);
    std::printf("run %d: %.2f s, real-time factor %.3f, %zu words\n", run + 1, took, took / length, words.size());
  }
  std::printf("real-time factor: min %.3f, median %.3f (a 90 s chunk takes %.0f s at the median)\n",
              minimum(factors), median(factors), median(factors) * 90);
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);  // caption pictures are drawn with the application's fonts
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  const std::string part = argc > 2 ? argv[2] : "all";
  std::printf("%u hardware threads\n", std::thread::hardware_concurrency());
  if (part == "all" || part == "burn") burnBenchmark(runs);
  if (part == "all" || part == "transcribe") transcriptionBenchmark(runs);
  return 0;
}
