/*
 * Checks how the request parsers turn a room target, a cursor and a signal body into usable values
 * or a refusal. parseRoomTarget and parseSignalBody report a refusal through a non-empty error
 * string, while parseCursor returns an empty optional. The tests share no fixture, so each can be
 * read and changed on its own.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "room_request.h"

namespace edge {
namespace {

TEST(RoomTarget, DecodesTheLastSegmentWithinTheLimit) {
  struct Case {
    const char* target;
    const char* code;  // nullptr: refused
    // Compared only for refused rows: a wrong path, an empty code or an extra segment expects
    // true, a malformed percent escape expects false.
    bool notFound;
  };
  const std::string sixtyFour(64, 'A');
  const std::string sixtyFive(65, 'A');
  const std::string escaped64 = [] {
    std::string s;
    for (int i = 0; i < 64; ++i) s += "%41";
    return s;
  }();
  const Case cases[] = {
      {"/api/room/ABC123", "ABC123", false},
      {"/api/room/ABC123?since=17", "ABC123", false},
      {"/api/room/MY%20ROOM", "MY ROOM", false},
      {"/api/room/A+B", "A+B", false},               // a plus sign is not a space in a path
      {"/api/room/A%2FB", "A/B", false},             // an encoded slash belongs to the code
      {"/api/room/A%3FB?since=1", "A?B", false},
      {"/api/room/%E2%9C%93ok", "\xE2\x9C\x93ok", false},
      {"/api/room/", nullptr, true},
      {"/api/room/?since=1", nullptr, true},
      {"/api/room/A/B", nullptr, true},
      {"/api/rooms/A", nullptr, true},
      {"/api/room/%", nullptr, false},
      {"/api/room/AB%4", nullptr, false},
      {"/api/room/AB%zz", nullptr, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    const auto r = parseRoomTarget(c.target, 64);
    if (c.code) {
      EXPECT_EQ(r.error, "");
      EXPECT_EQ(r.code, c.code);
    } else {
      EXPECT_NE(r.error, "");
      EXPECT_EQ(r.notFound, c.notFound);
    }
  }
  EXPECT_EQ(parseRoomTarget("/api/room/" + sixtyFour, 64).code, sixtyFour);
  // The limit counts decoded bytes: 64 escapes take 192 characters in the target but decode to 64,
  // so they still fit. One more "%41" makes 65 and is refused, just like 65 plain letters.
  EXPECT_EQ(parseRoomTarget("/api/room/" + escaped64, 64).code, sixtyFour);
  EXPECT_FALSE(parseRoomTarget("/api/room/" + sixtyFive, 64).error.empty());
  EXPECT_FALSE(parseRoomTarget("/api/room/" + escaped64 + "%41", 64).error.empty());
  EXPECT_FALSE(parseRoomTarget("/api/room/" + std::string(100000, 'A'), 64).error.empty());
}

TEST(RoomTarget, CursorIsAWholeNumber) {
  EXPECT_EQ(parseCursor("0"), 0);
  // This value needs more than 32 bits, so a narrower cursor type would fail here.
  EXPECT_EQ(parseCursor("1717171717171"), 1717171717171);
  EXPECT_EQ(parseCursor("-8000"), -8000);
  // The twenty nines exceed what any 64-bit integer holds, so overflow has to be refused and not
  // wrapped or clamped.
  for (const char* bad : {"", "1.5", "abc", "1e3", " 1", "1 ", "+1", "99999999999999999999", "12abc"}) {
    EXPECT_FALSE(parseCursor(bad).has_value()) << bad;
  }
}

TEST(SignalBody, KeepsTheSignalAsSentAndRefusesOtherShapes) {
  // Keys keep the sender's order; a "ts" of the sender's is dropped; text is kept exactly (no escaping of
  // non-ASCII).
  const auto ok = parseSignalBody(
      R"({"signal":{"type":"PEER_JOIN","slotIndex":2.0,"participant":{"name":"Zoë","title":"<b>x</b>","contact":""},"cameraOn":true,"ts":5,"id":"a","senderId":"peer_~abc1234"},"extra":1})");
  EXPECT_EQ(ok.error, "");
  // The comparison is on exact text, so 2.0 must not come back as 2, and "extra", which sits
  // beside the signal, must not appear in it.
  EXPECT_EQ(ok.signal,
            R"({"type":"PEER_JOIN","slotIndex":2.0,"participant":{"name":"Zoë","title":"<b>x</b>","contact":""},"cameraOn":true,"id":"a","senderId":"peer_~abc1234"})");
  EXPECT_EQ(parseSignalBody(R"({"signal":{}})").signal, "{}");

  const std::string deep = "{\"signal\":" + std::string(40, '[') + std::string(40, ']') + "}";
  // Brackets inside a text are not nesting, so a hundred of them must still be accepted.
  const std::string deepInString = "{\"signal\":{\"a\":\"" + std::string(100, '[') + "\"}}";
  EXPECT_EQ(parseSignalBody(deepInString).error, "");
  for (const std::string& bad : std::vector<std::string>{"", "null", "[]", "\"x\"", "{}", R"({"signal":null})", R"({"signal":[]})",
                                R"({"signal":"x"})", R"({"signal":{})", R"({"signal":{}} trailing)",
                                "{\"signal\":{\"a\":\"\xFF\"}}", deep}) {
    EXPECT_NE(parseSignalBody(bad).error, "") << bad;
  }
}

TEST(SignalBody, RefusesASenderIdLongerThanAnyClientMakes) {
  // The sender is spliced in unescaped, so pass only text without quotes or backslashes.
  const auto body = [](const std::string& sender) {
    return R"({"signal":{"type":"NOISE","senderId":")" + sender + R"("}})";
  };
  const std::string studio = "peer_~abc1234";  // what the studio and the join page make
  EXPECT_EQ(parseSignalBody(body(studio)).senderId, studio);
  // The limit is inclusive: exactly kSenderIdBytes passes, one more is refused.
  EXPECT_EQ(parseSignalBody(body(std::string(kSenderIdBytes, 'x'))).error, "");
  // The cast gives both elements the same type, which a braced list in a range-for requires.
  for (const size_t length : {kSenderIdBytes + 1, size_t(65000)}) {
    const auto refused = parseSignalBody(body(std::string(length, 'x')));
    EXPECT_EQ(refused.error, "sender id too long") << length;
    // A refusal must also leave the signal empty, so no oversized id comes back with the error.
    EXPECT_TRUE(refused.signal.empty()) << length;
  }
  // Only a text is an id: anything else is part of the signal and counts as such.
  EXPECT_EQ(parseSignalBody(R"({"signal":{"senderId":[")" + std::string(1000, 'x') + R"("]}})").error, "");
}

}  // namespace
}  // namespace edge
