#include "cloud_core/cloud_core_plugin.h"

#include <QPointer>
#include <QTimer>

#include "cloud_core/cloud_core.h"

namespace cloud_core {
namespace {

// The cloud's REST services need no session of their own: the default app is the validated set of options
// that the sign-in and document clients read.
class CloudCore : public CloudCoreFacility {
 public:
  void initializeDefaultApp(const AppOptions& options, std::function<void(bool, QString)> done) override {
    bool ok = !options.apiKey.isEmpty() && !options.projectId.isEmpty();
    QString error;
    if (ok) {
      options_ = options;
      ready_ = true;
    } else {
      error = QStringLiteral("The cloud project is not configured (API key and project id are required).");
    }
    QTimer::singleShot(0, [done = std::move(done), ok, error] {
      if (done) done(ok, error);
    });
  }
  bool defaultAppReady() const override { return ready_; }
  AppOptions defaultAppOptions() const override { return options_; }

 private:
  AppOptions options_;
  bool ready_ = false;
};

}  // namespace
}  // namespace cloud_core

void CloudCorePluginRegister(engine::PluginRegistrar* registrar) {
  registrar->publish(cloud_core::CloudCoreFacility::kFacilityName, std::make_shared<cloud_core::CloudCore>());
}
