// The module's root view: owns the studio state for the whole run, applies the theme, and chooses between the
// sign-in screen and the studio screen.
//
// What it shows is plugged in through RootViewFactories (the live session, the sign-in service, the studio
// screen's inputs built from the live session, and the sign-in screen are made elsewhere). The shell follows the
// controller: every notification re-applies the theme (a change cross-fades over 200 ms) and re-runs the
// sign-in gate. While the studio shows, the studio screen is given new inputs on every live-session
// notification and every shell rebuild, so its own state survives; without an inputs factory it gets the
// controller alone. When the gate switches between the studio and the sign-in screen, the screen it leaves is
// disposed with its state. Without a sign-in factory the gate shows AuthScreen.
//
// Everything here lives on the UI thread.
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <QPointer>
#include <QWidget>
#include <QCoro/QCoroTask>

#include "app/controllers/studio_controller.h"
#include "app/services/auth_service.h"
#include "app/ui/screens/studio_screen.h"

class QStackedLayout;

namespace app {

// An asynchronous ID-token source for the live session: the signed-in user's token, or none.
using IdTokenProvider = std::function<QCoro::Task<std::optional<QString>>()>;

// What the root view does with the live session.
class RootLiveSession {
 public:
  virtual ~RootLiveSession() = default;
  // Notifies whenever the session's state changes (the studio view rebuilds its inputs from it).
  virtual ChangeNotifier& notifier() = 0;
  // Starts the session's set-up; not awaited.
  virtual void init() = 0;
  virtual void setIdTokenProvider(IdTokenProvider provider) = 0;
  virtual void dispose() = 0;
};

class _LumenvaleAppState;

struct RootViewFactories {
  // The live session over the controller; none when empty.
  std::function<std::unique_ptr<RootLiveSession>(StudioController& controller)> liveSession;
  // The sign-in service, asked for only when the cloud started; none when empty.
  std::function<std::shared_ptr<AuthService>()> authService;
  // The studio screen's inputs from the current state (the live session's values and operations).
  std::function<StudioScreenInputs(_LumenvaleAppState& state)> studioInputs;
  // The sign-in screen, made at each showing, as a child of `parent`; by default AuthScreen.
  std::function<QWidget*(_LumenvaleAppState& state, AuthService& auth, QWidget* parent)> signIn;
  // The desktop's light or dark preference now; by default the platform's colour scheme.
  std::function<Brightness()> platformBrightness;
  // Calls back when that preference changes; by default the platform's colour-scheme watch.
  std::function<void(std::function<void()> onChange)> watchBrightness;
};

// The factories createRootView uses; whoever wires the screens fills them before the entry runs.
RootViewFactories& defaultRootViewFactories();

// The root view's state: made with the root view, set up by initState, torn down by dispose.
class _LumenvaleAppState {
 public:
  enum class Home { none, progress, studio, signIn };

  _LumenvaleAppState(bool cloudReady, RootViewFactories factories, QWidget* root, QStackedLayout* stack);
  ~_LumenvaleAppState();
  _LumenvaleAppState(const _LumenvaleAppState&) = delete;
  _LumenvaleAppState& operator=(const _LumenvaleAppState&) = delete;

  StudioController controller;  // made first, before any set-up step; never replaced

  RootLiveSession* live() const { return _live.get(); }
  AuthService* auth() const { return _auth.get(); }
  bool cloudReady() const { return cloudReady_; }

  void initState();
  // Re-applies the theme and the home view from the current state.
  void build();
  // The studio screen, made at its first use, with fresh inputs.
  StudioScreen* _studio();
  void didChangePlatformBrightness();
  void didChangeAppLifecycleState(Qt::ApplicationState state);
  void dispose();

  Home home() const { return home_; }
  QWidget* homeWidget() const;
  bool themeIsDark() const { return themeDark_.value_or(false); }

 private:
  Brightness platformBrightness() const;
  void applyTheme();
  void onAuthEvent(const AuthService::User& user);
  QWidget* signInView();
  QWidget* progressView();
  void show(Home home, QWidget* widget);
  template <class View>
  void dropView(QPointer<View>& view);

  bool cloudReady_;
  RootViewFactories factories_;
  QPointer<QWidget> root_;
  QStackedLayout* stack_;
  std::unique_ptr<RootLiveSession> _live;
  std::shared_ptr<AuthService> _auth;
  std::optional<AuthService::Subscription> _authStream;
  bool authEventSeen_ = false;
  AuthService::User authUser_;
  ChangeNotifier::Handle controllerListener_ = 0;
  QMetaObject::Connection lifecycleConnection_;
  StudioScreenInputs studioInputs();

  ChangeNotifier::Handle liveListener_ = 0;
  QPointer<StudioScreen> studio_;
  QPointer<QWidget> signIn_, progress_;
  Home home_ = Home::none;
  std::optional<bool> themeDark_;
  bool observing_ = false;
  bool disposed_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// The root view. Its state is made with it and disposed when it goes.
class LumenvaleApp : public QWidget {
 public:
  explicit LumenvaleApp(bool cloudReady, RootViewFactories factories = defaultRootViewFactories(),
                        QWidget* parent = nullptr);
  ~LumenvaleApp() override;

  const bool cloudReady;
  _LumenvaleAppState& state() { return *state_; }

 private:
  std::unique_ptr<_LumenvaleAppState> state_;
};

// Makes the root view for the module's entry, set up and ready to be shown.
QWidget* createRootView(bool cloudReady);

}  // namespace app
