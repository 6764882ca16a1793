// Registration of the WebRTC plugin: publishes a WebrtcFacility under kFacilityName.
#pragma once

#include <memory>

#include "webrtc/webrtc_facility.h"

namespace engine {
class PluginRegistrar;
}

namespace webrtc {
// Starts the media layer on threads of its own and returns at once: GStreamer's start-up (on an account
// without a registry cache it rebuilds its plugin registry, most of a second), then the DTLS certificate, so
// that the first offer does not wait for it. The host calls it once its window has painted; the facility's
// operations call it too and wait for the start-up off the main thread, so nothing depends on that call.
void startMediaInBackground();

// The facility itself, for tests and tools that run without an engine; starts the media layer at once.
std::shared_ptr<WebrtcFacility> createWebrtcFacility();
}  // namespace webrtc

// Publishes the facility; the media layer is not started here (registration is part of opening the window).
void WebrtcPluginRegister(engine::PluginRegistrar* registrar);
