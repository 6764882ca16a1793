// The cloud sign-in and document clients against the real sign-in service (its local emulator) and a fake of the
// document database's REST interface.
#include <gtest/gtest.h>

#include <QTcpServer>
#include <QTcpSocket>

#include "cloud_database/cloud_database.h"
#include "cloud_signin/cloud_signin.h"
#include "support/cloud_fakes.h"
#include "support/test_env.h"

namespace {

using cloud_signin::AuthException;
using cloud_signin::SigninClient;
using namespace std::chrono_literals;

using MemoryStore = testenv::MemorySessionStore;

// A server that accepts connections and never answers.
class SilentServer {
 public:
  // Listens on a free port of the system's choosing, which url() then reports. Accepted sockets
  // are kept and never read or answered, so a client sees an open connection and has to end the
  // wait by itself.
  SilentServer() {
    server_.listen(QHostAddress::LocalHost);
    QObject::connect(&server_, &QTcpServer::newConnection, [this] {
      while (QTcpSocket* s = server_.nextPendingConnection()) held_.push_back(s);
    });
  }
  QString url(const QString& path) const { return QStringLiteral("http://127.0.0.1:%1").arg(server_.serverPort()) + path; }

 private:
  QTcpServer server_;
  std::vector<QTcpSocket*> held_;
};

// Gives each test a sign-in proxy and a document fake of its own in front of one emulator that all
// tests share. Clients talk through the proxy, which lets a test count requests or have one
// refused.
class CloudClientsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    emulator_ = &testenv::AuthEmulator::instance();
    ASSERT_TRUE(emulator_->ready()) << emulator_->failure().toStdString();
    // Accounts from an earlier test would otherwise remain, and creating the same address again
    // would fail. The reset comes before any client exists.
    emulator_->reset();
    proxy_ = std::make_unique<testenv::SigninProxy>(emulator_->port());
  }

  std::shared_ptr<SigninClient> makeClient(std::shared_ptr<cloud_signin::SessionStore> store = nullptr) {
    cloud_signin::ClientOptions options;
    options.app = testenv::testAppOptions(*proxy_, &documents_);
    options.store = std::move(store);
    // The clock reads the shift at each call, so a test can change clockShift_ after making the
    // client and the client sees the later time at once. The captured fixture must outlive the
    // client.
    options.clock = [this] { return QDateTime::currentDateTimeUtc().addSecs(clockShift_); };
    return cloud_signin::createSigninClient(options);
  }

  // The error code an operation fails with, or "none".
  template <class T>
  static QString codeOf(QCoro::Task<T> task) {
    // Runs the task to its end and turns the outcome into a string, so success and failure can be
    // compared in one expectation. Only AuthException is translated; another exception type passes
    // through to the test.
    try {
      testenv::runTask(std::move(task));
    } catch (const AuthException& e) {
      return e.code();
    }
    return QStringLiteral("none");
  }

  testenv::AuthEmulator* emulator_ = nullptr;
  std::unique_ptr<testenv::SigninProxy> proxy_;
  testenv::FakeDocuments documents_;
  qint64 clockShift_ = 0;
};

TEST_F(CloudClientsTest, StreamStartsWithTheCurrentStateThenFollowsSignInAndOut) {
  auto client = makeClient();
  std::vector<QString> events;  // uid, or "none"
  client->authStateChanges([&](const SigninClient::User& u) { events.push_back(u ? u->uid() : QStringLiteral("none")); });
  EXPECT_TRUE(events.empty());  // never inside the call
  ASSERT_TRUE(testenv::waitUntil([&] { return events.size() == 1; }));
  EXPECT_EQ(events[0], "none");

  auto user = testenv::runTask(client->createUserWithEmailAndPassword("ada@example.org", "secret1"));
  // No wait is needed here: the event must have been delivered by the time the sign-in task
  // completes. Only the first event, which reports the starting state, comes later from the event
  // loop.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1], user->uid());
  EXPECT_EQ(user->email(), QStringLiteral("ada@example.org"));
  EXPECT_FALSE(user->isAnonymous());
  EXPECT_TRUE(user->providerIds().contains("password"));
  testenv::runTask(user->updateDisplayName("Ada"));
  EXPECT_EQ(client->currentUser()->displayName(), QStringLiteral("Ada"));

  testenv::runTask(client->signOut());
  EXPECT_EQ(events.back(), "none");
  EXPECT_EQ(client->currentUser(), nullptr);

  // Signing in again fetches the account from the service, so the display name set before the
  // sign-out has to have been saved there and not only in the client.
  auto again = testenv::runTask(client->signInWithEmailAndPassword("ada@example.org", "secret1"));
  EXPECT_EQ(again->uid(), user->uid());
  EXPECT_EQ(again->displayName(), QStringLiteral("Ada"));
  auto guest = testenv::runTask(client->signInAnonymously());
  EXPECT_TRUE(guest->isAnonymous());
  EXPECT_FALSE(guest->email());
  // The five events are: none, created, none, signed in again, guest. The name change adds no
  // event, and the guest replaces the signed-in user without a "none" in between.
  EXPECT_EQ(events.size(), 5u);
}

TEST_F(CloudClientsTest, ServiceErrorsBecomeTheClientsCodes) {
  auto client = makeClient();
  // The first two cases need an account that already exists, and the sign-out makes the final
  // check for no current user meaningful.
  testenv::runTask(client->createUserWithEmailAndPassword("kim@example.org", "secret1"));
  testenv::runTask(client->signOut());
  struct Case {
    const char* what;
    std::function<QCoro::Task<SigninClient::User>()> run;
    const char* code;
  };
  // Each case holds a function rather than a task, so its request starts only when the loop
  // reaches it and a failure is caught under its own label.
  const std::vector<Case> cases = {
      {"existing e-mail", [&] { return client->createUserWithEmailAndPassword("kim@example.org", "another1"); },
       "email-already-in-use"},
      {"wrong password", [&] { return client->signInWithEmailAndPassword("kim@example.org", "Wq8-mistyped"); },
       "wrong-password"},
      {"unknown e-mail", [&] { return client->signInWithEmailAndPassword("nobody@example.org", "secret1"); },
       "user-not-found"},
      {"malformed e-mail", [&] { return client->signInWithEmailAndPassword("not an address", "secret1"); },
       "invalid-email"},
      {"short password", [&] { return client->createUserWithEmailAndPassword("new@example.org", "123"); },
       "weak-password"},
  };
  for (const Case& c : cases) {
    try {
      testenv::runTask(c.run());
      ADD_FAILURE() << c.what << ": no error";
    } catch (const AuthException& e) {
      EXPECT_EQ(e.code(), c.code) << c.what;
      // Neither the password nor the key ever shows in what an error says.
      EXPECT_FALSE(QString::fromUtf8(e.what()).contains("Wq8-mistyped")) << c.what;
      EXPECT_FALSE(QString::fromUtf8(e.what()).contains("test-api-key")) << c.what;
    }
  }
  EXPECT_EQ(client->currentUser(), nullptr);
}

TEST_F(CloudClientsTest, UnreachableOrSilentServiceIsANetworkFailureWithinTheDeadline) {
  SilentServer silent;
  // The first round uses a port where nothing listens, so the connection is refused at once. The
  // second connects and gets no reply, so only the 600 ms request limit can end it. Both must give
  // the same code, and 3 seconds leaves room for a slow machine.
  for (bool hangs : {false, true}) {
    cloud_signin::ClientOptions options;
    options.app = testenv::testAppOptions(*proxy_, nullptr);
    options.app.authBaseUrl = hangs ? silent.url("/v1") : QStringLiteral("http://127.0.0.1:1/v1");
    options.requestTimeout = 600ms;
    auto client = cloud_signin::createSigninClient(options);
    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(codeOf(client->signInAnonymously()), "network-request-failed") << hangs;
    EXPECT_LT(clock.elapsed(), 3000) << hangs;
  }
}

TEST_F(CloudClientsTest, TokensAreRenewedBeforeTheyExpire) {
  auto client = makeClient();
  auto user = testenv::runTask(client->signInAnonymously());
  const QString first = testenv::runTask(user->getIdToken(false));
  EXPECT_EQ(testenv::uidOfIdToken(first), user->uid());
  // A token that is still good comes from memory: the same string returns and the proxy has seen
  // no renewal request.
  EXPECT_EQ(testenv::runTask(user->getIdToken(false)), first);
  EXPECT_EQ(proxy_->count("/token"), 0);

  clockShift_ = 50 * 60;  // ten minutes left of the hour: still held
  testenv::runTask(user->getIdToken(false));
  EXPECT_EQ(proxy_->count("/token"), 0);
  // At 3360 of 3600 seconds 240 remain and the token is renewed, while at 3000 seconds 600
  // remained and it was kept. The renewal margin therefore lies between four and ten minutes.
  clockShift_ = 56 * 60;  // four minutes left: renewed
  const QString renewed = testenv::runTask(user->getIdToken(false));
  EXPECT_EQ(proxy_->count("/token"), 1);
  EXPECT_EQ(testenv::uidOfIdToken(renewed), user->uid());
  testenv::runTask(user->getIdToken(false));
  // The shifted clock still stands at 56 minutes, so the new token's life must be counted from the
  // client's own clock; otherwise it would look nearly expired and be renewed again.
  EXPECT_EQ(proxy_->count("/token"), 1);
  // Passing true asks for a renewal even though the held token is fresh.
  testenv::runTask(user->getIdToken(true));
  EXPECT_EQ(proxy_->count("/token"), 2);
}

TEST_F(CloudClientsTest, SessionIsKeptInTheStoreAndEndsWhenTheServiceRefusesIt) {
  auto store = std::make_shared<MemoryStore>();
  QString uid;
  {
    auto client = makeClient(store);
    auto user = testenv::runTask(client->createUserWithEmailAndPassword("lee@example.org", "pass-word-1"));
    testenv::runTask(user->updateDisplayName("Lee"));
    uid = user->uid();
    // Saving may finish after the name change does, so the test waits for the name to appear in
    // the store before the client goes out of scope.
    testenv::waitUntil([&] { return store->data && store->data->contains("Lee"); });
  }
  ASSERT_TRUE(store->data);
  EXPECT_FALSE(store->data->contains("pass-word-1"));

  // A new run finds the session before its first event.
  auto restarted = makeClient(store);
  SigninClient::User first;
  bool heard = false;
  restarted->authStateChanges([&](const SigninClient::User& u) {
    // Only the first event is kept, since a wrong "none" before the restored user is what this
    // part must catch.
    if (!heard) first = u;
    heard = true;
  });
  ASSERT_TRUE(testenv::waitUntil([&] { return heard; }));
  ASSERT_TRUE(first);
  EXPECT_EQ(first->uid(), uid);
  EXPECT_EQ(first->email(), QStringLiteral("lee@example.org"));
  EXPECT_EQ(first->displayName(), QStringLiteral("Lee"));
  EXPECT_EQ(testenv::uidOfIdToken(testenv::runTask(first->getIdToken(false))), uid);

  // The account is deleted elsewhere: the next renewal is refused and the session ends.
  emulator_->reset();
  // An hour's shift makes the held token too old to reuse. Without it getIdToken(false) would
  // answer from memory and the service would have no chance to refuse.
  clockShift_ = 3600;
  EXPECT_NE(codeOf(first->getIdToken(false)), "none");
  EXPECT_EQ(restarted->currentUser(), nullptr);
  // The current user is gone as soon as the call fails, but the stored session is removed a little
  // later, hence the wait.
  EXPECT_TRUE(testenv::waitUntil([&] { return !store->data; }));

  // A store that does not answer keeps nothing, anywhere: the next run starts signed out.
  store->answers = false;
  auto client = makeClient(store);
  testenv::runTask(client->signInAnonymously());
  // The store answers again before the next client starts, so a signed-out start means that
  // nothing was saved and not that the store could not be read.
  store->answers = true;
  auto next = makeClient(store);
  bool told = false;
  next->authStateChanges([&](const SigninClient::User& u) {
    told = true;
    EXPECT_EQ(u, nullptr);
  });
  EXPECT_TRUE(testenv::waitUntil([&] { return told; }));
}

TEST_F(CloudClientsTest, ReauthenticationAndDeletion) {
  auto client = makeClient();
  auto user = testenv::runTask(client->createUserWithEmailAndPassword("max@example.org", "secret1"));
  EXPECT_EQ(codeOf(user->reauthenticateWithCredential(
                cloud_signin::AuthCredential::emailPassword("max@example.org", "nope-nope"))),
            "wrong-password");
  // From here the proxy refuses to delete this account until a recent sign-in. The refusal is
  // checked first, then a reauthentication with the right password lets the same call succeed.
  proxy_->requireRecentSignIn(user->uid());
  EXPECT_EQ(codeOf(user->deleteUser()), "requires-recent-login");
  testenv::runTask(user->reauthenticateWithCredential(cloud_signin::AuthCredential::emailPassword("max@example.org", "secret1")));
  testenv::runTask(user->deleteUser());
  EXPECT_EQ(client->currentUser(), nullptr);
  // Asks the emulator directly, because an empty current user shows only that the client forgot
  // the account.
  EXPECT_FALSE(emulator_->lookupByUid(user->uid()));
}

// ---- the document database ----

TEST_F(CloudClientsTest, DocumentsAreWrittenInOrderWithTheServerTimeAndTheUsersToken) {
  auto client = makeClient();
  auto user = testenv::runTask(client->signInAnonymously());
  const QString path = QStringLiteral("users/") + user->uid();
  // The database asks for a token through this function, so it gets the held one or a renewed one
  // as the sign-in client decides.
  auto tokens = [user]() -> QCoro::Task<std::optional<QString>> { co_return co_await user->getIdToken(false); };
  auto db = cloud_database::createDatabase(testenv::testAppOptions(*proxy_, &documents_), "lumenvale-db", tokens);
  testenv::runTask(db->setDocument(path,
                                   {{"uid", user->uid()},
                                    {"contact", QStringLiteral("a \"quoted\" contact")},
                                    {"name", QStringLiteral("Zoë")},
                                    {"title", QString()},
                                    {"updatedAt", cloud_database::ServerTimestamp{}}},
                                   6s));
  const auto doc = documents_.document(path);
  ASSERT_TRUE(doc);
  // The order matches the list passed in, and the empty title is still sent as a field rather than
  // dropped.
  EXPECT_EQ(documents_.fieldOrder(path), (QStringList{"uid", "contact", "name", "title", "updatedAt"}));
  EXPECT_EQ((*doc)["contact"].toObject()["stringValue"].toString(), "a \"quoted\" contact");
  EXPECT_EQ((*doc)["name"].toObject()["stringValue"].toString(), QStringLiteral("Zoë"));
  // The marker must arrive as a real timestamp value, filled in on the database's side.
  EXPECT_TRUE((*doc)["updatedAt"].toObject().contains("timestampValue"));
  EXPECT_NE(documents_.requests().back().path.find("/databases/lumenvale-db/"), std::string::npos);

  // Another user's document is refused by the database, and the refusal says so.
  try {
    testenv::runTask(db->deleteDocument("users/someone-else", 6s));
    ADD_FAILURE() << "deleted another user's document";
  } catch (const cloud_database::DatabaseException& e) {
    EXPECT_EQ(e.code(), "permission-denied");
  }
  testenv::runTask(db->deleteDocument(path, 6s));
  EXPECT_FALSE(documents_.document(path));

  // A database that does not answer ends the operation at its time limit.
  documents_.setHang(true);
  QElapsedTimer clock;
  clock.start();
  try {
    // The hanging database gives no reply, so only the 700 ms limit passed here can end the call.
    testenv::runTask(db->setDocument(path, {{"uid", user->uid()}}, 700ms));
    ADD_FAILURE() << "no time-out";
  } catch (const cloud_database::DatabaseException& e) {
    EXPECT_EQ(e.code(), "deadline-exceeded");
  }
  EXPECT_LT(clock.elapsed(), 3000);
  documents_.setHang(false);
}

}  // namespace
