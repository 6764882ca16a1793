// The profile the studio shows as accounts come and go, with the real sign-in service (its local emulator):
// a new account's name shows right after sign-up, a deleted account's name and title leave the device, and a
// guest after an account is shown as a guest.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "app/facilities/facilities.h"
#include "app/facilities/preferences.h"
#include "app/lumenvale_app.h"
#include "support/cloud_fakes.h"
#include "support/test_env.h"

namespace app {
namespace {

using namespace std::chrono_literals;

class AccountsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    emulator_ = &testenv::AuthEmulator::instance();
    ASSERT_TRUE(emulator_->ready()) << emulator_->failure().toStdString();
    emulator_->reset();
    proxy_ = std::make_unique<testenv::SigninProxy>(emulator_->port());
    cloud_signin::ClientOptions options;
    options.app = testenv::testAppOptions(*proxy_, nullptr);
    client_ = cloud_signin::createSigninClient(options);
    auth_ = std::make_shared<AuthService>(client_, nullptr);
    Facilities::set<Preferences>(std::make_shared<Preferences>(dir_.filePath(QStringLiteral("prefs.json"))));
    RootViewFactories factories;
    factories.authService = [this] { return auth_; };
    factories.platformBrightness = [] { return Brightness::dark; };
    factories.watchBrightness = [](std::function<void()>) {};
    root_ = std::make_unique<LumenvaleApp>(true, std::move(factories));
    root_->state().initState();
    ASSERT_TRUE(testenv::waitUntil([&] { return state().home() == _LumenvaleAppState::Home::signIn; }));
  }
  void TearDown() override {
    root_.reset();
    Facilities::clear();
  }

  _LumenvaleAppState& state() { return root_->state(); }
  StudioController& controller() { return state().controller; }
  // Name and title of the profile and of the own panel, as the settings and the stage show them.
  std::vector<QString> shown() {
    const Participant& own = controller().participants()[size_t(controller().ownSlot)];
    return {controller().profileName(), controller().profileTitle(), own.name(), own.title()};
  }
  // The settings file as the next start reads it.
  Preferences stored() {
    Facilities::get<Preferences>()->flush();
    return Preferences(dir_.filePath(QStringLiteral("prefs.json")));
  }
  void run(QCoro::Task<void> task) { testenv::runTask(std::move(task), 30s); }

  QTemporaryDir dir_;
  testenv::AuthEmulator* emulator_ = nullptr;
  std::unique_ptr<testenv::SigninProxy> proxy_;
  std::shared_ptr<cloud_signin::SigninClient> client_;
  std::shared_ptr<AuthService> auth_;
  std::unique_ptr<LumenvaleApp> root_;
};

TEST_F(AccountsTest, TheNameFollowsTheAccountAndLeavesWithIt) {
  const std::vector<QString> guest{"Lumenvale Guest", "Guest", "Lumenvale Guest", "Guest"};

  // Right after sign-up the new account's name is shown, in the settings and on the own panel.
  run(auth_->signUp(QStringLiteral("bo@example.org"), QStringLiteral("Bo Brand"), QStringLiteral("secret1")));
  EXPECT_EQ(state().home(), _LumenvaleAppState::Home::studio);
  EXPECT_EQ(shown(), (std::vector<QString>{"Bo Brand", "Guest", "Bo Brand", "Guest"}));
  // A title given while signed in is kept in the settings file.
  controller().setProfile(std::nullopt, QStringLiteral("Producer"));
  EXPECT_EQ(stored().getString(QStringLiteral("pref_title")), QStringLiteral("Producer"));

  // The deletion takes the account's name and title off the device; a guest afterwards is a guest.
  run(auth_->deleteAccount(QStringLiteral("secret1")));
  EXPECT_EQ(shown(), guest);
  EXPECT_FALSE(stored().containsKey(QStringLiteral("pref_name")));
  EXPECT_FALSE(stored().containsKey(QStringLiteral("pref_title")));
  run(auth_->continueAsGuest());
  ASSERT_TRUE(testenv::waitUntil([&] { return state().home() == _LumenvaleAppState::Home::studio; }));
  EXPECT_EQ(shown(), guest);

  // A later sign-up shows its own name at once; after signing out, a guest is a guest again.
  run(auth_->signOut());
  run(auth_->signUp(QStringLiteral("cy@example.org"), QStringLiteral("Cy Lee"), QStringLiteral("secret2")));
  EXPECT_EQ(shown(), (std::vector<QString>{"Cy Lee", "Guest", "Cy Lee", "Guest"}));
  run(auth_->signOut());
  run(auth_->continueAsGuest());
  ASSERT_TRUE(testenv::waitUntil([&] { return state().home() == _LumenvaleAppState::Home::studio; }));
  EXPECT_EQ(shown(), guest);
  EXPECT_EQ(stored().getString(QStringLiteral("pref_name")).value_or(QStringLiteral("Lumenvale Guest")),
            QStringLiteral("Lumenvale Guest"));
}

}  // namespace
}  // namespace app
