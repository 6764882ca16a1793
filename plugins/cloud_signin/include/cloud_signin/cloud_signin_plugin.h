#pragma once

#include "engine/engine.h"

// Publishes the cloud sign-in facility on the registrar.
void CloudSigninPluginRegister(engine::PluginRegistrar* registrar);
