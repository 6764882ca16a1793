/*
 * Keeps the display awake by holding one inhibition cookie from the session bus's screen saver
 * service. The calls are asynchronous, so the wish (wanted_) is kept apart from what is held
 * (cookie_) and what is being asked for (requestInFlight_). When the answer to a request arrives,
 * it is reconciled with the latest wish.
 */
#include "app/facilities/wake_lock.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDebug>

namespace app {
namespace {

const QString kService = QStringLiteral("org.freedesktop.ScreenSaver");
const QString kPath = QStringLiteral("/org/freedesktop/ScreenSaver");
const QString kInterface = QStringLiteral("org.freedesktop.ScreenSaver");

}  // namespace

ScreenSaverWakeLock::ScreenSaverWakeLock(QString applicationName) : applicationName_(std::move(applicationName)) {}

ScreenSaverWakeLock::~ScreenSaverWakeLock() {
  *alive_ = false;
  if (cookie_) uninhibit();
}

void ScreenSaverWakeLock::enable() {
  wanted_ = true;
  // At most one inhibition is held or requested, so repeated calls add none. After a failed
  // request both are clear and the next enable() tries again.
  if (!cookie_ && !requestInFlight_) inhibit();
}

void ScreenSaverWakeLock::disable() {
  wanted_ = false;
  if (cookie_) uninhibit();
  // An Inhibit still in flight is released when its answer arrives.
}

void ScreenSaverWakeLock::inhibit() {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) {
    qDebug().noquote() << "wake lock: no session bus; the display may sleep";
    return;
  }
  QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Inhibit"));
  call << applicationName_ << QStringLiteral("Recording or on camera");
  requestInFlight_ = true;
  auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call));
  std::weak_ptr<bool> alive = alive_;
  // The watcher is its own context object, so the answer is handled even after the lock is
  // destroyed; `this` may be touched only once the weak pointer proves the lock exists.
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [this, alive](QDBusPendingCallWatcher* w) {
    w->deleteLater();
    QDBusPendingReply<quint32> reply = *w;
    if (alive.expired()) {
      // This lock is gone; give the inhibition back at once.
      if (!reply.isError()) {
        QDBusMessage release =
            QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("UnInhibit"));
        release << reply.value();
        QDBusConnection::sessionBus().asyncCall(release);
      }
      return;
    }
    requestInFlight_ = false;
    if (reply.isError()) {
      qDebug().noquote() << "wake lock: inhibit failed:" << reply.error().message();
      return;
    }
    cookie_ = reply.value();
    // With enable() then disable() before the answer, the new cookie is released here; a further
    // enable() in between keeps it.
    if (!wanted_) uninhibit();
  });
}

// Requires a held cookie. It is cleared before the bus check, so a lost bus still leaves the lock
// ready for a new request.
void ScreenSaverWakeLock::uninhibit() {
  const quint32 cookie = *cookie_;
  cookie_.reset();
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return;
  QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("UnInhibit"));
  call << cookie;
  bus.asyncCall(call);
}

}  // namespace app
