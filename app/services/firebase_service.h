// Invite links for guests: the edge service's join page for the room, carrying the invited contact.
//
// Nothing is sent anywhere; the invite dialog shows or shares the link.
#pragma once

#include <chrono>
#include <memory>

#include <QString>
#include <QCoro/QCoroTask>

namespace app {

class FirebaseService {
 public:
  explicit FirebaseService(QString roomCode = QStringLiteral("LV-8492")) : roomCode(std::move(roomCode)) {}

  // The room the links point into; kept equal to the studio's room code once the settings have loaded.
  QString roomCode;

  // After a short pause (250 ms by default), the invite link for the trimmed contact.
  QCoro::Task<QString> sendParticipantInvite(QString contact);

  // base + "/join/" + room + "?guest=" + contact, each part percent-encoded as a URI component.
  static QString inviteLink(const QString& edgeBaseUrl, const QString& roomCode, const QString& contact);
  // RFC 2396 URI-component encoding: letters, digits and - _ . ! ~ * ' ( ) stay; everything else is %XX of
  // its UTF-8 bytes, upper-case hex.
  static QString encodeUriComponent(const QString& text);

  std::chrono::milliseconds inviteDelay{250};

 private:
  // Lets a pending invite know whether this service still exists after its pause.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

 public:
  ~FirebaseService() { *alive_ = false; }
  FirebaseService(const FirebaseService&) = delete;
  FirebaseService& operator=(const FirebaseService&) = delete;
};

}  // namespace app
