// An in-memory cloud sign-in client for tests of the views and the root view: accounts live in a map, each
// operation is logged, can be held pending (hold()/release()) and can be made to fail once (failNext()).
// The sign-in stream says nothing until announce() or an operation changes the state.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <vector>

#include <QObject>
#include <QString>
#include <QStringList>
#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTask>

#include "cloud_signin/cloud_signin.h"

namespace testenv {

class FakeSigninClient;

// A user whose changing operations go through the client's step(), so they share its log, hold and
// scripted failure. It keeps a plain pointer to the client, which must outlive it.
class FakeCloudUser : public cloud_signin::CloudUser {
 public:
  FakeCloudUser(FakeSigninClient* client, QString uid, std::optional<QString> email, bool anonymous,
                std::optional<QString> name = std::nullopt)
      : client_(client), uid_(std::move(uid)), email_(std::move(email)), anonymous_(anonymous), name_(std::move(name)) {
    // Guests get no provider, so providerIds() is empty for them.
    if (!anonymous_) providers_ << QString::fromLatin1(cloud_signin::kPasswordProviderId);
  }
  QString uid() const override { return uid_; }
  std::optional<QString> email() const override { return email_; }
  bool isAnonymous() const override { return anonymous_; }
  std::optional<QString> displayName() const override { return name_; }
  QStringList providerIds() const override { return providers_; }
  // Bypasses step(): token requests are not logged, held or failed. The refresh flag is ignored,
  // so user "uid-1" always gets "token-of-uid-1".
  QCoro::Task<QString> getIdToken(bool) override { co_return QStringLiteral("token-of-") + uid_; }
  QCoro::Task<void> updateDisplayName(QString name) override;
  QCoro::Task<void> reauthenticateWithCredential(cloud_signin::AuthCredential credential) override;
  QCoro::Task<void> deleteUser() override;

  QString password;          // what re-authentication accepts
  bool needsRecentLogin = false;  // deletion asks for a recent sign-in until re-authenticated
  QStringList providers_;

 private:
  FakeSigninClient* client_;
  QString uid_;
  std::optional<QString> email_;
  bool anonymous_;
  std::optional<QString> name_;
};

class FakeSigninClient : public QObject, public cloud_signin::SigninClient {
  Q_OBJECT
 public:
  User currentUser() const override { return current_; }
  // Ids count up from 1 and are not reused. The listener is stored without being called, so a new
  // subscriber does not learn the current state here.
  Subscription authStateChanges(Listener listener) override {
    listeners_[++last_] = std::move(listener);
    return last_;
  }
  void cancel(Subscription s) override { listeners_.erase(s); }
  size_t subscriptions() const { return listeners_.size(); }

  // Sets the signed-in user and tells every listener.
  void announce(User user) {
    current_ = std::move(user);
    // Iterates over a copy because a listener may subscribe or cancel while it runs. The lookup
    // below skips one cancelled by an earlier listener; one added during the loop first hears the
    // next announcement.
    const auto copy = listeners_;
    for (const auto& [id, listener] : copy) {
      if (listeners_.count(id)) listener(current_);
    }
  }

  // Adds an account without logging or signing it in. A second call with the same email replaces
  // the account. The counter is shared with guests: after "uid-1", the next guest is "anon-2".
  std::shared_ptr<FakeCloudUser> makeUser(QString email, QString password, std::optional<QString> name = {}) {
    auto user = std::make_shared<FakeCloudUser>(this, QStringLiteral("uid-%1").arg(++lastUid_), email, false, name);
    user->password = password;
    accounts_[email] = user;
    return user;
  }

  // The next operation fails with this error.
  void failNext(QString code, QString message = {}) { failure_ = cloud_signin::AuthException(code, message); }
  // Operations wait until release().
  void hold() { held_ = true; }
  void release() {
    // Cleared before the signal, so that a waiter resumed by it finds the hold lifted and leaves
    // its loop.
    held_ = false;
    Q_EMIT released();
  }

  QCoro::Task<User> signInWithEmailAndPassword(QString email, QString password) override {
    // The step comes first, so a scripted failure wins over the account check, and an account
    // added during a hold is still found.
    co_await step(QStringLiteral("signIn ") + email + QLatin1Char(' ') + password);
    auto it = accounts_.find(email);
    // An unknown email and a wrong password give the same error, so callers cannot tell them
    // apart.
    if (it == accounts_.end() || it->second->password != password) {
      throw cloud_signin::AuthException(QStringLiteral("invalid-credential"), QString());
    }
    // Listeners are told before the caller gets its result.
    announce(it->second);
    co_return it->second;
  }
  QCoro::Task<User> createUserWithEmailAndPassword(QString email, QString password) override {
    co_await step(QStringLiteral("signUp ") + email + QLatin1Char(' ') + password);
    if (accounts_.count(email)) throw cloud_signin::AuthException(QStringLiteral("email-already-in-use"), QString());
    auto user = makeUser(email, password);
    announce(user);
    co_return user;
  }
  QCoro::Task<User> signInAnonymously() override {
    co_await step(QStringLiteral("guest"));
    // A guest is not entered in accounts_, so once signed out it cannot be signed in again.
    auto user = std::make_shared<FakeCloudUser>(this, QStringLiteral("anon-%1").arg(++lastUid_), std::nullopt, true);
    announce(user);
    co_return user;
  }
  QCoro::Task<void> sendPasswordResetEmail(QString email) override {
    // Succeeds for any email, with or without an account; the log entry is its only effect.
    co_await step(QStringLiteral("reset ") + email);
  }
  QCoro::Task<void> revokeTokenWithAuthorizationCode(QString) override { co_await step(QStringLiteral("revoke")); }
  QCoro::Task<void> signOut() override {
    co_await step(QStringLiteral("signOut"));
    // The account stays in accounts_, so the same email and password can sign in again.
    announce(nullptr);
  }

  // Every operation in order, with its arguments as given.
  QStringList calls;

  // Logs `what`, waits while held, then throws the scripted failure if any.
  QCoro::Task<void> step(QString what) {
    // Logged before the wait, so a test can see an operation that is still pending. The wait is a
    // loop because hold() may have been called again by the time it resumes.
    calls << what;
    while (held_) co_await qCoro(this, &FakeSigninClient::released);
    // Checked after the wait, so failNext() also reaches operations already held. The failure is
    // cleared before the throw, so with several waiting, the first to get here takes it and the
    // others go on.
    if (failure_) {
      const cloud_signin::AuthException e = *failure_;
      failure_.reset();
      throw e;
    }
  }

  void forget(const QString& email) { accounts_.erase(email); }

 Q_SIGNALS:
  void released();

 private:
  std::map<Subscription, Listener> listeners_;
  Subscription last_ = 0;
  User current_;
  // Keyed by the email exactly as given. The map shares ownership of its users with current_ and
  // the callers.
  std::map<QString, std::shared_ptr<FakeCloudUser>> accounts_;
  int lastUid_ = 0;
  // A single slot: a second failNext() before any operation replaces the first.
  std::optional<cloud_signin::AuthException> failure_;
  bool held_ = false;
};

inline QCoro::Task<void> FakeCloudUser::updateDisplayName(QString name) {
  co_await client_->step(QStringLiteral("displayName ") + name);
  // Reached only when the step did not throw. Listeners are not told of the new name.
  name_ = name;
}

inline QCoro::Task<void> FakeCloudUser::reauthenticateWithCredential(cloud_signin::AuthCredential credential) {
  co_await client_->step(QStringLiteral("reauth ") + credential.email + QLatin1Char(' ') + credential.password);
  // Tested before the comparison, so an empty password is refused even for a user whose own
  // password is empty, such as a guest. The credential's email is logged but not compared.
  if (credential.password.isEmpty()) {
    throw cloud_signin::AuthException(QStringLiteral("missing-password"), QStringLiteral("A non-empty password must be provided."));
  }
  if (credential.password != password) throw cloud_signin::AuthException(QStringLiteral("wrong-password"), QString());
  needsRecentLogin = false;
}

inline QCoro::Task<void> FakeCloudUser::deleteUser() {
  co_await client_->step(QStringLiteral("delete ") + uid_);
  // Thrown before anything changes, so the account and the sign-in survive and deletion can be
  // repeated after re-authentication.
  if (needsRecentLogin) throw cloud_signin::AuthException(QStringLiteral("requires-recent-login"), QString());
  if (email_) client_->forget(*email_);
  // Listeners hear of a sign-out only if the deleted user is the one signed in; deleting another
  // leaves the current state alone.
  if (client_->currentUser().get() == this) client_->announce(nullptr);
}

}  // namespace testenv
