// Registration of the WebRTC plugin: publishes a WebrtcFacility under kFacilityName.
#pragma once

#include <memory>

#include "webrtc/webrtc_facility.h"

namespace engine {
class PluginRegistrar;
}

namespace webrtc {
// The facility itself, for tests and tools that run without an engine. Initialises GStreamer and starts
// making the DTLS certificate in the background, so that the first offer does not wait for it.
std::shared_ptr<WebrtcFacility> createWebrtcFacility();
}  // namespace webrtc

void WebrtcPluginRegister(engine::PluginRegistrar* registrar);
