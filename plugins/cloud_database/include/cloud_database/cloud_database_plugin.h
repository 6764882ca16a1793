#pragma once

#include "engine/engine.h"

// Publishes the cloud document database facility on the registrar.
void CloudDatabasePluginRegister(engine::PluginRegistrar* registrar);
