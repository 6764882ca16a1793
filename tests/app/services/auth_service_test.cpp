// AuthService against the real sign-in service (its local emulator) with a fake document database.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>

#include "app/services/auth_service.h"
#include "support/cloud_fakes.h"
#include "support/test_env.h"

namespace app {
namespace {

using namespace std::chrono_literals;

// Drives AuthService through a chain that SetUp builds: a sign-in client talks to the emulator
// through a proxy, and the profile documents go to an in-process fake. Tests mostly run an
// operation through outcome(), which turns a failure into the text for the screen, and then look
// at the emulator's accounts and the fake's documents directly instead of trusting the service's
// own view. The proxy counts and times calls and can demand a recent sign-in. The table at the end
// needs none of this and checks only how exceptions become texts.
class AuthServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    emulator_ = &testenv::AuthEmulator::instance();
    // A fatal failure in SetUp keeps the test body from running, so without the emulator a test
    // stops here with its reason.
    ASSERT_TRUE(emulator_->ready()) << emulator_->failure().toStdString();
    // One emulator instance serves all the tests, so it is reset before each of them.
    emulator_->reset();
    proxy_ = std::make_unique<testenv::SigninProxy>(emulator_->port());
    const cloud_core::AppOptions app = testenv::testAppOptions(*proxy_, &documents_);
    cloud_signin::ClientOptions options;
    options.app = app;
    client_ = cloud_signin::createSigninClient(options);
    // The database's token callback holds the client weakly, so it does not keep the client alive;
    // once the client is gone the callback yields no token.
    std::weak_ptr<cloud_signin::SigninClient> weak = client_;
    auth_ = std::make_unique<AuthService>(client_, [app, weak] {
      return cloud_database::createDatabase(app, "lumenvale-db", [weak]() -> QCoro::Task<std::optional<QString>> {
        auto c = weak.lock();
        // The user is looked up at each call, not captured, so the token follows sign-ins and
        // sign-outs made after the database was created.
        auto user = c ? c->currentUser() : nullptr;
        if (!user) co_return std::nullopt;
        co_return co_await user->getIdToken(false);
      });
    });
  }

  // The text the screens would show for the operation's failure, or "ok".
  static QString outcome(QCoro::Task<void> task) {
    try {
      // The 20 s leave room for the sign-up that waits about six seconds for a silent database.
      testenv::runTask(std::move(task), 20s);
    } catch (...) {
      return AuthService::message(std::current_exception());
    }
    return QStringLiteral("ok");
  }

  // The fake keeps fields in the database's wire form, where a text sits under "stringValue". The
  // marker for a missing document keeps that case apart from an empty name.
  QString profileName(const QString& uid) {
    const auto doc = documents_.document(QStringLiteral("users/") + uid);
    return doc ? (*doc)["name"].toObject()["stringValue"].toString() : QStringLiteral("(no document)");
  }

  testenv::AuthEmulator* emulator_ = nullptr;
  std::unique_ptr<testenv::SigninProxy> proxy_;
  testenv::FakeDocuments documents_;
  std::shared_ptr<cloud_signin::SigninClient> client_;
  // Declared last and so destroyed first, while the client, the documents and the proxy it works
  // with still exist.
  std::unique_ptr<AuthService> auth_;
};

TEST_F(AuthServiceTest, SignUpSetsTheNameAndWritesTheProfileDocument) {
  struct Case {
    const char* email;
    const char* name;
    std::optional<QString> displayName;
    const char* profileName;
  };
  // Address and name are trimmed. A name of blanks only leaves the account without a display name,
  // but the profile document still gets "Lumenvale User".
  const std::vector<Case> cases = {
      {"  ada@example.org ", "  Ada Lovelace ", QStringLiteral("Ada Lovelace"), "Ada Lovelace"},
      {"blank@example.org", "   ", std::nullopt, "Lumenvale User"},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(outcome(auth_->signUp(c.email, c.name, "secret1")), "ok") << c.email;
    const AuthService::User user = auth_->user();
    ASSERT_TRUE(user);
    EXPECT_EQ(user->email(), QString::fromLatin1(c.email).trimmed());
    EXPECT_EQ(user->displayName(), c.displayName) << c.email;
    // Asks the emulator itself, so the name must have reached the account and not just the local
    // user object. A missing value reads as "", which matches the row without a name.
    EXPECT_EQ(emulator_->lookupByUid(user->uid())->value("displayName").toString(), c.displayName.value_or(""));
    const auto doc = documents_.document(QStringLiteral("users/") + user->uid());
    ASSERT_TRUE(doc) << c.email;
    EXPECT_EQ((*doc)["uid"].toObject()["stringValue"].toString(), user->uid());
    EXPECT_EQ((*doc)["contact"].toObject()["stringValue"].toString(), *user->email());
    EXPECT_EQ(profileName(user->uid()), c.profileName);
    EXPECT_EQ((*doc)["title"].toObject()["stringValue"].toString(), "");
    EXPECT_TRUE((*doc)["updatedAt"].toObject().contains("timestampValue"));
    EXPECT_FALSE(auth_->isGuest());
    // Signing out lets the next row start with nobody signed in.
    ASSERT_EQ(outcome(auth_->signOut()), "ok");
    EXPECT_TRUE(auth_->isGuest());  // nobody signed in
  }
}

TEST_F(AuthServiceTest, SignInGuestResetAndSignOut) {
  ASSERT_EQ(outcome(auth_->signUp("kay@example.org", "Kay", "secret1")), "ok");
  ASSERT_EQ(outcome(auth_->signOut()), "ok");
  EXPECT_EQ(auth_->user(), nullptr);

  EXPECT_EQ(outcome(auth_->signIn("kay@example.org", "not-it")), "Email or password is incorrect.");
  EXPECT_EQ(outcome(auth_->signIn(" kay@example.org  ", " secret1")), "Email or password is incorrect.");  // the password as typed
  EXPECT_EQ(outcome(auth_->signUp("kay@example.org", "", "secret2")),
            "An account with this email already exists. Try signing in.");
  EXPECT_EQ(outcome(auth_->signUp("fresh@example.org", "", "12")), "Choose a password with at least 6 characters.");
  EXPECT_EQ(outcome(auth_->signIn("not an address", "secret1")), "That email address does not look right.");
  // None of the five refused attempts above may leave a user behind.
  EXPECT_EQ(auth_->user(), nullptr);

  // The address has the same stray spaces as in the refused attempt above, so that refusal came
  // from the space in the password alone.
  EXPECT_EQ(outcome(auth_->signIn(" kay@example.org  ", "secret1")), "ok");
  EXPECT_EQ(auth_->user()->displayName(), QStringLiteral("Kay"));
  ASSERT_EQ(outcome(auth_->signOut()), "ok");

  // The sign-up above has already written a document, so the guest check compares against this
  // count and not against zero.
  const size_t documentRequests = documents_.requests().size();
  ASSERT_EQ(outcome(auth_->continueAsGuest()), "ok");
  ASSERT_TRUE(auth_->user());
  EXPECT_TRUE(auth_->user()->isAnonymous());
  EXPECT_TRUE(auth_->isGuest());
  EXPECT_EQ(documents_.requests().size(), documentRequests);  // a guest has no profile document

  ASSERT_EQ(outcome(auth_->sendPasswordReset("  kay@example.org ")), "ok");
  bool mailed = false;
  for (const QJsonObject& code : emulator_->oobCodes()) {
    // The address was passed with spaces around it and must arrive trimmed; the |= keeps a match
    // found among several codes.
    mailed |= code["email"].toString() == "kay@example.org" && code["requestType"].toString() == "PASSWORD_RESET";
  }
  EXPECT_TRUE(mailed);
}

TEST_F(AuthServiceTest, DeletingAGuestDeletesOnlyTheAccount) {
  ASSERT_EQ(outcome(auth_->continueAsGuest()), "ok");
  // Read before the deletion, because user() is null afterwards.
  const QString uid = auth_->user()->uid();
  ASSERT_EQ(outcome(auth_->deleteAccount(std::nullopt)), "ok");
  EXPECT_EQ(auth_->user(), nullptr);
  EXPECT_FALSE(emulator_->lookupByUid(uid));
  EXPECT_EQ(proxy_->count("signInWithPassword"), 0);
  // This test has had no other account, so the fake must not have seen a single request, not even
  // an attempt to delete a profile.
  EXPECT_TRUE(documents_.requests().empty());
}

TEST_F(AuthServiceTest, DeletingAnEmailAccountNeedsTheRightPasswordWhenTheSignInIsOld) {
  ASSERT_EQ(outcome(auth_->signUp("max@example.org", "Max", "secret1")), "ok");
  const QString uid = auth_->user()->uid();
  const QString doc = QStringLiteral("users/") + uid;
  // From here the proxy demands a recent sign-in for this account, which stands in for a session
  // that has grown old.
  proxy_->requireRecentSignIn(uid);

  // Without a password the service asks for a recent sign-in; the account stays.
  try {
    // Run directly and not through outcome(), because message() gives NeedsReauth the same general
    // text as an unknown error and the two could not be told apart.
    testenv::runTask(auth_->deleteAccount(std::nullopt));
    ADD_FAILURE() << "no NeedsReauth";
  } catch (const NeedsReauth&) {
  }
  EXPECT_TRUE(emulator_->lookupByUid(uid));
  ASSERT_TRUE(auth_->user());

  // A wrong password stops before anything is deleted.
  const size_t requestsBefore = documents_.requests().size();
  EXPECT_EQ(outcome(auth_->deleteAccount(QStringLiteral("wrong1"))), "Email or password is incorrect.");
  // An unchanged count shows that the password is checked before the profile document is touched;
  // otherwise a typing mistake could cost the user the profile while the account stays.
  EXPECT_EQ(documents_.requests().size(), requestsBefore);
  EXPECT_TRUE(emulator_->lookupByUid(uid));

  // With the right password the document and the account go.
  EXPECT_EQ(outcome(auth_->deleteAccount(QStringLiteral("secret1"))), "ok");
  EXPECT_FALSE(emulator_->lookupByUid(uid));
  EXPECT_FALSE(documents_.document(doc));
  EXPECT_EQ(auth_->user(), nullptr);
  EXPECT_EQ(documents_.requests().back().method, "DELETE");
}

TEST_F(AuthServiceTest, AGoogleAccountCannotBeDeletedHere) {
  // An account made through Google (the service's test provider), signed in on this device.
  const QJsonObject idp = emulator_->call(
      "signInWithIdp", {{"postBody", "id_token={\"sub\":\"g-123\",\"email\":\"gee@example.org\"}&providerId=google.com"},
                        {"requestUri", "http://localhost"},
                        {"returnSecureToken", true}});
  const QString uid = idp["localId"].toString();
  ASSERT_FALSE(uid.isEmpty());
  auto store = std::make_shared<testenv::MemorySessionStore>();
  // A saved session written by hand, with the refresh token the emulator has just issued. The
  // entry in "providers" marks the account as one without a password.
  store->data = QJsonDocument(QJsonObject{{"format", 1},
                                          {"uid", uid},
                                          {"email", "gee@example.org"},
                                          {"anonymous", false},
                                          {"providers", QJsonArray{"google.com"}},
                                          {"refreshToken", idp["refreshToken"]}})
                    .toJson();
  cloud_signin::ClientOptions options;
  options.app = testenv::testAppOptions(*proxy_, &documents_);
  options.store = store;
  // This test needs its own client because the store has to be filled before the client is
  // created.
  auto client = cloud_signin::createSigninClient(options);
  AuthService auth(client, nullptr);
  // The saved session is restored asynchronously, so the user is not there at once.
  ASSERT_TRUE(testenv::waitUntil([&] { return auth.user() != nullptr; }));
  EXPECT_EQ(outcome(auth.deleteAccount(std::nullopt)), "Something went wrong. Please try again.");
  // The refused deletion must leave the account in the emulator and the user signed in.
  EXPECT_TRUE(emulator_->lookupByUid(uid));
  EXPECT_TRUE(auth.user());
  EXPECT_EQ(outcome(auth.signOut()), "ok");  // only the cloud sign-out runs
  EXPECT_EQ(auth.user(), nullptr);
}

TEST_F(AuthServiceTest, SignUpCompletesWithinSixSecondsWhenTheDatabaseDoesNotAnswer) {
  // The fake now leaves requests unanswered, so the sign-up can finish only by giving up on the
  // profile document.
  documents_.setHang(true);
  QElapsedTimer clock;
  clock.start();
  EXPECT_EQ(outcome(auth_->signUp("slow@example.org", "Slow", "secret1")), "ok");
  // Taken right after the sign-up, so the checks below do not lengthen the measured time.
  const auto finished = std::chrono::steady_clock::now();
  // The request that sets the name comes just before the document write, so measuring from it
  // leaves out the time for creating the account.
  const auto named = proxy_->lastAt("accounts:update");
  ASSERT_TRUE(named);
  const auto afterName = std::chrono::duration_cast<std::chrono::milliseconds>(finished - *named);
  // The wait may be off by half a second either way: a lower value would mean that the service
  // gave up early, a higher one that the sign-up hung on.
  EXPECT_GE(afterName.count(), 5500);
  EXPECT_LE(afterName.count(), 6500);
  ASSERT_TRUE(auth_->user());
  // The account and its name stay valid although the profile document was never confirmed.
  EXPECT_EQ(auth_->user()->displayName(), QStringLiteral("Slow"));
  EXPECT_TRUE(emulator_->lookupByUid(auth_->user()->uid()));
  documents_.setHang(false);
}

TEST(AuthServiceMessage, TextsForEveryKindOfFailure) {
  using cloud_signin::AuthException;
  struct Case {
    // An exception pointer lets one table hold unrelated types, down to a plain int.
    std::exception_ptr error;
    const char* text;
  };
  // A code with its own text ignores the exception's message, here "x". For other codes the
  // message is shown, and if that is empty the code goes in brackets, as with quota-exceeded. An
  // unknown address and a wrong password share one text, so the screen does not reveal which of
  // the two was wrong.
  const std::vector<Case> cases = {
      {std::make_exception_ptr(AppleSignInException(AppleSignInException::Code::canceled, "")), "Apple sign-in was cancelled."},
      {std::make_exception_ptr(AppleSignInException(AppleSignInException::Code::failed, "")),
       "Apple sign-in failed. Please try again."},
      {std::make_exception_ptr(AuthException("invalid-email", "x")), "That email address does not look right."},
      {std::make_exception_ptr(AuthException("user-not-found", "x")), "Email or password is incorrect."},
      {std::make_exception_ptr(AuthException("wrong-password", "x")), "Email or password is incorrect."},
      {std::make_exception_ptr(AuthException("invalid-credential", "x")), "Email or password is incorrect."},
      {std::make_exception_ptr(AuthException("email-already-in-use", "x")),
       "An account with this email already exists. Try signing in."},
      {std::make_exception_ptr(AuthException("weak-password", "x")), "Choose a password with at least 6 characters."},
      {std::make_exception_ptr(AuthException("network-request-failed", "x")), "No internet connection."},
      {std::make_exception_ptr(AuthException("too-many-requests", "x")),
       "Too many attempts. Please wait a moment and try again."},
      {std::make_exception_ptr(AuthException("google-no-token", "x")), "Google sign-in did not complete. Please try again."},
      {std::make_exception_ptr(AuthException("apple-no-token", "x")), "Apple sign-in did not complete. Please try again."},
      {std::make_exception_ptr(AuthException("requires-recent-login", "x")), "Please sign in again to continue."},
      {std::make_exception_ptr(AuthException("user-disabled", "The account is off.")), "The account is off."},
      {std::make_exception_ptr(AuthException("quota-exceeded", "")), "Something went wrong (quota-exceeded)."},
      {std::make_exception_ptr(NeedsReauth()), "Something went wrong. Please try again."},
      {std::make_exception_ptr(AppleSignInNotSupported()), "Something went wrong. Please try again."},
      {std::make_exception_ptr(GoogleSignInUnavailable()), "Something went wrong. Please try again."},
      {std::make_exception_ptr(42), "Something went wrong. Please try again."},
  };
  for (const Case& c : cases) EXPECT_EQ(AuthService::message(c.error), QString::fromUtf8(c.text)) << c.text;
}

}  // namespace
}  // namespace app
