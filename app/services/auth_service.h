// The sign-in service of the studio: e-mail and password accounts, guests (anonymous accounts), password-reset
// mails, sign-out, account deletion with re-authentication, the profile document written at sign-up, and the
// user-facing texts for sign-in errors.
//
// It holds the cloud sign-in client of the default cloud app and, for the profile document, a way to reach the
// document database; the current user and the sign-in state live in the client. Everything runs on the UI
// thread. Errors of the operations reach the caller unchanged (apart from NeedsReauth); the screens turn them
// into texts with message(). The profile document's write and delete never fail towards the caller and are
// waited for at most six seconds.
#pragma once

#include <chrono>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include <QString>
#include <QCoro/QCoroTask>

#include "cloud_database/cloud_database.h"
#include "cloud_signin/cloud_signin.h"

namespace app {

// Account deletion needs the password again (the service wants a recent sign-in).
class NeedsReauth : public std::exception {
 public:
  const char* what() const noexcept override { return "needs re-authentication"; }
};

// The Apple sign-in client's failure of an authorisation, with its code.
class AppleSignInException : public std::exception {
 public:
  enum class Code { canceled, failed, invalidResponse, notHandled, unknown };
  AppleSignInException(Code code, QString message) : code_(code), message_(std::move(message)) {}
  Code code() const { return code_; }
  const char* what() const noexcept override { return "Apple sign-in error"; }

 private:
  Code code_;
  QString message_;
};

// The Apple sign-in client's answer on a platform it does not serve (not an authorisation error).
class AppleSignInNotSupported : public std::exception {
 public:
  const char* what() const noexcept override { return "Sign in with Apple is not supported on this platform."; }
};

// The Google sign-in client on a platform where it has no implementation.
class GoogleSignInUnavailable : public std::exception {
 public:
  const char* what() const noexcept override { return "Google sign-in has no implementation on this platform."; }
};

class AuthService {
 public:
  using User = cloud_signin::SigninClient::User;
  using Listener = cloud_signin::SigninClient::Listener;
  using Subscription = cloud_signin::SigninClient::Subscription;
  // The document database, reached when a profile document is written or deleted (none: nothing is written).
  using DatabaseSource = std::function<std::shared_ptr<cloud_database::Database>()>;

  static constexpr std::chrono::milliseconds kDocumentTimeLimit{6000};
  static constexpr const char* kDatabaseId = "lumenvale-db";
  static constexpr const char* kDefaultProfileName = "Lumenvale User";

  AuthService(std::shared_ptr<cloud_signin::SigninClient> client, DatabaseSource database);
  virtual ~AuthService() = default;

  // The sign-in state stream: each event holds the signed-in user or none; a new listener first hears the
  // current state (on a later turn of the event loop), then every change, and once more when sign-up has
  // given the new account its name. Events arrive on the UI thread.
  Subscription changes(Listener listener);
  void cancel(Subscription subscription);

  // Run after deleteAccount has deleted the signed-in account (the root view forgets its name then).
  std::function<void()> onAccountDeleted;

  User user() const;
  // True with no user and with an anonymous one.
  bool isGuest() const;

  QCoro::Task<void> signIn(QString email, QString password);
  // Creates the account, sets its display name (when the trimmed name is not blank) and writes the profile
  // document.
  QCoro::Task<void> signUp(QString email, QString name, QString password);
  QCoro::Task<void> continueAsGuest();
  QCoro::Task<void> sendPasswordReset(QString email);
  QCoro::Task<void> signOut();
  // Re-authenticates where it can, deletes the profile document, then the account. Throws NeedsReauth when the
  // service wants a recent sign-in first.
  QCoro::Task<void> deleteAccount(std::optional<QString> password);

  // The user-facing text for a failure of any of the operations above.
  static QString message(std::exception_ptr error);
  static QString message(const std::exception& error);

  cloud_signin::SigninClient& client() const { return *client_; }

 protected:
  // The Apple and Google sign-in clients; on this platform both end in their errors.
  struct AppleCredential {
    QString authorizationCode;
    cloud_signin::AuthCredential credential;
    QString familyName;
    QString givenName;
  };
  virtual QCoro::Task<AppleCredential> _appleCredential();
  virtual QCoro::Task<cloud_signin::AuthCredential> _googleCredential();
  virtual QCoro::Task<void> _googleAccount();

 private:
  QCoro::Task<void> _writeProfile(User user, QString name);
  // Tells the stream's listeners the signed-in user again when it is `changed` (its profile changed).
  void _tellProfileChanged(const User& changed);
  bool _isAppleUser() const;
  bool _isGoogleUser() const;
  std::shared_ptr<cloud_database::Database> _db();

  std::shared_ptr<cloud_signin::SigninClient> client_;
  // The stream's listeners, told again when an account's profile changes (the client tells sign-ins only).
  std::map<Subscription, Listener> listeners_;
  DatabaseSource database_;
  std::shared_ptr<cloud_database::Database> db_;
  bool googleSignInInitialised_ = false;  // once set, stays set for the run
};

// Runs `work` and waits for it at most `limit`; true when it finished in time without an error. Work still
// running at the limit goes on by itself and its outcome is dropped.
QCoro::Task<bool> finishedWithin(std::function<QCoro::Task<void>()> work, std::chrono::milliseconds limit);

}  // namespace app
