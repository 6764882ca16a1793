#pragma once

#include "engine/engine.h"

// Publishes the share-sheet facility on the registrar.
void ShareSheetPluginRegister(engine::PluginRegistrar* registrar);
