// The module's exported entry points; nothing else leaves data/app.so.
#include <QCoro/QCoroTask>

#include "app/app_main.h"
#include "app/core/engine_access.h"
#include "app/facilities/facilities.h"
#include "app/facilities/registrant.h"
#include "engine/engine.h"

extern "C" __attribute__((visibility("default"))) void lumenvale_register_plugins(engine::Engine* engine) {
  app::setHostEngine(engine);
  app::facilities::registerAll();
}

extern "C" __attribute__((visibility("default"))) void lumenvale_main(engine::Engine* engine) {
  app::setHostEngine(engine);
  // On tear-down the root view (and with it the studio state) goes first, then the facilities, while the
  // plugins they reach are still registered.
  engine->setShutdownHook([engine] {
    engine->setRootView(nullptr);
    app::Facilities::clear();
    app::setHostEngine(nullptr);
  });
  // The entry-point arguments are the engine project's; the module takes none.
  app::runMain(engine);  // runs on by itself; the root view is handed over when the cloud has settled
}
