/*
 * Runs a fixed table of registration functions one after another, turning whatever a step throws
 * into a printed message. An exception therefore never leaves the loop, and callers are not told
 * which steps failed.
 */
#include "app/facilities/registrant.h"

#include <cstdio>
#include <exception>

#include "app/facilities/registration.h"

namespace app::facilities {

void registerAll() {
  // The order matters: the preferences step looks up the registered folders to find its file, so
  // platform_folders has to come before it. The table is static, and registerEach() only borrows
  // it through a span.
  static constexpr RegistrationStep kSteps[] = {
      {"package_info", registerPackageInfo}, {"platform_folders", registerPlatformFolders},
      {"share_sheet", registerShareSheet},   {"preferences", registerPreferences},
      {"url_launcher", registerUrlLauncher}, {"wake_lock", registerWakeLock},
  };
  registerEach(kSteps);
}

void registerEach(std::span<const RegistrationStep> steps, std::FILE* diagnostics) {
  for (const RegistrationStep& step : steps) {
    try {
      step.run();
    } catch (const std::exception& e) {
      std::fprintf(diagnostics,
                   "Tried to register plugin %s, but an error occurred: %s. The app may not function as "
                   "expected until you remove this plugin.\n",
                   step.package, e.what());
    } catch (...) {
      std::fprintf(diagnostics,
                   "Tried to register plugin %s, but an unknown error occurred. The app may not function as "
                   "expected until you remove this plugin.\n",
                   step.package);
    }
  }
}

}  // namespace app::facilities
