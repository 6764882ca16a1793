#pragma once

#include "engine/engine.h"

// Publishes the cloud core facility on the registrar.
void CloudCorePluginRegister(engine::PluginRegistrar* registrar);
