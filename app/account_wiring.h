// The root view's sign-in service in the real program: made from the cloud plugins once the cloud is ready.
#pragma once

#include <memory>

#include "app/lumenvale_app.h"

namespace engine {
class Engine;
}

namespace app {

// The sign-in service over the engine's cloud sign-in client of the default app, with the profile document in
// the cloud database; none when the engine lacks the cloud plugins or the default app is not ready.
std::shared_ptr<AuthService> makeCloudAuthService(engine::Engine* engine);

// Fills the factories' sign-in service from the host engine.
void installAccountWiring(RootViewFactories& factories);

}  // namespace app
