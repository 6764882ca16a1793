#pragma once

#include "engine/engine.h"

// Publishes the URL-launcher facility on the registrar.
void UrlLauncherPluginRegister(engine::PluginRegistrar* registrar);
