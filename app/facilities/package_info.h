// Package information: the application's name, version and build number.
#pragma once

#include <QString>

namespace platform {
struct DeploymentSettings;
}

namespace app {

struct PackageInfo {
  QString appName;      // "Lumenvale"
  QString packageName;  // "lumenvale"
  QString version;      // "1.0.5"
  QString buildNumber;  // "6"

  // From the deployment settings' product name and "version+build" text; a version without "+" has an
  // empty build number.
  static PackageInfo fromSettings(const platform::DeploymentSettings& settings);
};

}  // namespace app
