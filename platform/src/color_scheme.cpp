/*
 * Reads the desktop's light or dark preference from the settings portal over the D-Bus session bus
 * and reports when it changes. Each reading is a fresh blocking call with nothing cached, while
 * watching routes the portal's change signal through a QObject slot to a plain callback. That
 * callback carries no value, so its receiver has to read the preference again. Callers get the
 * object from instance(), which returns the replacement for as long as one is set.
 */
#include "platform/color_scheme.h"

#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusVariant>
#include <QDebug>
#include <QObject>

namespace platform {
namespace {

constexpr const char* kPortalService = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kSettingsInterface = "org.freedesktop.portal.Settings";

// Unwraps nested variants (the portal's Read returns a variant inside a variant).
QVariant unwrap(QVariant value) {
  while (value.canConvert<QDBusVariant>() && value.userType() == qMetaTypeId<QDBusVariant>()) {
    value = value.value<QDBusVariant>().variant();
  }
  return value;
}

class PortalListener : public QObject {
  Q_OBJECT
 public:
  std::function<void()> onChange;
 public Q_SLOTS:
  void settingChanged(const QString& ns, const QString& key, const QDBusVariant&) {
    // The signal is sent for every portal setting, so changes to other namespaces and keys are
    // dropped here.
    if (ns == QLatin1String("org.freedesktop.appearance") && key == QLatin1String("color-scheme") && onChange) {
      onChange();
    }
  }
};

class PortalColorScheme : public ColorScheme {
 public:
  std::optional<unsigned> appsUseLightTheme() override {
    auto bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return std::nullopt;
    QDBusMessage call = QDBusMessage::createMethodCall(kPortalService, kPortalPath, kSettingsInterface, "Read");
    call << QStringLiteral("org.freedesktop.appearance") << QStringLiteral("color-scheme");
    // Blocks the caller for at most 500 ms; a portal that hasn't answered by then counts as an
    // unknown preference.
    const QDBusMessage reply = bus.call(call, QDBus::Block, 500);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return std::nullopt;
    bool ok = false;
    const unsigned scheme = unwrap(reply.arguments().first()).toUInt(&ok);
    if (!ok) return std::nullopt;
    if (scheme == 1) return 0u;  // prefers dark
    return 1u;                   // prefers light, or no preference
  }

  void watch(std::function<void()> onChange) override {
    auto bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return;
    // One callback is held, so a later call replaces the earlier one.
    listener_.onChange = std::move(onChange);
    bus.connect(kPortalService, kPortalPath, kSettingsInterface, "SettingChanged", &listener_,
                SLOT(settingChanged(QString, QString, QDBusVariant)));
  }

 private:
  PortalListener listener_;
};

ColorScheme* g_override = nullptr;

}  // namespace

ColorScheme& ColorScheme::instance() {
  static PortalColorScheme real;
  return g_override ? *g_override : real;
}

void ColorScheme::setInstance(ColorScheme* scheme) { g_override = scheme; }

}  // namespace platform

#include "color_scheme.moc"
