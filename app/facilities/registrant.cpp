#include "app/facilities/registrant.h"

#include <cstdio>
#include <exception>

#include "app/facilities/registration.h"

namespace app::facilities {

void registerAll() {
  struct Step {
    const char* package;
    void (*run)();
  };
  static constexpr Step kSteps[] = {
      {"package_info", registerPackageInfo}, {"platform_folders", registerPlatformFolders},
      {"share_sheet", registerShareSheet},   {"preferences", registerPreferences},
      {"url_launcher", registerUrlLauncher}, {"wake_lock", registerWakeLock},
  };
  for (const Step& step : kSteps) {
    try {
      step.run();
    } catch (const std::exception& e) {
      std::fprintf(stderr,
                   "Tried to register plugin %s, but an error occurred: %s. The app may not function as "
                   "expected until you remove this plugin.\n",
                   step.package, e.what());
    } catch (...) {
      std::fprintf(stderr,
                   "Tried to register plugin %s, but an unknown error occurred. The app may not function as "
                   "expected until you remove this plugin.\n",
                   step.package);
    }
  }
}

}  // namespace app::facilities
