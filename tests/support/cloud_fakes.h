// The cloud for account tests: the real sign-in service (npm's firebase-tools Auth emulator, offline, on
// 127.0.0.1), a pass-through in front of it, and a small fake of the document database's REST interface.
//
// One emulator serves a whole test binary: it starts at the first use (about 6 s) and stops when the binary
// ends; tests reset its accounts with reset(). The pass-through adds what the emulator lacks (the service's rule
// that deletion needs a recent sign-in) and lets tests hold requests unanswered. Both HTTP servers run on
// their own threads on free loopback ports.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include "cloud_core/cloud_core.h"
#include "cloud_signin/cloud_signin.h"

namespace httplib {
class Server;
}

namespace testenv {

class AuthEmulator {
 public:
  // The binary's emulator, started at the first call. Fails the calling test when it cannot start.
  static AuthEmulator& instance();
  ~AuthEmulator();

  bool ready() const { return ready_; }
  const QString& failure() const { return failure_; }
  QString projectId() const { return QStringLiteral("demo-lumenvale"); }
  quint16 port() const { return port_; }
  QString baseUrl() const;

  // Removes every account and out-of-band code.
  void reset();
  // The out-of-band codes (password-reset mails) the emulator holds, as {"email", "requestType"} objects.
  std::vector<QJsonObject> oobCodes();
  // POSTs to accounts:<method> directly (test set-up), returning the reply's JSON.
  QJsonObject call(const QString& method, const QJsonObject& body);
  // The account's record as the service holds it, or none.
  std::optional<QJsonObject> lookupByUid(const QString& uid);

  void stop();

 private:
  AuthEmulator();
  void start();
  bool ready_ = false;
  QString failure_;
  quint16 port_ = 0;
  qint64 pid_ = 0;
  QString folder_;
};

// Forwards the sign-in service's REST paths to the emulator, like the real service in front of its store.
class SigninProxy {
 public:
  explicit SigninProxy(quint16 upstreamPort);
  ~SigninProxy();

  QString authBaseUrl() const;
  QString tokenBaseUrl() const;

  // The account's sign-in is too old for deletion until it signs in with its password again.
  void requireRecentSignIn(const QString& uid);
  // Requests are held unanswered until this is cleared (or the proxy stops).
  void setHang(bool hang) { hang_ = hang; }
  // How many requests went to paths containing `part` ("accounts:delete", "/token").
  int count(const std::string& part) const;
  // When the last request to a path containing `part` arrived.
  std::optional<std::chrono::steady_clock::time_point> lastAt(const std::string& part) const;

 private:
  void serve();
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  quint16 port_ = 0;
  quint16 upstream_;
  std::atomic<bool> hang_{false};
  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;
  std::set<QString> stale_;
  std::vector<std::pair<std::string, std::chrono::steady_clock::time_point>> log_;
};

// The document database's REST interface: documents:commit (update with server-time transforms) and DELETE,
// checked the way the database's rules would (the caller's ID token names the document's user).
class FakeDocuments {
 public:
  FakeDocuments();
  ~FakeDocuments();

  QString baseUrl() const;
  void setHang(bool hang) { hang_ = hang; }

  struct Request {
    std::string method;
    std::string path;
    QByteArray body;
    std::string authorization;
  };
  std::vector<Request> requests() const;
  // The stored documents by path ("users/<id>") with their fields in their typed form.
  std::optional<QJsonObject> document(const QString& path) const;
  // The keys of a stored document's fields in the order they arrived.
  QStringList fieldOrder(const QString& path) const;

 private:
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  quint16 port_ = 0;
  std::atomic<bool> hang_{false};
  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;
  std::vector<Request> requests_;
  std::map<QString, QJsonObject> documents_;
  std::map<QString, QStringList> order_;
};

// A session store in memory; `answers` false makes it behave like a desktop without a secret store.
class MemorySessionStore : public cloud_signin::SessionStore {
 public:
  QCoro::Task<std::optional<QByteArray>> read() override {
    if (!answers) co_return std::nullopt;
    co_return std::optional<QByteArray>(data);
  }
  QCoro::Task<bool> write(QByteArray session) override {
    if (!answers) co_return false;
    data = session;
    co_return true;
  }
  QCoro::Task<bool> clear() override {
    if (!answers) co_return false;
    data.reset();
    co_return true;
  }
  std::optional<QByteArray> data;
  bool answers = true;
};

// The user id inside an (unsigned or signed) ID token, or empty.
QString uidOfIdToken(const QString& idToken);

// App options that point the cloud clients at these fakes.
cloud_core::AppOptions testAppOptions(const SigninProxy& proxy, const FakeDocuments* documents);

}  // namespace testenv
