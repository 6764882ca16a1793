// What a recording keeps when the studio dies: a recorder process killed at different moments, its file cut
// back to its last whole fragment as the next start does, then decoded. It must decode without an error,
// claim no more than it holds, and lose little of what its writer had been given before the kill. Also: a full
// disk ends a recording with the file holding exactly what it says.
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>

#include "host/recorder.h"
#include "platform/media/media_test_support.h"
#include "platform/media/mp4_fragments.h"

using namespace std::chrono_literals;
using platform::media::Mp4Contents;

namespace {

// One stream of a file as the decoder sees it: the decoder's complaints, and where its last frame ends.
struct Decoded {
  QString errors;
  int frames = 0;
  double end = 0;
  double longestStep = 0;  // the longest time between two frames that follow each other
};

Decoded decode(const QString& path, const char* stream) {
  QProcess probe;
  probe.start("ffprobe", {"-v", "error", "-select_streams", stream, "-show_entries", "frame=pts_time,pkt_duration_time",
                          "-of", "csv=p=0", path});
  probe.waitForFinished(60000);
  Decoded d;
  d.errors = QString::fromUtf8(probe.readAllStandardError()).trimmed();
  std::vector<double> starts;
  for (const QByteArray& line : probe.readAllStandardOutput().split('\n')) {
    const QList<QByteArray> fields = line.trimmed().split(',');
    if (fields.size() < 2) continue;
    ++d.frames;
    starts.push_back(fields[0].toDouble());
    d.end = std::max(d.end, fields[0].toDouble() + fields[1].toDouble());
  }
  std::sort(starts.begin(), starts.end());
  for (size_t i = 1; i < starts.size(); ++i) d.longestStep = std::max(d.longestStep, starts[i] - starts[i - 1]);
  return d;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

// The loss is measured against what the writer was given, once it has caught up: what it held back (the
// fragment it was making, the frames in the encoder). On a busy machine the writer's queue also holds frames
// it has not encoded yet (its threads yield to the studio's); those are lost too, but how many depends on the
// machine, so they are left out of the bound and only the loss counted from the kill is printed.
TEST(RecordingKill, AKilledRecordingLosesUnderASecondAndDecodesCleanlyOnceCut) {
  QTemporaryDir dir;
  std::vector<double> losses;
  // Moments in seconds after the start, spread over a fragment's length and beyond a key-frame interval.
  for (double at : {1.15, 1.6, 2.05, 2.55, 3.3}) {
    const QString path = dir.filePath(QString("killed_%1.mp4").arg(at));
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("PULSE_SERVER", "unix:" + dir.filePath("no-sound-server"));  // silence, of the right length
    child.setProcessEnvironment(env);
    child.start(LV_KILL_CHILD, {path, "640", "360", "24"});
    ASSERT_TRUE(child.waitForStarted(10000));
    // Reads the child's output until a line starting with `word` comes; its text, or empty after the time-out.
    QByteArray output;
    auto lineOf = [&](const QByteArray& word, std::chrono::seconds timeout) {
      const auto deadline = std::chrono::steady_clock::now() + timeout;
      for (;;) {
        const QList<QByteArray> lines = output.split('\n');  // the last one is not complete yet
        for (qsizetype i = 0; i + 1 < lines.size(); ++i) {
          if (lines[i].startsWith(word)) return lines[i];
        }
        if (std::chrono::steady_clock::now() > deadline || child.state() == QProcess::NotRunning) return QByteArray();
        child.waitForReadyRead(100);
        output += child.readAllStandardOutput();
      }
    };
    // The recording runs from when the child says so.
    ASSERT_FALSE(lineOf("started", 30s).isEmpty()) << "the recorder did not start";
    const auto started = std::chrono::steady_clock::now();
    std::this_thread::sleep_until(started + std::chrono::duration<double>(at));
    child.write("hold\n");
    const QByteArray held = lineOf("held ", 120s);
    ASSERT_FALSE(held.isEmpty()) << "the writer did not catch up with the frames it was given";
    child.kill();  // SIGKILL, while the recording runs
    const double killedAt = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    ASSERT_TRUE(child.waitForFinished(10000));
    const double given = held.mid(5).toDouble();

    Mp4Contents kept;
    ASSERT_TRUE(platform::media::CutTornFragment(path.toStdString(), &kept)) << at;
    EXPECT_FALSE(kept.torn());
    EXPECT_EQ(platform::media::ReadMp4Contents(path.toStdString()).fileBytes, kept.wholeBytes);
    const Decoded video = decode(path, "v:0");
    const Decoded audio = decode(path, "a:0");
    EXPECT_EQ(video.errors, "") << "held at " << at;
    EXPECT_EQ(audio.errors, "") << "held at " << at;
    EXPECT_EQ(uint64_t(video.frames), kept.videoFrames());
    // What the file claims is what it holds. Frames are stamped when they reach the recorder, so on a busy
    // machine their steps are uneven; the container counts the picture's length in decoding order, which the
    // encoder's reordering shifts by up to the longest step beyond the frame period.
    const mediatest::Probe p = mediatest::probe(path);
    ASSERT_TRUE(p.ok);
    const double jitter = std::max(0.0, video.longestStep - 1.0 / 24);
    EXPECT_NEAR(p.duration(), std::max(video.end, audio.end), 0.05 + jitter) << "held at " << at;
    EXPECT_NEAR(kept.seconds(), std::max(video.end, audio.end), 0.05 + jitter);

    const double loss = given - video.end;
    losses.push_back(loss);
    std::printf("held at %.2f s, frames given up to %.2f s, killed at %.2f s: %d frames, %.2f s of picture, "
                "%.2f s of sound kept; lost %.2f s of what the writer was given (%.2f s counted from the kill)\n",
                at, given, killedAt, video.frames, video.end, audio.end, loss, killedAt - video.end);
  }
  std::printf("loss per kill: min %.2f s, median %.2f s, max %.2f s\n",
              *std::min_element(losses.begin(), losses.end()), median(losses),
              *std::max_element(losses.begin(), losses.end()));
  // About half a second: a fragment of a quarter second plus what the encoders hold.
  EXPECT_LT(*std::max_element(losses.begin(), losses.end()), 1.0);
}

// A small filesystem that fills up while recording (mounting one needs root; elsewhere the test is skipped).
class SmallDisk {
 public:
  explicit SmallDisk(const QString& at) : at_(at) {
    QDir().mkpath(at);
    mounted_ = ::mount("tmpfs", at.toLocal8Bit().constData(), "tmpfs", MS_NOSUID | MS_NODEV, "size=1m,mode=0700") == 0;
  }
  ~SmallDisk() {
    if (mounted_) ::umount2(at_.toLocal8Bit().constData(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }

 private:
  QString at_;
  bool mounted_ = false;
};

TEST(RecordingDiskFull, TheRecorderStopsTakingFramesAndKeepsWhatTheFileHolds) {
  QTemporaryDir dir;
  SmallDisk disk(dir.filePath("small"));
  if (!disk.mounted()) GTEST_SKIP() << "cannot mount a small filesystem here (needs root)";
  const QString path = dir.filePath("small/lumenvale_1.mp4");
  // The recorder's clock runs a frame per push, so the test does not wait for real time.
  auto now = std::make_shared<std::atomic<int64_t>>(host::MonotonicNow100ns());
  host::Recorder recorder(host::RecorderMedia{platform::media::CreateFfmpegMediaPlatform(), nullptr,
                                              [now] { return now->load(); }, nullptr});
  const uint32_t w = 320, h = 240;
  ASSERT_TRUE(recorder.BeginRecording(path.toStdString(), w, h, 24));
  std::vector<uint8_t> frame(size_t(w) * h * 4);
  uint32_t noise = 7;
  int pushed = 0, refused = 0;
  for (int i = 0; i < 4000 && refused == 0; ++i) {
    for (auto& b : frame) b = uint8_t((noise = noise * 1664525u + 1013904223u) >> 24);  // costly to encode
    *now += 416666;
    if (recorder.PushVideoFrame(frame, w, h)) ++pushed;
    else ++refused;
    if (refused == 0) std::this_thread::sleep_for(2ms);  // the writer's queue would otherwise hold it all
  }
  ASSERT_EQ(refused, 1) << "the disk never filled";
  EXPECT_TRUE(host::Recorder::IsDiskFull(recorder.writeFailure()));
  EXPECT_FALSE(recorder.PushVideoFrame(frame, w, h));  // and it stays so
  const host::Recorder::Ending ending = recorder.EndRecording();
  EXPECT_EQ(ending.error, "Writing a video frame failed (0xFFFFFFE4)");

  const Mp4Contents held = platform::media::ReadMp4Contents(path.toStdString());
  ASSERT_TRUE(held.readable);
  EXPECT_FALSE(held.torn());
  EXPECT_GT(held.videoFrames(), 0u);
  EXPECT_LE(held.videoFrames(), uint64_t(pushed));
  EXPECT_EQ(ending.framesWritten, held.videoFrames());  // the frames the file holds, not those accepted
  const Decoded video = decode(path, "v:0");
  EXPECT_EQ(video.errors, "");
  EXPECT_EQ(uint64_t(video.frames), held.videoFrames());
  EXPECT_NEAR(mediatest::probe(path).duration(), held.seconds(), 0.05);
  std::printf("disk full after %d frames pushed; the file holds %llu frames, %.2f s\n", pushed,
              static_cast<unsigned long long>(held.videoFrames()), held.seconds());
}
