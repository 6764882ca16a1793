/*
 * Starts the cloud under a time limit, then gives the engine its root view. A cloud that is
 * missing, fails or is too slow only changes the flag passed to createRootView. Inside startCloud,
 * the initialisation callback and a timer both report to one waiter, which the coroutine owns and
 * they reach weakly.
 */
#include "app/app_main.h"

#include <memory>

#include <QPointer>
#include <QTimer>
#include <QCoro/QCoroSignal>

#include "app/core/engine_access.h"
#include "app/lumenvale_app.h"
#include "cloud_core/cloud_core.h"
#include "engine/engine.h"
#include "platform/deployment_settings.h"

namespace app {
namespace {

// Settles once: the first of the cloud's answer and the time limit wins.
class CloudStartWaiter : public QObject {
  Q_OBJECT
 public:
  bool settled = false;
  bool ready = false;
  void settle(bool ok) {
    if (settled) return;
    settled = true;
    ready = ok;
    // Both fields must be set before the signal, since the waiting coroutine may resume inside it
    // and read them.
    Q_EMIT done();
  }
 Q_SIGNALS:
  void done();
};

}  // namespace

QCoro::Task<bool> startCloud(engine::Engine* engine, std::chrono::milliseconds limit) {
  auto cloud = engine ? engine->facility<cloud_core::CloudCoreFacility>(cloud_core::CloudCoreFacility::kFacilityName)
                      : nullptr;
  if (!cloud) co_return false;
  const cloud_core::AppOptions appOptions = platform::DeploymentSettings::current().cloud;
  auto waiter = std::make_shared<CloudStartWaiter>();
  std::weak_ptr<CloudStartWaiter> weak = waiter;
  try {
    cloud->initializeDefaultApp(appOptions, [weak](bool ok, QString) {
      if (auto w = weak.lock()) w->settle(ok);
    });
  } catch (...) {
    co_return false;
  }
  // The callback may already have run inside initializeDefaultApp. Its signal would then be past,
  // and awaiting it now would never end.
  if (!waiter->settled) {
    QTimer::singleShot(limit, waiter.get(), [weak] {
      if (auto w = weak.lock()) w->settle(false);
    });
    co_await qCoro(waiter.get(), &CloudStartWaiter::done);
  }
  co_return waiter->ready;
}

QCoro::Task<void> runMain(engine::Engine* engine, std::chrono::milliseconds cloudLimit) {
  const bool cloudReady = co_await startCloud(engine, cloudLimit);
  // The window may have closed while the cloud was starting: the engine's shutdown clears the host engine.
  if (!engine || hostEngine() != engine) co_return;
  engine->setRootView(createRootView(cloudReady));
}

}  // namespace app

#include "app_main.moc"
