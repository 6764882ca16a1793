// What a recording keeps when the studio dies: a recorder process killed at different moments, its file cut
// back to its last whole fragment as the next start does, then decoded. It must decode without an error,
// claim no more than it holds, and lose little of what was recorded before the kill. Also: a full disk ends a
// recording with the file holding exactly what it says.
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
};

Decoded decode(const QString& path, const char* stream) {
  QProcess probe;
  probe.start("ffprobe", {"-v", "error", "-select_streams", stream, "-show_entries", "frame=pts_time,pkt_duration_time",
                          "-of", "csv=p=0", path});
  probe.waitForFinished(60000);
  Decoded d;
  d.errors = QString::fromUtf8(probe.readAllStandardError()).trimmed();
  for (const QByteArray& line : probe.readAllStandardOutput().split('\n')) {
    const QList<QByteArray> fields = line.trimmed().split(',');
    if (fields.size() < 2) continue;
    ++d.frames;
    d.end = std::max(d.end, fields[0].toDouble() + fields[1].toDouble());
  }
  return d;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

TEST(RecordingKill, AKilledRecordingLosesUnderASecondAndDecodesCleanlyOnceCut) {
  QTemporaryDir dir;
  const QByteArray previous = qgetenv("PULSE_SERVER");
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
    // The recording runs from when the child says so.
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!child.readAllStandardOutput().contains("started") && std::chrono::steady_clock::now() < deadline) {
      child.waitForReadyRead(100);
    }
    const auto started = std::chrono::steady_clock::now();
    ASSERT_LT(started, deadline) << "the recorder did not start";
    std::this_thread::sleep_until(started + std::chrono::duration<double>(at));
    child.kill();  // SIGKILL
    const double killedAt = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    ASSERT_TRUE(child.waitForFinished(10000));

    Mp4Contents kept;
    ASSERT_TRUE(platform::media::CutTornFragment(path.toStdString(), &kept)) << at;
    EXPECT_FALSE(kept.torn());
    EXPECT_EQ(platform::media::ReadMp4Contents(path.toStdString()).fileBytes, kept.wholeBytes);
    const Decoded video = decode(path, "v:0");
    const Decoded audio = decode(path, "a:0");
    EXPECT_EQ(video.errors, "") << "killed at " << killedAt;
    EXPECT_EQ(audio.errors, "") << "killed at " << killedAt;
    EXPECT_EQ(uint64_t(video.frames), kept.videoFrames());
    // What the file claims is what it holds.
    const mediatest::Probe p = mediatest::probe(path);
    ASSERT_TRUE(p.ok);
    EXPECT_NEAR(p.duration(), std::max(video.end, audio.end), 0.05) << "killed at " << killedAt;
    EXPECT_NEAR(kept.seconds(), std::max(video.end, audio.end), 0.05);

    const double loss = killedAt - video.end;
    losses.push_back(loss);
    std::printf("killed at %.2f s: %d frames, %.2f s of picture, %.2f s of sound kept; lost %.2f s\n", killedAt,
                video.frames, video.end, audio.end, loss);
  }
  std::printf("loss per kill: min %.2f s, median %.2f s, max %.2f s\n",
              *std::min_element(losses.begin(), losses.end()), median(losses),
              *std::max_element(losses.begin(), losses.end()));
  // About half a second on a quiet machine (a fragment of a quarter second plus what the encoders hold);
  // the bound leaves room for a machine busy with other tests.
  EXPECT_LT(*std::max_element(losses.begin(), losses.end()), 1.0);
  qputenv("PULSE_SERVER", previous);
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
