// A stand-in application module: registers nothing and shows a label as its root view.
#include <QLabel>

#include "engine/engine.h"

extern "C" __attribute__((visibility("default"))) void lumenvale_register_plugins(engine::Engine*) {}

extern "C" __attribute__((visibility("default"))) void lumenvale_main(engine::Engine* engine) {
  auto* root = new QLabel("test module");
  root->setObjectName("testModuleRoot");
  engine->setRootView(root);
}
