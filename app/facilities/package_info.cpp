/*
 * Derives the package details from the deployment settings, cutting the version text at its first
 * plus sign.
 */
#include "app/facilities/package_info.h"

#include "platform/deployment_settings.h"

namespace app {

PackageInfo PackageInfo::fromSettings(const platform::DeploymentSettings& settings) {
  PackageInfo info;
  info.appName = settings.productName;
  info.packageName = settings.productName.toLower().remove(QLatin1Char(' '));
  // "1.0.5+6" gives "1.0.5" and "6"; with "1.0.5+6+7" the build number is "6+7".
  const qsizetype plus = settings.version.indexOf(QLatin1Char('+'));
  info.version = plus < 0 ? settings.version : settings.version.left(plus);
  info.buildNumber = plus < 0 ? QString() : settings.version.mid(plus + 1);
  return info;
}

}  // namespace app
