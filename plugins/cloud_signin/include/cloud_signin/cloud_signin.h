// The cloud sign-in facility: e-mail and password accounts, anonymous (guest) accounts, password-reset mails,
// re-authentication, deletion, sign-out and ID tokens, over the cloud's public REST interface.
//
// Contract for everything below:
// - Main thread only. Every operation is a task that never blocks the thread; a failure is thrown from the
//   task as AuthException, whose code is the client's vocabulary ("email-already-in-use", "wrong-password",
//   "invalid-credential", "user-not-found", "requires-recent-login", "network-request-failed", ...).
// - Every request carries a deadline (ClientOptions::requestTimeout); a request that passes it fails with
//   "network-request-failed", as an unreachable service does.
// - Tokens and passwords never appear in logs, in exception texts or anywhere outside the secret store.
// - The signed-in session (refresh token and the account's public fields) is kept between runs in the
//   SessionStore the client was made with; without one, or when the store does not answer, it lives in memory
//   for this run only.
#pragma once

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QCoro/QCoroTask>

#include "cloud_core/cloud_core.h"

namespace cloud_signin {

inline constexpr const char* kFacilityName = "cloud_signin";

inline constexpr const char* kPasswordProviderId = "password";
inline constexpr const char* kGoogleProviderId = "google.com";
inline constexpr const char* kAppleProviderId = "apple.com";

// A failed sign-in operation. Neither the code nor the message ever holds a token, a password or an address.
// Header-only with default visibility, so that it is caught by type in the module as well.
class __attribute__((visibility("default"))) AuthException : public std::exception {
 public:
  AuthException(QString code, QString message)
      : code_(std::move(code)), message_(std::move(message)), what_((code_ + QStringLiteral(": ") + message_).toUtf8()) {}
  const QString& code() const { return code_; }
  const QString& message() const { return message_; }
  const char* what() const noexcept override { return what_.constData(); }

 private:
  QString code_;
  QString message_;
  QByteArray what_;
};

// What re-authentication proves: an e-mail address with its password, or a provider's OAuth tokens.
struct AuthCredential {
  QString providerId;
  QString email;
  QString password;
  QString idToken;
  QString rawNonce;
  QString accessToken;

  static AuthCredential emailPassword(QString email, QString password) {
    AuthCredential c;
    c.providerId = QString::fromLatin1(kPasswordProviderId);
    c.email = std::move(email);
    c.password = std::move(password);
    return c;
  }
  static AuthCredential oauth(QString providerId, QString idToken, QString rawNonce, QString accessToken) {
    AuthCredential c;
    c.providerId = std::move(providerId);
    c.idToken = std::move(idToken);
    c.rawNonce = std::move(rawNonce);
    c.accessToken = std::move(accessToken);
    return c;
  }
};

// One account as the client knows it. The object stays usable after another account signs in; operations on
// the current user keep the stored session up to date.
class CloudUser {
 public:
  virtual ~CloudUser() = default;
  virtual QString uid() const = 0;
  virtual std::optional<QString> email() const = 0;
  virtual bool isAnonymous() const = 0;
  virtual std::optional<QString> displayName() const = 0;
  virtual QStringList providerIds() const = 0;

  // The account's ID token: the one held while it has more than five minutes left (unless `forceRefresh`),
  // else a fresh one. A refresh that the service refuses (account deleted or disabled, session revoked) signs
  // the account out.
  virtual QCoro::Task<QString> getIdToken(bool forceRefresh = false) = 0;
  virtual QCoro::Task<void> updateDisplayName(QString name) = 0;
  virtual QCoro::Task<void> reauthenticateWithCredential(AuthCredential credential) = 0;
  // Deletes the account; when it was the signed-in one, nobody is signed in afterwards.
  virtual QCoro::Task<void> deleteUser() = 0;
};

class SigninClient {
 public:
  using User = std::shared_ptr<CloudUser>;
  using Listener = std::function<void(const User& user)>;
  using Subscription = quint64;

  virtual ~SigninClient() = default;

  // The signed-in user, or none (also while the stored session is still being read).
  virtual User currentUser() const = 0;
  // The sign-in state: a new listener hears the current state on a later turn of the event loop, once the
  // stored session has been read, then every sign-in, sign-out and deletion.
  virtual Subscription authStateChanges(Listener listener) = 0;
  virtual void cancel(Subscription subscription) = 0;

  virtual QCoro::Task<User> signInWithEmailAndPassword(QString email, QString password) = 0;
  virtual QCoro::Task<User> createUserWithEmailAndPassword(QString email, QString password) = 0;
  virtual QCoro::Task<User> signInAnonymously() = 0;
  virtual QCoro::Task<void> sendPasswordResetEmail(QString email) = 0;
  // Revokes the signed-in account's Apple token with an authorization code.
  virtual QCoro::Task<void> revokeTokenWithAuthorizationCode(QString authorizationCode) = 0;
  virtual QCoro::Task<void> signOut() = 0;
};

// Where the session is kept between runs. read() yields the stored bytes or none (nothing stored, or no store
// answered); write() and clear() report whether the store took the change.
class SessionStore {
 public:
  virtual ~SessionStore() = default;
  virtual QCoro::Task<std::optional<QByteArray>> read() = 0;
  virtual QCoro::Task<bool> write(QByteArray session) = 0;
  virtual QCoro::Task<bool> clear() = 0;
};

// The desktop's secret store (Secret Service through qtkeychain) under one entry per cloud project. Nothing
// is written anywhere else when it does not answer.
std::shared_ptr<SessionStore> desktopSessionStore(const QString& projectId);

struct ClientOptions {
  cloud_core::AppOptions app;                         // API key, project and the REST base addresses
  std::shared_ptr<SessionStore> store;                // none: the session lives for this run only
  std::chrono::milliseconds requestTimeout{30000};    // every request's deadline
  std::function<QDateTime()> clock;                   // the current time (default: the system clock)
};

// Base addresses used when the deployment names none.
inline constexpr const char* kDefaultAuthBaseUrl = "https://identitytoolkit.googleapis.com/v1";
inline constexpr const char* kDefaultTokenBaseUrl = "https://securetoken.googleapis.com/v1";

std::shared_ptr<SigninClient> createSigninClient(ClientOptions options);

class CloudSigninFacility {
 public:
  static constexpr const char* kFacilityName = cloud_signin::kFacilityName;
  virtual ~CloudSigninFacility() = default;
  // The one client of the app described by `app`, made at the first call with the desktop's secret store.
  virtual std::shared_ptr<SigninClient> auth(const cloud_core::AppOptions& app) = 0;
};

}  // namespace cloud_signin
