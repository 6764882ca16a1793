// A stand-in application module: registers nothing and shows a label as its root view. With
// LV_TEST_CLOSE_AFTER_MS set it reports its top-level window on stdout once shown, then closes that window
// the way a user would, so a test can watch the whole run of the real program.
#include <cstdio>

#include <QLabel>
#include <QTimer>

#include "engine/engine.h"

extern "C" __attribute__((visibility("default"))) void lumenvale_register_plugins(engine::Engine*) {}

extern "C" __attribute__((visibility("default"))) void lumenvale_main(engine::Engine* engine) {
  auto* root = new QLabel("test module");
  root->setObjectName("testModuleRoot");
  engine->setRootView(root);
  const int closeAfter = qEnvironmentVariableIntValue("LV_TEST_CLOSE_AFTER_MS");
  if (closeAfter <= 0) return;
  auto* poll = new QTimer(root);
  QObject::connect(poll, &QTimer::timeout, root, [root, poll, closeAfter] {
    QWidget* top = root->window();
    if (!top->isVisible()) return;
    poll->stop();
    std::printf("shown title=%s size=%dx%d pos=%d,%d\n", qPrintable(top->windowTitle()), top->width(),
                top->height(), top->x(), top->y());
    std::fflush(stdout);
    QTimer::singleShot(closeAfter, top, [top] { top->close(); });
  });
  poll->start(10);
}
