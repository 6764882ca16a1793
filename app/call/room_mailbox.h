// The edge service's room mailbox and ICE-server list, as the call and the room join use them.
//
// Every request has its own total deadline (8 s for posts, polls and the ICE list; 4 s for the slot probe) and
// completes on the UI thread with an HttpResult: a transport failure or time-out is an error, any HTTP status
// is a response. Nothing here interprets a body. Tests put a scripted mailbox in its place. A request given an
// abort handle also ends, as an error, when the handle is aborted (a stopped call ends what it left running).
#pragma once

#include <chrono>
#include <memory>
#include <optional>

#include <QByteArray>
#include <QString>
#include <QUrl>
#include <QCoro/QCoroTask>

#include "app/services/http_client.h"

namespace app {

inline constexpr std::chrono::milliseconds kSignalTimeout{8000};
inline constexpr std::chrono::milliseconds kProbeTimeout{4000};

class RoomMailbox {
 public:
  virtual ~RoomMailbox() = default;
  using Abort = std::shared_ptr<RequestAbort>;
  // POST base/api/room/<room> with the body {"signal": ...}.
  virtual QCoro::Task<HttpResult> post(QString room, QByteArray body, Abort abort = nullptr) = 0;
  // GET base/api/room/<room>?since=<cursor>.
  virtual QCoro::Task<HttpResult> poll(QString room, qint64 since, Abort abort = nullptr) = 0;
  // GET base/api/room/<room> (no query): the room's recent signals.
  virtual QCoro::Task<HttpResult> probe(QString room) = 0;
  // GET base/api/ice-servers.
  virtual QCoro::Task<HttpResult> iceServers(Abort abort = nullptr) = 0;
};

// The mailbox of the edge service at a base address (an origin without a trailing slash).
class EdgeRoomMailbox : public RoomMailbox {
 public:
  // The deployment's edge service.
  EdgeRoomMailbox();
  explicit EdgeRoomMailbox(QString baseUrl);

  QCoro::Task<HttpResult> post(QString room, QByteArray body, Abort abort = nullptr) override;
  QCoro::Task<HttpResult> poll(QString room, qint64 since, Abort abort = nullptr) override;
  QCoro::Task<HttpResult> probe(QString room) override;
  QCoro::Task<HttpResult> iceServers(Abort abort = nullptr) override;

  // base + "/api/room/" + the room code percent-encoded as one path segment (+ "?since=" + cursor).
  static QUrl roomUrl(const QString& baseUrl, const QString& room, std::optional<qint64> since = std::nullopt);

 private:
  QString base_;
};

}  // namespace app
