/*
 * Builds the edge service's URLs and passes each request to the shared HttpClient, whose task goes
 * back to the caller unawaited. Post, poll and probe share one room address and differ in method,
 * query and deadline.
 */
#include "app/call/room_mailbox.h"

#include "platform/deployment_settings.h"

namespace app {

EdgeRoomMailbox::EdgeRoomMailbox() : EdgeRoomMailbox(platform::DeploymentSettings::current().edgeBaseUrl) {}

// Paths are appended with their own leading slash, so all trailing ones go first: "host//" becomes
// "host".
EdgeRoomMailbox::EdgeRoomMailbox(QString baseUrl) : base_(std::move(baseUrl)) {
  while (base_.endsWith('/')) base_.chop(1);
}

QUrl EdgeRoomMailbox::roomUrl(const QString& baseUrl, const QString& room, std::optional<qint64> since) {
  // The code is one path segment whatever it holds: "/", "?", "#", "%" and blanks are encoded.
  QByteArray encoded = baseUrl.toUtf8() + "/api/room/" + QUrl::toPercentEncoding(room);
  // A cursor of 0 still gives "?since=0"; only an absent one leaves the query out, as a probe
  // does.
  if (since) encoded += "?since=" + QByteArray::number(*since);
  return QUrl::fromEncoded(encoded, QUrl::StrictMode);
}

QCoro::Task<HttpResult> EdgeRoomMailbox::post(QString room, QByteArray body, Abort abort) {
  return HttpClient::shared().post(roomUrl(base_, room), std::move(body), {{"Content-Type", "application/json"}},
                                   kSignalTimeout, std::move(abort));
}

QCoro::Task<HttpResult> EdgeRoomMailbox::poll(QString room, qint64 since, Abort abort) {
  return HttpClient::shared().get(roomUrl(base_, room, since), {}, kSignalTimeout, std::move(abort));
}

QCoro::Task<HttpResult> EdgeRoomMailbox::probe(QString room) {
  return HttpClient::shared().get(roomUrl(base_, room), {}, kProbeTimeout);
}

QCoro::Task<HttpResult> EdgeRoomMailbox::iceServers(Abort abort) {
  return HttpClient::shared().get(QUrl(base_ + "/api/ice-servers"), {}, kSignalTimeout, std::move(abort));
}

}  // namespace app
