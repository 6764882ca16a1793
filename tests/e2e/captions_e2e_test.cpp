// Captions end to end: espeak-ng speaks into a private sound server's microphone while the studio records
// through the host's recorder; the live session then adds captions through a real lumenvale-edge that checks
// the user's ID token with the sign-in service's local emulator and transcribes with pocketsphinx, and the
// recorder channel burns the cues into a copy. The SRT file must hold the sentence, the copy must show the
// caption inside a cue and not outside, and its sound must be the recording's.
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "app/controllers/studio_controller.h"
#include "app/facilities/facilities.h"
#include "app/facilities/platform_folders.h"
#include "app/facilities/preferences.h"
#include "app/live/live_session.h"
#include "app/services/caption_service.h"
#include "app/ui/kit/global_key.h"
#include "app/ui/kit/overlay.h"
#include "app/ui/widgets/stage_view.h"
#include "engine/binary_messenger.h"
#include "host/recorder_channel.h"
#include "platform/media/media_test_support.h"
#include "platform/media/test_recording.h"
#include "support/cloud_fakes.h"
#include "support/edge_process.h"
#include "support/test_env.h"
#include "stage_on_screen.h"

using namespace std::chrono_literals;

namespace app {
namespace {

const char* const kSentence = "hello everyone and welcome to our program";

// One frame at a time in seconds, as RGB24 (empty when it cannot be decoded).
std::vector<uint8_t> frameAt(const QString& path, int width, int height, double seconds) {
  QProcess ffmpeg;
  ffmpeg.start("ffmpeg", {"-v", "error", "-ss", QString::number(seconds, 'f', 3), "-i", path, "-an", "-frames:v", "1",
                          "-f", "rawvideo", "-pix_fmt", "rgb24", "-"});
  ffmpeg.waitForFinished(60000);
  const QByteArray out = ffmpeg.readAllStandardOutput();
  if (out.size() != width * height * 3) return {};
  return std::vector<uint8_t>(out.begin(), out.end());
}

double difference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, int width, const QRect& r) {
  double sum = 0;
  for (int y = r.top(); y <= r.bottom(); ++y) {
    for (int x = r.left(); x <= r.right(); ++x) {
      for (int c = 0; c < 3; ++c) {
        const size_t i = (size_t(y) * width + x) * 3 + c;
        sum += std::abs(int(a[i]) - int(b[i]));
      }
    }
  }
  return sum / (double(r.width()) * r.height() * 3);
}

int whitePixels(const std::vector<uint8_t>& rgb, int width, const QRect& r) {
  int count = 0;
  for (int y = r.top(); y <= r.bottom(); ++y) {
    for (int x = r.left(); x <= r.right(); ++x) {
      const uint8_t* p = &rgb[(size_t(y) * width + x) * 3];
      count += p[0] > 225 && p[1] > 225 && p[2] > 225;
    }
  }
  return count;
}

struct SrtCue {
  double start = 0, end = 0;
  QString text;
};

std::vector<SrtCue> readSrt(const QString& path) {
  QFile file(path);
  std::vector<SrtCue> cues;
  if (!file.open(QIODevice::ReadOnly)) return cues;
  static const QRegularExpression time(R"((\d+):(\d\d):(\d\d),(\d\d\d) --> (\d+):(\d\d):(\d\d),(\d\d\d))");
  const auto seconds = [](const QRegularExpressionMatch& m, int first) {
    return m.captured(first).toInt() * 3600.0 + m.captured(first + 1).toInt() * 60.0 + m.captured(first + 2).toInt() +
           m.captured(first + 3).toInt() / 1000.0;
  };
  const QStringList blocks = QString::fromUtf8(file.readAll()).split("\n\n", Qt::SkipEmptyParts);
  for (const QString& block : blocks) {
    const QStringList lines = block.split('\n');
    if (lines.size() < 3) continue;
    const auto m = time.match(lines[1]);
    if (!m.hasMatch()) continue;
    cues.push_back({seconds(m, 1), seconds(m, 5), lines.mid(2).join(' ')});
  }
  return cues;
}

TEST(CaptionsEndToEnd, SpokenWordsBecomeAnSrtAndACaptionedCopy) {
  // The sign-in service and the edge that checks its tokens.
  auto& emulator = testenv::AuthEmulator::instance();
  ASSERT_TRUE(emulator.ready()) << emulator.failure().toStdString();
  emulator.reset();
  const QJsonObject account = emulator.call("signUp", QJsonObject{{"returnSecureToken", true}});
  const QString idToken = account.value("idToken").toString();
  ASSERT_FALSE(idToken.isEmpty());
  testenv::EdgeProcess edge({"--signin-url", (emulator.baseUrl() + "/identitytoolkit.googleapis.com/v1").toStdString(),
                             "--signin-api-key", "test"});

  mediatest::PulseTestServer sound;
  ASSERT_TRUE(sound.start(/*separateMicrophone=*/true));
  QTemporaryDir dir;
  e2e::installPrivateFolders(dir);
  QString recording;  // the saved copy
  std::vector<SrtCue> cues;
  {
    // The real stage, two panels: the own panel with its badge and avatar, an invitation beside it.
    e2e::StageOnScreen screen;
    ASSERT_TRUE(screen.ready());
    engine::BinaryMessenger& messenger = screen.messenger;
    StudioController& controller = screen.controller;
    OverlayHost* overlay = screen.overlay;
    QWidget* context = screen.context;
    QWidget* boundary = screen.boundary;

    auto captions = std::make_shared<CaptionService>(
        QString::fromStdString(edge.baseUrl()),
        [](QUrl url, QByteArray body, HttpHeaders headers, std::chrono::milliseconds timeout) {
          return HttpClient::shared().post(std::move(url), std::move(body), std::move(headers), timeout);
        });
    LiveSession live(controller, LiveSessionEnvironment{nullptr, &messenger, nullptr, {}, {}, captions});
    live.idTokenProvider = [idToken]() -> QCoro::Task<std::optional<QString>> { co_return idToken; };

    // A second and a half of silence, the sentence, and a second more.
    testenv::runTask(live.toggleRecording(boundary, context, {}));
    ASSERT_TRUE(live.recording);
    testenv::spin(1500ms);
    QProcess speaker;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("PULSE_SERVER", sound.address());
    env.insert("PULSE_SINK", "micsink");
    speaker.setProcessEnvironment(env);
    speaker.start("espeak-ng", {"-v", "en-us+klatt", "-s", "140", kSentence});
    ASSERT_TRUE(speaker.waitForStarted(5000)) << "espeak-ng speaks the sentence";
    ASSERT_TRUE(testenv::waitUntil([&] { return speaker.state() == QProcess::NotRunning; }, 30s));
    EXPECT_EQ(speaker.exitCode(), 0);
    testenv::spin(1000ms);
    testenv::runTask(live.toggleRecording(boundary, context, {}));
    ASSERT_FALSE(live.recording);
    ASSERT_TRUE(live.lastSession.has_value());
    recording = live.lastSession->saved;
    ASSERT_TRUE(live.canAddCaptions());
    overlay->hideCurrentSnackBar();

    const bool made = testenv::runTask(live.addCaptions(context), 240s);
    QString report;
    if (overlay->topEntry()) report = overlay->topEntry()->findChildren<QLabel*>().last()->text();
    ASSERT_TRUE(made) << report.toStdString();
    ASSERT_NE(overlay->currentSnackBar(), nullptr);
    const QString base = recording.chopped(4);
    EXPECT_EQ(live.shareFiles, QStringList({base + "_captions.mp4", base + ".srt", recording}));
    cues = readSrt(base + ".srt");
    live.dispose();
  }
  sound.stop();
  Facilities::clear();

  // Most of the sentence's words are in the SRT file, after the silence.
  ASSERT_FALSE(cues.empty());
  QString heard;
  for (const SrtCue& cue : cues) heard += " " + cue.text.toLower();
  heard += " ";
  std::printf("captions heard:%s\n", heard.toUtf8().constData());
  const QStringList words = QString(kSentence).split(' ');
  int found = 0;
  for (const QString& word : words) found += heard.contains(" " + word + " ");
  EXPECT_GE(found * 10, words.size() * 6) << "heard:" << heard.toStdString();
  EXPECT_GT(cues.front().start, 1.0);

  // Inside the first cue the copy shows the caption at the bottom; before it, it is the recording.
  const QString captioned = recording.chopped(4) + "_captions.mp4";
  const QRect bottom(200, 290, 240, 50);
  const double inside = (cues.front().start + cues.front().end) / 2;
  const double before = 0.5;
  const auto originalIn = frameAt(recording, 640, 360, inside), captionedIn = frameAt(captioned, 640, 360, inside);
  const auto originalOut = frameAt(recording, 640, 360, before), captionedOut = frameAt(captioned, 640, 360, before);
  ASSERT_FALSE(originalIn.empty());
  ASSERT_FALSE(captionedIn.empty());
  ASSERT_FALSE(originalOut.empty());
  ASSERT_FALSE(captionedOut.empty());
  QImage(captionedIn.data(), 640, 360, 640 * 3, QImage::Format_RGB888)
      .save(testenv::artefactDir("captions") + "/captioned_frame.png");
  EXPECT_GT(whitePixels(captionedIn, 640, bottom), 100);
  EXPECT_GT(difference(originalIn, captionedIn, 640, bottom), 15);
  EXPECT_LT(difference(originalOut, captionedOut, 640, bottom), 4);
  // A second encode moves a few pixels across the white threshold; a caption brings well over a hundred.
  EXPECT_NEAR(whitePixels(captionedOut, 640, bottom), whitePixels(originalOut, 640, bottom), 20);

  // The sound is the recording's, packet for packet.
  const QByteArray sound1 = mediatest::audioStreamBytes(recording);
  EXPECT_GT(sound1.size(), 1000);
  EXPECT_EQ(mediatest::audioStreamBytes(captioned), sound1);
}

}  // namespace
}  // namespace app
