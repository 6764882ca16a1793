#include "url_launcher/url_launcher_plugin.h"

#include <QDesktopServices>

#include "url_launcher/url_launcher.h"

namespace url_launcher {
namespace {

class UrlLauncher : public UrlLauncherFacility {
 public:
  bool launch(const QUrl& url) override {
    // Only addresses meant for another application; a local file or program is never started from a link.
    const QString scheme = url.scheme().toLower();
    if (scheme != "http" && scheme != "https" && scheme != "mailto") return false;
    return QDesktopServices::openUrl(url);
  }
};

}  // namespace
}  // namespace url_launcher

void UrlLauncherPluginRegister(engine::PluginRegistrar* registrar) {
  registrar->publish(url_launcher::UrlLauncherFacility::kFacilityName,
                     std::make_shared<url_launcher::UrlLauncher>());
}
