// The sign-in client over the service's REST interface: accounts:signUp, signInWithPassword, signInWithIdp,
// sendOobCode, update, lookup, delete, revokeToken, and the token service's refresh.
#include <map>

#include <QDebug>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QPointer>
#include <QTimer>
#include <QUrlQuery>
#include <QCoro/QCoroSignal>

#include "cloud_core/rest.h"
#include "cloud_signin/cloud_signin.h"
#include "signin_errors.h"

namespace cloud_signin {

namespace {

// An ID token is renewed once less than this is left of it.
constexpr qint64 kRefreshMarginSecs = 5 * 60;
// Written into each stored session and compared in restore(). Raising it makes sessions saved
// under the old number be ignored, so their users start signed out.
constexpr int kSessionFormat = 1;

// Refusals of a refresh that mean the session is over.
bool endsSession(const QString& code) {
  // These are the client's own codes, as AuthException carries them. "network-request-failed" is
  // not among them, so being offline never signs anybody out.
  return code == QLatin1String("user-token-expired") || code == QLatin1String("user-disabled") ||
         code == QLatin1String("user-not-found") || code == QLatin1String("invalid-user-token");
}

// What the client knows of one account.
struct Account {
  QString uid;
  std::optional<QString> email;
  std::optional<QString> displayName;
  bool anonymous = false;
  QStringList providers;
  // The only token that snapshot() stores. The ID token and its expiry live in memory, so a
  // restored account starts with an empty idToken.
  QString refreshToken;
  QString idToken;
  QDateTime idTokenExpiry;
};

std::optional<QString> optionalText(const QJsonObject& o, const char* key) {
  // A missing key, a value that is not text and an empty text all become none, so callers have one
  // form of "no value" to test.
  const QJsonValue v = o.value(QLatin1String(key));
  if (!v.isString() || v.toString().isEmpty()) return std::nullopt;
  return v.toString();
}

// The network side, shared by the client and every user object it hands out.
class Core {
 public:
  explicit Core(ClientOptions options) : options(std::move(options)), nam(std::make_unique<QNetworkAccessManager>()) {
    // The parameter has the same name as the member and has been moved from by now, so this-> is
    // needed to reach the real options.
    if (this->options.app.authBaseUrl.isEmpty()) this->options.app.authBaseUrl = QString::fromLatin1(kDefaultAuthBaseUrl);
    if (this->options.app.tokenBaseUrl.isEmpty()) {
      this->options.app.tokenBaseUrl = QString::fromLatin1(kDefaultTokenBaseUrl);
    }
  }

  QDateTime now() const { return options.clock ? options.clock() : QDateTime::currentDateTimeUtc(); }

  // POSTs `body` to accounts:<method>; an error reply or a transport failure throws.
  QCoro::Task<QJsonObject> callAccounts(QString method, QJsonObject body) {
    QUrl url = cloud_core::joinUrl(options.app.authBaseUrl, QStringLiteral("/accounts:") + method);
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("key"), options.app.apiKey);
    url.setQuery(query);
    const QByteArray payload = QJsonDocument(body).toJson(QJsonDocument::Compact);
    const QByteArray contentType("application/json");
    co_return co_await send(url, contentType, payload);
  }

  // Exchanges a refresh token for a new ID token.
  QCoro::Task<QJsonObject> callToken(QString refreshToken) {
    QUrl url = cloud_core::joinUrl(options.app.tokenBaseUrl, QStringLiteral("/token"));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("key"), options.app.apiKey);
    url.setQuery(query);
    QUrlQuery form;
    form.addQueryItem(QStringLiteral("grant_type"), QStringLiteral("refresh_token"));
    // QUrlQuery leaves a plus sign as it is, and a form decoder reads that as a space. Encoding
    // first turns "+" into "%2B", which toString() then keeps.
    form.addQueryItem(QStringLiteral("refresh_token"), QString::fromLatin1(QUrl::toPercentEncoding(refreshToken)));
    const QByteArray contentType("application/x-www-form-urlencoded");
    const QByteArray payload = form.toString(QUrl::FullyEncoded).toUtf8();
    co_return co_await send(url, contentType, payload);
  }

  ClientOptions options;
  std::unique_ptr<QNetworkAccessManager> nam;

 private:
  QCoro::Task<QJsonObject> send(QUrl url, QByteArray contentType, QByteArray payload) {
    cloud_core::RestHeaders headers;
    headers.emplace_back(QByteArrayLiteral("Content-Type"), contentType);
    // Named arguments only in awaited calls: this compiler may destroy a temporary there twice.
    const QByteArray verb("POST");
    const cloud_core::RestReply reply =
        co_await cloud_core::restRequest(*nam, verb, url, headers, payload, options.requestTimeout);
    // Transport failures are sorted out first, since the status and body mean something only when
    // a reply arrived.
    if (!reply.ok()) throw networkError();
    if (reply.status < 200 || reply.status >= 300) throw errorFromReply(reply.status, reply.body);
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(reply.body, &parseError);
    // Even a 2xx reply must hold a JSON object; an empty body or a bare array throws as well.
    // Callers can therefore read fields without checking the shape again.
    if (parseError.error != QJsonParseError::NoError || !doc.isObject()) {
      throw AuthException(QStringLiteral("internal-error"),
                          QStringLiteral("The sign-in service sent a reply that could not be read."));
    }
    co_return doc.object();
  }
};

// UserImpl and Client refer to each other. The user methods that call into the client are defined
// below Client, where its type is complete.
class Client;

// The user owns the Core but refers to the client weakly. The client owns its current user, so a
// strong pointer back would keep both alive for good. With its own share of the Core, a user
// object can still send requests after another account signs in.
class UserImpl : public CloudUser {
 public:
  UserImpl(std::shared_ptr<Core> core, std::weak_ptr<Client> client, Account account)
      : core_(std::move(core)), client_(std::move(client)), account_(std::move(account)) {}

  QString uid() const override { return account_.uid; }
  std::optional<QString> email() const override { return account_.email; }
  bool isAnonymous() const override { return account_.anonymous; }
  std::optional<QString> displayName() const override { return account_.displayName; }
  QStringList providerIds() const override { return account_.providers; }

  QCoro::Task<QString> getIdToken(bool forceRefresh) override;
  QCoro::Task<void> updateDisplayName(QString name) override;
  QCoro::Task<void> reauthenticateWithCredential(AuthCredential credential) override;
  QCoro::Task<void> deleteUser() override;

  const Account& account() const { return account_; }
  // Takes the tokens of a sign-in or refresh reply.
  void takeTokens(const QString& idToken, const QString& refreshToken, const QJsonValue& expiresIn) {
    account_.idToken = idToken;
    // A reply without a refresh token keeps the one held, as the account could not renew its ID
    // token without it.
    if (!refreshToken.isEmpty()) account_.refreshToken = refreshToken;
    // The lifetime is accepted as text ("3600") or as a number. A missing value gives 3600, and
    // text that is no number parses to 0, which the next line also turns into 3600.
    const qint64 secs = expiresIn.isString() ? expiresIn.toString().toLongLong() : expiresIn.toInteger(3600);
    account_.idTokenExpiry = core_->now().addSecs(secs > 0 ? secs : 3600);
  }
  // Takes the public fields of an accounts:lookup entry.
  void takeProfile(const QJsonObject& entry) {
    // The entry replaces the fields rather than merging into them: an e-mail, name or provider
    // that it lacks is dropped from the account.
    account_.email = optionalText(entry, "email");
    account_.displayName = optionalText(entry, "displayName");
    account_.providers.clear();
    for (const QJsonValue& info : entry.value(QLatin1String("providerUserInfo")).toArray()) {
      const QString id = info.toObject().value(QLatin1String("providerId")).toString();
      if (!id.isEmpty() && !account_.providers.contains(id)) account_.providers << id;
    }
    // Must come after the provider list and e-mail are set, because it is derived from both: an
    // account with neither counts as a guest.
    account_.anonymous = account_.providers.isEmpty() && !account_.email;
  }

 private:
  void changed();  // the stored session follows when this is the signed-in user

  std::shared_ptr<Core> core_;
  std::weak_ptr<Client> client_;
  Account account_;
};

// Signals the end of one write to the secret store.
class PersistSignal : public QObject {
  Q_OBJECT
 Q_SIGNALS:
  // Client is not a QObject, so it holds this object as a member to have a signal that persisted()
  // can await.
  void written();
};

class Client : public SigninClient, public std::enable_shared_from_this<Client> {
 public:
  explicit Client(ClientOptions options) : core_(std::make_shared<Core>(std::move(options))) {}

  // Kept apart from the constructor because weak_from_this() is empty until a shared_ptr owns the
  // client. The task begins at the call and runs on by itself after the returned object is
  // dropped.
  void start() { restore(weak_from_this()); }

  User currentUser() const override { return current_; }

  Subscription authStateChanges(Listener listener) override {
    // Numbers start at 1 and are not reused, so a late timer for a cancelled subscription cannot
    // hit a newer one.
    const Subscription id = ++lastSubscription_;
    listeners_[id] = Entry{std::move(listener), false};
    // Before the restore has finished nothing is scheduled, as restore() primes the waiting
    // listeners itself. Afterwards a zero timer does it, so the listener is not called before the
    // caller has its subscription number.
    if (restored_) {
      std::weak_ptr<Client> weak = weak_from_this();
      QTimer::singleShot(0, [weak, id] {
        if (auto self = weak.lock()) self->prime(id);
      });
    }
    return id;
  }

  void cancel(Subscription subscription) override { listeners_.erase(subscription); }

  QCoro::Task<User> signInWithEmailAndPassword(QString email, QString password) override {
    QJsonObject body{{"email", email}, {"password", password}, {"returnSecureToken", true}};
    const QJsonObject reply = co_await core_->callAccounts(QStringLiteral("signInWithPassword"), body);
    co_return co_await adopt(reply, false);
  }

  QCoro::Task<User> createUserWithEmailAndPassword(QString email, QString password) override {
    QJsonObject body{{"email", email}, {"password", password}, {"returnSecureToken", true}};
    const QJsonObject reply = co_await core_->callAccounts(QStringLiteral("signUp"), body);
    co_return co_await adopt(reply, false);
  }

  // The same signUp method as for an e-mail account; leaving out the address and password is what
  // asks for a guest.
  QCoro::Task<User> signInAnonymously() override {
    const QJsonObject body{{"returnSecureToken", true}};
    const QJsonObject reply = co_await core_->callAccounts(QStringLiteral("signUp"), body);
    co_return co_await adopt(reply, true);
  }

  QCoro::Task<void> sendPasswordResetEmail(QString email) override {
    const QJsonObject body{{"requestType", "PASSWORD_RESET"}, {"email", email}};
    co_await core_->callAccounts(QStringLiteral("sendOobCode"), body);
  }

  QCoro::Task<void> revokeTokenWithAuthorizationCode(QString authorizationCode) override {
    // Holds the user across the awaits, so the token comes from the account that was signed in at
    // the call even if another one takes its place meanwhile.
    std::shared_ptr<UserImpl> user = current_;
    if (!user) throw AuthException(QStringLiteral("no-current-user"), QStringLiteral("Nobody is signed in."));
    const QString idToken = co_await user->getIdToken(false);
    const QJsonObject body{{"providerId", QString::fromLatin1(kAppleProviderId)},
                           {"tokenType", "CODE"},
                           {"token", authorizationCode},
                           {"idToken", idToken}};
    co_await core_->callAccounts(QStringLiteral("revokeToken"), body);
  }

  QCoro::Task<void> signOut() override {
    // The state changes and the listeners hear of it before the first wait; only the end of the
    // task depends on the store.
    setCurrent(nullptr);
    co_await persisted();
  }

  // --- for UserImpl ---
  bool isCurrent(const UserImpl* user) const { return current_.get() == user; }
  // Stores the session without calling the listeners: the same user is still signed in and only
  // its data changed.
  void currentChanged() { persist(); }
  void endSession(const UserImpl* user) {
    // A user object may outlive its time as the current one. Without this test, a refused refresh
    // on an old object would sign out the account that followed it.
    if (isCurrent(user)) setCurrent(nullptr);
  }

 private:
  struct Entry {
    Listener listener;
    bool primed = false;  // has heard its first event
  };

  // A sign-in reply becomes the current user; its public fields come from a look-up where one answers.
  QCoro::Task<User> adopt(QJsonObject reply, bool anonymous) {
    Account account;
    account.uid = reply.value(QLatin1String("localId")).toString();
    account.email = optionalText(reply, "email");
    account.displayName = optionalText(reply, "displayName");
    account.anonymous = anonymous;
    if (!anonymous) account.providers << QString::fromLatin1(kPasswordProviderId);
    // Checked before anything is changed, so a reply without an account id leaves the present
    // session as it was.
    if (account.uid.isEmpty()) {
      throw AuthException(QStringLiteral("internal-error"),
                          QStringLiteral("The sign-in service sent a reply that could not be read."));
    }
    auto user = std::make_shared<UserImpl>(core_, weak_from_this(), account);
    user->takeTokens(reply.value(QLatin1String("idToken")).toString(),
                     reply.value(QLatin1String("refreshToken")).toString(), reply.value(QLatin1String("expiresIn")));
    // Guests skip the look-up. For the others it runs before setCurrent(), so listeners first see
    // the user with the looked-up profile, if one came.
    if (!anonymous) {
      try {
        const QJsonObject lookup{{"idToken", reply.value(QLatin1String("idToken")).toString()}};
        const QJsonObject found = co_await core_->callAccounts(QStringLiteral("lookup"), lookup);
        const QJsonArray users = found.value(QLatin1String("users")).toArray();
        if (!users.isEmpty()) user->takeProfile(users.first().toObject());
      } catch (const AuthException&) {
        // The sign-in stands; the reply's own fields serve.
      }
    }
    setCurrent(user);
    co_return user;
  }

  void setCurrent(std::shared_ptr<UserImpl> user) {
    // Set before persist(), because the write loop may start inside that call and take its
    // snapshot of current_ at once.
    current_ = std::move(user);
    persist();
    // Goes over a copy of the numbers and looks each one up again, since a listener may cancel or
    // add subscriptions while it runs.
    const std::vector<Subscription> ids = subscriptionIds();
    for (Subscription id : ids) {
      auto it = listeners_.find(id);
      // Listeners that have not had their first event are passed over; prime() will give them the
      // state as it is then.
      if (it != listeners_.end() && it->second.primed) {
        // The function is copied so that a listener that cancels itself does not destroy the code
        // it is running. current_ is read anew for each call, so if one listener changes the user,
        // those after it hear the newest state.
        Listener listener = it->second.listener;
        listener(current_);
      }
    }
  }

  void prime(Subscription id) {
    auto it = listeners_.find(id);
    // Both restore() and a timer may come here for one subscription; the flag lets only the first
    // through.
    if (it == listeners_.end() || it->second.primed) return;
    // Set before the call, so a sign-in or sign-out made inside the listener reaches it too.
    it->second.primed = true;
    Listener listener = it->second.listener;
    listener(current_);
  }

  std::vector<Subscription> subscriptionIds() const {
    std::vector<Subscription> ids;
    for (const auto& [id, entry] : listeners_) ids.push_back(id);
    return ids;
  }

  // Reads the stored session, then tells every listener the state; a stored session whose refresh the
  // service refuses ends at once.
  static QCoro::Task<void> restore(std::weak_ptr<Client> weak) {
    std::shared_ptr<SessionStore> store;
    // Only the store is held during the read, not the client, so a slow secret store does not keep
    // an abandoned client alive.
    if (auto self = weak.lock()) store = self->core_->options.store;
    std::optional<QByteArray> stored;
    if (store) {
      try {
        stored = co_await store->read();
      } catch (...) {
      }
    }
    auto self = weak.lock();
    if (!self) co_return;
    // An account that signed in while the store was being read wins over the stored one.
    if (stored && !self->current_) {
      // Bytes that are not JSON yield an empty object, which fails the uid test below and counts
      // as nothing stored.
      const QJsonObject o = QJsonDocument::fromJson(*stored).object();
      Account account;
      account.uid = o.value(QLatin1String("uid")).toString();
      account.refreshToken = o.value(QLatin1String("refreshToken")).toString();
      account.email = optionalText(o, "email");
      account.displayName = optionalText(o, "displayName");
      account.anonymous = o.value(QLatin1String("anonymous")).toBool();
      for (const QJsonValue& p : o.value(QLatin1String("providers")).toArray()) account.providers << p.toString();
      if (o.value(QLatin1String("format")).toInt() == kSessionFormat && !account.uid.isEmpty() &&
          !account.refreshToken.isEmpty()) {
        // Assigned directly rather than through setCurrent(), as what was just read need not be
        // written back.
        self->current_ = std::make_shared<UserImpl>(self->core_, weak, account);
      }
    }
    // From here on new subscriptions schedule their own first event. The listeners are told before
    // the service is asked, so a stored user shows up at once, offline as well.
    self->restored_ = true;
    for (Subscription id : self->subscriptionIds()) self->prime(id);
    if (std::shared_ptr<UserImpl> user = self->current_) {
      // Lets go of the client before the network wait; the user reaches it through its weak
      // pointer if the session has to end.
      self.reset();
      try {
        // A restored account has no ID token, so this call always goes to the token service and
        // thereby tests the stored refresh token.
        co_await user->getIdToken(false);
      } catch (const AuthException&) {
        // Refused: getIdToken has ended the session. Unreachable: the session stands until it can be checked.
      }
    }
  }

  // The session to keep: the refresh token and the public fields, or nothing.
  std::optional<QByteArray> snapshot() const {
    if (!current_) return std::nullopt;
    const Account& a = current_->account();
    QJsonArray providers;
    for (const QString& p : a.providers) providers.append(p);
    QJsonObject o{{"format", kSessionFormat},  {"uid", a.uid},          {"anonymous", a.anonymous},
                  {"providers", providers},    {"refreshToken", a.refreshToken}};
    // Absent fields are left out, and optionalText() reads a missing key back as none.
    if (a.email) o.insert(QStringLiteral("email"), *a.email);
    if (a.displayName) o.insert(QStringLiteral("displayName"), *a.displayName);
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
  }

  // Brings the store up to the current session. Writes run one at a time and the last state wins.
  void persist() {
    // Every change gets a number, and written_ follows as the store catches up. Say change 1 is
    // being written when changes 2 and 3 arrive: wanted_ is 3, and once written_ is 1 the loop
    // writes the newest state as number 3, skipping state 2.
    ++wanted_;
    // A running loop sees the raised number by itself. Starting a second one could let an older
    // state land after a newer one.
    if (!writing_ && core_->options.store) writeLoop(weak_from_this());
    if (!core_->options.store) written_ = wanted_;
  }

  static QCoro::Task<void> writeLoop(std::weak_ptr<Client> weak) {
    auto self = weak.lock();
    if (!self) co_return;
    // Set before the first suspension, so a persist() that comes during the write finds the loop
    // running.
    self->writing_ = true;
    while (self->written_ < self->wanted_) {
      // The number and the snapshot are taken with no wait between them, so they describe the same
      // state.
      const quint64 version = self->wanted_;
      const std::optional<QByteArray> session = self->snapshot();
      std::shared_ptr<SessionStore> store = self->core_->options.store;
      self.reset();
      bool ok = false;
      try {
        // No session means nobody is signed in, and the stored entry is removed instead of
        // overwritten.
        if (session) {
          ok = co_await store->write(*session);
        } else {
          ok = co_await store->clear();
        }
      } catch (...) {
      }
      self = weak.lock();
      if (!self) co_return;
      if (!ok && !self->warnedNoStore_) {
        self->warnedNoStore_ = true;
        qInfo().noquote() << "[cloud.signin] the secret store did not take the session: it is kept for this run only";
      }
      // Takes the number read before the wait, not wanted_, so changes made meanwhile still count
      // as outstanding. A refused write is counted too; otherwise the loop would repeat it without
      // end and persisted() would not complete.
      self->written_ = version;
      Q_EMIT self->signal_.written();
    }
    self->writing_ = false;
  }

  // Completes once every change so far has reached the store (at once without a store).
  QCoro::Task<void> persisted() {
    // Fixed at the call: changes made later are not waited for.
    const quint64 target = wanted_;
    std::weak_ptr<Client> weak = weak_from_this();
    while (true) {
      auto self = weak.lock();
      if (!self || self->written_ >= target) co_return;
      PersistSignal* signal = &self->signal_;
      self.reset();
      // One signal may belong to an earlier write, hence the loop. With a target of 3, a signal
      // that leaves written_ at 1 leads to another wait.
      co_await qCoro(signal, &PersistSignal::written);
    }
  }

  std::shared_ptr<Core> core_;
  std::shared_ptr<UserImpl> current_;
  std::map<Subscription, Entry> listeners_;
  Subscription lastSubscription_ = 0;
  bool restored_ = false;
  quint64 wanted_ = 0;
  quint64 written_ = 0;
  bool writing_ = false;
  bool warnedNoStore_ = false;
  PersistSignal signal_;
};

void UserImpl::changed() {
  // Does nothing for a user who is no longer current, so an old account's data cannot overwrite
  // the stored session of the present one.
  if (auto client = client_.lock(); client && client->isCurrent(this)) client->currentChanged();
}

QCoro::Task<QString> UserImpl::getIdToken(bool forceRefresh) {
  // With a token that expires at 13:00, a call at 12:54 returns it. At 12:55 exactly 300 seconds
  // are left, which is not more than the margin, so a new one is fetched.
  if (!forceRefresh && !account_.idToken.isEmpty() &&
      core_->now().secsTo(account_.idTokenExpiry) > kRefreshMarginSecs) {
    co_return QString(account_.idToken);  // a copy: the task's result is moved from what co_return names
  }
  const QString before = account_.refreshToken;
  QJsonObject reply;
  try {
    reply = co_await core_->callToken(account_.refreshToken);
  } catch (const AuthException& e) {
    if (endsSession(e.code())) {
      // The listeners hear of the sign-out before the caller gets the exception, which is passed
      // on in either case.
      if (auto client = client_.lock()) client->endSession(this);
    }
    throw;
  }
  // The token service names its fields with underscores, unlike the accounts replies.
  takeTokens(reply.value(QLatin1String("id_token")).toString(), reply.value(QLatin1String("refresh_token")).toString(),
             reply.value(QLatin1String("expires_in")));
  // A new ID token alone needs no write, as it is not part of the stored session.
  if (account_.refreshToken != before) changed();
  co_return QString(account_.idToken);
}

QCoro::Task<void> UserImpl::updateDisplayName(QString name) {
  const QString idToken = co_await getIdToken(false);
  const QJsonObject body{{"idToken", idToken}, {"displayName", name}, {"returnSecureToken", false}};
  const QJsonObject reply = co_await core_->callAccounts(QStringLiteral("update"), body);
  account_.displayName = optionalText(reply, "displayName");
  // When the reply does not repeat the name, the requested one is used. An empty request leaves
  // the account without a name.
  if (!account_.displayName && !name.isEmpty()) account_.displayName = name;
  changed();
}

QCoro::Task<void> UserImpl::reauthenticateWithCredential(AuthCredential credential) {
  QJsonObject reply;
  if (credential.providerId == QLatin1String(kPasswordProviderId)) {
    const QJsonObject body{{"email", credential.email}, {"password", credential.password}, {"returnSecureToken", true}};
    reply = co_await core_->callAccounts(QStringLiteral("signInWithPassword"), body);
  } else {
    // The provider's tokens travel as a form-encoded text inside the JSON body; parts that the
    // credential leaves empty are omitted.
    QUrlQuery post;
    post.addQueryItem(QStringLiteral("providerId"), credential.providerId);
    if (!credential.idToken.isEmpty()) post.addQueryItem(QStringLiteral("id_token"), credential.idToken);
    if (!credential.accessToken.isEmpty()) post.addQueryItem(QStringLiteral("access_token"), credential.accessToken);
    if (!credential.rawNonce.isEmpty()) post.addQueryItem(QStringLiteral("nonce"), credential.rawNonce);
    const QJsonObject body{{"postBody", post.toString(QUrl::FullyEncoded)},
                           {"requestUri", "http://localhost"},
                           {"returnIdpCredential", true},
                           {"returnSecureToken", true}};
    reply = co_await core_->callAccounts(QStringLiteral("signInWithIdp"), body);
  }
  // Tested before any token is taken, so valid credentials of another account throw here and leave
  // this user's tokens and the stored session untouched.
  if (reply.value(QLatin1String("localId")).toString() != account_.uid) {
    throw AuthException(QStringLiteral("user-mismatch"),
                        QStringLiteral("The supplied credentials do not belong to the signed-in user."));
  }
  // The fresh ID token replaces the held one, so a deleteUser() that follows sends the token of
  // this new sign-in.
  takeTokens(reply.value(QLatin1String("idToken")).toString(), reply.value(QLatin1String("refreshToken")).toString(),
             reply.value(QLatin1String("expiresIn")));
  changed();
}

QCoro::Task<void> UserImpl::deleteUser() {
  const QString idToken = co_await getIdToken(false);
  const QJsonObject body{{"idToken", idToken}};
  // A refusal throws here, before the session is ended, so the user stays signed in when the
  // account was not deleted.
  co_await core_->callAccounts(QStringLiteral("delete"), body);
  if (auto client = client_.lock()) client->endSession(this);
}

}  // namespace

std::shared_ptr<SigninClient> createSigninClient(ClientOptions options) {
  auto client = std::make_shared<Client>(std::move(options));
  // The restore has only been started when this returns if the store has to wait; until it ends,
  // currentUser() is none unless somebody signs in.
  client->start();
  return client;
}

}  // namespace cloud_signin

#include "signin_client.moc"
