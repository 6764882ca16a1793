/*
 * Builds the concrete object behind each facility and stores it in Facilities under its interface
 * type and a name. Most steps stand alone and take what they need from the current deployment
 * settings or nothing at all; the preferences step also reads back the folders registered earlier.
 */
#include "app/facilities/registration.h"

#include <memory>

#include "app/facilities/facilities.h"
#include "app/facilities/package_info.h"
#include "app/facilities/platform_folders.h"
#include "app/facilities/preferences.h"
#include "app/facilities/share_sheet.h"
#include "app/facilities/url_launcher.h"
#include "app/facilities/wake_lock.h"
#include "platform/deployment_settings.h"

namespace app::facilities {

void registerPackageInfo() {
  Facilities::set<PackageInfo>(
      std::make_shared<PackageInfo>(PackageInfo::fromSettings(platform::DeploymentSettings::current())),
      "package_info");
}

void registerPlatformFolders() {
  Facilities::set<PlatformFolders>(std::make_shared<XdgPlatformFolders>(platform::DeploymentSettings::current()),
                                   "platform_folders");
}

void registerShareSheet() { Facilities::set<ShareSheet>(std::make_shared<EngineShareSheet>(), "share_sheet"); }

void registerPreferences() {
  // Without registered folders, for instance because that step threw, a temporary
  // XdgPlatformFolders supplies the path, so preferences do not depend on the earlier step. The
  // Preferences constructor loads the file right here, during registration.
  auto folders = Facilities::get<PlatformFolders>();
  const QString support = folders ? folders->applicationSupportDirectory()
                                  : XdgPlatformFolders(platform::DeploymentSettings::current())
                                        .applicationSupportDirectory();
  Facilities::set<Preferences>(std::make_shared<Preferences>(Preferences::fileNameIn(support)), "preferences");
}

void registerUrlLauncher() { Facilities::set<UrlLauncher>(std::make_shared<EngineUrlLauncher>(), "url_launcher"); }

void registerWakeLock() {
  Facilities::set<WakeLock>(
      std::make_shared<ScreenSaverWakeLock>(platform::DeploymentSettings::current().productName), "wake_lock");
}

}  // namespace app::facilities
