// Registers every plugin library with the engine, in a fixed order.
#pragma once

#include <string>
#include <vector>

namespace engine {
class Engine;
}

namespace host {

void RegisterAllPlugins(engine::Engine* engine);

// The registrar names, in registration order, of the plugins built into this program.
std::vector<std::string> PluginRegistrarNames();

}  // namespace host
