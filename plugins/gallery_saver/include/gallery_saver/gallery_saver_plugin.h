#pragma once

#include "engine/engine.h"

// Publishes the gallery saver facility on the registrar.
void GallerySaverPluginRegister(engine::PluginRegistrar* registrar);
