#include "app/services/firebase_service.h"

#include <QUrl>
#include <QCoro/QCoroTimer>

#include "platform/deployment_settings.h"

namespace app {

QString FirebaseService::encodeUriComponent(const QString& text) {
  return QString::fromLatin1(QUrl::toPercentEncoding(text, QByteArrayLiteral("!~*'()")));
}

QString FirebaseService::inviteLink(const QString& edgeBaseUrl, const QString& roomCode, const QString& contact) {
  QString base = edgeBaseUrl;
  while (base.endsWith(QLatin1Char('/'))) base.chop(1);
  return base + QStringLiteral("/join/") + encodeUriComponent(roomCode) + QStringLiteral("?guest=") +
         encodeUriComponent(contact.trimmed());
}

QCoro::Task<QString> FirebaseService::sendParticipantInvite(QString contact) {
  // The link uses the room code current after the pause, or the one from before it when the service has
  // gone meanwhile.
  const std::shared_ptr<bool> alive = alive_;
  QString room = roomCode;
  co_await QCoro::sleepFor(inviteDelay);
  if (*alive) room = roomCode;
  co_return inviteLink(platform::DeploymentSettings::current().edgeBaseUrl, room, contact);
}

}  // namespace app
