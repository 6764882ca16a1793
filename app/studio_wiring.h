// The studio builder: the root view's live session and the studio screen's inputs, built from the live
// session's current values and operations on every notification.
#pragma once

#include "app/lumenvale_app.h"

namespace app {

class LiveSession;

// Fills the factories with the real live session and the studio inputs built from it.
void installStudioWiring(RootViewFactories& factories);

// The studio screen's inputs from the session's current state; every callback is one of its operations.
StudioScreenInputs buildStudioInputs(LiveSession& live, StudioController& controller, AuthService* auth);

}  // namespace app
