// Room signals: the JSON messages that participants of one room leave in the edge service's mailbox to find
// each other and set up their peer connections.
//
// Writing: every signal a participant posts has its keys in a fixed order: "type", the type's own keys, then
// "id" and "senderId" (added by the call when it posts). Reading: each field is taken only in the form the
// protocol gives it; anything else counts as absent (see ReceivedSignal).
//
// Sender ids are "peer_~" and seven characters from [a-z0-9], new for every call. They are ordered by their
// characters' codes from the left (digits before letters; a proper prefix first), and of two participants the
// one whose id sorts first makes the offer.
#pragma once

#include <map>
#include <optional>

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>

#include "app/core/ordered_json.h"
#include "webrtc/peer_connection.h"

namespace app {

namespace signal_type {
inline const QString peerJoin = QStringLiteral("PEER_JOIN");
inline const QString offer = QStringLiteral("WEBRTC_OFFER");
inline const QString answer = QStringLiteral("WEBRTC_ANSWER");
inline const QString ice = QStringLiteral("WEBRTC_ICE");
inline const QString cameraState = QStringLiteral("CAMERA_STATE");
inline const QString peerLeave = QStringLiteral("PEER_LEAVE");
}  // namespace signal_type

// One's own identity as announced: the own panel's name, title and contact text (may be empty).
struct CallParticipant {
  QString name;
  QString title;
  QString contact;
  // {"name", "title", "contact"}, in that order.
  OrderedJsonObject toJson() const;
  bool operator==(const CallParticipant&) const = default;
};

// A signal to post, keys in the protocol's order.
class Signal {
 public:
  static Signal peerJoin(int slotIndex, const CallParticipant& participant, bool cameraOn);
  // "WEBRTC_OFFER" or "WEBRTC_ANSWER": "cameraOn", "targetId", "slotIndex", "participant", "sdp".
  static Signal description(const QString& type, bool cameraOn, const QString& targetId, int slotIndex,
                            const CallParticipant& participant, const webrtc::SessionDescription& sdp);
  static Signal ice(const QString& targetId, int slotIndex, const webrtc::IceCandidate& candidate);
  static Signal cameraState(bool cameraOn);
  static Signal peerLeave();

  QString type() const { return type_; }
  bool hasId() const { return fields_.contains(QStringLiteral("id")); }
  // Adds "id" (unless the signal has one) and then "senderId".
  void stamp(const QString& id, const QString& senderId);

  const OrderedJsonObject& fields() const { return fields_; }
  QByteArray toJson() const { return fields_.toJson(); }
  // The mailbox's POST body: {"signal": the signal}.
  QByteArray postBody() const;

 private:
  explicit Signal(const QString& type);
  QString type_;
  OrderedJsonObject fields_;
};

// One signal read back from the mailbox, each field taken as the protocol's reading rules say.
struct ReceivedSignal {
  struct Sdp {
    std::optional<QString> type;  // a string, else none
    std::optional<QString> sdp;
    webrtc::SessionDescription toDescription() const { return {type.value_or(QString()), sdp.value_or(QString())}; }
  };
  struct Candidate {
    std::optional<QString> candidate;
    std::optional<QString> sdpMid;
    std::optional<int> sdpMLineIndex;  // a number, truncated
    webrtc::IceCandidate toCandidate() const {
      return {candidate.value_or(QString()), sdpMid.value_or(QString()), sdpMLineIndex.value_or(-1)};
    }
  };

  QJsonObject raw;
  qint64 ts = 0;                        // a number, truncated; missing or null: 0
  std::optional<QString> type;          // a string
  std::optional<QString> id;            // a string
  std::optional<QString> senderId;      // a string
  std::optional<QString> targetId;      // a string; anything else counts as null
  std::optional<int> slotIndex;         // a number (integer or fraction), truncated
  std::optional<QJsonObject> participant;
  std::optional<bool> cameraOn;
  std::optional<Sdp> sdp;               // an object
  std::optional<Candidate> candidate;   // an object

  bool is(const QString& t) const { return type && *type == t; }

  // One element of a reply's "signals" list; none when it is not an object or its "ts" is neither a number
  // nor missing or null.
  static std::optional<ReceivedSignal> read(const QJsonValue& element);
};

// The "signals" list of a poll or probe reply: none when the body is not a JSON object or "signals" is
// neither a list nor missing or null (missing or null: an empty list).
std::optional<QJsonArray> readSignalList(const QByteArray& body);

// A JSON number truncated toward zero and held within the integer's range; none for anything else.
std::optional<qint64> truncatedNumber(const QJsonValue& value);

// A new sender id: "peer_~" and seven independent uniform draws from "abcdefghijklmnopqrstuvwxyz0123456789".
QString newSenderId();
// The protocol's order of sender ids: character codes from the left, a proper prefix first.
bool senderIdSortsBefore(const QString& a, const QString& b);
// Where a participant goes whose slot others announce too. Of all that claim one slot the lowest sender id
// keeps it; the others, in sender-id order, take the guest slots (1-3) that nobody claims, in increasing order:
// the second lowest the first such slot, the third lowest the second, and so on. Contenders that read the same
// claims so never pick the same slot, and each moves at most once for what it has read. `claims` holds every
// other participant's last announced slot (sender id -> slot). None: the own slot is kept, or no free slot is
// left for this participant.
std::optional<int> slotAfterClash(int ownSlot, const QString& ownId, const std::map<QString, int>& claims);
// A signal's id: sender id, "_", the time in ms, "_", a random integer 0-99998.
QString newSignalId(const QString& senderId, qint64 nowMs);

}  // namespace app
