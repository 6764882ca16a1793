/*
 * Registers a single facility object whose auth() keeps a map of clients, so callers that pass the
 * same project, API key and auth address share one client and its session.
 */
#include "cloud_signin/cloud_signin_plugin.h"

#include <map>

#include "cloud_signin/cloud_signin.h"

namespace cloud_signin {
namespace {

class CloudSignin : public CloudSigninFacility {
 public:
  std::shared_ptr<SigninClient> auth(const cloud_core::AppOptions& app) override {
    const QString key = app.projectId + QLatin1Char('\n') + app.apiKey + QLatin1Char('\n') + app.authBaseUrl;
    // A new key gets an empty pointer here, and assigning through the reference fills the map.
    auto& client = clients_[key];
    if (!client) {
      ClientOptions options;
      options.app = app;
      options.store = desktopSessionStore(app.projectId);
      client = createSigninClient(std::move(options));
    }
    return client;
  }

 private:
  std::map<QString, std::shared_ptr<SigninClient>> clients_;
};

}  // namespace
}  // namespace cloud_signin

void CloudSigninPluginRegister(engine::PluginRegistrar* registrar) {
  registrar->publish(cloud_signin::CloudSigninFacility::kFacilityName, std::make_shared<cloud_signin::CloudSignin>());
}
