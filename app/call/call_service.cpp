// CallService: construction, start and stop, polling the mailbox, announcing, the online state, the ICE-server
// list and posting signals.
#include "app/call/call_service.h"

#include <QDateTime>
#include <QDebug>
#include <QJsonDocument>

#include "app/core/wait_at_most.h"
#include "platform/deployment_settings.h"

namespace app {

namespace {

// The constructor dereferences defaultIceServers and calls now without testing them, so both must
// be filled in here. The webrtc member is passed on as it came.
CallEnvironment completed(CallEnvironment env) {
  if (!env.mailbox) env.mailbox = std::make_shared<EdgeRoomMailbox>();
  if (!env.timers) env.timers = QtPeriodicTimer::factory();
  if (!env.now) env.now = [] { return QDateTime::currentMSecsSinceEpoch(); };
  if (!env.defaultIceServers) env.defaultIceServers = defaultIceServers(platform::DeploymentSettings::current().stunUrls);
  return env;
}

}  // namespace

QJsonArray defaultIceServers(const QStringList& stunUrls) {
  if (stunUrls.isEmpty()) return {};
  return QJsonArray{QJsonObject{{"urls", QJsonArray::fromStringList(stunUrls)}}};
}

// A repeated id leaves both containers untouched, which keeps one byStamp_ entry for each id in
// stamps_.
bool SeenSignalIds::insert(const QString& id, qint64 stamp) {
  if (!stamps_.emplace(id, stamp).second) return false;
  byStamp_.emplace(stamp, id);
  return true;
}

// An id stamped exactly at the limit stays: of the stamps 100, 200 and 300, forgetBefore(200)
// drops only 100. The ids are read from byStamp_, so its range is erased last.
void SeenSignalIds::forgetBefore(qint64 stamp) {
  const auto end = byStamp_.lower_bound(stamp);
  for (auto it = byStamp_.begin(); it != end; ++it) stamps_.erase(it->second);
  byStamp_.erase(byStamp_.begin(), end);
}

// A null ignored-senders set becomes an empty one, because _accepts dereferences it unchecked.
CallService::CallService(bool cameraOn_, std::shared_ptr<webrtc::MediaStream> localStream_, CallCallbacks callbacks_,
                         std::shared_ptr<std::set<QString>> ignoredSenders_, CallParticipant participant_,
                         QString roomCode_, int slotIndex_, CallEnvironment environment)
    : roomCode(std::move(roomCode_)),
      slotIndex(slotIndex_),
      senderId(newSenderId()),
      participant(std::move(participant_)),
      cameraOn(cameraOn_),
      localStream(std::move(localStream_)),
      ignoredSenders(ignoredSenders_ ? std::move(ignoredSenders_) : std::make_shared<std::set<QString>>()),
      callbacks(std::move(callbacks_)),
      env_(completed(std::move(environment))),
      requests_(std::make_shared<RequestAbort>()) {
  iceServers = *env_.defaultIceServers;
  lastContact = now();
}

CallService::~CallService() { requests_->abort(); }

QCoro::Task<void> CallService::start() {
  auto self = shared_from_this();
  pageStartTs_ = now();
  // The cursor starts 8 s back, so the first poll also asks for signals posted shortly before the
  // start: a start at 100000 polls from 92000.
  lastPollTs_ = pageStartTs_ - kSignalMaxAgeMs;
  lastContact = pageStartTs_;
  auto fetching = _fetchIceServers();
  co_await std::move(fetching);
  // stop() may have run during the wait. It could not cancel timers that did not exist yet, so
  // none may be made now.
  if (stopped) co_return;
  std::weak_ptr<CallService> weak = self;
  // The call owns its timers, so their callbacks hold it weakly; a strong pointer would form a
  // cycle. Dropping the returned task does not cancel the poll, which goes on by itself.
  pollTimer_ = env_.timers(kPollInterval, [weak] {
    if (auto call = weak.lock()) auto polling = call->_poll();
  });
  auto firstPoll = _poll();
  // A periodic timer serves as a one-shot by cancelling itself on its first tick.
  firstAnnounce_ = env_.timers(kFirstAnnounceDelay, [weak] {
    auto call = weak.lock();
    if (!call || !call->firstAnnounce_) return;
    call->firstAnnounce_->cancel();
    call->_announce();
  });
  // Until some peer sends video, and again whenever a connection needs another try: two participants that both
  // receive video from others would otherwise never hear of each other again once the connection between them
  // failed, and neither would offer anew.
  announceTimer_ = env_.timers(kAnnounceInterval, [weak] {
    auto call = weak.lock();
    if (call && (!call->hasLiveRemoteVideo() || call->hasPeerDueAnotherTry())) call->_announce();
  });
}

QCoro::Task<void> CallService::stop() {
  auto self = shared_from_this();
  // Set before the first wait, so that anything resuming meanwhile sees it; _send then lets only
  // the leave message through.
  stopped = true;
  for (auto* timer : {&pollTimer_, &announceTimer_, &firstAnnounce_}) {
    if (*timer) (*timer)->cancel();
  }
  if (!peers.empty()) {
    auto leaving = waitAtMost(_send(Signal::peerLeave()), kLeaveWait);
    co_await std::move(leaving);
  }
  // Works on a copy, because a connection's state handler may remove its peer from the table while
  // this loop is suspended in a close.
  const auto closing = peers.entries();
  for (const auto& [sender, peer] : closing) {
    auto closed = peer->connection->close();
    co_await std::move(closed);
  }
  peers.clear();
  // A leave message that did not go out in time, a poll or an ICE request still waiting: none of them is of
  // use any more, and each holds the call until it ends.
  requests_->abort();
}

void CallService::setCameraOn(bool on) {
  cameraOn = on;
  sendDetached(Signal::cameraState(on));
}

void CallService::setParticipant(CallParticipant value) {
  participant = std::move(value);
  _announce();
}

// hasVideo stays set after a connection is lost, so it counts only together with connected.
bool CallService::hasLiveRemoteVideo() const {
  for (const auto& [sender, peer] : peers) {
    if (peer->connected && peer->hasVideo) return true;
  }
  return false;
}

void CallService::moveToSlot(int slot) {
  if (stopped || slot == slotIndex) return;
  slotIndex = slot;
  _announce();
}

void CallService::_announce() {
  trace("announce");
  sendDetached(Signal::peerJoin(slotIndex, participant, cameraOn));
}

// Each successful contact renews the time, but the callback runs only when the state changes.
void CallService::_setOnline(bool value) {
  if (value) lastContact = now();
  if (value != online && !stopped) {
    online = value;
    if (callbacks.onOnline) callbacks.onOnline(value);
  }
}

QCoro::Task<void> CallService::_poll() {
  if (polling || stopped) co_return;
  auto self = shared_from_this();
  polling = true;
  auto asking = env_.mailbox->poll(roomCode, lastPollTs_, requests_);
  const HttpResult reply = co_await std::move(asking);
  if (!reply.ok()) {
    // One failed poll is not enough: with the last contact at 10000, a failure at 15000 changes
    // nothing, while one at 15001 reports offline.
    if (now() - lastContact > kOfflineAfterMs) _setOnline(false);
    polling = false;
    co_return;
  }
  _setOnline(true);
  // Not awaited, so a slow ICE request does not hold up the signals of this reply.
  if (!iceFetched && now() - lastIceAttempt > kIceRetryAfterMs) auto fetching = _fetchIceServers();
  if (reply.status == 200) {
    const QJsonArray list = readSignalList(reply.body).value_or(QJsonArray());
    // Counted before the signals are handled, since _handle compares this number to answer
    // newcomers at most once per poll.
    ++polls_;
    // Must come before the loop: handling marks ids as seen, and _accepts would then leave those
    // claims out.
    _reportClaims(list);
    for (const QJsonValue& element : list) {
      if (stopped) break;
      std::optional<ReceivedSignal> signal = ReceivedSignal::read(element);
      if (!signal) continue;  // not an object, or a "ts" of the wrong kind: the cursor stays
      // Raised before handling, so a signal whose handling throws is not asked for again. An older
      // stamp never moves the cursor back.
      if (signal->ts > lastPollTs_) lastPollTs_ = signal->ts;
      // A throwing signal must not end the poll: the rest of the reply would be lost and polling
      // would stay true, blocking every later poll.
      try {
        auto handling = _handle(std::move(*signal));
        co_await std::move(handling);
      } catch (const std::exception& e) {
        qInfo().noquote() << "call: a signal could not be handled:" << e.what();
      } catch (...) {
      }
    }
    // Signals stamped this long before the cursor are never answered again: their ids can go.
    seenIds.forgetBefore(lastPollTs_ - kSignalMaxAgeMs);
  }
  polling = false;
}

// Later signals override earlier ones from the same sender: joins for slots 1 and 2 report 2, a
// leave after them reports nothing, and a join after that counts again.
void CallService::_reportClaims(const QJsonArray& list) {
  if (!callbacks.onSlotClaims || stopped) return;
  std::map<QString, int> claims;
  for (const QJsonValue& element : list) {
    const std::optional<ReceivedSignal> s = ReceivedSignal::read(element);
    if (!s || !_accepts(*s)) continue;
    if (s->is(signal_type::peerLeave)) {
      claims.erase(*s->senderId);
    } else if ((s->is(signal_type::peerJoin) || s->is(signal_type::offer) || s->is(signal_type::answer)) &&
               s->participant && s->slotIndex) {
      claims[*s->senderId] = *s->slotIndex;
    }
  }
  if (!claims.empty()) callbacks.onSlotClaims(claims);
}

QCoro::Task<void> CallService::_fetchIceServers() {
  if (iceFetched || iceFetching) co_return;
  auto self = shared_from_this();
  iceFetching = true;
  // Noted before the request, so a failed attempt also starts the 15 s pause before _poll tries
  // again.
  lastIceAttempt = now();
  auto asking = env_.mailbox->iceServers(requests_);
  const HttpResult reply = co_await std::move(asking);
  if (reply.ok()) {
    const QJsonValue list = QJsonDocument::fromJson(reply.body).object().value(QLatin1String("iceServers"));
    if (list.isArray() && !list.toArray().isEmpty()) {
      // The list is taken whole or not at all. One entry that is not an object keeps the current
      // servers and leaves iceFetched false, so a later poll retries.
      bool allObjects = true;
      for (const QJsonValue& entry : list.toArray()) allObjects = allObjects && entry.isObject();
      if (allObjects) {
        iceServers = list.toArray();
        iceFetched = true;
      }
    }
  }
  iceFetching = false;
}

QCoro::Task<void> CallService::_send(Signal signal) {
  if (stopped && signal.type() != signal_type::peerLeave) co_return;
  auto self = shared_from_this();
  const QString id = newSignalId(senderId, now());
  signal.stamp(id, senderId);
  // The mailbox's stamp is not known here, so the cursor stands in for it. An id stored at cursor
  // 50000 is forgotten once a poll ends with the cursor above 58000.
  seenIds.insert(signal.fields().toJsonObject().value(QLatin1String("id")).toString(), lastPollTs_);
  trace("post " + signal.type());
  auto posting = env_.mailbox->post(roomCode, signal.postBody(), requests_);
  co_await std::move(posting);  // status and body are not read; a failure is ignored
}

void CallService::sendDetached(Signal signal) {
  // The call and the signal are parameters, not captures: parameters live in the coroutine frame,
  // while captures would vanish with the temporary lambda at the end of this statement.
  auto sending = [](std::shared_ptr<CallService> self, Signal s) -> QCoro::Task<void> {
    try {
      auto posting = self->_send(std::move(s));
      co_await std::move(posting);
    } catch (...) {
    }
  }(shared_from_this(), std::move(signal));
}

}  // namespace app
