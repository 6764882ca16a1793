/*
 * Checks that startCloud gives true only when the cloud reports success within the limit, and that
 * runMain installs no root view once its engine has stopped being the host engine. A fake
 * facility, published on the engine's registrar under the name the app looks up, answers from a Qt
 * timer, so delay, failure and a throw are set per case; one test registers the real plugin
 * instead. The timers need a running event loop, which the testenv helpers provide. The engines
 * load the project that LV_TEST_DATA names.
 */
#include <gtest/gtest.h>

#include <QTimer>

#include "app/app_main.h"
#include "app/core/engine_access.h"
#include "cloud_core/cloud_core.h"
#include "cloud_core/cloud_core_plugin.h"
#include "engine/engine.h"
#include "platform/deployment_settings.h"
#include "support/test_env.h"

using namespace std::chrono_literals;

namespace {

// Answers after a delay, like a cloud that is slow to start.
class SlowCloud : public cloud_core::CloudCoreFacility {
 public:
  std::chrono::milliseconds delay{0};
  bool succeed = true;
  bool throwAtOnce = false;
  // Set for a reported failure too, so a test can wait on it for either answer. It stays false
  // when the call throws, because no timer was started.
  bool answered = false;

  void initializeDefaultApp(const cloud_core::AppOptions&, std::function<void(bool, QString)> done) override {
    if (throwAtOnce) throw std::runtime_error("no cloud");
    // The timer keeps a copy of done but only a bare pointer to this object, so the object has to
    // live until the timer fires.
    QTimer::singleShot(delay, [this, done] {
      answered = true;
      done(succeed, {});
    });
  }
  bool defaultAppReady() const override { return answered && succeed; }
  cloud_core::AppOptions defaultAppOptions() const override { return {}; }
};

}  // namespace

TEST(CloudStart, ReadyOnlyWhenTheCloudAnswersWithinTheLimit) {
  struct Case {
    const char* what;
    std::chrono::milliseconds delay;
    bool succeed;
    bool throwAtOnce;
    bool expected;
  };
  const std::vector<Case> cases = {
      {"answers in time", 5ms, true, false, true},
      {"answers after the limit", 400ms, true, false, false},
      {"reports a failure", 5ms, false, false, false},
      {"throws at once", 0ms, true, true, false},
  };
  for (const auto& c : cases) {
    engine::ViewController controller(100, 100, engine::Project(qEnvironmentVariable("LV_TEST_DATA").toStdString()));
    ASSERT_NE(controller.engine(), nullptr) << controller.error();
    auto cloud = std::make_shared<SlowCloud>();
    cloud->delay = c.delay;
    cloud->succeed = c.succeed;
    cloud->throwAtOnce = c.throwAtOnce;
    controller.engine()->registrarForPlugin("CloudCorePlugin")->publish(cloud_core::CloudCoreFacility::kFacilityName, cloud);

    // Against the limit of 150 ms, the 5 ms answer fits easily and the 400 ms one comes 250 ms too
    // late.
    const bool ready = testenv::runTask(app::startCloud(controller.engine(), 150ms));
    EXPECT_EQ(ready, c.expected) << c.what;
    // A late answer changes nothing and reaches nobody who has gone.
    testenv::waitUntil([&] { return cloud->answered || c.throwAtOnce; }, 2s);
  }
}

TEST(CloudStart, NoCloudFacilityMeansNotReady) {
  EXPECT_FALSE(testenv::runTask(app::startCloud(nullptr, 50ms)));
}

TEST(CloudStart, UnconfiguredProjectFailsAtOnceThroughTheRealPlugin) {
  engine::ViewController controller(100, 100, engine::Project(qEnvironmentVariable("LV_TEST_DATA").toStdString()));
  ASSERT_NE(controller.engine(), nullptr);
  platform::DeploymentSettings settings;  // no API key, no project id
  platform::DeploymentSettings::setCurrent(settings);
  CloudCorePluginRegister(controller.engine()->registrarForPlugin("CloudCorePlugin"));
  // Fails at once: well inside a run-task time-out far shorter than the limit.
  EXPECT_FALSE(testenv::runTask(app::startCloud(controller.engine(), 10s), 2s));
}

TEST(RunMain, AnEngineShutDownWhileTheCloudStartsGetsNoRootView) {
  engine::ViewController controller(100, 100, engine::Project(qEnvironmentVariable("LV_TEST_DATA").toStdString()));
  ASSERT_NE(controller.engine(), nullptr) << controller.error();
  ASSERT_TRUE(testenv::waitUntil([&] { return controller.engine()->rootView() != nullptr; }));
  QWidget* const stubRoot = controller.engine()->rootView();  // the test module's own
  auto cloud = std::make_shared<SlowCloud>();
  cloud->delay = 50ms;
  controller.engine()->registrarForPlugin("CloudCorePlugin")->publish(cloud_core::CloudCoreFacility::kFacilityName, cloud);

  app::setHostEngine(controller.engine());
  // The cloud succeeds after 50 ms, well inside the 1 s limit, so a failed start cannot be the
  // reason that no root view appears.
  auto run = app::runMain(controller.engine(), 1s);
  app::setHostEngine(nullptr);  // what the engine's shutdown does
  ASSERT_TRUE(testenv::waitUntil([&] { return cloud->answered; }));
  // Gives whatever runMain does after the answer time to run; checking at once could pass too
  // early.
  testenv::spin(20ms);
  EXPECT_EQ(controller.engine()->rootView(), stubRoot);
}
