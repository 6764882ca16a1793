#include <gtest/gtest.h>

#include <QLabel>
#include <QTemporaryDir>

#include "app/facilities/facilities.h"
#include "app/facilities/preferences.h"
#include "app/lumenvale_app.h"
#include "app/ui/screens/studio_screen.h"
#include "app/ui/widgets/stage_view.h"
#include "app/ui/theme/lv_theme.h"
#include "support/test_env.h"

namespace app {
namespace {

class FakeUser : public AuthUser {
 public:
  FakeUser(bool anonymous, QString name) : anonymous_(anonymous), name_(std::move(name)) {}
  bool isAnonymous() const override { return anonymous_; }
  QString displayName() const override { return name_; }
  QCoro::Task<std::optional<QString>> idToken() override { co_return QStringLiteral("token-of-") + name_; }

 private:
  bool anonymous_;
  QString name_;
};

class FakeAuth : public AuthService {
 public:
  Subscription changes(Listener listener) override {
    listeners_.emplace(++last_, std::move(listener));
    return last_;
  }
  void cancel(Subscription s) override { listeners_.erase(s); }
  User currentUser() const override { return user_; }
  void announce(User user) {
    user_ = std::move(user);
    const auto copy = listeners_;
    for (const auto& [id, listener] : copy) listener(user_);
  }
  size_t subscriptions() const { return listeners_.size(); }

 private:
  std::map<Subscription, Listener> listeners_;
  Subscription last_ = 0;
  User user_;
};

class FakeLive : public RootLiveSession {
 public:
  FakeLive(StudioController& controller, std::vector<std::string>& log) : controller_(controller), log_(log) {}
  ChangeNotifier& notifier() override { return notifier_; }
  void init() override { log_.push_back("live init"); }
  void setIdTokenProvider(IdTokenProvider provider) override { provider_ = std::move(provider); }
  void dispose() override {
    log_.push_back(controller_.hasListeners() ? "live dispose (controller live)" : "live dispose (controller gone)");
  }
  IdTokenProvider provider_;
  ChangeNotifier notifier_;
  bool offline = false;
  std::optional<QString> summary;

 private:
  StudioController& controller_;
  std::vector<std::string>& log_;
};

class RootViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Facilities::set<Preferences>(std::make_shared<Preferences>(dir_.filePath(QStringLiteral("prefs.json"))));
  }
  void TearDown() override { Facilities::clear(); }

  RootViewFactories factories() {
    RootViewFactories f;
    f.liveSession = [this](StudioController& c) {
      auto live = std::make_unique<FakeLive>(c, log_);
      live_ = live.get();
      return live;
    };
    f.authService = [this] { return auth_; };
    f.studioInputs = [this](_LumenvaleAppState& state) {
      ++inputBuilds_;
      StudioScreenInputs inputs;
      inputs.controller = &state.controller;
      inputs.auth = state.auth();
      inputs.offline = live_ && live_->offline;
      inputs.lastRecordingSummary = live_ ? live_->summary : std::nullopt;
      return inputs;
    };
    f.platformBrightness = [this] { return brightness_; };
    f.watchBrightness = [this](std::function<void()> onChange) { onBrightness_ = std::move(onChange); };
    return f;
  }
  // A root view, set up the way the module's entry does it.
  LumenvaleApp& start(bool cloudReady) {
    root_ = std::make_unique<LumenvaleApp>(cloudReady, factories());
    root_->state().initState();
    return *root_;
  }
  _LumenvaleAppState& state() { return root_->state(); }

  QTemporaryDir dir_;
  std::shared_ptr<FakeAuth> auth_ = std::make_shared<FakeAuth>();
  FakeLive* live_ = nullptr;
  std::vector<std::string> log_;
  int inputBuilds_ = 0;
  Brightness brightness_ = Brightness::light;
  std::function<void()> onBrightness_;
  std::unique_ptr<LumenvaleApp> root_;
};

TEST_F(RootViewTest, WithoutTheCloudTheStudioShowsAtOnce) {
  start(false);
  EXPECT_EQ(state().home(), _LumenvaleAppState::Home::studio);
  EXPECT_EQ(state().auth(), nullptr);
  EXPECT_EQ(auth_->subscriptions(), 0u);
  EXPECT_FALSE(live_->provider_);
  EXPECT_EQ(log_, std::vector<std::string>{"live init"});
  EXPECT_EQ(root_->windowTitle(), QStringLiteral("Lumenvale"));
}

TEST_F(RootViewTest, SignInGateFollowsTheStream) {
  start(true);
  EXPECT_EQ(state().home(), _LumenvaleAppState::Home::progress);

  auth_->announce(std::make_shared<FakeUser>(false, QStringLiteral("Dana Scully")));
  EXPECT_EQ(state().home(), _LumenvaleAppState::Home::studio);
  QWidget* const studio = state().homeWidget();
  EXPECT_EQ(state().controller.profileName(), QStringLiteral("Dana Scully"));

  // A name saved in the settings is overruled by the account on the next build; the preference keeps it.
  state().controller.setProfile(QStringLiteral("Agent D"), std::nullopt);
  EXPECT_EQ(state().controller.profileName(), QStringLiteral("Dana Scully"));
  EXPECT_EQ(Facilities::get<Preferences>()->getString(QStringLiteral("pref_name")), QStringLiteral("Agent D"));

  auth_->announce(nullptr);
  EXPECT_EQ(state().home(), _LumenvaleAppState::Home::signIn);

  state().controller.setProfile(QStringLiteral("Agent D"), std::nullopt);
  auth_->announce(std::make_shared<FakeUser>(true, QStringLiteral("Guest Account")));
  EXPECT_EQ(state().home(), _LumenvaleAppState::Home::studio);
  EXPECT_EQ(state().controller.profileName(), QStringLiteral("Agent D"));
  EXPECT_EQ(state().homeWidget(), studio);  // one studio screen, kept across rebuilds and sign-ins
  EXPECT_EQ(auth_->subscriptions(), 1u);
}

TEST_F(RootViewTest, LiveSessionGetsTheSignedInUsersToken) {
  start(true);
  ASSERT_TRUE(live_->provider_);
  EXPECT_EQ(testenv::runTask(live_->provider_()), std::nullopt);
  auth_->announce(std::make_shared<FakeUser>(false, QStringLiteral("Kay")));
  EXPECT_EQ(testenv::runTask(live_->provider_()), QStringLiteral("token-of-Kay"));
}

TEST_F(RootViewTest, ThemeFollowsTheController) {
  start(false);
  EXPECT_TRUE(state().themeIsDark());  // the default is dark
  state().controller.toggleTheme();
  EXPECT_FALSE(state().themeIsDark());
  EXPECT_FALSE(LvPalette::of(state().homeWidget()).isDark);
}

TEST_F(RootViewTest, PlatformBrightnessMattersOnlyWhileFollowingTheSystem) {
  Facilities::get<Preferences>()->put(QStringLiteral("pref_follow_system"), true);
  Facilities::get<Preferences>()->put(QStringLiteral("pref_dark"), true);
  brightness_ = Brightness::light;
  start(false);
  // Applied once the settings are in.
  EXPECT_TRUE(testenv::waitUntil([&] { return !state().controller.isDarkMode(); }));
  brightness_ = Brightness::dark;
  onBrightness_();
  EXPECT_TRUE(state().themeIsDark());

  state().controller.toggleTheme();  // stops following
  brightness_ = Brightness::dark;
  onBrightness_();
  EXPECT_FALSE(state().controller.isDarkMode());
}

TEST_F(RootViewTest, TearDownDisposesTheSessionBeforeTheController) {
  start(true);
  state().controller.addListener([] {});  // present until the controller is disposed
  root_.reset();
  EXPECT_EQ(log_, (std::vector<std::string>{"live init", "live dispose (controller live)"}));
  EXPECT_EQ(auth_->subscriptions(), 0u);
  // A brightness change after the root view has gone reaches nothing.
  onBrightness_();
}

TEST_F(RootViewTest, EveryLiveNotificationGivesTheStudioScreenFreshInputs) {
  start(false);
  auto* screen = qobject_cast<StudioScreen*>(state().homeWidget());
  ASSERT_NE(screen, nullptr);
  EXPECT_FALSE(screen->inputs().offline);
  live_->offline = true;
  live_->summary = QStringLiteral("Saved 00:12");
  const int before = inputBuilds_;
  live_->notifier_.notifyListeners();
  EXPECT_EQ(inputBuilds_, before + 1);
  EXPECT_EQ(state().homeWidget(), screen);
  EXPECT_TRUE(screen->inputs().offline);
  EXPECT_EQ(screen->inputs().lastRecordingSummary, QStringLiteral("Saved 00:12"));
}

TEST_F(RootViewTest, WithoutAnInputsFactoryTheStudioScreenShowsTheController) {
  RootViewFactories f;
  f.platformBrightness = [] { return Brightness::light; };
  f.watchBrightness = [](std::function<void()>) {};
  LumenvaleApp root(false, f);
  root.state().initState();
  auto* screen = qobject_cast<StudioScreen*>(root.state().homeWidget());
  ASSERT_NE(screen, nullptr);
  EXPECT_EQ(screen->inputs().controller, &root.state().controller);
  EXPECT_EQ(screen->inputs().auth, nullptr);
  ASSERT_TRUE(screen->inputs().isOccupied);
  EXPECT_TRUE(screen->inputs().isOccupied(0));
  EXPECT_FALSE(screen->inputs().isOccupied(1));

  root.resize(1280, 720);
  root.show();
  testenv::spin(std::chrono::milliseconds(50));
  root.grab().save(testenv::artefactDir(QStringLiteral("root")) + QStringLiteral("/root_dark.png"));
  root.state().controller.toggleTheme();
  // Past the cross-fade: its picture of the old look goes when the fade ends, however busy the machine is.
  testenv::waitUntil([&] { return root.findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly).isEmpty(); },
                     std::chrono::seconds(5));
  root.grab().save(testenv::artefactDir(QStringLiteral("root")) + QStringLiteral("/root_light.png"));
  EXPECT_FALSE(LvPalette::of(screen->stage()).isDark);
  // The fade's picture of the old look is gone once the fade is over.
  EXPECT_TRUE(root.findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly).isEmpty());
}

}  // namespace
}  // namespace app
