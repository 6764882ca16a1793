// Room signals: the written form (key order, escaping), how each field is read back, reply lists, sender ids
// and their order, and the mailbox address of a room.
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <gtest/gtest.h>

#include "app/call/room_mailbox.h"
#include "app/call/signal.h"

namespace app {
namespace {

// Pins down the text that room signals have on the wire and the way they are read back. Outgoing
// signals are built by a factory, stamped with an id and a sender, then compared as exact JSON,
// because key order is part of what is checked. Incoming elements go through ReceivedSignal::read
// one at a time, after readSignalList has taken the list out of a reply. The remaining tests fix
// the order of sender ids, the parts of a signal id and the escaping of a room code in the mailbox
// address. The tests share no state.
TEST(Signal, WritesKeysInProtocolOrderWithIdAndSenderLast) {
  const CallParticipant ada{"Ada \"A\" L\u00f6", "Host", ""};
  Signal join = Signal::peerJoin(2, ada, true);
  join.stamp("peer_~abc_5_7", "peer_~abc");
  EXPECT_EQ(join.toJson(),
            QString(R"({"type":"PEER_JOIN","slotIndex":2,"participant":{"name":"Ada \"A\" L)") + QChar(0xF6) +
                    R"(","title":"Host","contact":""},"cameraOn":true,"id":"peer_~abc_5_7","senderId":"peer_~abc"})");
  // The body wraps exactly the text of toJson, so the key order checked above also holds for what
  // is posted.
  EXPECT_EQ(join.postBody(), "{\"signal\":" + join.toJson() + "}");

  Signal offer = Signal::description("WEBRTC_OFFER", false, "peer_~zz", 1, ada, {"offer", "v=0\r\nm=video"});
  offer.stamp("x", "peer_~abc");
  // QStringList compares position by position, so a key that moves fails here just as a missing
  // one does.
  EXPECT_EQ(offer.fields().keys(),
            QStringList({"type", "cameraOn", "targetId", "slotIndex", "participant", "sdp", "id", "senderId"}));
  EXPECT_TRUE(offer.toJson().contains(R"("sdp":{"type":"offer","sdp":"v=0\r\nm=video"})"));

  // The empty sdpMid is written as null, not as an empty string. Reading goes the other way:
  // toCandidate turns a missing sdpMid back into "".
  Signal ice = Signal::ice("peer_~zz", 3, {"candidate:1 1 UDP 1 127.0.0.1 5000 typ host", "", 0});
  ice.stamp("y", "peer_~abc");
  EXPECT_EQ(ice.fields().keys(), QStringList({"type", "targetId", "slotIndex", "candidate", "id", "senderId"}));
  EXPECT_TRUE(ice.toJson().contains(
      R"("candidate":{"candidate":"candidate:1 1 UDP 1 127.0.0.1 5000 typ host","sdpMid":null,"sdpMLineIndex":0})"));

  Signal camera = Signal::cameraState(false);
  camera.stamp("z", "s");
  EXPECT_EQ(camera.toJson(), R"({"type":"CAMERA_STATE","cameraOn":false,"id":"z","senderId":"s"})");

  // A signal that already has an id keeps it; the sender comes last either way.
  Signal leave = Signal::peerLeave();
  leave.stamp("first", "s");
  // The second stamp leaves "first" in place but replaces sender "s" with "t".
  leave.stamp("second", "t");
  EXPECT_EQ(leave.toJson(), R"({"type":"PEER_LEAVE","id":"first","senderId":"t"})");
}

TEST(Signal, ReadsEachFieldOnlyInItsOwnForm) {
  // When readable is false, read must return nothing and the remaining columns are not looked at.
  // The four bools say whether a field is present, not what it holds, so "cameraOn":false counts
  // as true here.
  struct Case {
    const char* json;
    bool readable;
    qint64 ts;
    std::optional<int> slot;
    bool participant, cameraOn, sdp, candidate;
    std::optional<QString> targetId;
  };
  // A wrong kind of value empties only its own field, except for "ts": a string or bool there
  // makes the whole signal unreadable, while a missing or null one gives 0. Fractions are cut off,
  // so slot 2.7 reads as 2, and -1 passes through without a range check.
  const Case cases[] = {
      {R"({"type":"PEER_JOIN"})", true, 0, {}, false, false, false, false, {}},
      {R"({"ts":null,"slotIndex":2.0})", true, 0, 2, false, false, false, false, {}},
      {R"({"ts":1700000000123.9,"slotIndex":2.7})", true, 1700000000123, 2, false, false, false, false, {}},
      {R"({"ts":5,"slotIndex":"2","participant":[],"cameraOn":"true","targetId":7,"sdp":"v=0","candidate":"c"})",
       true, 5, {}, false, false, false, false, {}},
      {R"({"ts":5,"slotIndex":-1,"participant":{},"cameraOn":false,"targetId":"peer_~a","sdp":{},"candidate":{}})",
       true, 5, -1, true, true, true, true, QString("peer_~a")},
      {R"({"ts":"5"})", false, 0, {}, false, false, false, false, {}},
      {R"({"ts":true})", false, 0, {}, false, false, false, false, {}},
      {R"("PEER_JOIN")", false, 0, {}, false, false, false, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    // QJsonDocument parses only an object or array at the top level, so each element is wrapped in
    // an array. Without that, the bare string "PEER_JOIN" would never reach read.
    const QJsonValue element = QJsonDocument::fromJson(QByteArray("[") + c.json + "]").array().at(0);
    const auto s = ReceivedSignal::read(element);
    ASSERT_EQ(s.has_value(), c.readable);
    if (!s) continue;
    EXPECT_EQ(s->ts, c.ts);
    EXPECT_EQ(s->slotIndex, c.slot);
    EXPECT_EQ(s->participant.has_value(), c.participant);
    EXPECT_EQ(s->cameraOn.has_value(), c.cameraOn);
    EXPECT_EQ(s->sdp.has_value(), c.sdp);
    EXPECT_EQ(s->candidate.has_value(), c.candidate);
    EXPECT_EQ(s->targetId, c.targetId);
  }

  // Inside "sdp" and "candidate", fields of the wrong kind count as null.
  const auto s = ReceivedSignal::read(QJsonDocument::fromJson(
      R"([{"sdp":{"type":5,"sdp":"v=0"},"candidate":{"candidate":"c","sdpMid":0,"sdpMLineIndex":1.9}}])").array().at(0));
  // These optionals are dereferenced below, so the test has to stop here if one is empty.
  ASSERT_TRUE(s && s->sdp && s->candidate);
  EXPECT_FALSE(s->sdp->type.has_value());
  EXPECT_EQ(s->sdp->sdp, QString("v=0"));
  EXPECT_EQ(s->candidate->candidate, QString("c"));
  EXPECT_FALSE(s->candidate->sdpMid.has_value());
  EXPECT_EQ(s->candidate->sdpMLineIndex, 1);
  EXPECT_EQ(s->candidate->toCandidate().sdpMid, "");

  // Numbers beyond the integer range are held at its ends rather than overflowing.
  EXPECT_EQ(truncatedNumber(QJsonValue(1e300)), std::numeric_limits<qint64>::max());
  // Truncation goes towards zero; rounding down would give -3.
  EXPECT_EQ(truncatedNumber(QJsonValue(-2.5)), -2);
}

TEST(Signal, ReplyListsAndTheirFailures) {
  // The list is not filtered by kind: the bare 2 is counted too, and judging each element is left
  // to ReceivedSignal::read.
  EXPECT_EQ(readSignalList(R"({"signals":[{"a":1},2]})")->size(), 2);
  EXPECT_EQ(readSignalList(R"({"other":1})")->size(), 0);   // missing: empty
  EXPECT_EQ(readSignalList(R"({"signals":null})")->size(), 0);
  // A value of the wrong kind is a failure and not an empty list, so a caller can tell a broken
  // reply from a quiet room.
  EXPECT_FALSE(readSignalList(R"({"signals":"x"})"));
  EXPECT_FALSE(readSignalList(R"([1,2])"));
  EXPECT_FALSE(readSignalList("<html>busy</html>"));
}

TEST(SenderIds, FormatAndOrder) {
  const QRegularExpression format("^peer_~[a-z0-9]{7}$");
  // The ids vary from call to call, so several are sampled rather than one.
  for (int i = 0; i < 50; ++i) EXPECT_TRUE(format.match(newSenderId()).hasMatch());
  EXPECT_NE(newSenderId(), newSenderId());

  struct Case {
    const char* a;
    const char* b;
    bool aFirst;
  };
  const Case cases[] = {
      {"peer_~1aaaaaa", "peer_~aaaaaaa", true},   // a digit sorts before a letter
      {"peer_~aaaaaaa", "peer_~1aaaaaa", false},
      {"peer_~abc9zzz", "peer_~abcazzz", true},
      {"peer_~abc", "peer_~abcd", true},          // a proper prefix first
      {"peer_~abcd", "peer_~abc", false},
      {"peer_~same00", "peer_~same00", false},
      {"peer_~Zzzzzzz", "peer_~aaaaaaa", true},   // by character code, not by letter
  };
  // Equal ids give false, so neither of two equal ids sorts before the other.
  for (const Case& c : cases) EXPECT_EQ(senderIdSortsBefore(c.a, c.b), c.aFirst) << c.a << " " << c.b;

  // The sender id has an underscore of its own, so the split gives "peer", "~abc1234", the time
  // and the random number: four parts, not three.
  const QStringList parts = newSignalId("peer_~abc1234", 1700000000000).split('_');
  ASSERT_EQ(parts.size(), 4);
  EXPECT_EQ(parts[2], "1700000000000");
  const int random = parts[3].toInt();
  EXPECT_TRUE(random >= 0 && random <= 99998);
  // toInt gives 0 for text that is not a number, which would pass the range check; comparing the
  // text again catches that as well as leading zeros.
  EXPECT_EQ(parts[3], QString::number(random));  // no leading zeros
}

TEST(RoomMailbox, RoomCodeIsOnePercentEncodedPathSegment) {
  struct Case {
    const char* code;
    std::optional<qint64> since;
    const char* url;
  };
  // Slashes, question marks and hashes in a code must not change the shape of the address. Left
  // bare, "AB/../ice-servers" could resolve to a different path, and "?since=1" would compete with
  // the real query.
  const Case cases[] = {
      {"K7QH2M", std::nullopt, "http://127.0.0.1:8787/api/room/K7QH2M"},
      {"K7QH2M", 1700000000000, "http://127.0.0.1:8787/api/room/K7QH2M?since=1700000000000"},
      {"AB/../ice-servers", std::nullopt, "http://127.0.0.1:8787/api/room/AB%2F..%2Fice-servers"},
      {"A B?since=1#x", 5, "http://127.0.0.1:8787/api/room/A%20B%3Fsince%3D1%23x?since=5"},
      {"100%", std::nullopt, "http://127.0.0.1:8787/api/room/100%25"},
  };
  for (const Case& c : cases) {
    const QUrl url = EdgeRoomMailbox::roomUrl("http://127.0.0.1:8787", c.code, c.since);
    EXPECT_TRUE(url.isValid()) << c.code;
    // The encoded bytes are compared because QUrl's display forms may decode some escapes and hide
    // a difference.
    EXPECT_EQ(url.toEncoded(), QByteArray(c.url)) << c.code;
  }
}

}  // namespace
}  // namespace app
