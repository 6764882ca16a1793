/*
 * Holds one unowned engine pointer, null until setHostEngine stores one.
 */
#include "app/core/engine_access.h"

namespace app {
namespace {
engine::Engine* g_engine = nullptr;
}

engine::Engine* hostEngine() { return g_engine; }
void setHostEngine(engine::Engine* engine) { g_engine = engine; }

}  // namespace app
