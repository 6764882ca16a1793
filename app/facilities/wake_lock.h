// The screen wake lock: keeps the display on while the camera runs, a recording runs or a call is up.
//
// enable()/disable() return at once; the desktop's answer is not awaited and failures are ignored (logged).
#pragma once

#include <QString>
#include <QtGlobal>

#include <memory>
#include <optional>

namespace app {

class WakeLock {
 public:
  virtual ~WakeLock() = default;
  virtual void enable() = 0;
  virtual void disable() = 0;
  // What was last asked for.
  virtual bool enabled() const = 0;
  void toggle(bool on) { on ? enable() : disable(); }
};

// org.freedesktop.ScreenSaver Inhibit/UnInhibit on the session bus.
class ScreenSaverWakeLock : public WakeLock {
 public:
  explicit ScreenSaverWakeLock(QString applicationName);
  ~ScreenSaverWakeLock() override;
  void enable() override;
  void disable() override;
  bool enabled() const override { return wanted_; }

 private:
  void inhibit();
  void uninhibit();

  QString applicationName_;
  bool wanted_ = false;
  bool requestInFlight_ = false;     // an Inhibit call not yet answered
  std::optional<quint32> cookie_;    // the inhibition held now
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// Remembers what was asked (tests).
class FakeWakeLock : public WakeLock {
 public:
  void enable() override {
    on_ = true;
    ++enableCalls;
  }
  void disable() override {
    on_ = false;
    ++disableCalls;
  }
  bool enabled() const override { return on_; }
  int enableCalls = 0;
  int disableCalls = 0;

 private:
  bool on_ = false;
};

}  // namespace app
