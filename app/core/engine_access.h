// The engine that loaded this module, set by the module's entry before anything else runs.
// Null in tests that build module objects without an engine.
#pragma once

namespace engine {
class Engine;
}

namespace app {

engine::Engine* hostEngine();
void setHostEngine(engine::Engine* engine);

}  // namespace app
