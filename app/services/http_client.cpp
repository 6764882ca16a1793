/*
 * Runs an HTTP exchange as a coroutine and turns its outcome into an HttpResult. GET and POST both
 * pass through send(), which checks the address and the abort handle, starts the reply, arms the
 * deadline and the cancel signal, then waits for the reply to finish. The deadline and the handle
 * both end a request by aborting the reply, which makes it finish, so the wait has a single way
 * out; two flags in the coroutine's frame tell afterwards which of them it was.
 */
#include "app/services/http_client.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>
#include <QCoro/QCoroSignal>

namespace app {
namespace {

// A readable, address-free description of a transport failure.
QString describe(QNetworkReply::NetworkError error) {
  // Worded from the error code because Qt's own errorString() can contain the host name or the
  // address.
  switch (error) {
    case QNetworkReply::ConnectionRefusedError: return QStringLiteral("connection refused");
    case QNetworkReply::RemoteHostClosedError: return QStringLiteral("the server closed the connection");
    case QNetworkReply::HostNotFoundError: return QStringLiteral("server not found");
    case QNetworkReply::TimeoutError: return QStringLiteral("timed out");
    case QNetworkReply::SslHandshakeFailedError: return QStringLiteral("secure connection failed");
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::UnknownNetworkError: return QStringLiteral("network unavailable");
    case QNetworkReply::ProtocolUnknownError:
    case QNetworkReply::ProtocolInvalidOperationError: return QStringLiteral("unsupported address");
    default: return QStringLiteral("network error %1").arg(int(error));
  }
}

}  // namespace

HttpClient::HttpClient() : manager_(new QNetworkAccessManager()) {}

HttpClient::~HttpClient() { delete manager_; }

HttpClient& HttpClient::shared() {
  static HttpClient* client = new HttpClient();  // lives until exit; its replies may outlive any owner
  return *client;
}

QCoro::Task<HttpResult> HttpClient::get(QUrl url, HttpHeaders headers, std::chrono::milliseconds timeout,
                                        std::shared_ptr<RequestAbort> abort) {
  return send("GET", std::move(url), {}, std::move(headers), timeout, std::move(abort));
}

QCoro::Task<HttpResult> HttpClient::post(QUrl url, QByteArray body, HttpHeaders headers,
                                         std::chrono::milliseconds timeout, std::shared_ptr<RequestAbort> abort) {
  return send("POST", std::move(url), std::move(body), std::move(headers), timeout, std::move(abort));
}

QCoro::Task<HttpResult> HttpClient::send(QByteArray verb, QUrl url, QByteArray body, HttpHeaders headers,
                                         std::chrono::milliseconds timeout, std::shared_ptr<RequestAbort> abort) {
  // A relative address has an empty scheme and is refused here too, before a request is made.
  if (!url.isValid() || (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https"))) {
    co_return HttpResult{0, {}, QStringLiteral("unsupported address")};
  }
  // The handle emits its signal once, so a request started after abort() would never hear it and
  // has to look at the flag.
  if (abort && abort->isAborted()) co_return HttpResult{0, {}, QStringLiteral("request cancelled")};
  QNetworkRequest request(url);
  for (const auto& [name, value] : headers) request.setRawHeader(name, value);
  // Redirects are followed, except from https to http.
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);

  QPointer<QNetworkReply> reply = verb == "GET" ? manager_->get(request)
                                                 : manager_->sendCustomRequest(request, verb, body);
  bool timedOut = false;
  QTimer deadline;
  deadline.setSingleShot(true);
  QObject::connect(&deadline, &QTimer::timeout, reply, [&timedOut, reply] {
    timedOut = true;
    if (reply) reply->abort();
  });
  deadline.start(timeout);
  bool cancelled = false;
  QMetaObject::Connection aborting;
  if (abort) {
    aborting = QObject::connect(abort.get(), &RequestAbort::abortRequested, reply, [&cancelled, reply] {
      cancelled = true;
      if (reply) reply->abort();
    });
  }

  // A reply that has already finished will not emit the signal again, and waiting for it would
  // never end.
  if (!reply->isFinished()) co_await qCoro(reply.data(), &QNetworkReply::finished);
  deadline.stop();
  // The reply outlives this coroutine until its deferred deletion; a later abort() would otherwise
  // write to `cancelled` in a frame that is gone.
  QObject::disconnect(aborting);

  HttpResult result;
  if (!reply) co_return HttpResult{0, {}, QStringLiteral("request cancelled")};
  reply->deleteLater();
  const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
  // The flags come before the status because a reply aborted halfway through its body may already
  // carry a 200.
  if (cancelled) {
    result.error = QStringLiteral("request cancelled");
  } else if (timedOut) {
    result.error = QStringLiteral("timed out");
  } else if (status.isValid()) {
    // Qt also reports a 404 as a reply error, so the status is looked at first and error() is left
    // for exchanges without one.
    result.status = status.toInt();
    result.body = reply->readAll();
    result.contentType = reply->rawHeader("Content-Type");
  } else {
    result.error = describe(reply->error());
  }
  co_return result;
}

}  // namespace app
