// Registers every plugin library with the engine, in a fixed order.
#pragma once

#include <string>
#include <vector>

namespace engine {
class Engine;
}

namespace host {

void RegisterAllPlugins(engine::Engine* engine);

// Starts what the plugins do in the background (the WebRTC plugin's media layer: GStreamer and its registry),
// kept out of the way of the window's first paint. Returns at once.
void StartPluginBackgroundWork();

// The registrar names, in registration order, of the plugins built into this program.
std::vector<std::string> PluginRegistrarNames();

}  // namespace host
