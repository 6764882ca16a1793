/*
 * Turns room signals into JSON for the mailbox, reads them back, and settles sender order and slot
 * clashes. On the way out a factory fills an ordered object, stamp adds the ids and postBody wraps
 * the result. On the way in readSignalList yields the array and ReceivedSignal::read takes its
 * elements one at a time, so one bad element need not cost the others.
 */
#include "app/call/signal.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include <QJsonDocument>
#include <QRandomGenerator>

namespace app {

namespace {

const char kSenderAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";

std::optional<QString> stringField(const QJsonObject& o, const char* key) {
  const QJsonValue v = o.value(QLatin1String(key));
  if (v.isString()) return v.toString();
  return std::nullopt;
}

// Truncated first, then clamped, so the cast cannot overflow: 2.9 gives 2 and 3000000000 gives
// 2147483647.
std::optional<int> intField(const QJsonObject& o, const char* key) {
  const auto n = truncatedNumber(o.value(QLatin1String(key)));
  if (!n) return std::nullopt;
  return int(std::clamp<qint64>(*n, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

}  // namespace

// ---- writing ---------------------------------------------------------------------------------------------

OrderedJsonObject CallParticipant::toJson() const {
  OrderedJsonObject o;
  o.insert("name", name).insert("title", title).insert("contact", contact);
  return o;
}

// The type goes in before a factory can add its own keys, which keeps it at the front.
Signal::Signal(const QString& type) : type_(type) { fields_.insert("type", type); }

Signal Signal::peerJoin(int slotIndex, const CallParticipant& participant, bool cameraOn) {
  Signal s(signal_type::peerJoin);
  s.fields_.insert("slotIndex", slotIndex).insert("participant", participant.toJson()).insert("cameraOn", cameraOn);
  return s;
}

Signal Signal::description(const QString& type, bool cameraOn, const QString& targetId, int slotIndex,
                           const CallParticipant& participant, const webrtc::SessionDescription& sdp) {
  Signal s(type);
  OrderedJsonObject description;
  description.insert("type", sdp.type).insert("sdp", sdp.sdp);
  s.fields_.insert("cameraOn", cameraOn)
      .insert("targetId", targetId)
      .insert("slotIndex", slotIndex)
      .insert("participant", participant.toJson())
      .insert("sdp", description);
  return s;
}

Signal Signal::ice(const QString& targetId, int slotIndex, const webrtc::IceCandidate& candidate) {
  Signal s(signal_type::ice);
  OrderedJsonObject c;
  // An empty mid or a negative index is written as null. On reading, null counts as absent, and
  // toCandidate turns it back into "" and -1, so both survive the round trip.
  c.insert("candidate", candidate.candidate)
      .insert("sdpMid", candidate.sdpMid.isEmpty() ? QJsonValue() : QJsonValue(candidate.sdpMid))
      .insert("sdpMLineIndex", candidate.sdpMLineIndex >= 0 ? QJsonValue(candidate.sdpMLineIndex) : QJsonValue());
  s.fields_.insert("targetId", targetId).insert("slotIndex", slotIndex).insert("candidate", c);
  return s;
}

Signal Signal::cameraState(bool cameraOn) {
  Signal s(signal_type::cameraState);
  s.fields_.insert("cameraOn", cameraOn);
  return s;
}

Signal Signal::peerLeave() { return Signal(signal_type::peerLeave); }

// The id is looked up in the fields themselves, so a signal stamped a second time keeps its first
// id.
void Signal::stamp(const QString& id, const QString& senderId) {
  if (!hasId()) fields_.insert("id", id);
  fields_.insert("senderId", senderId);
}

// Joined as text because a QJsonObject would sort the keys and lose the protocol's order.
QByteArray Signal::postBody() const { return "{\"signal\":" + toJson() + "}"; }

// ---- reading ---------------------------------------------------------------------------------------------

std::optional<qint64> truncatedNumber(const QJsonValue& value) {
  if (!value.isDouble()) return std::nullopt;
  const double d = std::trunc(value.toDouble());
  // Converting NaN or a double outside the range to an integer is undefined, so those cases are
  // settled before the cast. Truncation goes toward zero: -2.7 gives -2.
  if (!std::isfinite(d)) return std::nullopt;
  // 2^63 is exactly representable; anything at or above it is held at the largest integer.
  if (d >= 9223372036854775808.0) return std::numeric_limits<qint64>::max();
  if (d <= -9223372036854775808.0) return std::numeric_limits<qint64>::min();
  return qint64(d);
}

std::optional<ReceivedSignal> ReceivedSignal::read(const QJsonValue& element) {
  if (!element.isObject()) return std::nullopt;
  ReceivedSignal s;
  s.raw = element.toObject();
  // Besides a non-object element, only an unusable "ts" rejects the signal; another field of the
  // wrong form is just left empty.
  const QJsonValue ts = s.raw.value(QLatin1String("ts"));
  if (ts.isUndefined() || ts.isNull()) {
    s.ts = 0;
  } else if (const auto n = truncatedNumber(ts)) {
    s.ts = *n;
  } else {
    return std::nullopt;
  }
  s.type = stringField(s.raw, "type");
  s.id = stringField(s.raw, "id");
  s.senderId = stringField(s.raw, "senderId");
  s.targetId = stringField(s.raw, "targetId");
  s.slotIndex = intField(s.raw, "slotIndex");
  if (const QJsonValue p = s.raw.value(QLatin1String("participant")); p.isObject()) s.participant = p.toObject();
  if (const QJsonValue c = s.raw.value(QLatin1String("cameraOn")); c.isBool()) s.cameraOn = c.toBool();
  if (const QJsonValue d = s.raw.value(QLatin1String("sdp")); d.isObject()) {
    const QJsonObject o = d.toObject();
    // Any object is enough here: without string members the Sdp is present but both its parts are
    // empty, so callers must look inside it.
    s.sdp = Sdp{stringField(o, "type"), stringField(o, "sdp")};
  }
  if (const QJsonValue c = s.raw.value(QLatin1String("candidate")); c.isObject()) {
    const QJsonObject o = c.toObject();
    s.candidate = Candidate{stringField(o, "candidate"), stringField(o, "sdpMid"), intField(o, "sdpMLineIndex")};
  }
  return s;
}

std::optional<QJsonArray> readSignalList(const QByteArray& body) {
  const QJsonDocument doc = QJsonDocument::fromJson(body);
  // Malformed JSON gives a null document, which is no object either, so this test covers parse
  // failures too.
  if (!doc.isObject()) return std::nullopt;
  const QJsonValue list = doc.object().value(QLatin1String("signals"));
  if (list.isUndefined() || list.isNull()) return QJsonArray();
  if (!list.isArray()) return std::nullopt;
  return list.toArray();
}

// ---- ids -------------------------------------------------------------------------------------------------

QString newSenderId() {
  QString id = QStringLiteral("peer_~");
  auto* random = QRandomGenerator::system();
  // bounded leaves out its upper end, so the index runs from 0 to 35 and never reaches the
  // literal's terminating zero.
  for (int i = 0; i < 7; ++i) id += QLatin1Char(kSenderAlphabet[random->bounded(36)]);
  return id;
}

// Compares UTF-16 code units, independent of locale: "peer_~9" comes before "peer_~a" because 57
// is less than 97. Equal ids give false both ways.
bool senderIdSortsBefore(const QString& a, const QString& b) {
  const qsizetype n = std::min(a.size(), b.size());
  for (qsizetype i = 0; i < n; ++i) {
    if (a[i].unicode() != b[i].unicode()) return a[i].unicode() < b[i].unicode();
  }
  return a.size() < b.size();
}

// Example: "c" holds slot 1 while "a" and "b" claim it too. Two ids sort ahead, slots 2 and 3 are
// free, and "c" takes the second, 3. If "d" claims 2, only 3 is free, which falls to "b", and "c"
// gets none.
std::optional<int> slotAfterClash(int ownSlot, const QString& ownId, const std::map<QString, int>& claims) {
  int ahead = 0;  // contenders for the own slot that keep it or move before this one
  std::vector<int> free;
  for (const auto& [sender, slot] : claims) {
    if (slot == ownSlot && sender != ownId && senderIdSortsBefore(sender, ownId)) ++ahead;
  }
  if (ahead == 0) return std::nullopt;
  for (int slot = 1; slot <= 3; ++slot) {
    const bool claimed = std::any_of(claims.begin(), claims.end(), [&](const auto& c) { return c.second == slot; });
    if (slot != ownSlot && !claimed) free.push_back(slot);
  }
  if (ahead > int(free.size())) return std::nullopt;
  // ahead is at least 1 and at most the number of free slots here, so the index is in range.
  return free[size_t(ahead - 1)];
}

QString newSignalId(const QString& senderId, qint64 nowMs) {
  return senderId + "_" + QString::number(nowMs) + "_" + QString::number(QRandomGenerator::global()->bounded(99999));
}

}  // namespace app
