/*
 * Wraps the sign-in client with the app's account operations and keeps a profile document for
 * accounts that have an email. Sign-in state is read from the client on each call and not cached
 * here; the listeners are also kept locally so that a change of name can be announced. Failures of
 * the account steps reach the caller as exceptions, which message() turns into text for the user.
 * Document writes and deletions are bounded in time and do not fail the operation they belong to.
 */
#include "app/services/auth_service.h"

#include <functional>

#include <QCryptographicHash>
#include <QDebug>
#include <QRandomGenerator>
#include <QTimer>
#include <QCoro/QCoroSignal>

namespace app {
namespace {

// Settles once: the first of the work's end and the time limit wins.
class Race : public QObject {
  Q_OBJECT
 public:
  bool settled = false;
  bool ok = false;
  // Later calls are ignored, so the result cannot change after done() was emitted. The result is
  // stored before the signal, since the waiting coroutine reads it on resuming.
  void settle(bool finishedOk) {
    if (settled) return;
    settled = true;
    ok = finishedOk;
    Q_EMIT done();
  }
 Q_SIGNALS:
  void done();
};

QString hexOf(const QByteArray& bytes) { return QString::fromLatin1(bytes.toHex()); }

}  // namespace

// Gives true only when the work ends without an exception before the limit; a time-out and a
// failure both give false. The work is not cancelled at the limit: it runs on, and its late result
// is dropped.
QCoro::Task<bool> finishedWithin(std::function<QCoro::Task<void>()> work, std::chrono::milliseconds limit) {
  auto race = std::make_shared<Race>();
  std::weak_ptr<Race> weak = race;
  // The race is also the timer's context object, so destroying it cancels the pending call.
  QTimer::singleShot(limit, race.get(), [weak] {
    if (auto r = weak.lock()) r->settle(false);
  });
  // Started at once and not awaited, so that the work runs beside the timer. The values are passed
  // as parameters, which live in the coroutine's frame; captures would die with the temporary
  // lambda at the end of the statement.
  [](std::function<QCoro::Task<void>()> work, std::weak_ptr<Race> weak) -> QCoro::Task<void> {
    bool ok = true;
    try {
      co_await work();
    } catch (...) {
      ok = false;
    }
    if (auto r = weak.lock()) r->settle(ok);
  }(std::move(work), weak);
  // Work that ends without suspending has already emitted done() by now, and waiting for it then
  // would never finish.
  if (!race->settled) co_await qCoro(race.get(), &Race::done);
  co_return race->ok;
}

AuthService::AuthService(std::shared_ptr<cloud_signin::SigninClient> client, DatabaseSource database)
    : client_(std::move(client)), database_(std::move(database)) {}

// The client gets a copy and the map keeps the original under the same subscription, because
// _tellProfileChanged calls listeners without going through the client. cancel must therefore
// remove both.
AuthService::Subscription AuthService::changes(Listener listener) {
  const Subscription subscription = client_->authStateChanges(listener);
  listeners_[subscription] = std::move(listener);
  return subscription;
}

void AuthService::cancel(Subscription subscription) {
  client_->cancel(subscription);
  listeners_.erase(subscription);
}

AuthService::User AuthService::user() const { return client_->currentUser(); }

// Having no user at all counts as a guest too.
bool AuthService::isGuest() const {
  const User u = user();
  return !u || u->isAnonymous();
}

QCoro::Task<void> AuthService::signIn(QString email, QString password) {
  // Arguments of an awaited call are named first: this compiler may destroy a temporary there twice.
  const QString address = email.trimmed();
  co_await client_->signInWithEmailAndPassword(address, password);
}

QCoro::Task<void> AuthService::signUp(QString email, QString name, QString password) {
  const QString address = email.trimmed();
  User created = co_await client_->createUserWithEmailAndPassword(address, password);
  const QString trimmed = name.trimmed();
  if (!trimmed.isEmpty()) {
    // The name is trimmed first, and a blank one skips this step; the profile then gets the
    // default name.
    auto naming = created->updateDisplayName(trimmed);
    co_await std::move(naming);
    // The client told its sign-in before the account had a name: the new account is shown by its name now.
    _tellProfileChanged(created);
  }
  co_await _writeProfile(created, trimmed);
}

void AuthService::_tellProfileChanged(const User& changed) {
  // Skipped when the account has been signed out or replaced while the name was being saved.
  if (user() != changed) return;
  const std::map<Subscription, Listener> listeners = listeners_;  // a listener may cancel while it is told
  for (const auto& entry : listeners) {
    // The copy keeps the running function alive even if it cancels itself, and this test skips a
    // listener that an earlier one has cancelled. One added meanwhile is not in the copy and is
    // not called.
    if (listeners_.count(entry.first)) entry.second(changed);
  }
}

QCoro::Task<void> AuthService::continueAsGuest() { co_await client_->signInAnonymously(); }

QCoro::Task<void> AuthService::sendPasswordReset(QString email) {
  const QString address = email.trimmed();
  co_await client_->sendPasswordResetEmail(address);
}

QCoro::Task<void> AuthService::signOut() {
  if (googleSignInInitialised_) {
    try {
      // A Google session would end here; this platform never has one.
      co_await _googleAccount();
    } catch (...) {
    }
  }
  co_await client_->signOut();
}

// Works in a fixed order: confirm the identity, delete the profile document, delete the account,
// then call onAccountDeleted. An exception from the confirmation leaves before anything is
// deleted. Without a user it returns quietly and skips the callback.
QCoro::Task<void> AuthService::deleteAccount(std::optional<QString> password) {
  User current = user();
  if (!current) co_return;
  if (_isGoogleUser()) {
    const cloud_signin::AuthCredential credential = co_await _googleCredential();
    co_await current->reauthenticateWithCredential(credential);
  } else if (_isAppleUser()) {
    const AppleCredential apple = co_await _appleCredential();
    co_await current->reauthenticateWithCredential(apple.credential);
    // Revoking the token is best effort: the identity is already confirmed, so a failure here does
    // not stop the deletion.
    try {
      co_await client_->revokeTokenWithAuthorizationCode(apple.authorizationCode);
    } catch (...) {
    }
  } else if (!current->isAnonymous() && password && current->email()) {
    // Reached only for an account with an email when a password was given. Without a password the
    // deletion is tried directly, and the client may then demand a recent login.
    const cloud_signin::AuthCredential credential =
        cloud_signin::AuthCredential::emailPassword(*current->email(), *password);
    co_await current->reauthenticateWithCredential(credential);
  }
  if (!current->isAnonymous()) {
    // Done while the user is still signed in, as the account itself goes last. Guests are left
    // out, just as _writeProfile skips users without an email.
    const QString path = QStringLiteral("users/") + current->uid();
    std::shared_ptr<cloud_database::Database> db = _db();
    if (db) {
      // The closure owns the database and the path, so both stay valid if the deletion outlasts
      // the time limit.
      std::function<QCoro::Task<void>()> remove = [db, path]() -> QCoro::Task<void> {
        co_await db->deleteDocument(path, kDocumentTimeLimit);
      };
      // The result is ignored on purpose of the flow: a slow or failed document deletion does not
      // keep the account from being deleted.
      co_await finishedWithin(remove, kDocumentTimeLimit);
    }
  }
  try {
    co_await current->deleteUser();
  } catch (const cloud_signin::AuthException& e) {
    // This one code becomes its own exception type, so a caller can ask for the password and call
    // again; other codes pass through unchanged.
    if (e.code() == QLatin1String("requires-recent-login")) throw NeedsReauth();
    throw;
  }
  if (onAccountDeleted) onAccountDeleted();
}

// Needs a user with an email and an available database, and otherwise does nothing. The time stamp
// is left to the server, not taken from the local clock.
QCoro::Task<void> AuthService::_writeProfile(User user, QString name) {
  if (!user || !user->email()) co_return;
  std::shared_ptr<cloud_database::Database> db = _db();
  if (!db) co_return;
  cloud_database::Fields fields;
  fields.emplace_back(QStringLiteral("uid"), user->uid());
  fields.emplace_back(QStringLiteral("contact"), *user->email());
  fields.emplace_back(QStringLiteral("name"),
                      name.trimmed().isEmpty() ? QString::fromLatin1(kDefaultProfileName) : name.trimmed());
  fields.emplace_back(QStringLiteral("title"), QString());
  fields.emplace_back(QStringLiteral("updatedAt"), cloud_database::ServerTimestamp{});
  const QString path = QStringLiteral("users/") + user->uid();
  std::function<QCoro::Task<void>()> write = [db, path, fields]() -> QCoro::Task<void> {
    co_await db->setDocument(path, fields, kDocumentTimeLimit);
  };
  // The account exists by now, so a failed or late write is only logged and signUp still succeeds.
  const bool written = co_await finishedWithin(write, kDocumentTimeLimit);
  if (!written) qInfo().noquote() << "[auth] the profile document was not written; the account stands";
}

QCoro::Task<AuthService::AppleCredential> AuthService::_appleCredential() {
  QByteArray raw(32, '\0');
  QRandomGenerator::system()->generate(reinterpret_cast<quint32*>(raw.data()),
                                       reinterpret_cast<quint32*>(raw.data() + raw.size()));
  const QString rawNonce = hexOf(raw);
  const QString hashedNonce = hexOf(QCryptographicHash::hash(rawNonce.toUtf8(), QCryptographicHash::Sha256));
  Q_UNUSED(hashedNonce);
  // The Apple sign-in client serves no desktop platform but its maker's own.
  throw AppleSignInNotSupported();
  // Control does not get here, but the co_return makes the function a coroutine, so the exception
  // above surfaces at the caller's co_await.
  co_return AppleCredential{};
}

QCoro::Task<void> AuthService::_googleAccount() {
  if (!googleSignInInitialised_) {
    // Initialising the Google sign-in client fails here, so the flag is never set.
    throw GoogleSignInUnavailable();
  }
  co_return;
}

// Ends in an exception on either path: from _googleAccount, or for the lack of a token.
// deleteAccount thus stops at this step for a Google account, with nothing deleted.
QCoro::Task<cloud_signin::AuthCredential> AuthService::_googleCredential() {
  co_await _googleAccount();
  throw cloud_signin::AuthException(QStringLiteral("google-no-token"), QStringLiteral("Google did not return a sign-in token."));
}

bool AuthService::_isGoogleUser() const {
  const User u = user();
  return u && u->providerIds().contains(QString::fromLatin1(cloud_signin::kGoogleProviderId));
}

bool AuthService::_isAppleUser() const {
  const User u = user();
  return u && u->providerIds().contains(QString::fromLatin1(cloud_signin::kAppleProviderId));
}

std::shared_ptr<cloud_database::Database> AuthService::_db() {
  // Opened on first use and then reused. A null result is not remembered, so the next call asks
  // the source again; callers must cope with null.
  if (!db_ && database_) db_ = database_();
  return db_;
}

// Rethrowing is the way to look inside an exception_ptr. The catch by reference keeps the real
// type, which the overload below needs for its casts. A null pointer or a foreign type gets the
// general text.
QString AuthService::message(std::exception_ptr error) {
  try {
    if (error) std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return message(e);
  } catch (...) {
  }
  return QStringLiteral("Something went wrong. Please try again.");
}

QString AuthService::message(const std::exception& error) {
  if (const auto* apple = dynamic_cast<const AppleSignInException*>(&error)) {
    return apple->code() == AppleSignInException::Code::canceled ? QStringLiteral("Apple sign-in was cancelled.")
                                                                 : QStringLiteral("Apple sign-in failed. Please try again.");
  }
  if (const auto* auth = dynamic_cast<const cloud_signin::AuthException*>(&error)) {
    const QString& code = auth->code();
    if (code == QLatin1String("invalid-email")) return QStringLiteral("That email address does not look right.");
    // These codes share one text, so it does not tell whether the address or the password was
    // wrong.
    if (code == QLatin1String("user-not-found") || code == QLatin1String("wrong-password") ||
        code == QLatin1String("invalid-credential")) {
      return QStringLiteral("Email or password is incorrect.");
    }
    if (code == QLatin1String("email-already-in-use")) {
      return QStringLiteral("An account with this email already exists. Try signing in.");
    }
    if (code == QLatin1String("weak-password")) return QStringLiteral("Choose a password with at least 6 characters.");
    if (code == QLatin1String("network-request-failed")) return QStringLiteral("No internet connection.");
    if (code == QLatin1String("too-many-requests")) {
      return QStringLiteral("Too many attempts. Please wait a moment and try again.");
    }
    if (code == QLatin1String("google-no-token")) return QStringLiteral("Google sign-in did not complete. Please try again.");
    if (code == QLatin1String("apple-no-token")) return QStringLiteral("Apple sign-in did not complete. Please try again.");
    if (code == QLatin1String("requires-recent-login")) return QStringLiteral("Please sign in again to continue.");
    // A code without its own text shows the client's message, or the code itself if that is empty:
    // "abc" gives "Something went wrong (abc)."
    if (!auth->message().isEmpty()) return auth->message();
    return QStringLiteral("Something went wrong (") + code + QStringLiteral(").");
  }
  return QStringLiteral("Something went wrong. Please try again.");
}

}  // namespace app

#include "auth_service.moc"
