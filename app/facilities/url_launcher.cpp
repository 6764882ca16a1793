/*
 * Opens web and mail addresses through the host's launcher facility, or through QDesktopServices
 * when there is no engine or facility, after one check that covers both routes.
 */
#include "app/facilities/url_launcher.h"

#include <QDebug>
#include <QDesktopServices>

#include "app/core/engine_access.h"
#include "engine/engine.h"
#include "url_launcher/url_launcher.h"

namespace app {

bool UrlLauncher::isAllowed(const QUrl& url) {
  if (!url.isValid()) return false;
  const QString scheme = url.scheme().toLower();
  // A mailto address has no host, so its path, the recipient, must be present: "mailto:" alone is
  // refused.
  if (scheme == QLatin1String("mailto")) return !url.path().isEmpty();
  return (scheme == QLatin1String("https") || scheme == QLatin1String("http")) && !url.host().isEmpty();
}

bool EngineUrlLauncher::launchUrl(const QUrl& url) {
  if (!isAllowed(url)) {
    // Logs the scheme only, not the whole address.
    qWarning().noquote() << "url launcher: refused an address with scheme" << url.scheme();
    return false;
  }
  if (engine::Engine* engine = hostEngine()) {
    auto facility =
        engine->facility<url_launcher::UrlLauncherFacility>(url_launcher::UrlLauncherFacility::kFacilityName);
    if (facility) return facility->launch(url);
  }
  return QDesktopServices::openUrl(url);
}

}  // namespace app
