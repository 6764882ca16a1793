/*
 * Runs the root view against a fake sign-in client and a fake live session, and checks which
 * screen, profile name and theme it shows as events arrive. The fixture hands over factories that
 * capture it, so the root view reads the fixture's fields when it calls them. A test therefore
 * changes a field first and then sends the signal: an announced account, a live notification or a
 * brightness callback. The live session exists only once a test has called start, and the root
 * view has to go before the facilities are cleared.
 */
#include <gtest/gtest.h>

#include <QLabel>
#include <QTemporaryDir>

#include "app/facilities/facilities.h"
#include "app/facilities/preferences.h"
#include "app/lumenvale_app.h"
#include "app/ui/kit/controls.h"
#include "app/ui/kit/global_key.h"
#include "app/ui/screens/auth_screen.h"
#include "app/ui/screens/studio_header.h"
#include "app/ui/screens/studio_screen.h"
#include "app/ui/widgets/stage_view.h"
#include "app/ui/theme/lv_theme.h"
#include "support/fake_signin.h"
#include "support/test_env.h"

namespace app {
namespace {

// A named account gets an address made from its name, an anonymous one gets none. The name is also
// what a test recognises the account by, as in "token-of-Kay".
std::shared_ptr<testenv::FakeCloudUser> account(testenv::FakeSigninClient& client, bool anonymous, QString name) {
  return std::make_shared<testenv::FakeCloudUser>(&client, name, anonymous ? std::nullopt : std::optional(name + "@x.org"),
                                                  anonymous, name);
}

// Records what the root view does with its live session. It holds references to the controller and
// to the fixture's log, so both have to outlive it.
class FakeLive : public RootLiveSession {
 public:
  FakeLive(StudioController& controller, std::vector<std::string>& log) : controller_(controller), log_(log) {}
  ChangeNotifier& notifier() override { return notifier_; }
  void init() override { log_.push_back("live init"); }
  void setIdTokenProvider(IdTokenProvider provider) override { provider_ = std::move(provider); }
  void dispose() override {
    // Listeners serve as the sign of life: a disposed controller has none left, so the entry shows
    // which of the two was disposed first.
    log_.push_back(controller_.hasListeners() ? "live dispose (controller live)" : "live dispose (controller gone)");
  }
  IdTokenProvider provider_;
  ChangeNotifier notifier_;
  // Setting this or the summary notifies nobody; the studio screen sees the new values once its
  // inputs are built again.
  bool offline = false;
  std::optional<QString> summary;

 private:
  StudioController& controller_;
  std::vector<std::string>& log_;
};

class RootViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto prefs = std::make_shared<Preferences>(dir_.filePath(QStringLiteral("prefs.json")));
    // Only a weak reference is kept, so the fixture can see when the last owner lets go without
    // being an owner itself.
    preferences_ = prefs;
    Facilities::set<Preferences>(std::move(prefs));
  }
  void TearDown() override {
    root_.reset();
    Facilities::clear();
    // A settings save the test started holds the preferences until it has run on the event loop; one that ran
    // after the test would write into a folder already removed, making it anew.
    EXPECT_TRUE(testenv::waitUntil([this] { return preferences_.expired(); })) << "a settings save never finished";
  }

  RootViewFactories factories() {
    RootViewFactories f;
    f.liveSession = [this](StudioController& c) {
      auto live = std::make_unique<FakeLive>(c, log_);
      // The raw pointer is taken before ownership passes to the root view, and must not be used
      // after root_ is reset.
      live_ = live.get();
      return live;
    };
    f.authService = [this] { return auth_; };
    f.studioInputs = [this](_LumenvaleAppState& state) {
      ++inputBuilds_;
      StudioScreenInputs inputs;
      inputs.controller = &state.controller;
      inputs.auth = state.auth();
      // Inputs can be asked for without a live session, in which case the screen counts as online
      // and has no summary.
      inputs.offline = live_ && live_->offline;
      inputs.lastRecordingSummary = live_ ? live_->summary : std::nullopt;
      return inputs;
    };
    f.platformBrightness = [this] { return brightness_; };
    // Keeping the callback lets a test play the platform: set brightness_, then call
    // onBrightness_.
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
  std::shared_ptr<testenv::FakeSigninClient> client_ = std::make_shared<testenv::FakeSigninClient>();
  // Built from client_, which must stay declared above it because members are initialised in
  // declaration order.
  std::shared_ptr<AuthService> auth_ = std::make_shared<AuthService>(client_, nullptr);
  FakeLive* live_ = nullptr;
  std::vector<std::string> log_;
  int inputBuilds_ = 0;
  Brightness brightness_ = Brightness::light;
  std::function<void()> onBrightness_;
  std::unique_ptr<LumenvaleApp> root_;
  std::weak_ptr<Preferences> preferences_;
};

// The auth factory is set here as well, yet without the cloud the root view must not expose the
// service, subscribe to it or give the live session a token provider. The live session itself is
// still started.
TEST_F(RootViewTest, WithoutTheCloudTheStudioShowsAtOnce) {
  start(false);
  EXPECT_EQ(state().home(), _LumenvaleAppState::Home::studio);
  EXPECT_EQ(state().auth(), nullptr);
  EXPECT_EQ(client_->subscriptions(), 0u);
  EXPECT_FALSE(live_->provider_);
  EXPECT_EQ(log_, std::vector<std::string>{"live init"});
  EXPECT_EQ(root_->windowTitle(), QStringLiteral("Lumenvale"));
}

// The gate has three states: progress until the stream has reported anything, sign-in after a null
// user, and the studio for any user, anonymous ones included.
TEST_F(RootViewTest, SignInGateFollowsTheStream) {
  start(true);
  EXPECT_EQ(state().home(), _LumenvaleAppState::Home::progress);

  client_->announce(account(*client_, false, QStringLiteral("Dana Scully")));
  EXPECT_EQ(state().home(), _LumenvaleAppState::Home::studio);
  EXPECT_EQ(state().controller.profileName(), QStringLiteral("Dana Scully"));

  // A name saved in the settings is overruled by the account on the next build; the preference keeps it.
  state().controller.setProfile(QStringLiteral("Agent D"), std::nullopt);
  EXPECT_EQ(state().controller.profileName(), QStringLiteral("Dana Scully"));
  EXPECT_EQ(Facilities::get<Preferences>()->getString(QStringLiteral("pref_name")), QStringLiteral("Agent D"));

  client_->announce(nullptr);
  EXPECT_EQ(state().home(), _LumenvaleAppState::Home::signIn);
  EXPECT_NE(qobject_cast<AuthScreen*>(state().homeWidget()), nullptr);

  state().controller.setProfile(QStringLiteral("Agent D"), std::nullopt);
  client_->announce(account(*client_, true, QStringLiteral("Guest Account")));
  EXPECT_EQ(state().home(), _LumenvaleAppState::Home::studio);
  // A guest's account name does not overrule the saved one, unlike that of a named account.
  EXPECT_EQ(state().controller.profileName(), QStringLiteral("Agent D"));
  // One subscription serves every change of user; a second would mean rebuilds subscribe again.
  EXPECT_EQ(client_->subscriptions(), 1u);
}

TEST_F(RootViewTest, LeavingAScreenDisposesItsState) {
  start(true);
  client_->announce(account(*client_, true, QStringLiteral("Guest")));
  // A QPointer turns null when its widget is deleted, which makes the disposal visible below.
  QPointer<StudioScreen> first = qobject_cast<StudioScreen*>(state().homeWidget());
  ASSERT_TRUE(first);
  GlobalKey* const firstStageKey = first->stageKey();
  first->header()->joinBox()->field()->setText(QStringLiteral("AB12"));
  // Rebuilds while signed in keep the screen and its state.
  state().controller.toggleTheme();
  live_->notifier_.notifyListeners();
  EXPECT_EQ(state().homeWidget(), first.data());
  EXPECT_EQ(first->stageKey(), firstStageKey);

  // Signing out disposes the studio screen; the sign-in screen is new and its typed texts go when it goes.
  client_->announce(nullptr);
  QPointer<AuthScreen> signIn = qobject_cast<AuthScreen*>(state().homeWidget());
  ASSERT_TRUE(signIn);
  signIn->passwordField()->edit()->setText(QStringLiteral("typed secret"));
  // Widgets given to deleteLater go only when that event is delivered, so it is sent here rather
  // than waiting for an event loop.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_FALSE(first);

  client_->announce(account(*client_, true, QStringLiteral("Guest again")));
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_FALSE(signIn);
  auto* second = qobject_cast<StudioScreen*>(state().homeWidget());
  ASSERT_NE(second, nullptr);
  EXPECT_TRUE(second->header()->joinBox()->field()->text().isEmpty());
  client_->announce(nullptr);
  EXPECT_TRUE(qobject_cast<AuthScreen*>(state().homeWidget())->passwordField()->edit()->text().isEmpty());
}

// The provider is handed over once, at start, and looks up the user on each call. The same
// function therefore gives nothing before sign-in and Kay's token afterwards.
TEST_F(RootViewTest, LiveSessionGetsTheSignedInUsersToken) {
  start(true);
  ASSERT_TRUE(live_->provider_);
  EXPECT_EQ(testenv::runTask(live_->provider_()), std::nullopt);
  client_->announce(account(*client_, false, QStringLiteral("Kay")));
  EXPECT_EQ(testenv::runTask(live_->provider_()), QStringLiteral("token-of-Kay"));
}

TEST_F(RootViewTest, ThemeFollowsTheController) {
  start(false);
  EXPECT_TRUE(state().themeIsDark());  // the default is dark
  state().controller.toggleTheme();
  EXPECT_FALSE(state().themeIsDark());
  // The palette is read from the widget to show that the change reached the screen and not just
  // the state.
  EXPECT_FALSE(LvPalette::of(state().homeWidget()).isDark);
}

TEST_F(RootViewTest, PlatformBrightnessMattersOnlyWhileFollowingTheSystem) {
  // Both values must be stored before the start, which loads them. Dark is saved but the platform
  // is light, so a light result proves that following the system wins.
  Facilities::get<Preferences>()->put(QStringLiteral("pref_follow_system"), true);
  Facilities::get<Preferences>()->put(QStringLiteral("pref_dark"), true);
  brightness_ = Brightness::light;
  start(false);
  // Applied once the settings are in.
  EXPECT_TRUE(testenv::waitUntil([&] { return !state().controller.isDarkMode(); }));
  brightness_ = Brightness::dark;
  onBrightness_();
  EXPECT_TRUE(state().themeIsDark());

  // The toggle goes from dark to light. The dark signal after it would turn the theme back if the
  // system were still followed.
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
  EXPECT_EQ(client_->subscriptions(), 0u);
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
  // Taken as a base because the start has already built inputs; only the one build caused by the
  // notification is counted.
  const int before = inputBuilds_;
  live_->notifier_.notifyListeners();
  EXPECT_EQ(inputBuilds_, before + 1);
  EXPECT_EQ(state().homeWidget(), screen);
  EXPECT_TRUE(screen->inputs().offline);
  EXPECT_EQ(screen->inputs().lastRecordingSummary, QStringLiteral("Saved 00:12"));
}

// Uses its own root view with neither auth, live session nor inputs factory, so the screen has to
// work from the inputs the root view makes by default: the controller alone, with just the first
// slot occupied.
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
  // Calling an empty std::function throws, so the test stops here if none was set.
  ASSERT_TRUE(screen->inputs().isOccupied);
  EXPECT_TRUE(screen->inputs().isOccupied(0));
  EXPECT_FALSE(screen->inputs().isOccupied(1));

  root.resize(1280, 720);
  root.show();
  testenv::spin(std::chrono::milliseconds(50));
  // The pictures are for looking at; nothing compares them, and a failed save does not fail the
  // test.
  root.grab().save(testenv::artefactDir(QStringLiteral("root")) + QStringLiteral("/root_dark.png"));
  root.state().controller.toggleTheme();
  // Past the cross-fade: its picture of the old look goes when the fade ends, however busy the machine is.
  testenv::waitUntil([&] { return root.findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly).isEmpty(); },
                     std::chrono::seconds(5));
  root.grab().save(testenv::artefactDir(QStringLiteral("root")) + QStringLiteral("/root_light.png"));
  // The view started dark by default, so a light palette on the stage shows the toggle reached
  // nested widgets.
  EXPECT_FALSE(LvPalette::of(screen->stage()).isDark);
  // The fade's picture of the old look is gone once the fade is over.
  EXPECT_TRUE(root.findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly).isEmpty());
}

}  // namespace
}  // namespace app
