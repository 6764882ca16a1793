/*
 * Loads the application module as a shared library and ties its life to an engine and a view. The
 * controller checks the folders, opens the library and finds both symbols before it creates the
 * engine, so a failure leaves just the error text. The registrant runs inside the controller's
 * constructor, the entry on a later turn of the event loop. The engine reaches its view through a
 * guarded pointer, and view requests do nothing once the view is gone.
 */
#include "engine/engine.h"

#include <dlfcn.h>

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>

#include <cstdio>
#include <iostream>

#include "engine_view.h"

namespace engine {

namespace {

QString resolveDataFolder(const std::string& folder) {
  const QString path = QString::fromStdString(folder);
  if (QDir::isAbsolutePath(path)) return QDir::cleanPath(path);
  // The working directory plays no part: "data" for a program in /opt/x gives /opt/x/data.
  return QDir::cleanPath(QCoreApplication::applicationDirPath() + "/" + path);
}

}  // namespace

Project::Project(std::string folder) : dataFolder(std::move(folder)) {}

std::string Project::assetsPath() const { return (resolveDataFolder(dataFolder) + "/assets").toStdString(); }
std::string Project::icuDataPath() const { return (resolveDataFolder(dataFolder) + "/icudtl.dat").toStdString(); }
std::string Project::modulePath() const { return (resolveDataFolder(dataFolder) + "/app.so").toStdString(); }

Engine::Engine(Project project) : project_(std::move(project)) {}

Engine::~Engine() {
  // The module's objects go first, while the module and the plugins are still there.
  if (shutdownHook_) {
    // Run from a local copy, so a hook that sets another hook does not destroy itself while
    // running.
    auto hook = std::move(shutdownHook_);
    hook();
  }
  // If the view was already deleted elsewhere, for example by a parent widget, the guarded pointer
  // is null and it is not deleted twice.
  if (view_) {
    view_->setRoot(nullptr);
    delete view_.data();
  }
  // Drops the registrars' hold on their facilities while messenger_, destroyed after this body,
  // still exists.
  registrars_.clear();
  if (moduleHandle_) dlclose(moduleHandle_);  // loaded with RTLD_NODELETE: stays mapped
}

PluginRegistrar* Engine::registrarForPlugin(const std::string& registrarName) {
  // Indexing inserts an empty slot for an unknown name, so a null slot means a first request and
  // each name enters registrarOrder_ once.
  auto& slot = registrars_[registrarName];
  if (!slot) {
    slot = std::make_unique<PluginRegistrar>(registrarName);
    registrarOrder_.push_back(registrarName);
  }
  return slot.get();
}

std::shared_ptr<void> Engine::findFacility(const std::string& name) const {
  // The search goes by registrar name, not by registration order: if "a" and "b" both publish the
  // same facility name, the one from "a" is returned. The pointer is untyped, so the caller's T
  // must match the published type.
  for (const auto& [registrarName, registrar] : registrars_) {
    const auto& facilities = registrar->facilities();
    if (auto it = facilities.find(name); it != facilities.end()) return it->second;
  }
  return nullptr;
}

void Engine::setRootView(QWidget* root) {
  if (view_) view_->setRoot(root);
}

QWidget* Engine::rootView() const { return view_ ? view_->root() : nullptr; }

void Engine::setNextFrameCallback(std::function<void()> callback) {
  if (view_) view_->addNextFrameCallback(std::move(callback));
}

void Engine::forceRedraw() {
  if (view_) view_->scheduleFrame();
}

std::optional<long> Engine::handleTopLevelWindowEvent(QEvent*) { return std::nullopt; }

void Engine::reloadSystemFonts() {
  // Fontconfig picks up new system fonts by itself; the views re-resolve their fonts on this event.
  if (!view_) return;
  QEvent change(QEvent::ApplicationFontChange);
  // sendEvent delivers before it returns, so the event can live on the stack.
  QCoreApplication::sendEvent(view_.data(), &change);
  if (auto* root = view_->root()) {
    QEvent rootChange(QEvent::ApplicationFontChange);
    QCoreApplication::sendEvent(root, &rootChange);
    root->update();
  }
}

void Engine::reattachOutputStreams() {
  std::ios::sync_with_stdio(true);
  std::cout.clear();
  std::cerr.clear();
}

ViewController::ViewController(int width, int height, Project project) {
  const QString dataFolder = resolveDataFolder(project.dataFolder);
  const QString modulePath = QString::fromStdString(project.modulePath());
  if (!QFileInfo(dataFolder).isDir()) {
    error_ = "engine: data folder not found: " + dataFolder.toStdString();
    return;
  }
  if (!QFileInfo(QString::fromStdString(project.assetsPath())).isDir()) {
    error_ = "engine: assets folder not found in " + dataFolder.toStdString();
    return;
  }
  // RTLD_NOW makes an unresolved symbol fail here, not at a later call. RTLD_NODELETE keeps the
  // module's code mapped after dlclose, so pointers into it stay valid.
  void* handle = dlopen(modulePath.toLocal8Bit().constData(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  if (!handle) {
    // dlerror() clears its message when read, so it is called once and the result kept.
    const char* why = dlerror();
    error_ = "engine: cannot load the application module " + modulePath.toStdString() + ": " +
             (why ? why : "unknown error");
    return;
  }
  auto registrant = reinterpret_cast<LumenvaleRegistrantFn>(dlsym(handle, LUMENVALE_REGISTRANT_SYMBOL));
  auto entry = reinterpret_cast<LumenvaleMainFn>(dlsym(handle, LUMENVALE_MAIN_SYMBOL));
  if (!registrant || !entry) {
    error_ = "engine: the application module has no entry symbols: " + modulePath.toStdString();
    dlclose(handle);
    return;
  }

  engine_.reset(new Engine(std::move(project)));
  // The engine closes the handle from here on; the failed symbol lookup above had to close it
  // itself.
  engine_->moduleHandle_ = handle;
  auto* view = new EngineView();
  view->resize(std::max(width, 1), std::max(height, 1));
  // Set before the registrant runs, so that engine calls made from it already reach the view.
  engine_->view_ = view;

  registrant(engine_.get());
  // The entry runs on the next turn of the event loop, after the host has registered its plugins, the
  // way a script engine starts its isolate after the host finished creating it.
  Engine* created = engine_.get();
  QPointer<EngineView> guard = view;
  // The plain engine pointer stays valid because ~Engine deletes the view, and the view is the
  // timer's context: once it is gone, the entry is not called.
  QTimer::singleShot(0, view, [created, entry, guard] {
    if (guard) entry(created);
  });
}

ViewController::~ViewController() = default;

QWidget* ViewController::view() const { return engine_ ? engine_->view_.data() : nullptr; }

int dpiForScreen(QScreen* screen) {
  if (!screen) screen = QGuiApplication::primaryScreen();
  if (!screen) return 96;
  // A scale of 1.5 gives 144.
  return qRound(96.0 * screen->devicePixelRatio());
}

}  // namespace engine
