// The module's one HTTP client: GET and POST with headers and a total deadline.
//
// The deadline covers the whole exchange (connect, send, wait, read), not only idle time: when it passes, the
// request is aborted and the result is the error "timed out". A reply with any HTTP status is a response
// (status + body); only transport failures are errors. Error texts never carry the address, a query or a
// header value, so they are safe to log and to show.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QCoro/QCoroTask>

class QNetworkAccessManager;

namespace app {

struct HttpResult {
  int status = 0;       // the HTTP status, 0 on error
  QByteArray body;      // the response body (also for 4xx/5xx)
  QString error;        // empty unless the exchange failed
  QByteArray contentType = {};  // the reply's Content-Type header as sent (empty when absent)

  bool ok() const { return error.isEmpty(); }
};

using HttpHeaders = std::vector<std::pair<QByteArray, QByteArray>>;

// Lets the owner of requests end them early: abort() ends every request that was given this handle and is
// still running (its result is the error "request cancelled"), and every later one at once. UI thread only.
class RequestAbort : public QObject {
  Q_OBJECT
 public:
  void abort() {
    if (aborted_) return;
    aborted_ = true;
    Q_EMIT abortRequested();
  }
  bool isAborted() const { return aborted_; }

 Q_SIGNALS:
  void abortRequested();

 private:
  bool aborted_ = false;
};

class HttpClient {
 public:
  HttpClient();
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // The process's client (created on first use, on the UI thread).
  static HttpClient& shared();

  // `abort`, when given, can end the request before its deadline.
  QCoro::Task<HttpResult> get(QUrl url, HttpHeaders headers, std::chrono::milliseconds timeout,
                              std::shared_ptr<RequestAbort> abort = nullptr);
  QCoro::Task<HttpResult> post(QUrl url, QByteArray body, HttpHeaders headers, std::chrono::milliseconds timeout,
                               std::shared_ptr<RequestAbort> abort = nullptr);

 private:
  QCoro::Task<HttpResult> send(QByteArray verb, QUrl url, QByteArray body, HttpHeaders headers,
                               std::chrono::milliseconds timeout, std::shared_ptr<RequestAbort> abort);

  QNetworkAccessManager* manager_;
};

}  // namespace app
