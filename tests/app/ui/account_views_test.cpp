// The sign-in screen, the settings sheet and the delete-account dialog over an in-memory sign-in client.
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <gtest/gtest.h>

#include "app/controllers/studio_controller.h"
#include "app/facilities/facilities.h"
#include "app/facilities/preferences.h"
#include "app/facilities/url_launcher.h"
#include "app/services/announcement_service.h"
#include "app/services/auth_service.h"
#include "app/ui/kit/controls.h"
#include "app/ui/kit/overlay.h"
#include "app/ui/screens/auth_screen.h"
#include "app/ui/screens/settings_sheet.h"
#include "app/ui/screens/studio_header.h"
#include "app/ui/screens/studio_screen.h"
#include "app/ui/widgets/glass.h"
#include "support/fake_signin.h"
#include "support/test_env.h"
#include "ui_test_support.h"

using namespace app;

namespace {

// Registered in place of the real launcher, so a click on a link row only adds to opened and
// starts no other program.
class FakeLauncher : public UrlLauncher {
 public:
  bool launchUrl(const QUrl& url) override {
    opened.push_back(url.toString());
    return false;  // no browser here; the sheet must not care
  }
  std::vector<QString> opened;
};

// A window with the studio theme and the overlay host, as the root view has them.
struct Window {
  // Order matters here: the fonts are loaded before any widget measures text, and the overlay host
  // is installed after the backdrop. A child that a test adds to root later lands on top of the
  // host, which is why the tests call host->raise() after adding a screen.
  explicit Window(bool dark, QSize size = {1100, 820}) {
    uitest::loadFonts();
    root.reset(uitest::themedHost(dark, size));
    auto* backdrop = new LvBackdrop(nullptr, root.get());  // what the studio shows beneath
    backdrop->setGeometry(root->rect());
    host = OverlayHost::install(root.get());
    root->show();
    QApplication::processEvents();
  }
  QImage grab() {
    // Lets pending layout and update events run first, so the picture shows the state the test has
    // just set.
    QApplication::processEvents();
    return root->grab().toImage();
  }
  // No test compares these pictures; they are there to be looked at.
  void save(const QString& name) { grab().save(testenv::artefactDir("accounts") + "/" + name + ".png"); }
  std::unique_ptr<QWidget> root;
  OverlayHost* host = nullptr;
};

void click(QAbstractButton* button) { QTest::mouseClick(button, Qt::LeftButton); }

// Sends real key events, so the widgets react as they do to a user. The old text is selected and
// the first key replaces it; an empty text has no key to send, so Backspace removes the selection
// instead.
void type(QLineEdit* edit, const QString& text) {
  edit->setFocus();
  edit->selectAll();
  if (text.isEmpty()) {
    QTest::keyClick(edit, Qt::Key_Backspace);
  } else {
    QTest::keyClicks(edit, text);
  }
}

// Empty both when no snack bar is up and when it has no label, so tests can wait on isEmpty()
// alone.
QString snackText(OverlayHost* host) {
  QWidget* snack = host->currentSnackBar();
  if (!snack) return {};
  auto* label = snack->findChild<QLabel*>("snackText");
  return label ? label->text() : QString();
}

// Shows the screen over a real AuthService whose client is a fake. Tests script the fake with
// hold(), failNext() and release() and read what was asked of it from calls. The screen belongs to
// window.root; a test may delete it earlier but must not use the pointer after that.
class AuthScreenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    screen = new AuthScreen(auth, window.root.get());
    screen->setGeometry(window.root->rect());
    screen->show();
    // The screen was added after the overlay host and would cover its snack bars.
    window.host->raise();
    QApplication::processEvents();
  }
  // Lets a request that a failed test left on hold run to its end before the fixture goes.
  void TearDown() override { client->release(); }

  Window window{false};  // a light studio: the screen stays dark
  std::shared_ptr<testenv::FakeSigninClient> client = std::make_shared<testenv::FakeSigninClient>();
  AuthService auth{client, nullptr};
  AuthScreen* screen = nullptr;
};

TEST_F(AuthScreenTest, LocalChecksSendNothing) {
  // The window was made light, so a dark palette on the button shows that the screen sets its own.
  EXPECT_TRUE(LvPalette::of(screen->mainButton()).isDark);
  EXPECT_EQ(screen->mainButton()->text(), "Sign in");
  window.save("signin_empty");

  struct Case {
    QString email, password;
    bool sent;
  };
  // An e-mail of blanks counts as missing, but a password of one blank is a password and is sent.
  for (const Case& c : std::vector<Case>{{"   ", "secret1", false}, {"ann@example.org", "", false},
                                         {"ann@example.org", " ", true}}) {
    client->calls.clear();
    type(screen->emailField()->edit(), c.email);
    type(screen->passwordField()->edit(), c.password);
    click(screen->mainButton());
    QApplication::processEvents();
    if (c.sent) {
      // The two blanks at the end are the separator and the password itself, which must not be
      // trimmed.
      EXPECT_EQ(client->calls, QStringList{"signIn ann@example.org  "}) << c.email.toStdString();
    } else {
      EXPECT_TRUE(client->calls.isEmpty()) << c.email.toStdString();
      EXPECT_EQ(screen->error(), AuthScreen::kMissingFields);
      EXPECT_FALSE(screen->busy());
    }
  }

  client->calls.clear();
  // Blanks do not count as an address for the reset either, and the button sends nothing.
  type(screen->emailField()->edit(), "  ");
  click(screen->forgotButton());
  EXPECT_EQ(screen->error(), AuthScreen::kMissingEmailForReset);
  EXPECT_EQ(screen->errorLabel()->text(), "Type your email above first, then tap \"Forgot password\".");
  EXPECT_TRUE(client->calls.isEmpty());
}

// Enter submits the form as on any desktop form: always from the password field (where the local check
// speaks for an empty e-mail), and from the e-mail field once both are filled; before that it moves on.
TEST_F(AuthScreenTest, EnterInThePasswordFieldSubmits) {
  type(screen->passwordField()->edit(), "pw12345");
  QTest::keyClick(screen->passwordField()->edit(), Qt::Key_Return);
  EXPECT_TRUE(client->calls.isEmpty());
  EXPECT_EQ(screen->error(), AuthScreen::kMissingFields);

  type(screen->emailField()->edit(), "ann@example.org");
  type(screen->passwordField()->edit(), "pw12345");
  // Keeps the sign-in waiting, so the busy state can be seen and a second Enter tried while it
  // lasts.
  client->hold();
  QTest::keyClick(screen->passwordField()->edit(), Qt::Key_Enter);  // the keypad's Enter too
  QApplication::processEvents();
  EXPECT_EQ(client->calls, QStringList{"signIn ann@example.org pw12345"});
  EXPECT_TRUE(screen->busy());
  // While busy a second Enter sends nothing more.
  QTest::keyClick(screen->passwordField()->edit(), Qt::Key_Return);
  QApplication::processEvents();
  EXPECT_EQ(client->calls.size(), 1);
  client->release();  // the sign-in runs to its end, leaving nothing suspended
  EXPECT_TRUE(testenv::waitUntil([&] { return !screen->busy(); }));
}

TEST_F(AuthScreenTest, EnterInTheEmailFieldSubmitsOnceBothAreFilled) {
  type(screen->emailField()->edit(), "ann@example.org");
  // With the password still empty, Enter only moves the focus: no request, and no error either,
  // unlike Enter in the password field.
  QTest::keyClick(screen->emailField()->edit(), Qt::Key_Return);
  EXPECT_TRUE(client->calls.isEmpty());
  EXPECT_FALSE(screen->error().has_value());
  EXPECT_EQ(screen->window()->focusWidget(), screen->passwordField()->edit());

  type(screen->passwordField()->edit(), "pw12345");
  // type() left the focus in the password field, so it is put back before Enter is pressed again.
  screen->emailField()->edit()->setFocus();
  QTest::keyClick(screen->emailField()->edit(), Qt::Key_Return);
  QApplication::processEvents();
  EXPECT_EQ(client->calls, QStringList{"signIn ann@example.org pw12345"});
}

// The sign-in screen at the studio's three checked window sizes, under either studio theme (it stays dark),
// after Enter in the e-mail field moved on to the empty password field.
TEST(AuthScreenShots, EnterMovesOnAtEverySize) {
  for (bool dark : {true, false}) {
    for (QSize size : {QSize(1280, 720), QSize(900, 650), QSize(620, 700)}) {
      Window window(dark, size);
      auto client = std::make_shared<testenv::FakeSigninClient>();
      AuthService auth{client, nullptr};
      auto* screen = new AuthScreen(auth, window.root.get());
      screen->setGeometry(window.root->rect());
      screen->show();
      window.host->raise();
      type(screen->emailField()->edit(), "ann@example.org");
      QTest::keyClick(screen->emailField()->edit(), Qt::Key_Return);
      EXPECT_EQ(screen->window()->focusWidget(), screen->passwordField()->edit());
      window.save(QStringLiteral("signin_enter_%1x%2_%3").arg(size.width()).arg(size.height()).arg(dark ? "dark" : "light"));
      // Without this the screen would go only with the window, which is declared first and so
      // destroyed last, after the AuthService the screen was built on.
      delete screen;
      client->release();
    }
  }
}

TEST_F(AuthScreenTest, ModesKeepTheTypedTextsAndClearTheError) {
  type(screen->emailField()->edit(), "bo@example.org");
  type(screen->passwordField()->edit(), "pw12345");
  click(screen->forgotButton());  // an error to clear: the e-mail is there, so this one is a sent request
  // Makes the next request fail with this code, which reaches the user as the text checked below.
  // A busy screen ignores clicks, so the request from the first click must be over by now.
  client->failNext("invalid-email");
  click(screen->forgotButton());
  ASSERT_TRUE(testenv::waitUntil([&] { return !screen->busy(); }));
  EXPECT_EQ(screen->error(), "That email address does not look right.");

  click(screen->switchButton());
  EXPECT_TRUE(screen->createMode());
  EXPECT_FALSE(screen->error());
  EXPECT_TRUE(screen->nameField()->isVisible());
  // Both positions are mapped to the screen, because y() alone counts from each field's own
  // parent.
  EXPECT_LT(screen->nameField()->mapTo(screen, QPoint()).y(), screen->emailField()->mapTo(screen, QPoint()).y());
  EXPECT_FALSE(screen->forgotButton()->isVisible());
  EXPECT_EQ(screen->mainButton()->text(), "Create account");
  EXPECT_EQ(screen->switchButton()->text(), "I have an account");
  EXPECT_EQ(screen->emailField()->edit()->text(), "bo@example.org");
  EXPECT_EQ(screen->passwordField()->edit()->text(), "pw12345");
  // Typed only now, since the name field is hidden while signing in.
  type(screen->nameField()->edit(), "Bo");
  window.save("signin_create_mode");

  client->calls.clear();
  client->hold();
  click(screen->mainButton());
  // The sign-up itself carries no name; that follows in a request of its own once the account
  // exists, as the last call below shows.
  EXPECT_EQ(client->calls, QStringList{"signUp bo@example.org pw12345"});
  client->release();
  ASSERT_TRUE(testenv::waitUntil([&] { return !screen->busy(); }));
  EXPECT_EQ(client->calls.last(), "displayName Bo");

  click(screen->switchButton());
  EXPECT_FALSE(screen->nameField()->isVisible());
  // Going back hides the name field but keeps its text for the next change of mode.
  EXPECT_EQ(screen->nameField()->edit()->text(), "Bo");
}

TEST_F(AuthScreenTest, WhileBusyNothingReactsAndAFailureShowsItsText) {
  type(screen->emailField()->edit(), "cy@example.org");
  type(screen->passwordField()->edit(), "not-it");
  // Both are set before the click: the request hangs first and delivers its failure only at
  // release(), so the busy state can be checked in between.
  client->hold();
  client->failNext("wrong-password");
  click(screen->mainButton());
  EXPECT_TRUE(screen->busy());
  EXPECT_EQ(screen->mainButton()->text(), "Please wait…");
  EXPECT_EQ(screen->mainButton()->fillColor(), withAlpha(Qt::white, 0.5));
  window.save("signin_busy");
  // Already holds the sign-in under way, so a click on any of the four buttons that sent something
  // would make the list longer.
  const QStringList before = client->calls;
  for (QAbstractButton* b : {static_cast<QAbstractButton*>(screen->mainButton()), static_cast<QAbstractButton*>(screen->guestButton()),
                             static_cast<QAbstractButton*>(screen->switchButton()),
                             static_cast<QAbstractButton*>(screen->forgotButton())}) {
    click(b);
  }
  EXPECT_EQ(client->calls, before);
  // The switch button sends no request, so its click is checked by the mode it would have changed.
  EXPECT_FALSE(screen->createMode());
  // Being busy blocks the buttons, not the text fields.
  type(screen->passwordField()->edit(), "still editable");
  EXPECT_EQ(screen->passwordField()->edit()->text(), "still editable");

  client->release();
  ASSERT_TRUE(testenv::waitUntil([&] { return !screen->busy(); }));
  // The code names the password, but the text does not tell which of the two was wrong.
  EXPECT_EQ(screen->error(), "Email or password is incorrect.");
  EXPECT_EQ(screen->mainButton()->text(), "Sign in");
  window.save("signin_error");
}

TEST_F(AuthScreenTest, ResetSaysSentOnlyAfterTheRequestSucceeded) {
  type(screen->emailField()->edit(), " di@example.org ");
  client->hold();
  click(screen->forgotButton());
  EXPECT_EQ(client->calls, QStringList{"reset di@example.org"});  // trimmed by the service
  // Runs the event loop once, so a snack bar shown too early would be up by the next check.
  QApplication::processEvents();
  EXPECT_TRUE(snackText(window.host).isEmpty());
  client->release();
  ASSERT_TRUE(testenv::waitUntil([&] { return !snackText(window.host).isEmpty(); }));
  EXPECT_EQ(snackText(window.host), AuthScreen::kResetSent);
  EXPECT_FALSE(screen->error());
}

TEST_F(AuthScreenTest, GuestFailureShowsItsTextAndALateResultChangesNothing) {
  client->failNext("network-request-failed");
  click(screen->guestButton());
  ASSERT_TRUE(testenv::waitUntil([&] { return !screen->busy(); }));
  EXPECT_EQ(screen->error(), "No internet connection.");

  client->hold();
  click(screen->guestButton());
  delete screen;  // the gate replaces the screen while the request runs
  // The request resumes with its screen gone. The service still completes the guest sign-in, and
  // whatever the screen had waiting must not touch the deleted widget.
  client->release();
  ASSERT_TRUE(testenv::waitUntil([&] { return auth.user() != nullptr; }));
  EXPECT_TRUE(auth.user()->isAnonymous());
}

// ---- settings sheet ----

class SettingsSheetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A file in a temporary directory keeps the tests away from the user's own preferences and
    // from each other's.
    Facilities::set<Preferences>(std::make_shared<Preferences>(dir.filePath("prefs.json")));
    Facilities::set<UrlLauncher>(launcher);
    settingsSheetHooks() = {};
  }
  void TearDown() override {
    // The hooks a test installs capture its local variables, so none may stay behind to be called
    // by a later test.
    settingsSheetHooks() = {};
    client->release();
    Facilities::clear();
  }
  // Each call adds one more listener, so after a second open() a single change counts twice. Pass
  // no service to get the sheet without its account section.
  SettingsSheet* open(Window& window, AuthService* service) {
    controller.addListener([this] { ++notifications; });
    return showSettingsSheet(window.root.get(), controller, service);
  }

  // Declared first and so destroyed last: the directory is still there while the controller and
  // the services shut down.
  QTemporaryDir dir;
  std::shared_ptr<FakeLauncher> launcher = std::make_shared<FakeLauncher>();
  StudioController controller;
  std::shared_ptr<testenv::FakeSigninClient> client = std::make_shared<testenv::FakeSigninClient>();
  AuthService auth{client, nullptr};
  int notifications = 0;
};

TEST_F(SettingsSheetTest, EditsTheControllersSettings) {
  Window window(true);
  // Set before the sheet opens, because its fields take their first texts from the controller.
  controller.setProfile(QStringLiteral("Ada"), QStringLiteral("Host"));
  SettingsSheet* sheet = open(window, nullptr);
  EXPECT_EQ(sheet->nameField()->text(), "Ada");
  EXPECT_EQ(sheet->titleField()->text(), "Host");

  type(sheet->nameField()->edit(), "Grace");
  EXPECT_EQ(controller.profileName(), "Grace");  // saved on every keystroke
  // An empty name is not stored, and the field is not filled again with the old one, so a user can
  // clear it and type a new name.
  type(sheet->nameField()->edit(), "");
  EXPECT_EQ(controller.profileName(), "Grace");  // a cleared field leaves the name
  EXPECT_EQ(sheet->nameField()->text(), "");
  type(sheet->titleField()->edit(), "Guest host");
  EXPECT_EQ(controller.profileTitle(), "Guest host");

  // A chip's place in the list is the value the controller stores; the first is selected to begin
  // with.
  ASSERT_EQ(sheet->qualityChips().size(), 5u);
  EXPECT_TRUE(sheet->qualityChips()[0]->isSelected());
  QTest::mouseClick(sheet->qualityChips()[3], Qt::LeftButton);
  EXPECT_EQ(controller.recordingQuality(), 3);
  EXPECT_TRUE(sheet->qualityChips()[3]->isSelected());
  EXPECT_FALSE(sheet->qualityChips()[0]->isSelected());
  // Choosing the selected chip again neither clears it nor goes unnoticed: the listeners are told
  // exactly once more.
  const int before = notifications;
  QTest::mouseClick(sheet->qualityChips()[3], Qt::LeftButton);  // the selected one again
  EXPECT_EQ(notifications, before + 1);
  EXPECT_TRUE(sheet->qualityChips()[3]->isSelected());

  // Read first and compared with its opposite, so the test does not depend on the default.
  const bool perPerson = controller.perPersonRecording();
  // A click on the row flips the setting just as a click on the switch inside it does.
  click(sheet->row("Save each person separately"));
  EXPECT_EQ(controller.perPersonRecording(), !perPerson);
  QTest::mouseClick(sheet->switchOf("Voice clean-up"), Qt::LeftButton);
  EXPECT_TRUE(controller.voiceCleanup());
  EXPECT_TRUE(sheet->switchOf("Voice clean-up")->value());
  click(sheet->row("Match device theme"));
  EXPECT_TRUE(controller.followSystemTheme());
  EXPECT_TRUE(sheet->switchOf("Match device theme")->value());

  // The store's rating row is not offered here; without a sign-in service the sheet ends with the terms.
  EXPECT_EQ(sheet->row("Rate Lumenvale"), nullptr);
  // Checked as the last row, so anything added below it when there is no sign-in service would
  // show up here.
  EXPECT_EQ(sheet->rows().last()->params().title, "Terms of Use");
  EXPECT_EQ(sheet->row("Delete account"), nullptr);
}

TEST_F(SettingsSheetTest, RowsOpenPagesAndTheOtherViews) {
  Window window(true);
  // The hooks take the place of the views the sheet opens. Each notes whether an overlay was still
  // open when it ran: the sheet has to close before the invite and the news appear, but stays
  // beneath the bug report.
  std::vector<std::string> opened;
  bool unread = false;
  settingsSheetHooks().showInviteModal = [&](QWidget* context, StudioController& c) {
    EXPECT_EQ(&c, &controller);
    EXPECT_EQ(context->window(), window.root.get());
    opened.push_back(window.host->topEntry() ? "invite over an open sheet" : "invite");
  };
  settingsSheetHooks().showAnnouncementList = [&](QWidget*, AnnouncementService& news) {
    EXPECT_EQ(&news, &controller.announcements());
    opened.push_back(window.host->topEntry() ? "news over an open sheet" : "news");
  };
  // Captures the flag by reference, so the test can change the answer while the sheet is open.
  settingsSheetHooks().hasUnreadAnnouncements = [&](AnnouncementService&) { return unread; };
  settingsSheetHooks().showBugReportDialog = [&](QWidget*) {
    opened.push_back(window.host->topEntry() ? "bug report over the sheet" : "bug report");
  };

  SettingsSheet* sheet = open(window, nullptr);
  EXPECT_FALSE(sheet->showsUnreadDot());
  unread = true;
  // The sheet listens to the announcements itself, so the dot appears without a rebuild by hand.
  controller.announcements().notifyListeners();
  EXPECT_TRUE(sheet->showsUnreadDot());

  // The launcher reports failure for both pages, and the sheet must stay open and say nothing of
  // it.
  click(sheet->row("Privacy Policy"));
  click(sheet->row("Terms of Use"));
  click(sheet->row("Report a bug"));
  EXPECT_EQ(launcher->opened, (std::vector<QString>{"https://lumenvale.app/privacy.html", "https://lumenvale.app/terms.html"}));
  EXPECT_EQ(window.host->topEntry()->content(), sheet);  // still open

  click(sheet->row("Invite via email / phone"));
  EXPECT_EQ(window.host->topEntry(), nullptr);
  // The invite closed the first sheet, so its pointer is spent and a new one is opened for the
  // news row.
  sheet = open(window, nullptr);
  click(sheet->row("News & updates"));
  EXPECT_EQ(window.host->topEntry(), nullptr);
  EXPECT_EQ(opened, (std::vector<std::string>{"bug report over the sheet", "invite", "news"}));
}

TEST_F(SettingsSheetTest, AccountSectionForGuestsAndAccounts) {
  for (bool dark : {true, false}) {
    Window window(dark, {1000, 1120});
    // Makes a guest the current user: no e-mail address and the anonymous flag set.
    client->announce(std::make_shared<testenv::FakeCloudUser>(client.get(), "g1", std::nullopt, true));
    SettingsSheet* sheet = open(window, &auth);
    EXPECT_NE(sheet->row("Guest session"), nullptr);
    ASSERT_NE(sheet->row("Sign in / create account"), nullptr);
    EXPECT_EQ(sheet->row("Delete account")->params().subtitle, "Permanently removes your account and data");
    window.save(dark ? "settings_guest_dark" : "settings_guest_light");

    // The same sheet stays open while the user changes, so the account rows must follow the
    // current user and not the one it was opened with.
    client->announce(client->makeUser("eve@example.org", "secret1"));
    sheet->rebuild();
    EXPECT_NE(sheet->row("eve@example.org"), nullptr);
    EXPECT_EQ(sheet->row("eve@example.org")->params().subtitle, "Signed in");
    EXPECT_NE(sheet->row("Sign out"), nullptr);
    window.save(dark ? "settings_signed_in_dark" : "settings_signed_in_light");

    // An account without an e-mail address.
    client->announce(std::make_shared<testenv::FakeCloudUser>(client.get(), "p1", std::nullopt, false));
    // A notice from the controller is enough to rebuild the rows; the call to rebuild() above is
    // not needed for this.
    controller.notifyListeners();
    ASSERT_NE(sheet->row("Signed in"), nullptr);
    // With no address to show, the title falls back to the same words as the subtitle.
    EXPECT_EQ(sheet->row("Signed in")->params().subtitle, "Signed in");

    // Drops the earlier calls, so the list below holds the sign-out alone.
    client->calls.clear();
    click(sheet->row("Sign out"));
    // The sheet is gone right after the click, while the sign-out itself may still be running and
    // is waited for.
    EXPECT_EQ(window.host->topEntry(), nullptr);
    ASSERT_TRUE(testenv::waitUntil([&] { return auth.user() == nullptr; }));
    EXPECT_EQ(client->calls, QStringList{"signOut"});
  }
}

TEST_F(SettingsSheetTest, TheGearOpensTheSheet) {
  Window window(true);
  StudioScreenInputs inputs;
  inputs.controller = &controller;
  inputs.auth = &auth;
  auto* screen = new StudioScreen(inputs, window.root.get());
  screen->setGeometry(window.root->rect());
  screen->show();
  // The studio screen was added after the overlay host; unless the host is raised, the sheet would
  // open behind it.
  window.host->raise();
  QTest::mouseClick(screen->header()->settingsButton(), Qt::LeftButton);
  ASSERT_NE(window.host->topEntry(), nullptr);
  auto* sheet = qobject_cast<SettingsSheet*>(window.host->topEntry()->content());
  ASSERT_NE(sheet, nullptr);
  // This row exists only when the sheet was given a sign-in service, so it proves that the screen
  // passed its own on.
  EXPECT_NE(sheet->row("Delete account"), nullptr);
}

TEST_F(SettingsSheetTest, DeleteDialogForAGuestAndForAnAccount) {
  Window window(true);
  // A guest: no password field, deletion without a password, then the snack bar.
  client->announce(std::make_shared<testenv::FakeCloudUser>(client.get(), "g2", std::nullopt, true));
  SettingsSheet* sheet = open(window, &auth);
  click(sheet->row("Delete account"));
  // The dialog opens above the sheet and is now the top entry.
  auto* dialog = qobject_cast<DeleteAccountDialog*>(window.host->topEntry()->content());
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->passwordField(), nullptr);
  click(dialog->deleteButton());
  // No top entry at all means that the sheet beneath closed along with the dialog.
  ASSERT_TRUE(testenv::waitUntil([&] { return window.host->topEntry() == nullptr; }));
  EXPECT_EQ(client->calls.last(), "delete g2");
  EXPECT_EQ(snackText(window.host), DeleteAccountDialog::kDeleted);
  EXPECT_EQ(auth.user(), nullptr);

  // An account whose sign-in is old: the typed password goes as typed (none typed, a wrong one, the right
  // one with its blanks).
  auto user = client->makeUser("fay@example.org", " secret1 ");
  // Makes the fake refuse to delete the account until the password has been confirmed.
  user->needsRecentLogin = true;
  client->announce(user);
  dialog = confirmDeleteAccount(window.host, auth);
  ASSERT_NE(dialog->passwordField(), nullptr);
  // Types a password, clicks and waits for the refusal. Waiting for the error alone is not enough,
  // since the text of the previous attempt may still stand, so a new call must have been made as
  // well. The lambda captures dialog by reference and therefore works on whichever dialog was
  // opened last.
  const auto attempt = [&](const QString& typed) {
    type(dialog->passwordField()->edit(), typed);
    const qsizetype calls = client->calls.size();
    click(dialog->deleteButton());
    EXPECT_TRUE(testenv::waitUntil([&] { return client->calls.size() > calls && !dialog->error().value_or("").isEmpty(); }));
    return dialog->error().value_or("");
  };
  // Even an empty password goes to the service, and its answer is shown; the dialog makes no check
  // of its own.
  EXPECT_EQ(attempt(""), "A non-empty password must be provided.");
  EXPECT_EQ(attempt("wrong"), "Email or password is incorrect.");
  window.save("delete_dialog_error");
  // Done by hand, because attempt() waits for an error and a successful deletion closes the dialog
  // without one.
  type(dialog->passwordField()->edit(), " secret1 ");
  click(dialog->deleteButton());
  ASSERT_TRUE(testenv::waitUntil([&] { return window.host->topEntry() == nullptr; }));
  // The blanks on both sides belong to the password; trimmed, it would not match the one the
  // account was made with.
  EXPECT_TRUE(client->calls.contains("reauth fay@example.org  secret1 "));
  EXPECT_EQ(auth.user(), nullptr);

  // An account the service cannot re-authenticate by password (no e-mail address) asks for a recent sign-in.
  auto phone = std::make_shared<testenv::FakeCloudUser>(client.get(), "p2", std::nullopt, false);
  // There is no address to confirm a password against, so typing one cannot help.
  phone->needsRecentLogin = true;
  client->announce(phone);
  dialog = confirmDeleteAccount(window.host, auth);
  EXPECT_EQ(attempt("x"), DeleteAccountDialog::kNeedsPassword);
  // A refused deletion leaves the dialog open, so it is closed before the next case.
  window.host->topEntry()->close();

  // Dismissed while a failing deletion runs: nothing is shown afterwards.
  auto other = client->makeUser("gus@example.org", "pw");
  client->announce(other);
  dialog = confirmDeleteAccount(window.host, auth);
  // Turns null when the dialog is deleted, so the check below can ask about it without touching a
  // dead pointer.
  QPointer<DeleteAccountDialog> guard(dialog);
  client->hold();
  client->failNext("network-request-failed");
  click(dialog->deleteButton());
  // Closes the dialog while the deletion still hangs; its failure arrives only after release().
  window.host->topEntry()->close();
  client->release();
  // Time for the late failure to arrive and for a deletion of the dialog that was put off to the
  // event loop.
  testenv::spin(std::chrono::milliseconds(50));
  EXPECT_TRUE(!guard || !guard->error());
  // The deletion failed, so the account must still be signed in; the calls are printed if it is
  // not.
  EXPECT_TRUE(auth.user()) << client->calls.join(" | ").toStdString();
}

}  // namespace
