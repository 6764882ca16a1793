// Headless Debian Chromium for tests, with a fake camera (a moving test pattern) and a fake microphone (a
// beep), driven over the DevTools protocol on a pipe. Needs the Qt event loop: every wait runs it, so
// other work of the test (a live session, timers) goes on meanwhile.
//
//   testenv::Chromium browser;
//   const QString page = browser.open(edge.baseUrl() + "/join/ROOM");
//   browser.evaluate(page, "document.getElementById('join').click()");
//   ASSERT_TRUE(browser.waitFor(page, "window.lumenvaleJoin.call !== null", 20s)) << browser.log(page);
//
// Link the CMake target lv_test_chromium. Each instance runs its own browser with a fresh profile folder;
// the destructor ends it. A browser that cannot start, or a protocol call that fails, throws
// std::runtime_error with what Chromium said.
#pragma once

#include <chrono>
#include <map>
#include <memory>

#include <QJsonObject>
#include <QJsonValue>
#include <QSocketNotifier>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace testenv {

class Chromium {
 public:
  // Extra command-line flags are added to the usual headless, fake-media, loopback and quiet-network ones.
  explicit Chromium(const QStringList& extraFlags = {});
  ~Chromium();
  Chromium(const Chromium&) = delete;
  Chromium& operator=(const Chromium&) = delete;

  static QString programPath();  // /usr/bin/chromium, or $LUMENVALE_CHROMIUM

  // Opens url in a new page and waits until it has loaded; returns the page's session id.
  QString open(const QString& url, std::chrono::milliseconds timeout = std::chrono::seconds(20));
  // Evaluates a JavaScript expression in the page as if the user had acted (a returned promise is awaited)
  // and returns its value. Throws when the expression throws or no answer comes in time.
  QJsonValue evaluate(const QString& page, const QString& expression,
                      std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Evaluates the expression until it is truthy; false when the time runs out first.
  bool waitFor(const QString& page, const QString& expression, std::chrono::milliseconds timeout);
  // Saves what the page shows as a PNG file.
  void screenshot(const QString& page, const QString& path);
  // The page's console messages and uncaught errors so far, one per line, for failure messages.
  QString log(const QString& page) const;

  // A protocol call to the browser (page empty) or to a page; returns its result.
  QJsonObject call(const QString& method, const QJsonObject& params = {}, const QString& page = {},
                   std::chrono::milliseconds timeout = std::chrono::seconds(10));

 private:
  void readAvailable();
  void dispatch(const QByteArray& message);

  QTemporaryDir profile_;
  qint64 pid_ = -1;
  int toBrowser_ = -1;
  int fromBrowser_ = -1;
  std::unique_ptr<QSocketNotifier> notifier_;
  QByteArray pending_;
  int nextId_ = 1;
  std::map<int, QJsonObject> replies_;
  std::map<QString, QStringList> logs_;
  bool closed_ = false;
};

}  // namespace testenv
