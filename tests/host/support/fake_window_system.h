// A window system that records what the host asks of it; messages are delivered like the real one's.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <vector>

#include <QIcon>
#include <QWidget>

#include "platform/window_system.h"

namespace testsupport {

// Keeps windows and window classes as plain in-memory records, so host code runs with no real
// windows and a test can read back what was asked. A class must be registered before createWindow
// finds it; the new window takes a copy of the class's procedure and icon, and later messages
// reach the host through that copy. Most window calls just store a value or count, while dpi and
// onShow let a test steer what the host sees. destroyWindow leaves the record in the list, so a
// test can still inspect it.
class FakeNativeWindow : public platform::NativeWindow {
 public:
  QRect rect;
  bool visible = false;
  bool dark = false;
  int darkCalls = 0;
  QWidget* child = nullptr;
  platform::WindowProcedure proc;
  QRect childRect;
  QIcon icon;  // the class's
  int focusCount = 0;
  std::function<void()> onShow;  // runs as the window becomes visible

  QRect clientRect() const override { return QRect(QPoint(0, 0), rect.size()); }
  QRect frameRect() const override { return rect; }
  void setRect(const QRect& r) override { rect = r; }
  bool show() override {
    const bool was = visible;
    // Set before the callback, so code run by onShow already sees the window as visible; the
    // caller gets the earlier state.
    visible = true;
    if (onShow) onShow();
    return was;
  }
  bool isVisible() const override { return visible; }
  void embedChild(QWidget* c) override { child = c; }
  void moveChild(QWidget*, const QRect& r) override { childRect = r; }
  void focusChild(QWidget*) override { ++focusCount; }
  void setDarkTitleBar(bool d) override {
    dark = d;
    ++darkCalls;
  }
  QWidget* widget() override { return nullptr; }
};

class FakeWindowSystem : public platform::WindowSystem {
 public:
  int dpi = 96;
  int quitPosts = 0;
  int registrations = 0;
  std::map<std::string, platform::WindowProcedure> classes;
  std::map<std::string, QIcon> classIcons;
  std::vector<std::unique_ptr<FakeNativeWindow>> windows;
  FakeNativeWindow* last = nullptr;

  bool registerClass(const std::string& name, platform::WindowProcedure procedure, const QIcon& icon) override {
    ++registrations;
    classes[name] = std::move(procedure);
    classIcons[name] = icon;
    return true;
  }
  // Windows already created keep working, since each holds its own copy of the procedure.
  void unregisterClass(const std::string& name) override { classes.erase(name); }
  platform::NativeWindow* createWindow(const std::string& className, const std::u16string&, const QRect& r,
                                       void* param) override {
    auto it = classes.find(className);
    if (it == classes.end()) return nullptr;
    auto window = std::make_unique<FakeNativeWindow>();
    window->rect = r;
    window->proc = it->second;
    window->icon = classIcons[className];
    // Both last and the list are filled in before the create message goes out, so the procedure
    // can already be handed a stored window.
    last = window.get();
    windows.push_back(std::move(window));
    it->second(last, {platform::MessageKind::create, {}, param});
    return last;
  }
  void destroyWindow(platform::NativeWindow* window) override {
    for (auto& w : windows) {
      if (w.get() == window) {
        // The procedure still finds its userData during this message. Clearing it afterwards is
        // what makes broadcast skip the window.
        send(window, {platform::MessageKind::destroy});
        w->visible = false;
        w->userData = nullptr;
        return;
      }
    }
  }
  long defaultProcessing(platform::NativeWindow* window, const platform::WindowMessage& message) override {
    // Closing destroys only if the procedure passes the message on to here; one that handles close
    // itself keeps its window.
    if (message.kind == platform::MessageKind::close) destroyWindow(window);
    return 0;
  }
  int dpiNearest(const QPoint&) override { return dpi; }
  void postQuit(int) override { ++quitPosts; }
  int runMessageLoop() override { return 0; }
  void broadcast(const platform::WindowMessage& message) override {
    for (auto& w : windows) {
      if (w->userData) send(w.get(), message);
    }
  }

  long send(platform::NativeWindow* window, const platform::WindowMessage& message) {
    // The cast is unchecked, so the window must be one that this system created.
    auto* fake = static_cast<FakeNativeWindow*>(window);
    return fake->proc ? fake->proc(window, message) : 0;
  }
};

}  // namespace testsupport
