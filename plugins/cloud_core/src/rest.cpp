/*
 * Sends one HTTP request as a coroutine and turns its end into a RestReply. A single-shot timer
 * covers the whole exchange and aborts the reply when it fires, which also ends the wait. The
 * outcome is then sorted into cancelled, timed out, answered with an HTTP status, or failed in
 * transport.
 */
#include "cloud_core/rest.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>
#include <QCoro/QCoroSignal>

namespace cloud_core {
namespace {

QString describe(QNetworkReply::NetworkError error) {
  switch (error) {
    case QNetworkReply::ConnectionRefusedError: return QStringLiteral("connection refused");
    case QNetworkReply::RemoteHostClosedError: return QStringLiteral("the server closed the connection");
    case QNetworkReply::HostNotFoundError: return QStringLiteral("server not found");
    case QNetworkReply::TimeoutError: return QStringLiteral("timed out");
    case QNetworkReply::SslHandshakeFailedError: return QStringLiteral("secure connection failed");
    // Only the number is given, since Qt's own error text can name the host.
    default: return QStringLiteral("network error %1").arg(int(error));
  }
}

}  // namespace

QUrl joinUrl(const QString& base, const QString& path) {
  // A base ending in "/v1//" and the path "/a" give "/v1/a".
  QString b = base;
  while (b.endsWith(QLatin1Char('/'))) b.chop(1);
  return QUrl(b + path);
}

QCoro::Task<RestReply> restRequest(QNetworkAccessManager& manager, QByteArray verb, QUrl url, RestHeaders headers,
                                   QByteArray body, std::chrono::milliseconds deadline) {
  RestReply result;
  if (!url.isValid() || (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https"))) {
    result.transportError = QStringLiteral("unsupported address");
    co_return result;
  }
  QNetworkRequest request(url);
  for (const auto& [name, value] : headers) request.setRawHeader(name, value);
  // A redirect could carry the key or a token elsewhere; the cloud's services never redirect.
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);

  QPointer<QNetworkReply> reply = manager.sendCustomRequest(request, verb, body);
  auto timedOut = std::make_shared<bool>(false);
  QTimer timer;
  timer.setSingleShot(true);
  // The flag is set before abort(), which emits finished and may resume the coroutine at once. It
  // is needed because an aborted reply reports a cancellation, not a time-out.
  QObject::connect(&timer, &QTimer::timeout, reply, [timedOut, reply] {
    *timedOut = true;
    if (reply) reply->abort();
  });
  timer.start(deadline);
  // A finished signal already emitted would never be seen by the wait, hence the check.
  if (!reply->isFinished()) co_await qCoro(reply.data(), &QNetworkReply::finished);
  timer.stop();
  if (!reply) {
    result.transportError = QStringLiteral("request cancelled");
    co_return result;
  }
  reply->deleteLater();
  const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
  // Tested before the status: headers may have arrived before the deadline, and a body cut short
  // must not pass as an answer.
  if (*timedOut) {
    result.timedOut = true;
    result.transportError = QStringLiteral("timed out");
  } else if (status.isValid()) {
    // Qt also reports an error for statuses such as 404; having a status is what makes it a reply
    // here.
    result.status = status.toInt();
    result.body = reply->readAll();
  } else {
    result.transportError = describe(reply->error());
  }
  co_return result;
}

}  // namespace cloud_core
