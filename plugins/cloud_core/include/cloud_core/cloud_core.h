// The cloud core facility: initialisation of the default cloud app from the project's options.
// Main thread only.
#pragma once

#include <functional>

#include <QString>

#include "platform/deployment_settings.h"

namespace cloud_core {

// The project's options, as the deployment settings carry them.
using AppOptions = platform::CloudOptions;

class CloudCoreFacility {
 public:
  static constexpr const char* kFacilityName = "cloud_core";

  virtual ~CloudCoreFacility() = default;

  // Initialises the default app. done(ok, error) runs once, on a later turn of the event loop, never inside
  // this call. Options without an API key or a project id fail at once.
  virtual void initializeDefaultApp(const AppOptions& options, std::function<void(bool ok, QString error)> done) = 0;
  virtual bool defaultAppReady() const = 0;
  virtual AppOptions defaultAppOptions() const = 0;
};

}  // namespace cloud_core
