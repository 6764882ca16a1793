#include "app/lumenvale_app.h"

#include "app/account_wiring.h"
#include "app/studio_wiring.h"
#include "app/ui/theme/fonts.h"

#include <QDebug>
#include <QGraphicsOpacityEffect>
#include <QGuiApplication>
#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QStackedLayout>
#include <QTimer>
#include <QVariantAnimation>

#include "app/ui/kit/overlay.h"
#include "app/ui/kit/tap_target.h"
#include "app/ui/screens/auth_screen.h"
#include "app/ui/theme/lv_theme.h"
#include "platform/color_scheme.h"

namespace app {
namespace {

constexpr int kThemeFadeMs = 200;

// A centred circular progress indicator: an arc turning once a second.
class ProgressPage : public QWidget {
 public:
  explicit ProgressPage(QWidget* parent = nullptr) : QWidget(parent) {
    timer_.setInterval(16);
    QObject::connect(&timer_, &QTimer::timeout, this, [this] {
      angle_ = (angle_ + 6) % 360;
      update();
    });
    timer_.start();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r(width() / 2.0 - 18, height() / 2.0 - 18, 36, 36);
    p.setPen(QPen(LvPalette::of(this).accent, 4, Qt::SolidLine, Qt::RoundCap));
    p.drawArc(r, -angle_ * 16, 270 * 16);
  }

 private:
  QTimer timer_;
  int angle_ = 0;
};

Brightness brightnessFromPlatform() {
  const std::optional<unsigned> light = platform::ColorScheme::instance().appsUseLightTheme();
  return light && *light == 0 ? Brightness::dark : Brightness::light;
}

}  // namespace

RootViewFactories& defaultRootViewFactories() {
  static RootViewFactories factories = [] {
    RootViewFactories made;
    installStudioWiring(made);
    installAccountWiring(made);
    return made;
  }();
  return factories;
}

// --- State ------------------------------------------------------------------------------------------------------

_LumenvaleAppState::_LumenvaleAppState(bool cloudReady, RootViewFactories factories, QWidget* root,
                                       QStackedLayout* stack)
    : cloudReady_(cloudReady), factories_(std::move(factories)), root_(root), stack_(stack) {}

_LumenvaleAppState::~_LumenvaleAppState() {
  dispose();
  *alive_ = false;
}

Brightness _LumenvaleAppState::platformBrightness() const {
  return factories_.platformBrightness ? factories_.platformBrightness() : brightnessFromPlatform();
}

void _LumenvaleAppState::initState() {
  const std::shared_ptr<bool> alive = alive_;

  // 1. Lifecycle and brightness events.
  observing_ = true;
  lifecycleConnection_ = QObject::connect(qGuiApp, &QGuiApplication::applicationStateChanged, root_,
                                          [this](Qt::ApplicationState s) { didChangeAppLifecycleState(s); });
  auto onBrightness = [this, alive] {
    if (*alive && observing_) didChangePlatformBrightness();
  };
  if (factories_.watchBrightness) factories_.watchBrightness(onBrightness);
  else platform::ColorScheme::instance().watch(onBrightness);

  // 2. The live session.
  if (factories_.liveSession) {
    _live = factories_.liveSession(controller);
    if (_live) _live->init();
  }

  // 3. Settings, then the platform's brightness once they are in.
  [](StudioController& c, std::shared_ptr<bool> alive, _LumenvaleAppState* self) -> QCoro::Task<void> {
    co_await c.loadSettings();
    if (*alive && !self->disposed_) c.applySystemBrightness(self->platformBrightness());
  }(controller, alive, this);

  // 4. The sign-in service, and the live session's ID tokens from it.
  if (cloudReady_ && factories_.authService) _auth = factories_.authService();
  if (_auth) {
    // A deleted account's name and title leave the device with it.
    _auth->onAccountDeleted = [this, alive] {
      if (*alive && !disposed_) controller.forgetProfile();
    };
  }
  if (_auth && _live) {
    std::weak_ptr<AuthService> weakAuth = _auth;
    _live->setIdTokenProvider([weakAuth]() -> QCoro::Task<std::optional<QString>> {
      auto auth = weakAuth.lock();
      AuthService::User user = auth ? auth->user() : nullptr;
      if (!user) co_return std::nullopt;
      try {
        co_return co_await user->getIdToken(false);
      } catch (const std::exception&) {
        co_return std::nullopt;  // no token to be had now (offline, or the session just ended)
      }
    });
  }

  // 5. The news.
  [](AnnouncementService& news) -> QCoro::Task<void> {
    try {
      co_await news.load();
    } catch (const std::exception& e) {
      qDebug().noquote() << "root: news not loaded:" << e.what();
    }
  }(controller.announcements());

  controllerListener_ = controller.addListener([this] { build(); });
  if (_live) {
    liveListener_ = _live->notifier().addListener([this] {
      if (!disposed_ && home_ == Home::studio) _studio();
    });
  }
  build();
}

void _LumenvaleAppState::build() {
  if (disposed_) return;
  applyTheme();
  if (!_auth) {
    show(Home::studio, _studio());
    return;
  }
  if (!_authStream) {
    // Obtained once; every later build reads the same stream's latest event.
    const std::shared_ptr<bool> alive = alive_;
    _authStream = _auth->changes([this, alive](const AuthService::User& user) {
      if (*alive) onAuthEvent(user);
    });
  }
  if (!authEventSeen_) {
    show(Home::progress, progressView());
    return;
  }
  // While a named account is signed in, the profile name follows the account's display name; a guest, or
  // nobody, is shown with the user's own profile, never with the name of an account that has gone.
  const QString displayName = authUser_ ? authUser_->displayName().value_or(QString()) : QString();
  if (authUser_ && !authUser_->isAnonymous() && !displayName.isEmpty()) controller.adoptAccountName(displayName);
  else controller.dropAccountName();
  if (authUser_) show(Home::studio, _studio());
  else show(Home::signIn, signInView());
}

void _LumenvaleAppState::onAuthEvent(const AuthService::User& user) {
  authEventSeen_ = true;
  authUser_ = user;
  build();
}

void _LumenvaleAppState::applyTheme() {
  const bool dark = controller.isDarkMode();
  if (themeDark_ == dark || !root_) return;
  QWidget* root = root_;
  // Cross-fade: a picture of the old look fades out over the new one.
  if (themeDark_ && root->isVisible() && root->width() > 0 && root->height() > 0) {
    auto* veil = new QLabel(root);
    veil->setPixmap(root->grab());
    veil->setGeometry(root->rect());
    auto* opacity = new QGraphicsOpacityEffect(veil);
    veil->setGraphicsEffect(opacity);
    veil->setAttribute(Qt::WA_TransparentForMouseEvents);
    veil->show();
    veil->raise();
    auto* fade = new QVariantAnimation(veil);
    fade->setDuration(kThemeFadeMs);
    fade->setStartValue(1.0);
    fade->setEndValue(0.0);
    QObject::connect(fade, &QVariantAnimation::valueChanged, opacity,
                     [opacity](const QVariant& v) { opacity->setOpacity(v.toDouble()); });
    QObject::connect(fade, &QVariantAnimation::finished, veil, &QObject::deleteLater);
    fade->start();
  }
  themeDark_ = dark;
  app::applyTheme(root, lvThemeData(dark));
}

StudioScreenInputs _LumenvaleAppState::studioInputs() {
  if (factories_.studioInputs) return factories_.studioInputs(*this);
  // The controller alone: only the own panel is taken, nothing live is wired.
  StudioScreenInputs inputs;
  inputs.controller = &controller;
  inputs.auth = _auth.get();
  inputs.isOccupied = [this](int panel) { return panel == controller.ownSlot; };
  return inputs;
}

StudioScreen* _LumenvaleAppState::_studio() {
  if (!studio_) {
    // Made inside the shell, so that it finds the shell's theme from the start.
    studio_ = new StudioScreen(studioInputs(), root_);
    stack_->addWidget(studio_);
  } else {
    studio_->setInputs(studioInputs());
  }
  return studio_;
}

QWidget* _LumenvaleAppState::signInView() {
  if (!signIn_) {
    QWidget* view = factories_.signIn ? factories_.signIn(*this, *_auth, root_) : nullptr;
    signIn_ = view ? view : new AuthScreen(*_auth, root_);
    stack_->addWidget(signIn_);
  }
  return signIn_;
}

QWidget* _LumenvaleAppState::progressView() {
  if (!progress_) {
    progress_ = new ProgressPage(root_);
    stack_->addWidget(progress_);
  }
  return progress_;
}

void _LumenvaleAppState::show(Home home, QWidget* widget) {
  home_ = home;
  if (stack_->currentWidget() != widget) stack_->setCurrentWidget(widget);
  // A screen the gate leaves goes with its state: a later studio screen starts with new keys and an empty join
  // field, and a later sign-in screen with empty fields (the typed password is not kept).
  if (home != Home::studio) dropView(studio_);
  if (home != Home::signIn) dropView(signIn_);
}

template <class View>
void _LumenvaleAppState::dropView(QPointer<View>& view) {
  if (!view) return;
  View* gone = view;
  view = nullptr;
  stack_->removeWidget(gone);
  gone->hide();
  gone->deleteLater();  // it may be inside one of its own callbacks
}

QWidget* _LumenvaleAppState::homeWidget() const { return stack_ ? stack_->currentWidget() : nullptr; }

void _LumenvaleAppState::didChangePlatformBrightness() { controller.applySystemBrightness(platformBrightness()); }

void _LumenvaleAppState::didChangeAppLifecycleState(Qt::ApplicationState) {
  // Pausing and resuming change nothing in the studio.
}

void _LumenvaleAppState::dispose() {
  if (disposed_) return;
  disposed_ = true;
  // 1. Stop observing the platform.
  observing_ = false;
  QObject::disconnect(lifecycleConnection_);
  controller.removeListener(controllerListener_);
  if (_live) _live->notifier().removeListener(liveListener_);
  if (_auth && _authStream) _auth->cancel(*_authStream);
  // 2. The live session, 3. the controller.
  if (_live) _live->dispose();
  controller.dispose();
}

// --- Root view --------------------------------------------------------------------------------------------------

LumenvaleApp::LumenvaleApp(bool cloudReady, RootViewFactories factories, QWidget* parent)
    : QWidget(parent), cloudReady(cloudReady) {
  setWindowTitle(QStringLiteral("Lumenvale"));
  setLocale(QLocale(QLocale::English, QLocale::UnitedStates));
  auto* stack = new QStackedLayout(this);
  stack->setContentsMargins(0, 0, 0, 0);
  state_ = std::make_unique<_LumenvaleAppState>(cloudReady, std::move(factories), this, stack);
}

LumenvaleApp::~LumenvaleApp() {
  state_->dispose();
  // The views watch the state: they go before it does.
  for (QWidget* child : findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) delete child;
  state_.reset();
}

QWidget* createRootView(bool cloudReady) {
  loadBundledFonts();  // the bundle's fonts, whatever the system has installed
  installAccessibleKit();  // before any view is asked about by assistive technology
  auto* root = new LumenvaleApp(cloudReady);
  OverlayHost::install(root);
  root->state().initState();
  return root;
}

}  // namespace app
