// One WebRTC mesh call in one room, signalled through the edge service's mailbox by polling.
//
// A CallService announces the participant in the room ("PEER_JOIN" 450 ms after the start, then every 5 s
// while no connected peer sends video), polls the mailbox every 1300 ms, and keeps one peer connection
// (CallPeer) per remote sender: of two participants the one whose sender id sorts first offers, the other
// answers, and ICE candidates follow as signals. It knows nothing of panels or seats; it reports what it
// learns through callbacks. It is started once and stopped once; a new call is a new object with a new
// sender id. Its slot may change while it runs (moveToSlot), its sender id never does.
//
// Threading: everything runs on the UI thread's event loop. Within a poll the signals are handled strictly one
// after another, each to its end (peer creation, descriptions, the ICE wait, the post); timer ticks that come
// meanwhile find a poll in progress and do nothing. Coroutines keep the object alive while they run
// (shared_from_this), so the owner may drop it at any time; after stop() nothing is sent but the one
// "PEER_LEAVE", no signal is handled and no online change is reported.
//
// Split: call_service.cpp (start, stop, polling, announcing, the ICE list, posting), call_service_signals.cpp
// (handling signals, peers, offers and answers).
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <unordered_map>
#include <utility>
#include <vector>

#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QCoro/QCoroTask>

#include "app/call/call_peer.h"
#include "app/call/room_mailbox.h"
#include "app/call/signal.h"
#include "app/core/periodic_timer.h"
#include "webrtc/webrtc_facility.h"

namespace app {

inline constexpr std::chrono::milliseconds kPollInterval{1300};
inline constexpr std::chrono::milliseconds kFirstAnnounceDelay{450};
inline constexpr std::chrono::milliseconds kAnnounceInterval{5000};
inline constexpr std::chrono::milliseconds kIceWait{750};
inline constexpr std::chrono::milliseconds kIceWaitStep{50};
inline constexpr std::chrono::milliseconds kLeaveWait{2000};
inline constexpr qint64 kOfflineAfterMs = 5000;
inline constexpr qint64 kIceRetryAfterMs = 15000;
inline constexpr qint64 kSignalMaxAgeMs = 8000;   // before the call's start
inline constexpr qint64 kReofferAfterMs = 25000;  // a peer still not connected
inline constexpr qint64 kGlareWindowMs = 12000;   // own pending offer that an incoming one does not replace
// A signal's "id" is a sender id, a time in ms and a number below 100000 (about 33 characters): a longer one is
// no participant's, and the signal is dropped unread.
inline constexpr qsizetype kMaxSignalIdLength = 64;
// Peer connections a call keeps at once, connected and pending: the other three panels of a four-panel stage.
// A room is only its code, so anyone can announce in it; the bound keeps invented participants from costing
// more than three connections' worth of threads, sockets and memory.
inline constexpr size_t kMaxPeers = 3;

// What a call uses from outside. Empty members are filled in: the process's mailbox of the deployment's edge
// service, Qt timers, the system clock.
struct CallEnvironment {
  std::shared_ptr<webrtc::WebrtcFacility> webrtc;
  std::shared_ptr<RoomMailbox> mailbox;
  TimerFactory timers;
  std::function<qint64()> now;  // local time, ms since the epoch
  // Used until the service's list arrives; by default one entry with the deployment's STUN URLs.
  std::optional<QJsonArray> defaultIceServers;
  // Optional: called with the call's own sender id and a short event text (benchmarks measure the protocol's
  // phases with it). Events: "announce", "handle <type> <from>", "post <type>", "ice-wait <ms>",
  // "remote-description <from>", "state <from> <state>", "full <from>" (no room for a peer), "drop <from>"
  // (a peer given up to make room).
  std::function<void(const QString& senderId, const QString& event)> trace;
};

// The ids of the signals a call has sent or handled, each with the stamp it was seen at (the signal's "ts" on
// the mailbox's clock, or the poll cursor for one that carries none). The mailbox answers a poll only with
// signals stamped after the cursor, and the cursor only rises, so an id stamped long before the cursor cannot
// come back: forgetBefore lets go of those, which keeps the set to the signals of the last few seconds however
// long the call runs.
class SeenSignalIds {
 public:
  bool contains(const QString& id) const { return stamps_.count(id) > 0; }
  // False when the id was seen already (its stamp stays).
  bool insert(const QString& id, qint64 stamp);
  // Forgets every id stamped before `stamp`.
  void forgetBefore(qint64 stamp);
  size_t size() const { return stamps_.size(); }

 private:
  std::unordered_map<QString, qint64> stamps_;
  std::multimap<qint64, QString> byStamp_;
};

// The default ICE server list: one entry {"urls": [the STUN URLs]}, or none without URLs.
QJsonArray defaultIceServers(const QStringList& stunUrls);

struct CallCallbacks {
  std::function<void(bool online)> onOnline;
  std::function<void(int slot, QJsonObject participant, QString senderId)> onInfo;
  std::function<void()> onChanged;
  std::function<void(QString senderId, int slot, std::shared_ptr<webrtc::MediaStream> stream)> onRemoteStream;
  // Optional: whether the owner shows the sender in a panel. When the peer table is full, a pending peer of
  // a sender without a seat makes way for a sender with one.
  std::function<bool(const QString& senderId)> hasSeat;
  // Optional: the sender hung up ("PEER_LEAVE"). Called before its peer (if any) is closed, whether or not it
  // had one, so that what the owner kept for the sender (a panel) is free for whoever comes next.
  std::function<void(const QString& senderId)> onLeft;
  // Optional: the slots that the announcements of one poll reply claim (sender id -> the last slot it
  // announced there), reported once before any signal of the reply is handled, so that the owner weighs every
  // claim of the reply at once and not one after another. Left out: what the call would drop (own and
  // ignored senders, signals too old or seen before) and senders that hang up further on in the same reply.
  // onInfo still follows for each announcement.
  std::function<void(const std::map<QString, int>& claims)> onSlotClaims;
};

class CallService : public std::enable_shared_from_this<CallService> {
 public:
  CallService(bool cameraOn, std::shared_ptr<webrtc::MediaStream> localStream, CallCallbacks callbacks,
              std::shared_ptr<std::set<QString>> ignoredSenders, CallParticipant participant, QString roomCode,
              int slotIndex, CallEnvironment environment = {});
  ~CallService();
  CallService(const CallService&) = delete;
  CallService& operator=(const CallService&) = delete;

  // Fetches the ICE list (at most 8 s), then starts polling and announcing. Completes after the timers are set.
  QCoro::Task<void> start();
  // Posts "PEER_LEAVE" when there are peers (waiting at most 2 s) and closes every peer connection; then ends
  // every request of the call still under way (the leave message included), so nothing outlives the stop.
  QCoro::Task<void> stop();
  // Stores the own camera state and posts "CAMERA_STATE" (not awaited).
  void setCameraOn(bool on);
  // Stores the own identity and announces it at once.
  void setParticipant(CallParticipant participant);
  // Some peer is connected and sends video.
  bool hasLiveRemoteVideo() const;
  // Some peer's connection failed, or has not come up within the re-offer time: it needs another offer.
  bool hasPeerDueAnotherTry() const;
  // Takes another slot in the same call, under the same sender id: announces it at once, and every signal
  // posted from then on carries it. Peers, connected or still connecting, are kept.
  void moveToSlot(int slot);

  // --- State (read by the live session) ------------------------------------------------------------------------
  const QString roomCode;
  int slotIndex;  // changed only by moveToSlot
  const QString senderId;
  CallParticipant participant;
  bool cameraOn;
  std::shared_ptr<webrtc::MediaStream> localStream;
  std::shared_ptr<std::set<QString>> ignoredSenders;
  CallCallbacks callbacks;
  PeerTable peers;
  SeenSignalIds seenIds;
  std::set<QString> cameraOffSenders;
  QJsonArray iceServers;
  bool polling = false;
  bool stopped = false;
  bool iceFetched = false;
  bool iceFetching = false;
  qint64 lastIceAttempt = 0;
  qint64 lastContact = 0;
  bool online = true;
  qint64 pageStartTs() const { return pageStartTs_; }
  qint64 lastPollTs() const { return lastPollTs_; }

  // --- Steps (call_service*.cpp) --------------------------------------------------------------------------------
  QCoro::Task<void> _poll();
  void _announce();
  void _setOnline(bool value);
  QCoro::Task<void> _fetchIceServers();
  QCoro::Task<void> _send(Signal signal);
  QCoro::Task<void> _handle(ReceivedSignal signal);
  // Whether _handle would act on the signal at all (steps 1-3 of its rules), without marking it seen.
  bool _accepts(const ReceivedSignal& signal) const;
  // The onSlotClaims report of one poll reply.
  void _reportClaims(const QJsonArray& list);
  QCoro::Task<std::shared_ptr<CallPeer>> _createPeer(QString sender, int slot, bool attach);
  QCoro::Task<void> _sendOffer(QString sender, int slot);
  QCoro::Task<void> _answer(ReceivedSignal offer);
  QCoro::Task<void> _waitIce(std::shared_ptr<webrtc::PeerConnection> connection);
  QCoro::Task<void> _attachLocal(std::shared_ptr<webrtc::PeerConnection> connection);
  QCoro::Task<void> _flushCandidates(std::shared_ptr<CallPeer> peer);
  // Makes room in the peer table for a (new or replacing) peer of the sender: peers that the re-offer rule
  // gives up (gone, or pending for 25 s) go first; then, for a seated sender, a pending peer without a seat.
  // Connected peers are never dropped. False when the table stays full.
  QCoro::Task<bool> _makeRoomFor(QString sender);
  void _installHandlers(const QString& sender, const std::shared_ptr<CallPeer>& peer);

  qint64 now() const { return env_.now(); }
  void trace(const QString& event) const {
    if (env_.trace) env_.trace(senderId, event);
  }

 private:
  // Posts without waiting; failures are ignored.
  void sendDetached(Signal signal);

  CallEnvironment env_;
  // Ends the requests this call left running once it has stopped (a leave message it gave up waiting for).
  std::shared_ptr<RequestAbort> requests_;
  int polls_ = 0;           // poll replies read
  int lastReplyPoll_ = -1;  // the poll whose newcomer an announcement last answered
  qint64 pageStartTs_ = 0;
  qint64 lastPollTs_ = 0;
  std::unique_ptr<PeriodicTimer> pollTimer_;
  std::unique_ptr<PeriodicTimer> announceTimer_;
  std::unique_ptr<PeriodicTimer> firstAnnounce_;  // fires once
};

}  // namespace app
