// The cloud's REST transport, shared by the sign-in and document clients.
//
// One request with a total deadline (connect, send, wait, read): when it passes, the request is aborted and the
// reply says so. Any HTTP status is a reply; only transport failures are errors. Nothing here logs, and the
// error texts never carry the address, its query (which holds the API key) or a header, so callers may show
// them. Main thread only.
#pragma once

#include <chrono>
#include <utility>
#include <vector>

#include <QByteArray>
#include <QString>
#include <QUrl>
#include <QCoro/QCoroTask>

class QNetworkAccessManager;

namespace cloud_core {

struct RestReply {
  int status = 0;           // the HTTP status; 0 when the exchange failed
  QByteArray body;          // the reply's body, also for 4xx and 5xx
  bool timedOut = false;    // the deadline passed
  QString transportError;   // empty unless the exchange failed (timed out included)

  bool ok() const { return transportError.isEmpty(); }
};

using RestHeaders = std::vector<std::pair<QByteArray, QByteArray>>;

// Sends `verb` to `url`; an address that is not http or https fails at once without a request.
QCoro::Task<RestReply> restRequest(QNetworkAccessManager& manager, QByteArray verb, QUrl url, RestHeaders headers,
                                   QByteArray body, std::chrono::milliseconds deadline);

// `base` (trailing slashes dropped) followed by `path`, which starts with '/'.
QUrl joinUrl(const QString& base, const QString& path);

}  // namespace cloud_core
