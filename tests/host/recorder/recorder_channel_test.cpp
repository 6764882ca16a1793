// The channel's contract: keys, kinds, defaults and replies, by calling HandleRecorderCall directly.
#include <atomic>
#include <optional>

#include <gtest/gtest.h>

#include "engine/method_channel.h"
#include "fake/fake_media.h"
#include "host/recorder.h"
#include "host/recorder_channel.h"

using namespace host;
using engine::ByteList;
using engine::EncodableList;
using engine::EncodableMap;
using engine::EncodableValue;

namespace {

// Sends method names and argument maps to a real Recorder that writes to a fake platform, then
// compares both sides: the decoded reply, and what the recorder or the fake's log holds
// afterwards. Channel bundles the two with a clock fixed at 1000. Its recorder is initialised from
// platform, so platform has to stay declared first. State carries over from call to call within
// one Channel, so the order of calls in a test matters. Tests that need a moving clock, or the
// arguments after the call, build the MethodCall themselves instead of using call().
struct Channel {
  std::shared_ptr<platform::fake::FakeMediaPlatform> platform = std::make_shared<platform::fake::FakeMediaPlatform>();
  Recorder recorder{RecorderMedia{platform, nullptr, [] { return int64_t(1000); }}};

  // Makes one round trip: the handler encodes its answer, the lambda decodes the bytes again, and
  // the decoded reply is returned. It only works for methods answered before HandleRecorderCall
  // returns.
  engine::MethodReply call(const std::string& method, EncodableValue arguments = {}) {
    std::optional<engine::MethodReply> reply;
    // The lambda writes to the local reply by reference, so the result must not be kept and
    // answered after this function has returned.
    auto result = std::make_unique<engine::MethodResult>([&](const engine::Bytes& bytes) {
      auto decoded = engine::codec::decodeReply(bytes);
      if (auto* r = std::get_if<engine::MethodReply>(&decoded)) reply = *r;
    });
    engine::MethodCall call{method, std::move(arguments)};
    HandleRecorderCall(recorder, call, std::move(result));
    EXPECT_TRUE(reply.has_value()) << method << " was not answered before returning";
    // A missing answer has already failed the expectation above; the substitute only lets the test
    // run on without reading an empty optional.
    return reply.value_or(engine::NotImplemented{});
  }
};

// Builds the arguments from plain C string keys. Assignment through operator[] means that a key
// given twice keeps its last value.
EncodableValue map(std::initializer_list<std::pair<const char*, EncodableValue>> entries) {
  EncodableMap m;
  for (const auto& [key, value] : entries) m[EncodableValue(key)] = value;
  return EncodableValue(std::move(m));
}

// Unwraps a success value. An error or "not implemented" becomes a marker string that equals none
// of the values expected here, so the comparison fails with readable text.
EncodableValue success(const engine::MethodReply& reply) {
  const auto* value = std::get_if<EncodableValue>(&reply);
  return value ? *value : EncodableValue("<not a success>");
}

}  // namespace

// Nothing is converted from another kind: the double 30.0 and the string "30" both give the
// default 24, not 30. A 64-bit integer is cut rather than refused: 0x100000005 is 2^32 + 5 and
// reads as 5.
TEST(RecorderChannel, ReadIntArgumentTakesIntegersOnly) {
  EncodableValue args = map({{"i32", int32_t(7)}, {"i64", int64_t(0x100000005)}, {"f", 30.0}, {"s", "30"}});
  EXPECT_EQ(ReadIntArgument(args, "i32", 24), 7);
  EXPECT_EQ(ReadIntArgument(args, "i64", 24), 5);  // low 32 bits
  EXPECT_EQ(ReadIntArgument(args, "f", 24), 24);
  EXPECT_EQ(ReadIntArgument(args, "s", 24), 24);
  EXPECT_EQ(ReadIntArgument(args, "missing", 24), 24);
  // Arguments that are not a map have no keys to look up, so the default comes back even though
  // the list holds an integer.
  EXPECT_EQ(ReadIntArgument(EncodableValue(EncodableList{int32_t(1)}), "i32", 24), 24);
}

// The channel passes on what it reads without judging it: with no map at all, start still replies
// true, with size 0 x 0 and an empty path. The wide width 0x100000280 is 2^32 + 640 and arrives as
// 640. An fps of 30.0 is no integer and gives 24, and so does an fps of 0.
TEST(RecorderChannel, StartReadsItsKeysWithDefaults) {
  struct Case {
    const char* name;
    EncodableValue args;
    uint32_t width, height, fps;
    std::string path;
  };
  for (const Case& c : {
           Case{"all", map({{"path", "/t/a.mp4"}, {"width", int32_t(640)}, {"height", int32_t(360)}, {"fps", int32_t(30)}}), 640, 360, 30, "/t/a.mp4"},
           Case{"fps as float and 64-bit width", map({{"path", "a.mp4"}, {"width", int64_t(0x100000280)}, {"height", int32_t(8)}, {"fps", 30.0}}), 640, 8, 24, "a.mp4"},
           Case{"fps 0, extra keys ignored", map({{"path", "a.mp4"}, {"width", int32_t(8)}, {"height", int32_t(8)}, {"fps", int32_t(0)}, {"audio", "mic"}, {"wavPath", "x.wav"}}), 8, 8, 24, "a.mp4"},
           Case{"not a map", EncodableValue(EncodableList{}), 0, 0, 24, ""},
           Case{"path of another kind", map({{"path", int32_t(3)}}), 0, 0, 24, ""},
       }) {
    // A fresh Channel for each case: a start while a recording runs would fail, and stream 0 must
    // belong to this case.
    Channel ch;
    EXPECT_EQ(success(ch.call("start", c.args)), EncodableValue(true)) << c.name;
    // Stream 0 is the video stream. If start added no stream, at() throws instead of reading past
    // the end.
    const auto& video = ch.platform->log->outputTypes.at(0);
    EXPECT_EQ(video.frameWidth, c.width) << c.name;
    EXPECT_EQ(video.frameHeight, c.height) << c.name;
    EXPECT_EQ(video.frameRateNumerator, c.fps) << c.name;
    EXPECT_EQ(ch.platform->log->path, c.path) << c.name;
  }
}

TEST(RecorderChannel, FailedStartRepliesStartFailed) {
  Channel ch;
  // Setting this after the recorder was built still works, because both share the platform. As 32
  // unsigned bits, -2 is 0xFFFFFFFE, the code in the message below.
  ch.platform->failures.create = -2;
  auto reply = ch.call("start", map({{"path", "a.mp4"}}));
  const auto* error = std::get_if<engine::MethodError>(&reply);
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->code, "start_failed");
  EXPECT_EQ(error->message, "Cannot create the output file (0xFFFFFFFE)");
  EXPECT_TRUE(error->details.isNull());
  EXPECT_FALSE(ch.recorder.isRunning());
}

// The second start does not switch files. It finalises the first recording, fails, and leaves
// nothing running. No media step went wrong, so the message carries no hex code, and the log still
// names a.mp4 because b.mp4 was never opened.
TEST(RecorderChannel, StartDuringARecordingEndsItAndFailsPlainly) {
  Channel ch;
  ASSERT_EQ(success(ch.call("start", map({{"path", "a.mp4"}, {"width", int32_t(2)}, {"height", int32_t(2)}}))),
            EncodableValue(true));
  auto reply = ch.call("start", map({{"path", "b.mp4"}}));
  const auto* error = std::get_if<engine::MethodError>(&reply);
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->message, "Could not start the recorder");
  EXPECT_FALSE(ch.recorder.isRunning());
  EXPECT_EQ(ch.platform->log->finalizeCalls, 1);
  EXPECT_EQ(ch.platform->log->path, "a.mp4");
}

// A frame that cannot be used is answered with a plain false, not an error, so a sender can carry
// on after it.
TEST(RecorderChannel, FrameRepliesWhetherItWasWritten) {
  Channel ch;
  // 2 x 2 pixels of 4 bytes make the 16 bytes. Each call gets its own copy of this value, so the
  // same frame can be sent again below.
  const EncodableValue frame = map({{"data", ByteList(16, 1)}, {"w", int32_t(2)}, {"h", int32_t(2)}});
  EXPECT_EQ(success(ch.call("frame", frame)), EncodableValue(false));  // not recording
  ch.call("start", map({{"path", "a.mp4"}, {"width", int32_t(2)}, {"height", int32_t(2)}}));
  struct Case {
    const char* name;
    EncodableValue args;
    bool written;
  };
  // The cases share one running recording, so a refused frame must not disturb it. "short" is one
  // byte under the 16 needed; "no size" has enough bytes, but no w and h to match the recording's
  // 2 x 2.
  for (const Case& c : {Case{"good", frame, true},
                        Case{"data as list", map({{"data", EncodableList{}}, {"w", int32_t(2)}, {"h", int32_t(2)}}), false},
                        Case{"no data", map({{"w", int32_t(2)}, {"h", int32_t(2)}}), false},
                        Case{"short", map({{"data", ByteList(15, 1)}, {"w", int32_t(2)}, {"h", int32_t(2)}}), false},
                        Case{"no size", map({{"data", ByteList(16, 1)}}), false},
                        Case{"null arguments", EncodableValue(), false}}) {
    EXPECT_EQ(success(ch.call("frame", c.args)), EncodableValue(c.written)) << c.name;
  }
  auto stop = success(ch.call("stop"));
  // Six frames arrived during the recording and only "good" was written; refused ones are not
  // counted.
  EXPECT_EQ(*stop.find("encoded"), EncodableValue(int32_t(1)));
}

// A frame that says when it was taken ("at", on the recorder's clock) is shown from that time, however late it
// arrives; one without it from its arrival. Never from a time still to come, and always after the frame before.
TEST(RecorderChannel, AFrameIsShownFromTheTimeItWasTakenFor) {
  // The clock is shared so that the test can move it while the recorder's lambda holds its own
  // reference. It starts above zero, so a time not measured from the start would show up as
  // 1'000'000 too large.
  auto now = std::make_shared<std::atomic<int64_t>>(1'000'000);
  auto platform = std::make_shared<platform::fake::FakeMediaPlatform>();
  Recorder recorder{RecorderMedia{platform, nullptr, [now] { return now->load(); }}};
  auto call = [&](EncodableValue arguments) {
    engine::MethodCall frame{"frame", std::move(arguments)};
    HandleRecorderCall(recorder, frame, std::make_unique<engine::MethodResult>([](const engine::Bytes&) {}));
  };
  engine::MethodCall start{"start", map({{"path", "a.mp4"}, {"width", int32_t(2)}, {"height", int32_t(2)}})};
  HandleRecorderCall(recorder, start, std::make_unique<engine::MethodResult>([](const engine::Bytes&) {}));
  struct Case {
    const char* name;
    int64_t arrival;                     // on the recorder's clock
    std::optional<EncodableValue> at;    // the frame's "at"
    int64_t shown;                       // its time in the file (from the start, at 1'000'000)
  };
  // The order of the cases matters, since they share one recording. The first is 1'416'666 -
  // 1'000'000 = 416'666. The fifth would be 1'900'000, but the frame before it is shown at
  // 2'000'000, so it moves to 2'000'001. The fourth asks for 3'500'000 while the clock stands at
  // 3'000'000, so the arrival counts: 2'000'000.
  for (const Case& c : {Case{"taken at its slot, arriving late", 1'600'000, int64_t(1'416'666), 416'666},
                        Case{"no time: its arrival", 2'000'000, std::nullopt, 1'000'000},
                        Case{"a 32-bit time", 2'900'000, int32_t(2'833'333), 1'833'333},
                        Case{"a time still to come: its arrival", 3'000'000, int64_t(3'500'000), 2'000'000},
                        Case{"before the frame before: just after it", 3'100'000, int64_t(2'900'000), 2'000'001},
                        Case{"not a number: its arrival", 3'400'000, EncodableValue("soon"), 2'400'000}}) {
    *now = c.arrival;
    EncodableMap arguments{{"data", ByteList(16, 1)}, {"w", int32_t(2)}, {"h", int32_t(2)}};
    // Without a time the key is left out altogether, rather than sent as null.
    if (c.at) arguments[EncodableValue("at")] = *c.at;
    call(EncodableValue(std::move(arguments)));
    const auto video = platform->log->samplesOf(0);
    // back() on an empty vector is undefined, so the test has to stop here if nothing was written.
    ASSERT_FALSE(video.empty()) << c.name;
    EXPECT_EQ(video.back().sample.time, c.shown) << c.name;
  }
  // One sample for each case: no frame was dropped, so back() was the new frame each time.
  EXPECT_EQ(platform->log->samplesOf(0).size(), 6u);
}

// A frame's bytes go to the writer as they are (not converted on the channel's thread), in order and intact,
// and the call is left with a buffer of the frame's size for the next one; a refused frame keeps its bytes.
TEST(RecorderChannel, FrameBytesGoToTheWriterAndTheCallKeepsABuffer) {
  Channel ch;
  ch.call("start", map({{"path", "a.mp4"}, {"width", int32_t(2)}, {"height", int32_t(2)}}));
  for (uint8_t n = 1; n <= 3; ++n) {
    // The call is a named local so that its arguments can be looked at afterwards; Channel::call
    // would have moved them into a call of its own.
    engine::MethodCall call{"frame", map({{"data", ByteList(16, n)}, {"w", int32_t(2)}, {"h", int32_t(2)}})};
    HandleRecorderCall(ch.recorder, call, std::make_unique<engine::MethodResult>([](const engine::Bytes&) {}));
    // Only the size is checked, since the buffer left behind need not hold this frame's bytes any
    // more.
    EXPECT_EQ(call.arguments.find("data")->getIf<ByteList>()->size(), 16u);
  }
  // 4 x 1 also needs 16 bytes, so the length is right and only the size differs from the
  // recording's 2 x 2.
  engine::MethodCall refused{"frame", map({{"data", ByteList(16, 9)}, {"w", int32_t(4)}, {"h", int32_t(1)}})};
  HandleRecorderCall(ch.recorder, refused, std::make_unique<engine::MethodResult>([](const engine::Bytes&) {}));
  EXPECT_EQ(*refused.arguments.find("data"), EncodableValue(ByteList(16, 9)));
  ch.call("stop");
  const auto video = ch.platform->log->samplesOf(0);
  ASSERT_EQ(video.size(), 3u);
  for (uint8_t n = 1; n <= 3; ++n) EXPECT_EQ(video[n - 1].sample.data, std::vector<uint8_t>(16, n));
  // Channel's clock stands still, so all three frames arrive in the same tick. The recorder still
  // has to space them by at least one unit: 0, 1, 2.
  EXPECT_LT(video[0].sample.time, video[1].sample.time);
  EXPECT_LT(video[1].sample.time, video[2].sample.time);
}

TEST(RecorderChannel, MuteTakesBooleansOnlyAndStartClearsIt) {
  Channel ch;
  struct Case {
    EncodableValue args;
    bool muted;
  };
  // The order is deliberate: each false case follows a true one. It shows that an integer 1 or
  // missing arguments switch mute off, rather than leaving it as it was.
  for (const Case& c : {Case{map({{"muted", true}}), true}, Case{map({{"muted", int32_t(1)}}), false},
                        Case{map({{"muted", true}}), true}, Case{EncodableValue(), false}}) {
    EXPECT_TRUE(success(ch.call("mute", c.args)).isNull());
    EXPECT_EQ(ch.recorder.muted.load(), c.muted) << c.args.debugString();
  }
  // With no "prepare" before it, a start drops an earlier mute. The cases below show that a
  // "prepare" changes this.
  ch.call("mute", map({{"muted", true}}));
  ch.call("start", map({{"path", "a.mp4"}, {"width", int32_t(2)}, {"height", int32_t(2)}}));
  EXPECT_FALSE(ch.recorder.muted.load());
  ch.call("stop");
  // Capture prepared at the press: the recording starts with the switch as the last word before the start
  // left it, the press's or a "mute" since.
  struct Prepared {
    bool atPress;
    // Empty means that no "mute" came between the press and the start.
    std::optional<bool> since;
  };
  for (const Prepared& p : {Prepared{true, std::nullopt}, Prepared{true, false}, Prepared{false, true}}) {
    EXPECT_TRUE(success(ch.call("prepare", map({{"muted", p.atPress}}))).isNull());
    if (p.since) ch.call("mute", map({{"muted", *p.since}}));
    ch.call("start", map({{"path", "b.mp4"}, {"width", int32_t(2)}, {"height", int32_t(2)}}));
    // The later word wins: {true, none} starts muted, {true, false} unmuted, {false, true} muted.
    EXPECT_EQ(ch.recorder.muted.load(), p.since.value_or(p.atPress)) << "muted at the press: " << p.atPress;
    // Ends this recording so that the next case's start is not refused.
    ch.call("stop");
  }
}

// A file that cannot be written any further: "frame" answers an error that says so (the full disk in its
// own code), and "stop" names it too; a frame refused for its size stays a plain false.
TEST(RecorderChannel, AWriteFailureIsAnErrorThatNamesAFullDisk) {
  // The disk-full status has a name of its own, while the general failure gives "write_failed".
  // The cast is needed because 0x80004005 does not fit a signed 32-bit integer as a positive
  // number.
  for (const auto& [code, name] : {std::pair{platform::media::kErrorDiskFull, "disk_full"},
                                   std::pair{static_cast<int32_t>(0x80004005), "write_failed"}}) {
    Channel ch;
    ch.platform->failures.writeVideo = code;
    ch.call("start", map({{"path", "a.mp4"}, {"width", int32_t(2)}, {"height", int32_t(2)}}));
    // The wrong size is refused before the writer is asked, so its failure does not show yet.
    EXPECT_EQ(success(ch.call("frame", map({{"data", ByteList(16, 1)}, {"w", int32_t(3)}, {"h", int32_t(2)}}))),
              EncodableValue(false));
    // This frame fits the recording and reaches the writer, whose failure turns the reply from
    // false into an error.
    const engine::MethodReply refused =
        ch.call("frame", map({{"data", ByteList(16, 1)}, {"w", int32_t(2)}, {"h", int32_t(2)}}));
    const auto* error = std::get_if<engine::MethodError>(&refused);
    ASSERT_NE(error, nullptr) << name;
    EXPECT_EQ(error->code, name);
    EXPECT_EQ(error->message, "Writing a video frame failed (0x" + FormatHresultHex(code) + ")");
    auto stop = success(ch.call("stop"));
    // The stop itself still succeeds; "failure" repeats the code that the frame was answered with.
    EXPECT_EQ(*stop.find("failure"), EncodableValue(name));
    EXPECT_EQ(*stop.find("encoded"), EncodableValue(int32_t(0)));
  }
}

TEST(RecorderChannel, StopRepliesPathCountErrorAndNoPersons) {
  Channel ch;
  // Whole maps are compared, so this also proves that a stop without a write failure has no
  // "failure" key.
  const EncodableValue empty = map({{"path", ""}, {"encoded", int32_t(0)}, {"error", ""}, {"persons", EncodableList{}}});
  EXPECT_EQ(success(ch.call("stop")), empty);
  ch.call("start", map({{"path", "a.mp4"}, {"width", int32_t(2)}, {"height", int32_t(2)}}));
  ch.call("frame", map({{"data", ByteList(16, 1)}, {"w", int32_t(2)}, {"h", int32_t(2)}}));
  const EncodableValue done = map({{"path", "a.mp4"}, {"encoded", int32_t(1)}, {"error", ""}, {"persons", EncodableList{}}});
  EXPECT_EQ(success(ch.call("stop")), done);
  EXPECT_EQ(success(ch.call("stop")), done);  // again: the same values
}

// Names are matched exactly, with case: "Start" and "STOP" are not "start" and "stop", and an
// empty name is answered like any other unknown one.
TEST(RecorderChannel, OtherMethodsAreNotImplemented) {
  Channel ch;
  for (const char* method : {"burnCaptions", "captionProgress", "Start", "STOP", ""}) {
    EXPECT_TRUE(std::holds_alternative<engine::NotImplemented>(ch.call(method))) << method;
  }
}
