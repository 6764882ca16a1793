#include <cmath>
#include <csignal>
#include <sys/resource.h>

#include <gtest/gtest.h>

#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include "platform/media/media_test_support.h"
#include "platform/media/mp4_fragments.h"
#include "platform/media/sink_writer.h"

using namespace platform::media;

namespace {

MediaType h264(uint32_t w, uint32_t h, uint32_t fps) {
  MediaType t = MakeVideoType(Subtype::h264, w, h, fps);
  t.avgBitrate = 2500000;
  t.profile = 100;
  return t;
}

MediaType rgb32(uint32_t w, uint32_t h) {
  MediaType t = MakeVideoType(Subtype::rgb32, w, h, 0);
  t.frameRateNumerator.reset();  // the input may leave the rate to the output
  t.frameRateDenominator.reset();
  return t;
}

MediaType aac() {
  MediaType t = MakeAudioType(Subtype::aac);
  t.avgBytesPerSecond = 16000;
  return t;
}

MediaType pcm() { return MakeAudioType(Subtype::pcm); }

struct OpenWriter {
  std::unique_ptr<SinkWriter> writer;
  uint32_t video = 0, audio = 0;
};

OpenWriter openWriter(const std::string& path, uint32_t w, uint32_t h, uint32_t fps) {
  OpenWriter o;
  auto platform = CreateFfmpegMediaPlatform();
  EXPECT_EQ(platform->Startup(), kOk);
  EXPECT_EQ(platform->CreateSinkWriter(path, {}, &o.writer), kOk);
  EXPECT_EQ(o.writer->AddStream(h264(w, h, fps), &o.video), kOk);
  EXPECT_EQ(o.writer->SetInputMediaType(o.video, rgb32(w, h)), kOk);
  EXPECT_EQ(o.writer->AddStream(aac(), &o.audio), kOk);
  EXPECT_EQ(o.writer->SetInputMediaType(o.audio, pcm()), kOk);
  EXPECT_EQ(o.writer->BeginWriting(), kOk);
  return o;
}

// Writes `frames` frames at fps, the first `firstFrame` (in 100 ns) after the sound begins, and the matching
// 440 Hz stereo sound in 10 ms blocks.
void writeContent(OpenWriter& o, uint32_t w, uint32_t h, uint32_t fps, int frames, int64_t firstFrame = 0) {
  const int64_t frameTicks = 10000000 / fps;
  int64_t audioFrames = 0;
  for (int i = 0; i < frames; ++i) {
    MediaSample frame;
    frame.data.assign(size_t(w) * h * 4, uint8_t(i * 3));
    frame.time = firstFrame + i * frameTicks;
    frame.duration = frameTicks;
    ASSERT_EQ(o.writer->WriteSample(o.video, std::move(frame)), kOk);
    const int64_t audioEnd = (firstFrame + (i + 1) * frameTicks) * 48000 / 10000000;
    while (audioFrames + 480 <= audioEnd) {
      MediaSample block;
      block.time = audioFrames * 10000000 / 48000;
      block.duration = 100000;
      block.data.resize(480 * 4);
      auto* s = reinterpret_cast<int16_t*>(block.data.data());
      for (int k = 0; k < 480; ++k) {
        s[2 * k] = s[2 * k + 1] = int16_t(10000 * std::sin(2 * M_PI * 440 * double(audioFrames + k) / 48000));
      }
      ASSERT_EQ(o.writer->WriteSample(o.audio, std::move(block)), kOk);
      audioFrames += 480;
    }
  }
}

// Where the video track ends on the file's time line, as the reader of fragments finds it.
double videoSeconds(const Mp4Contents& contents) {
  for (const Mp4Contents::Track& track : contents.tracks) {
    if (track.video) return track.seconds();
  }
  return 0;
}

// Writes a finished file of `frames` frames into dir and probes it.
mediatest::Probe writeAndProbe(const QTemporaryDir& dir, uint32_t w, uint32_t h, uint32_t fps, int frames) {
  const QString path = dir.filePath("out.mp4");
  auto o = openWriter(path.toStdString(), w, h, fps);
  writeContent(o, w, h, fps, frames);
  EXPECT_EQ(o.writer->Finalize(), kOk);
  return mediatest::probe(path);
}

}  // namespace

TEST(SinkWriter, WritesH264HighAndAacLcInMp4) {
  QTemporaryDir dir;
  auto p = writeAndProbe(dir, 320, 240, 24, 48);
  ASSERT_TRUE(p.ok);
  EXPECT_EQ(p.videoSummary(), "h264 High 320x240");
  EXPECT_NEAR(mediatest::rate(p.video.value("avg_frame_rate").toString()), 24.0, 0.5);
  EXPECT_EQ(p.video.value("color_space").toString(), "bt709");
  EXPECT_EQ(p.audioSummary(), "aac LC 48000 2");
  EXPECT_NEAR(p.duration(), 2.0, 0.15);
  EXPECT_GT(mediatest::toneLevel(mediatest::decodeAudio(dir.filePath("out.mp4")), 440), 0.1);
  // A recording holds a conversation: only its owner may read it.
  EXPECT_EQ(QFileInfo(dir.filePath("out.mp4")).permissions(),
            QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser | QFileDevice::WriteUser);
}

TEST(SinkWriter, LargeFramesUseAFasterPresetAndStayHigh) {
  QTemporaryDir dir;
  EXPECT_EQ(writeAndProbe(dir, 1920, 1080, 30, 6).videoSummary(), "h264 High 1920x1080");
  EXPECT_EQ(ChooseH264Settings(1920, 1080, 30).preset, "ultrafast");
  EXPECT_EQ(ChooseH264Settings(1280, 720, 30).preset, "superfast");
}

TEST(SinkWriter, FileOfAWriterDroppedWithoutFinalizingIsReadable) {
  QTemporaryDir dir;
  const QString path = dir.filePath("cut.mp4");
  {
    auto o = openWriter(path.toStdString(), 160, 120, 10);
    writeContent(o, 160, 120, 10, 65);  // key frames at 0, 20, 40 and 60
  }
  auto p = mediatest::probe(path);
  ASSERT_TRUE(p.ok);
  EXPECT_EQ(p.video.value("codec_name").toString(), "h264");
  EXPECT_GE(mediatest::countVideoPackets(path), 20);  // the fragments completed so far
}

TEST(SinkWriter, OddFrameSizesAreCroppedToEven) {
  QTemporaryDir dir;
  EXPECT_EQ(writeAndProbe(dir, 161, 121, 10, 3).videoSummary(), "h264 High 160x120");
}

TEST(SinkWriter, RefusesBadStepsWithNegativeCodes) {
  QTemporaryDir dir;
  auto platform = CreateFfmpegMediaPlatform();
  std::unique_ptr<SinkWriter> writer;
  EXPECT_LT(platform->CreateSinkWriter("", {}, &writer), 0);
  EXPECT_LT(platform->CreateSinkWriter(dir.filePath("missing/dir/x.mp4").toStdString(), {}, &writer), 0);
  EXPECT_EQ(writer, nullptr);

  ASSERT_EQ(platform->CreateSinkWriter(dir.filePath("x.mp4").toStdString(), {}, &writer), kOk);
  uint32_t index = 0;
  struct Case {
    const char* name;
    MediaType type;
  };
  MediaType noSize = h264(0, 0, 24);
  MediaType noRate = h264(64, 64, 0);
  MediaType wrongRate = aac();
  wrongRate.samplesPerSecond = 44100;
  for (const Case& c : {Case{"no size", noSize}, Case{"no rate", noRate}, Case{"44.1 kHz", wrongRate},
                        Case{"input as output", pcm()}}) {
    EXPECT_LT(writer->AddStream(c.type, &index), 0) << c.name;
  }
  ASSERT_EQ(writer->AddStream(h264(64, 64, 24), &index), kOk);
  EXPECT_LT(writer->SetInputMediaType(index, rgb32(32, 32)), 0);
  EXPECT_LT(writer->BeginWriting(), 0);  // the stream has no input type yet
  EXPECT_LT(writer->WriteSample(index, MediaSample{}), 0);
  ASSERT_EQ(writer->SetInputMediaType(index, rgb32(64, 64)), kOk);
  ASSERT_EQ(writer->BeginWriting(), kOk);
  EXPECT_LT(writer->WriteSample(index, MediaSample{std::vector<uint8_t>(10), 0, 1}), 0);  // short frame
  EXPECT_LT(writer->WriteSample(7, MediaSample{}), 0);
  EXPECT_EQ(writer->Finalize(), kOk);
}

// The recorder hands over captured frames as they are (RGBA rows from the top, converted on its own thread
// by WriteFrame) instead of turning them into bottom-up BGRX first: the stream must be the very same, bit for
// bit, whatever the alpha holds, and show the picture the right way up in its colours.
TEST(SinkWriter, RgbaFromTheTopEncodesExactlyLikeBottomUpBgrx) {
  const uint32_t w = 96, h = 64;
  // Quadrants red, green / blue, white, with a fine pattern over them that any rounding change would touch.
  std::vector<uint8_t> rgba(size_t(w) * h * 4), bgrx(rgba.size());
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      const bool right = x >= w / 2, bottom = y >= h / 2;
      const uint8_t n = uint8_t((x * 7 + y * 13) % 40);
      uint8_t* p = &rgba[(size_t(y) * w + x) * 4];
      p[0] = uint8_t((!bottom && !right) || (bottom && right) ? 215 + n : n);
      p[1] = uint8_t((!bottom && right) || (bottom && right) ? 215 + n : n);
      p[2] = uint8_t(bottom ? 215 + n : n);
      p[3] = uint8_t(x * 31 + y);  // anything: it is not read
      uint8_t* q = &bgrx[(size_t(h - 1 - y) * w + x) * 4];
      q[0] = p[2];
      q[1] = p[1];
      q[2] = p[0];
      q[3] = 255;
    }
  }
  QTemporaryDir dir;
  auto encode = [&](Subtype subtype, const std::vector<uint8_t>& bytes, bool lent, const QString& name) {
    auto platform = CreateFfmpegMediaPlatform();
    std::unique_ptr<SinkWriter> writer;
    uint32_t index = 0;
    MediaType input = MakeVideoType(subtype, w, h, 24);
    EXPECT_EQ(platform->CreateSinkWriter(dir.filePath(name).toStdString(), {}, &writer), kOk);
    EXPECT_EQ(writer->AddStream(h264(w, h, 24), &index), kOk);
    EXPECT_EQ(writer->SetInputMediaType(index, input), kOk);
    EXPECT_EQ(writer->BeginWriting(), kOk);
    for (int i = 0; i < 6; ++i) {  // more frames than the writer keeps buffers: they come back for reuse
      if (lent) {
        std::vector<uint8_t> copy = bytes;
        EXPECT_EQ(writer->WriteFrame(index, copy, i * 416666, 416666), kOk);
        std::fill(copy.begin(), copy.end(), uint8_t(0));  // the bytes were only lent for the call
      } else {
        MediaSample frame{writer->TakeBuffer(bytes.size()), i * 416666, 416666};
        std::copy(bytes.begin(), bytes.end(), frame.data.begin());
        EXPECT_EQ(writer->WriteSample(index, std::move(frame)), kOk);
      }
    }
    EXPECT_EQ(writer->Finalize(), kOk);
    QProcess ffmpeg;
    ffmpeg.start("ffmpeg", {"-v", "error", "-i", dir.filePath(name), "-map", "0:v", "-c", "copy", "-f", "h264", "-"});
    ffmpeg.waitForFinished(30000);
    return ffmpeg.readAllStandardOutput();
  };
  const QByteArray fromBgrx = encode(Subtype::rgb32, bgrx, false, "bgrx.mp4");
  ASSERT_GT(fromBgrx.size(), 100);
  EXPECT_TRUE(encode(Subtype::rgba, rgba, false, "rgba-sample.mp4") == fromBgrx) << "RGBA samples";
  EXPECT_TRUE(encode(Subtype::rgba, rgba, true, "rgba.mp4") == fromBgrx) << "RGBA frames lent to WriteFrame";

  auto pixels = mediatest::decodeVideoFrame(dir.filePath("rgba.mp4"), int(w), int(h));
  ASSERT_EQ(pixels.size(), size_t(w) * h * 3);
  auto at = [&](uint32_t x, uint32_t y) { return &pixels[(size_t(y) * w + x) * 3]; };
  struct Quadrant {
    uint32_t x, y;
    bool r, g, b;
  };
  for (const Quadrant& q : {Quadrant{w / 4, h / 4, true, false, false}, Quadrant{3 * w / 4, h / 4, false, true, false},
                            Quadrant{w / 4, 3 * h / 4, false, false, true},
                            Quadrant{3 * w / 4, 3 * h / 4, true, true, true}}) {
    const uint8_t* p = at(q.x, q.y);
    for (int c = 0; c < 3; ++c) {
      const bool bright = c == 0 ? q.r : c == 1 ? q.g : q.b;
      if (bright) EXPECT_GT(p[c], 190) << q.x << "," << q.y << " channel " << c;
      else EXPECT_LT(p[c], 70) << q.x << "," << q.y << " channel " << c;
    }
  }
}

// A full disk fails the writes on the encoder thread; the failure comes back to the caller, never success.
// The process's file-size limit stands in for the full disk.
TEST(SinkWriter, AFullDiskIsReportedByLaterCalls) {
  QTemporaryDir dir;
  auto o = openWriter(dir.filePath("full.mp4").toStdString(), 320, 240, 24);
  std::signal(SIGXFSZ, SIG_IGN);
  rlimit previous{};
  getrlimit(RLIMIT_FSIZE, &previous);
  rlimit small = previous;
  small.rlim_cur = 64 * 1024;
  setrlimit(RLIMIT_FSIZE, &small);
  Status last = kOk;
  uint32_t noise = 1;
  // However far the queue lets the writes run ahead, they end once the encoder thread has failed.
  for (int i = 0; i < 5000 && last == kOk; ++i) {
    MediaSample frame{std::vector<uint8_t>(320 * 240 * 4), i * 416666, 416666};
    for (auto& b : frame.data) b = uint8_t((noise = noise * 1664525u + 1013904223u) >> 24);
    last = o.writer->WriteSample(o.video, std::move(frame));
  }
  Status finalize = o.writer->Finalize();
  setrlimit(RLIMIT_FSIZE, &previous);
  EXPECT_LT(last, 0);  // a later write already says so
  EXPECT_EQ(finalize, last);
}

// Frames are stamped as they arrive, a little off the rate's grid. Readers must still take the file for one
// of the recording's rate (24 or 30 fps), not of its time base's (10,000,000 fps), and the time stamps stay
// as they were written.
TEST(SinkWriter, TheFrameRateIsTheRecordingsWhateverTheJitter) {
  for (uint32_t fps : {24u, 30u}) {
    for (int jitterTicks : {0, 20000}) {  // none, or up to 2 ms either way
      QTemporaryDir dir;
      const QString path = dir.filePath("rate.mp4");
      auto o = openWriter(path.toStdString(), 160, 120, fps);
      std::vector<int64_t> times;
      for (int i = 0; i < int(fps) * 3; ++i) {
        const int64_t time = int64_t(i) * 10000000 / fps + (i == 0 ? 0 : ((i * 37) % 9 - 4) * jitterTicks / 4);
        times.push_back(time);
        MediaSample frame{std::vector<uint8_t>(160 * 120 * 4, uint8_t(i)), time, 10000000 / fps};
        ASSERT_EQ(o.writer->WriteSample(o.video, std::move(frame)), kOk);
      }
      ASSERT_EQ(o.writer->Finalize(), kOk);
      const QString what = QString("%1 fps, jitter %2 ms").arg(fps).arg(jitterTicks / 10000.0);
      auto p = mediatest::probe(path);
      ASSERT_TRUE(p.ok);
      EXPECT_EQ(p.video.value("r_frame_rate").toString(), QString("%1/1").arg(fps)) << what.toStdString();
      EXPECT_NEAR(mediatest::rate(p.video.value("avg_frame_rate").toString()), fps, 0.2) << what.toStdString();
      // The time stamps, read back, are those written (to the track's unit, 1/1000 of a frame).
      QProcess probe;
      probe.start("ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries", "packet=pts_time", "-of",
                              "csv=p=0", path});
      ASSERT_TRUE(probe.waitForFinished(30000));
      const QList<QByteArray> lines = probe.readAllStandardOutput().trimmed().split('\n');
      ASSERT_EQ(size_t(lines.size()), times.size());
      for (size_t i = 1; i < times.size(); ++i) {
        EXPECT_NEAR(lines[qsizetype(i)].toDouble(), times[i] / 1e7, 1.0 / (fps * 1000.0) + 1e-6) << what.toStdString();
      }
    }
  }
}

// The reader of fragmented MP4 files, on a finished file cut at every few hundred bytes as a dying writer
// would leave it: it finds the last whole fragment wherever the cut falls, the cut file holds what the reader
// says, and no size in the file makes it read past the end. The picture may begin after the sound (a first
// frame that came late): what is read, kept and decoded keeps it where it was.
TEST(Mp4Fragments, FindTheLastWholeFragmentWhereverTheFileEnds) {
  QTemporaryDir dir;
  const QString path = dir.filePath("whole.mp4");
  QByteArray bytes;
  for (const int64_t firstFrame : {int64_t(0), int64_t(1700000)}) {
    SCOPED_TRACE("first frame at " + std::to_string(firstFrame / 10000) + " ms");
    {
      auto o = openWriter(path.toStdString(), 160, 120, 24);
      writeContent(o, 160, 120, 24, 48, firstFrame);
      ASSERT_EQ(o.writer->Finalize(), kOk);
    }
    const Mp4Contents whole = ReadMp4Contents(path.toStdString());
    ASSERT_TRUE(whole.readable);
    EXPECT_TRUE(whole.fragmented);
    EXPECT_FALSE(whole.torn());
    EXPECT_EQ(whole.videoFrames(), 48u);
    EXPECT_GE(whole.fragments, 7);  // a quarter of a second each
    EXPECT_NEAR(whole.seconds(), mediatest::probe(path).duration(), 0.03);
    const std::vector<double> pictures = mediatest::frameTimes(path, "v:0");
    ASSERT_EQ(pictures.size(), 48u);
    EXPECT_NEAR(pictures[0], firstFrame / 1e7, 1e-3);  // to the millisecond a track's start is stated in
    EXPECT_NEAR(pictures[1] - pictures[0], 1.0 / 24, 1e-4);
    EXPECT_NEAR(videoSeconds(whole), pictures.back() + 1.0 / 24, 1e-3);

    QFile source(path);
    ASSERT_TRUE(source.open(QIODevice::ReadOnly));
    bytes = source.readAll();
    double lastSeconds = 0;
    int64_t lastWhole = 0;
    int torn = 0;
    for (qsizetype cut = 0; cut <= bytes.size(); cut += 211) {
      const QString cutPath = dir.filePath("cut.mp4");
      QFile out(cutPath);
      ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
      out.write(bytes.left(cut));
      out.close();
      Mp4Contents after;
      if (!CutTornFragment(cutPath.toStdString(), &after)) {
        EXPECT_LT(lastWhole, 1) << "a readable prefix became unreadable at " << cut;
        continue;
      }
      torn += after.wholeBytes < cut;
      EXPECT_EQ(QFileInfo(cutPath).size(), after.wholeBytes) << cut;
      EXPECT_FALSE(ReadMp4Contents(cutPath.toStdString()).torn()) << cut;
      EXPECT_GE(after.seconds(), lastSeconds) << cut;  // a longer prefix never holds less
      EXPECT_GE(after.wholeBytes, lastWhole) << cut;
      lastSeconds = after.seconds();
      lastWhole = after.wholeBytes;
    }
    EXPECT_GT(torn, 10);
    EXPECT_NEAR(lastSeconds, whole.seconds(), 1e-9);

    // A cut inside the last fragment's samples: what is left decodes without a complaint, its pictures where
    // they were in the whole file, and it is as long as the reader says.
    const QString cutPath = dir.filePath("cut.mp4");
    QFile out(cutPath);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
    out.write(bytes.left(bytes.size() * 3 / 4));
    out.close();
    Mp4Contents kept;
    ASSERT_TRUE(CutTornFragment(cutPath.toStdString(), &kept));
    QProcess decoder;
    decoder.start("ffmpeg", {"-v", "error", "-i", cutPath, "-f", "null", "-"});
    ASSERT_TRUE(decoder.waitForFinished(30000));
    EXPECT_EQ(decoder.readAllStandardError().trimmed(), QByteArray());
    const std::vector<double> keptPictures = mediatest::frameTimes(cutPath, "v:0");
    ASSERT_EQ(keptPictures.size(), size_t(kept.videoFrames()));
    ASSERT_GT(keptPictures.size(), 2u);
    EXPECT_NEAR(keptPictures[0], pictures[0], 1e-6);
    EXPECT_NEAR(keptPictures[1], pictures[1], 1e-6);
    EXPECT_NEAR(videoSeconds(kept), keptPictures.back() + 1.0 / 24, 1e-3);
    EXPECT_NEAR(kept.seconds(), mediatest::probe(cutPath).duration(), 0.03);
  }

  // Not ours, or lying about sizes: unreadable, never a read past the end.
  struct Case {
    const char* name;
    QByteArray data;
  };
  QByteArray hugeMoov = bytes.left(28);
  hugeMoov += QByteArray::fromHex("7fffffff") + "moov";
  for (const Case& c : {Case{"empty", {}}, Case{"text", "not a video at all"}, Case{"moov past the end", hugeMoov},
                        Case{"no ftyp", bytes.mid(28)}}) {
    QFile bad(dir.filePath("bad.mp4"));
    ASSERT_TRUE(bad.open(QIODevice::WriteOnly | QIODevice::Truncate));
    bad.write(c.data);
    bad.close();
    EXPECT_FALSE(ReadMp4Contents(dir.filePath("bad.mp4").toStdString()).readable) << c.name;
    EXPECT_FALSE(CutTornFragment(dir.filePath("bad.mp4").toStdString())) << c.name;
    EXPECT_EQ(QFileInfo(dir.filePath("bad.mp4")).size(), c.data.size()) << c.name;  // left as it was
  }
}
