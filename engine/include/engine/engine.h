// The engine that hosts the application module.
//
// A Project names the data folder (assets, app.so) and carries the entry-point arguments. A ViewController
// created for a size loads the module from the project, runs its plugin registrant and then its entry, and
// owns the resulting Engine and its view. Everything here lives on the Qt main thread.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QPointer>
#include <QWidget>

#include "engine/binary_messenger.h"

class QEvent;
class QScreen;

namespace engine {

struct Project {
  // The data folder; a relative path is resolved against the program's own folder.
  explicit Project(std::string dataFolder = "data");

  std::string assetsPath() const;  // <data>/assets
  std::string icuDataPath() const; // <data>/icudtl.dat
  std::string modulePath() const;  // <data>/app.so

  std::string dataFolder;
  std::vector<std::string> entrypointArguments;
};

// Carries one plugin's facility object to the module. Facilities are looked up by name; the name is the
// contract, declared as kFacilityName in the facility's public header.
class PluginRegistrar {
 public:
  explicit PluginRegistrar(std::string name) : name_(std::move(name)) {}
  const std::string& name() const { return name_; }

  template <class T>
  void publish(const std::string& facilityName, std::shared_ptr<T> facility) {
    facilities_[facilityName] = std::static_pointer_cast<void>(std::move(facility));
  }
  const std::map<std::string, std::shared_ptr<void>>& facilities() const { return facilities_; }

 private:
  std::string name_;
  std::map<std::string, std::shared_ptr<void>> facilities_;
};

class EngineView;

class Engine {
 public:
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  BinaryMessenger* messenger() { return &messenger_; }
  const Project& project() const { return project_; }

  // The registrar under a plugin's registrar name, created on first use.
  PluginRegistrar* registrarForPlugin(const std::string& registrarName);

  // The facility published under that name by any plugin, or null.
  template <class T>
  std::shared_ptr<T> facility(const std::string& facilityName) const {
    return std::static_pointer_cast<T>(findFacility(facilityName));
  }
  // Plugin registrar names in the order the host asked for them.
  const std::vector<std::string>& registrarOrder() const { return registrarOrder_; }

  // The module hands its root view over here; the engine's view shows it filling its area.
  void setRootView(QWidget* root);
  QWidget* rootView() const;

  // Called once, after the next frame the view paints.
  void setNextFrameCallback(std::function<void()> callback);
  void forceRedraw();

  // A top-level window event offered to the engine: a result when the engine handled it, else none.
  // The engine handles no top-level events of its own at present.
  std::optional<long> handleTopLevelWindowEvent(QEvent* event);

  void reloadSystemFonts();
  // Makes the engine's own output streams follow a newly opened terminal.
  static void reattachOutputStreams();

  // Runs on tear-down, before the module's objects go: the module registers its clean-up here.
  void setShutdownHook(std::function<void()> hook) { shutdownHook_ = std::move(hook); }

 private:
  friend class ViewController;
  explicit Engine(Project project);
  std::shared_ptr<void> findFacility(const std::string& name) const;

  Project project_;
  BinaryMessenger messenger_;
  std::map<std::string, std::unique_ptr<PluginRegistrar>> registrars_;
  std::vector<std::string> registrarOrder_;
  QPointer<EngineView> view_;
  void* moduleHandle_ = nullptr;
  std::function<void()> shutdownHook_;
};

class ViewController {
 public:
  // Loads the module and creates the engine and its view at width x height device-independent pixels.
  // On failure engine() and view() are null and error() says why in one line.
  ViewController(int width, int height, Project project);
  ~ViewController();
  ViewController(const ViewController&) = delete;
  ViewController& operator=(const ViewController&) = delete;

  Engine* engine() const { return engine_.get(); }
  QWidget* view() const;
  const std::string& error() const { return error_; }

 private:
  std::unique_ptr<Engine> engine_;
  std::string error_;
};

// The dots per inch of a screen, 96 for a scale of 1.0; a null screen means the primary one.
int dpiForScreen(QScreen* screen);

}  // namespace engine

// What the module exports, as C symbols.
extern "C" {
// Registers the module's own facilities; runs once, before the entry.
using LumenvaleRegistrantFn = void (*)(engine::Engine* engine);
// The module's entry; the engine's project carries the entry-point arguments.
using LumenvaleMainFn = void (*)(engine::Engine* engine);
}
#define LUMENVALE_REGISTRANT_SYMBOL "lumenvale_register_plugins"
#define LUMENVALE_MAIN_SYMBOL "lumenvale_main"
