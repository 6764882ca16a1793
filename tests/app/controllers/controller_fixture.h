// A studio controller over preferences in a temporary folder, a manual clock and a fixed edge address.
#pragma once

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "app/controllers/studio_controller.h"
#include "app/facilities/facilities.h"
#include "app/facilities/preferences.h"
#include "platform/deployment_settings.h"
#include "support/test_env.h"

namespace app {

class ControllerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::DeploymentSettings settings;
    settings.edgeBaseUrl = QStringLiteral("https://edge.example/");
    platform::DeploymentSettings::setCurrent(settings);
    auto prefs = std::make_shared<Preferences>(prefsPath());
    preferences_ = prefs;
    Facilities::set<Preferences>(std::move(prefs));
  }
  void TearDown() override {
    Facilities::clear();
    // A settings save the test started holds the preferences until it has run on the event loop; one that ran
    // after the test would write into a folder already removed, making it anew.
    EXPECT_TRUE(testenv::waitUntil([this] { return preferences_.expired(); })) << "a settings save never finished";
  }

  QString prefsPath() const { return dir_.filePath(QStringLiteral("preferences.json")); }
  // The file as another process would read it, once the writes asked for so far have reached it.
  Preferences stored() const {
    if (auto prefs = Facilities::get<Preferences>()) prefs->flush();
    return Preferences(prefsPath());
  }
  Preferences& prefs() { return *Facilities::get<Preferences>(); }

  StudioController& make() {
    controller_ = std::make_unique<StudioController>(clock_.factory());
    controller_->addListener([this] { ++notifications_; });
    return *controller_;
  }
  void load() { testenv::runTask(controller_->loadSettings()); }

  QTemporaryDir dir_;
  ManualClock clock_;
  std::unique_ptr<StudioController> controller_;
  int notifications_ = 0;
  std::weak_ptr<Preferences> preferences_;
};

}  // namespace app
