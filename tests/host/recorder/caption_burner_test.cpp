// Burning captions through the recorder channel: argument checks, the drawn caption, a real burn of a small
// recording (pixels inside and outside the cue, the sound's bytes), progress, refusals and failures that leave
// no file behind.
#include <algorithm>
#include <cmath>

#include <QDir>
#include <QFile>
#include <QRect>
#include <QSize>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "engine/binary_messenger.h"
#include "engine/method_channel.h"
#include "host/caption_burner.h"
#include "host/recorder_channel.h"
#include "platform/media/media_test_support.h"
#include "platform/media/test_recording.h"
#include "support/test_env.h"

using namespace std::chrono_literals;
using engine::EncodableList;
using engine::EncodableMap;
using engine::EncodableValue;

namespace host {
namespace {

EncodableValue map(std::initializer_list<std::pair<const char*, EncodableValue>> entries) {
  EncodableMap m;
  for (const auto& [key, value] : entries) m[EncodableValue(key)] = value;
  return EncodableValue(std::move(m));
}

EncodableValue cue(EncodableValue start, EncodableValue end, EncodableValue text) {
  return map({{"start", std::move(start)}, {"end", std::move(end)}, {"text", std::move(text)}});
}

EncodableValue burnArguments(const QString& input, const QString& output, EncodableList cues) {
  return map({{"input", input.toStdString()}, {"output", output.toStdString()}, {"cues", EncodableValue(std::move(cues))}});
}

// The installed channel, called as the studio calls it.
struct Studio {
  engine::BinaryMessenger messenger;
  engine::MethodChannel channel{&messenger, "lumenvale/mp4"};
  Studio() { InstallRecorderChannel(&messenger); }

  engine::MethodReply call(const std::string& method, EncodableValue arguments = {}) {
    return testenv::runTask(channel.invokeMethod(method, std::move(arguments)), 120s);
  }
};

std::string errorCode(const engine::MethodReply& reply) {
  const auto* error = std::get_if<engine::MethodError>(&reply);
  return error ? error->code : std::string("<no error>");
}

// Mean absolute difference of two RGB24 frames over a rectangle.
double regionDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, int width, QRect rect) {
  double sum = 0;
  for (int y = rect.top(); y <= rect.bottom(); ++y) {
    for (int x = rect.left(); x <= rect.right(); ++x) {
      for (int c = 0; c < 3; ++c) {
        const size_t i = (size_t(y) * width + x) * 3 + c;
        sum += std::abs(int(a[i]) - int(b[i]));
      }
    }
  }
  return sum / (double(rect.width()) * rect.height() * 3);
}

int brightPixels(const std::vector<uint8_t>& rgb, int width, QRect rect) {
  int count = 0;
  for (int y = rect.top(); y <= rect.bottom(); ++y) {
    for (int x = rect.left(); x <= rect.right(); ++x) {
      const uint8_t* p = &rgb[(size_t(y) * width + x) * 3];
      count += p[0] > 220 && p[1] > 220 && p[2] > 220;
    }
  }
  return count;
}

QStringList filesIn(const QString& folder) { return QDir(folder).entryList(QDir::Files); }

TEST(CaptionBurnArguments, BadArgumentsAreNamedNeverTakenIn) {
  const std::string hugeText(2001, 'x');
  struct Case {
    const char* what;
    EncodableValue arguments;
  };
  const Case cases[] = {
      {"no map", EncodableValue()},
      {"no input", map({{"output", "b.mp4"}, {"cues", EncodableList{}}})},
      {"input is the output", burnArguments("/tmp/x/a.mp4", "/tmp/x/../x/a.mp4", {})},
      {"cues not a list", map({{"input", "a.mp4"}, {"output", "b.mp4"}, {"cues", "hello"}})},
      {"cue not a map", burnArguments("a.mp4", "b.mp4", {EncodableValue(int32_t(3))})},
      {"start missing", burnArguments("a.mp4", "b.mp4", {map({{"end", 1.0}, {"text", "x"}})})},
      {"start as text", burnArguments("a.mp4", "b.mp4", {cue("1", 2.0, "x")})},
      {"start after end", burnArguments("a.mp4", "b.mp4", {cue(1.0, 2.0, "ok"), cue(3.0, 2.5, "x")})},
      {"not a number", burnArguments("a.mp4", "b.mp4", {cue(std::nan(""), 2.0, "x")})},
      {"infinite", burnArguments("a.mp4", "b.mp4", {cue(1.0, HUGE_VAL, "x")})},
      {"text missing", burnArguments("a.mp4", "b.mp4", {map({{"start", 1.0}, {"end", 2.0}})})},
      {"text not text", burnArguments("a.mp4", "b.mp4", {cue(1.0, 2.0, int32_t(5))})},
      {"huge text", burnArguments("a.mp4", "b.mp4", {cue(1.0, 2.0, hugeText)})},
  };
  for (const auto& c : cases) {
    std::string error;
    EXPECT_FALSE(ReadBurnRequest(c.arguments, error)) << c.what;
    EXPECT_FALSE(error.empty()) << c.what;
  }
  std::string error;
  const auto ok = ReadBurnRequest(
      burnArguments("a.mp4", "a_captions.mp4", {cue(int32_t(1), int64_t(2), "one"), cue(2.5, 2.5, "")}), error);
  ASSERT_TRUE(ok) << error;
  ASSERT_EQ(ok->cues.size(), 2u);
  EXPECT_EQ(ok->cues[0].start, 1.0);
  EXPECT_EQ(ok->cues[0].end, 2.0);
  EXPECT_EQ(ok->cues[0].text, "one");
  EXPECT_EQ(ok->cues[1].text, "");
}

TEST(CaptionPictureTest, SitsAtTheBottomCentredAndScalesWithTheFrame) {
  for (const QSize frame : {QSize(640, 360), QSize(1920, 1080), QSize(1080, 1920)}) {
    const auto picture = DrawCaption("Hello captions", frame.width(), frame.height());
    SCOPED_TRACE(frame.width());
    ASSERT_GT(picture.width, 0);
    EXPECT_EQ(picture.rgba.size(), size_t(picture.width) * picture.height * 4);
    EXPECT_EQ(picture.x % 2, 0);
    EXPECT_EQ(picture.y % 2, 0);
    EXPECT_NEAR(picture.x + picture.width / 2.0, frame.width() / 2.0, 2);
    EXPECT_GT(picture.y, frame.height() * 3 / 4);
    EXPECT_LE(picture.y + picture.height, frame.height());
    // About a twentieth of the frame's shorter side per line.
    const double shorter = std::min(frame.width(), frame.height());
    EXPECT_GT(picture.height, shorter * 0.05);
    EXPECT_LT(picture.height, shorter * 0.15);
    int white = 0, dark = 0;
    for (size_t i = 0; i < picture.rgba.size(); i += 4) {
      white += picture.rgba[i] > 240 && picture.rgba[i + 3] > 240;
      dark += picture.rgba[i] < 30 && picture.rgba[i + 3] > 100;
    }
    EXPECT_GT(white, 50);
    EXPECT_GT(dark, white);  // a box behind the letters
  }
  // A long text wraps within the frame and stops at three lines.
  std::string longText;
  for (int i = 0; i < 80; ++i) longText += "caption ";
  const auto one = DrawCaption("caption", 640, 360);
  const auto wrapped = DrawCaption(longText, 640, 360);
  EXPECT_LE(wrapped.width, 640);
  EXPECT_GT(wrapped.height, one.height * 2);
  EXPECT_LT(wrapped.height, one.height * 4);
  EXPECT_EQ(DrawCaption("   ", 640, 360).width, 0);
}

TEST(CaptionBurnChannel, BurnsTheCueIntoACopyWithTheSoundUnchanged) {
  QTemporaryDir dir;
  dir.setAutoRemove(qEnvironmentVariableIsEmpty("LV_KEEP"));
  const QString input = dir.filePath("lumenvale_1.mp4"), output = dir.filePath("lumenvale_1_captions.mp4");
  ASSERT_TRUE(mediatest::writeTestRecording(input, 640, 360, 24, 3.0));
  Studio studio;
  EXPECT_EQ(std::get<EncodableValue>(studio.call("captionProgress")), EncodableValue(int32_t(-1)));

  // The studio polls while it waits; the poll answers the burn's percentage.
  std::optional<engine::MethodReply> burned;
  studio.channel.invokeMethod("burnCaptions",
                              burnArguments(input, output, {cue(1.0, 2.0, "HELLO CAPTIONS"), cue(2.9, 2.95, "")}),
                              [&](engine::MethodReply reply) { burned = std::move(reply); });
  std::vector<int> progress;
  studio.channel.invokeMethod("captionProgress", {}, [&](engine::MethodReply reply) {
    progress.push_back(std::get<EncodableValue>(reply).getIf<int32_t>() ? *std::get<EncodableValue>(reply).getIf<int32_t>() : -2);
  });
  // A second burn while one runs is refused.
  const engine::MethodReply second = studio.call("burnCaptions", burnArguments(input, dir.filePath("other.mp4"), {}));
  EXPECT_EQ(errorCode(second), "busy");
  ASSERT_TRUE(testenv::waitUntil([&] { return burned.has_value(); }, 120s));
  ASSERT_TRUE(std::holds_alternative<EncodableValue>(*burned)) << errorCode(*burned);
  ASSERT_EQ(progress.size(), 1u);
  EXPECT_GE(progress[0], 0);
  EXPECT_LE(progress[0], 100);
  EXPECT_EQ(std::get<EncodableValue>(studio.call("captionProgress")), EncodableValue(int32_t(-1)));
  EXPECT_EQ(filesIn(dir.path()), QStringList({"lumenvale_1.mp4", "lumenvale_1_captions.mp4"}));  // no partial file

  const auto before = mediatest::probe(input), after = mediatest::probe(output);
  ASSERT_TRUE(after.ok);
  EXPECT_EQ(after.videoSummary(), "h264 High 640x360");
  EXPECT_EQ(mediatest::countVideoPackets(output), mediatest::countVideoPackets(input));
  EXPECT_NEAR(after.duration(), before.duration(), 0.1);
  const QByteArray sound = mediatest::audioStreamBytes(input);
  EXPECT_GT(sound.size(), 1000);
  EXPECT_EQ(mediatest::audioStreamBytes(output), sound);

  // Inside the cue (frames 30 and 42: 1.25 s and 1.75 s) the bottom shows the caption; outside it the copy
  // is the recording again.
  const QRect bottom(220, 304, 200, 36);  // where the caption's box sits
  for (int index : {12, 30, 42, 54}) {
    SCOPED_TRACE(index);
    const auto original = mediatest::decodeVideoFrame(input, 640, 360, index);
    const auto captioned = mediatest::decodeVideoFrame(output, 640, 360, index);
    ASSERT_FALSE(original.empty());
    ASSERT_FALSE(captioned.empty());
    const bool inCue = index == 30 || index == 42;
    const double difference = regionDifference(original, captioned, 640, bottom);
    EXPECT_EQ(difference > 20, inCue) << difference;
    EXPECT_EQ(brightPixels(captioned, 640, bottom) > 100, inCue);
    EXPECT_EQ(brightPixels(original, 640, bottom), 0);
    EXPECT_LT(regionDifference(original, captioned, 640, QRect(0, 0, 640, 200)), 4.0);  // the picture above
  }
}

TEST(CaptionBurnChannel, FailuresReplyAnErrorAndLeaveNoFile) {
  QTemporaryDir dir;
  Studio studio;
  struct Case {
    const char* what;
    EncodableValue arguments;
    std::string code;
  };
  QFile junk(dir.filePath("junk.mp4"));
  ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
  junk.write(QByteArray(5000, 'j'));
  junk.close();
  const QString input = dir.filePath("in.mp4");
  ASSERT_TRUE(mediatest::writeTestRecording(input, 64, 36, 24, 0.5));
  const Case cases[] = {
      {"no such recording", burnArguments(dir.filePath("missing.mp4"), dir.filePath("a.mp4"), {}), "burn_failed"},
      {"not a video", burnArguments(dir.filePath("junk.mp4"), dir.filePath("b.mp4"), {}), "burn_failed"},
      {"no such folder", burnArguments(input, dir.filePath("nowhere/c.mp4"), {}), "burn_failed"},
      {"bad cues", burnArguments(input, dir.filePath("d.mp4"), {cue(2.0, 1.0, "x")}), "bad_arguments"},
  };
  for (const auto& c : cases) {
    const engine::MethodReply reply = studio.call("burnCaptions", c.arguments);
    EXPECT_EQ(errorCode(reply), c.code) << c.what;
    if (const auto* error = std::get_if<engine::MethodError>(&reply)) {
      EXPECT_FALSE(error->message.empty()) << c.what;
    }
  }
  EXPECT_EQ(filesIn(dir.path()), QStringList({"in.mp4", "junk.mp4"}));
}

// A recording whose picture begins half a second after its sound: the copy keeps both where they were, and
// the cues (times on the recording's time line, which starts with the sound) fall on the frames shown then.
TEST(CaptionBurnJob, APictureThatBeginsAfterTheSoundKeepsItsPlaceAndItsCues) {
  QTemporaryDir dir;
  const QString input = dir.filePath("in.mp4"), output = dir.filePath("out.mp4");
  ASSERT_TRUE(mediatest::writeTestRecording(input, 640, 360, 24, 2.0, /*firstFrame=*/0.5));
  platform::media::BurnJob job;
  job.input = input.toStdString();
  job.output = output.toStdString();
  job.cues = {{1.0, 1.5, "HELLO CAPTIONS"}};
  job.drawCaption = DrawCaption;
  ASSERT_EQ(platform::media::BurnCaptions(job), "");

  for (const QString& file : {input, output}) {
    SCOPED_TRACE(file.toStdString());
    // On the file's time line: the sound from 0 (a frame of the AAC encoder's priming may be listed before
    // it), the picture from 0.5 s, to the millisecond in which a track's start is stated.
    const std::vector<double> pictures = mediatest::frameTimes(file, "v:0"), sound = mediatest::frameTimes(file, "a:0");
    ASSERT_EQ(pictures.size(), 48u);
    EXPECT_TRUE(std::any_of(sound.begin(), sound.end(), [](double t) { return std::abs(t) < 1e-6; }));
    EXPECT_NEAR(pictures[0], 0.5, 1e-3);
    EXPECT_NEAR(pictures[1] - pictures[0], 1.0 / 24, 1e-4);
  }
  // Frame 6 is shown at 0.75 s, 18 at 1.25 s, 30 at 1.75 s: only 18 is inside the cue.
  const QRect bottom(220, 304, 200, 36);  // where the caption's box sits
  for (int index : {6, 18, 30}) {
    SCOPED_TRACE(index);
    const auto captioned = mediatest::decodeVideoFrame(output, 640, 360, index);
    ASSERT_FALSE(captioned.empty());
    EXPECT_EQ(brightPixels(captioned, 640, bottom) > 100, index == 18);
  }
}

TEST(CaptionBurnJob, ACancelledBurnLeavesNoPartialFile) {
  QTemporaryDir dir;
  const QString input = dir.filePath("in.mp4");
  ASSERT_TRUE(mediatest::writeTestRecording(input, 320, 180, 24, 2.0));
  std::atomic<int> progress{0};
  std::atomic<bool> cancel{false};
  platform::media::BurnJob job;
  job.input = input.toStdString();
  job.output = dir.filePath("out.mp4").toStdString();
  job.cues = {{0.5, 1.5, "stop here"}};
  // The caption is drawn when its cue begins, halfway through the file: the burn is stopped there.
  job.drawCaption = [&](const std::string& text, int w, int h) {
    cancel = true;
    return DrawCaption(text, w, h);
  };
  job.progress = &progress;
  job.cancel = &cancel;
  EXPECT_EQ(platform::media::BurnCaptions(job), "cancelled");
  EXPECT_EQ(filesIn(dir.path()), QStringList({"in.mp4"}));
}

}  // namespace
}  // namespace host
