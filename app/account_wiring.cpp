/*
 * Builds the sign-in service from the engine's cloud facilities and hands the root view a factory
 * for it. The host engine is looked up when that factory is called, not when it is installed.
 */
#include "app/account_wiring.h"

#include "app/core/engine_access.h"
#include "cloud_core/cloud_core.h"
#include "cloud_database/cloud_database.h"
#include "cloud_signin/cloud_signin.h"
#include "engine/engine.h"

namespace app {

std::shared_ptr<AuthService> makeCloudAuthService(engine::Engine* engine) {
  if (!engine) return nullptr;
  auto core = engine->facility<cloud_core::CloudCoreFacility>(cloud_core::CloudCoreFacility::kFacilityName);
  auto signin = engine->facility<cloud_signin::CloudSigninFacility>(cloud_signin::CloudSigninFacility::kFacilityName);
  auto database =
      engine->facility<cloud_database::CloudDatabaseFacility>(cloud_database::CloudDatabaseFacility::kFacilityName);
  // The database is not required here: without it the service is still made, and its source
  // returns null.
  if (!core || !signin || !core->defaultAppReady()) return nullptr;
  const cloud_core::AppOptions options = core->defaultAppOptions();
  std::shared_ptr<cloud_signin::SigninClient> client = signin->auth(options);
  if (!client) return nullptr;
  // The lambdas hold the client weakly, so keeping the source or a token callback does not keep
  // the client alive.
  std::weak_ptr<cloud_signin::SigninClient> weakClient = client;
  AuthService::DatabaseSource source = [database, options, weakClient]() -> std::shared_ptr<cloud_database::Database> {
    if (!database) return nullptr;
    // Requests go out with the signed-in user's ID token.
    cloud_database::TokenSource tokens = [weakClient]() -> QCoro::Task<std::optional<QString>> {
      // A client that is gone and a signed-out user both yield no token. Once locked, the client
      // stays alive in the coroutine frame during the wait.
      auto c = weakClient.lock();
      auto user = c ? c->currentUser() : nullptr;
      if (!user) co_return std::nullopt;
      co_return co_await user->getIdToken(false);
    };
    return database->database(options, QString::fromLatin1(AuthService::kDatabaseId), tokens);
  };
  return std::make_shared<AuthService>(client, source);
}

void installAccountWiring(RootViewFactories& factories) {
  factories.authService = [] { return makeCloudAuthService(hostEngine()); };
}

}  // namespace app
