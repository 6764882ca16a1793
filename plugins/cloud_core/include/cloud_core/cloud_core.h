// The cloud core facility: initialisation of the default cloud app from the project's options.
// Main thread only.
#pragma once

#include <functional>

#include <QString>

namespace cloud_core {

struct AppOptions {
  QString apiKey;
  QString appId;
  QString messagingSenderId;
  QString projectId;
  QString authDomain;
  QString storageBucket;
};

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
