// The module's own platform facilities and their registration.
//
// Each register function publishes one facility into the module's registry and throws std::exception on
// failure; the registrant tries each on its own.
#pragma once

namespace app::facilities {

void registerPackageInfo();
void registerPlatformFolders();
void registerShareSheet();
void registerPreferences();
void registerUrlLauncher();
void registerWakeLock();

}  // namespace app::facilities
