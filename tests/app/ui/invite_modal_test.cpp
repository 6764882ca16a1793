// The invite dialog: a blank contact does nothing, an invitation adds a panel (or fills the second of four)
// and shows the link, Share hands over the prefixed text, Copy puts the link on the clipboard and says so only
// while the dialog is open, and a result that arrives after closing is dropped.
#include <QClipboard>
#include <QGuiApplication>
#include <QTest>
#include <gtest/gtest.h>

#include "app/facilities/facilities.h"
#include "app/facilities/share_sheet.h"
#include "app/ui/kit/controls.h"
#include "app/ui/kit/role_text.h"
#include "app/ui/kit/selectable_text.h"
#include "app/ui/screens/settings_sheet.h"
#include "app/ui/screens/studio_header.h"
#include "app/ui/widgets/invite_modal.h"
#include "platform/deployment_settings.h"
#include "studio_fixture.h"
#include "support/test_env.h"

using namespace app;
using namespace std::chrono_literals;

namespace {

class FakeShareSheet : public ShareSheet {
 public:
  QCoro::Task<share_sheet::ShareOutcome> shareFiles(QStringList, QString, QString, share_sheet::LateFailure) override {
    co_return share_sheet::ShareOutcome::failed;
  }
  share_sheet::ShareOutcome shareText(const QString& text) override {
    texts << text;
    return outcome;
  }
  QStringList texts;
  share_sheet::ShareOutcome outcome = share_sheet::ShareOutcome::copiedToClipboard;
};

struct InviteFixture : uitest::StudioFixture {
  InviteFixture() : StudioFixture({1000, 760}) {
    controller->inviteService().inviteDelay = 30ms;
    entry = InviteModal::show(screen, controller.get());
    QApplication::processEvents();
    modal = entry ? entry->findChild<InviteModal*>() : nullptr;
  }
  void type(TextField* field, const QString& text) {
    field->edit()->setFocus();
    QTest::keyClicks(field->edit(), text);
  }
  void create() { QTest::mouseClick(entry->findChild<QWidget*>("createButton"), Qt::LeftButton); }
  // Until `link` is shown and the grown dialog is laid out (a click goes where the button is drawn).
  bool waitForLink(std::optional<QString> link = std::nullopt) {
    QWidget* share = entry->findChild<QWidget*>("shareButton");
    return testenv::waitUntil([&] {
      return modal->link() && (!link || modal->link() == link) && share->isVisible() &&
             share->mapTo(entry, QPoint(0, 0)).y() > 0 && entry->content()->geometry().contains(share->mapTo(entry, QPoint(1, 1)));
    }, 3s);
  }
  QString expectedLink(const QString& contact) {
    return FirebaseService::inviteLink(platform::DeploymentSettings::current().edgeBaseUrl,
                                       controller->inviteService().roomCode, contact);
  }
  OverlayEntry* entry = nullptr;
  InviteModal* modal = nullptr;
};

TEST(InviteModal, BlankContactDoesNothing) {
  InviteFixture f;
  ASSERT_NE(f.modal, nullptr);
  EXPECT_TRUE(InviteModal::helpText().endsWith("(Up to 4 panels active)."));
  const auto before = f.controller->participants();
  f.type(f.modal->displayNameField(), "Grace Hopper");
  f.type(f.modal->titleField(), "Admiral");
  for (const QString contact : {"", "   "}) {
    f.modal->contactField()->setText(contact);
    f.create();
    testenv::spin(80ms);
    EXPECT_EQ(f.controller->panelCount(), 2);
    EXPECT_EQ(f.controller->participants(), before);
    EXPECT_FALSE(f.modal->link());
    EXPECT_TRUE(f.modal->linkBox()->isHidden());
    EXPECT_EQ(f.overlay->currentSnackBar(), nullptr);
  }
}

TEST(InviteModal, AddsAPanelThenFillsTheSecondOfFour) {
  InviteFixture f;
  ASSERT_NE(f.modal, nullptr);
  const int heightBefore = f.entry->content()->height();
  f.type(f.modal->contactField(), "  ada@example.com ");
  f.type(f.modal->displayNameField(), " Ada Lovelace ");
  f.create();
  ASSERT_TRUE(f.waitForLink());
  EXPECT_EQ(f.controller->panelCount(), 3);
  const Participant& added = f.controller->participants()[2];
  EXPECT_EQ(added.name(), "Ada Lovelace");
  EXPECT_EQ(added.title(), "Guest Speaker");  // the controller's default for a blank title
  EXPECT_EQ(added.contactInfo(), "ada@example.com");
  EXPECT_EQ(*f.modal->link(), f.expectedLink("ada@example.com"));
  EXPECT_FALSE(f.modal->linkBox()->isHidden());
  EXPECT_EQ(f.modal->linkText()->text(), InviteModal::kLinkIntro + "\n" + *f.modal->link());
  // The link can be selected by hand, and the dialog grew to show the whole box.
  EXPECT_TRUE(f.modal->linkText()->textInteractionFlags() & Qt::TextSelectableByMouse);
  EXPECT_TRUE(f.modal->linkText()->textInteractionFlags() & Qt::TextSelectableByKeyboard);
  QApplication::processEvents();
  EXPECT_GT(f.entry->content()->height(), heightBefore);
  auto* copy = f.entry->findChild<QWidget*>("copyButton");
  EXPECT_LE(copy->mapTo(f.entry->content(), QPoint(0, copy->height())).y(), f.entry->content()->height());

  // With four panels on stage the second is filled instead; a blank name keeps its name.
  f.controller->setPanelCount(4);
  const QString secondName = f.controller->participants()[1].name();
  f.modal->contactField()->setText("+44 20 7946 0018");
  f.modal->displayNameField()->setText("");
  f.modal->titleField()->setText("Producer");
  f.create();
  const QString expected = f.expectedLink("+44 20 7946 0018");
  ASSERT_TRUE(f.waitForLink(expected));
  EXPECT_TRUE(expected.endsWith("?guest=%2B44%2020%207946%200018")) << expected.toStdString();
  EXPECT_EQ(f.controller->panelCount(), 4);
  EXPECT_EQ(f.controller->participants()[1].name(), secondName);
  EXPECT_EQ(f.controller->participants()[1].title(), "Producer");
  EXPECT_EQ(f.controller->participants()[1].contactInfo(), "+44 20 7946 0018");
}

TEST(InviteModal, ResultAfterClosingIsDropped) {
  // Closed and already destroyed when the result arrives, or closed and not yet destroyed.
  for (bool destroyed : {true, false}) {
    SCOPED_TRACE(destroyed ? "destroyed" : "closing");
    InviteFixture f;
    ASSERT_NE(f.modal, nullptr);
    QPointer<InviteModal> modal(f.modal);
    f.type(f.modal->contactField(), "late@example.com");
    f.create();
    // "Close" at once: the guest is seated already and stays; the late link goes nowhere.
    QTest::mouseClick(f.entry->findChild<QWidget*>("closeButton"), Qt::LeftButton);
    EXPECT_EQ(f.overlay->topEntry(), nullptr);
    EXPECT_EQ(f.controller->panelCount(), 3);
    if (destroyed) QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(modal.isNull(), destroyed);
    testenv::spin(150ms);
    if (modal) {
      EXPECT_FALSE(modal->link());
      EXPECT_TRUE(modal->linkBox()->isHidden());
    }
    EXPECT_EQ(f.controller->participants()[2].contactInfo(), "late@example.com");
    EXPECT_EQ(f.overlay->currentSnackBar(), nullptr);
  }
}

TEST(InviteModal, ShareAndCopy) {
  auto sheet = std::make_shared<FakeShareSheet>();
  Facilities::set<ShareSheet>(sheet, "share_sheet");
  InviteFixture f;
  ASSERT_NE(f.modal, nullptr);
  f.type(f.modal->contactField(), "ada@example.com");
  f.create();
  ASSERT_TRUE(f.waitForLink());
  const QString link = *f.modal->link();

  // Share: one text, the prefix and the link; on the desktop it lands on the clipboard, and the note says so.
  QTest::mouseClick(f.entry->findChild<QWidget*>("shareButton"), Qt::LeftButton);
  EXPECT_EQ(sheet->texts, QStringList{"Join my Lumenvale studio: " + link});
  EXPECT_EQ(f.snackText(), "Invite copied. Paste it into a message to your guest.");
  f.overlay->hideCurrentSnackBar();

  // Copy: the link alone, then "Link copied".
  QGuiApplication::clipboard()->clear();
  QTest::mouseClick(f.entry->findChild<QWidget*>("copyButton"), Qt::LeftButton);
  EXPECT_EQ(QGuiApplication::clipboard()->text(), link);
  ASSERT_TRUE(testenv::waitUntil([&] { return f.snackText() == "Link copied"; }, 2s));
  f.overlay->hideCurrentSnackBar();

  // Copy, then closing the dialog at once: the link is copied and nothing is said.
  QGuiApplication::clipboard()->clear();
  QTest::mouseClick(f.entry->findChild<QWidget*>("copyButton"), Qt::LeftButton);
  f.entry->close();
  testenv::spin(100ms);
  EXPECT_EQ(QGuiApplication::clipboard()->text(), link);
  EXPECT_EQ(f.overlay->currentSnackBar(), nullptr);
  EXPECT_EQ(f.overlay->queuedSnackBars(), 0);
  Facilities::clear();
}

// "Link copied" shows where it leaves the dialog's controls free: nothing of it lies over Close or Create,
// and a click on Close reaches Close while the notice is up.
TEST(InviteModal, TheCopiedNoticeLeavesTheDialogsControlsFree) {
  auto sheet = std::make_shared<FakeShareSheet>();
  Facilities::set<ShareSheet>(sheet, "share_sheet");
  for (QSize size : {QSize(1280, 720), QSize(900, 650), QSize(620, 700)}) {
    InviteFixture f;
    f.resize(size);
    ASSERT_NE(f.modal, nullptr);
    f.type(f.modal->contactField(), "ada@example.com");
    f.create();
    ASSERT_TRUE(f.waitForLink());
    QTest::mouseClick(f.entry->findChild<QWidget*>("copyButton"), Qt::LeftButton);
    ASSERT_TRUE(testenv::waitUntil([&] { return f.snackText() == "Link copied"; }, 2s));
    QApplication::processEvents();
    const QRect snack = f.overlay->currentSnackBar()->geometry();
    for (const char* name : {"closeButton", "createButton", "copyButton", "shareButton"}) {
      auto* button = f.entry->findChild<QWidget*>(name);
      const QRect r(button->mapTo(f.overlay, QPoint(0, 0)), button->size());
      EXPECT_FALSE(snack.intersects(r)) << name << " at " << size.width() << "x" << size.height();
    }
    if (size == QSize(1280, 720)) {
      f.window->grab().save(testenv::artefactDir("invite") + "/link_copied_1280x720.png");
    }
    auto* close = f.entry->findChild<QWidget*>("closeButton");
    const QPoint centre = close->mapTo(f.window.get(), close->rect().center());
    QWidget* hit = f.window->childAt(centre);
    ASSERT_TRUE(hit == close || close->isAncestorOf(hit)) << (hit ? hit->metaObject()->className() : "nothing");
    QTest::mouseClick(hit, Qt::LeftButton, {}, hit->mapFrom(f.window.get(), centre));
    EXPECT_TRUE(testenv::waitUntil([&] { return f.overlay->topEntry() == nullptr; }, 2s));
  }
  Facilities::clear();
}

TEST(InviteModal, FieldsStartEmptyEachTimeAndTapOutsideCloses) {
  InviteFixture f;
  ASSERT_NE(f.modal, nullptr);
  f.type(f.modal->contactField(), "ada@example.com");
  // A tap on the barrier outside the dialog closes it.
  QTest::mouseClick(f.entry, Qt::LeftButton, {}, QPoint(5, 5));
  EXPECT_EQ(f.overlay->topEntry(), nullptr);
  testenv::spin(20ms);
  OverlayEntry* again = InviteModal::show(f.screen, f.controller.get());
  auto* modal = again->findChild<InviteModal*>();
  EXPECT_EQ(modal->contactField()->text(), "");
  EXPECT_FALSE(modal->link());
  // The contact label's hint waits until the field has focus, so the two never overlap.
  EXPECT_EQ(modal->contactField()->edit()->placeholderText(), "");
  modal->contactField()->edit()->setFocus();
  QApplication::processEvents();
  EXPECT_EQ(modal->contactField()->edit()->placeholderText(), "guest@example.com or +1 555 0100");
}

// The settings sheet's invite row closes the sheet and opens this dialog.
TEST(InviteModal, OpenedFromTheSettingsSheet) {
  uitest::StudioFixture f({1000, 760});
  SettingsSheet* sheet = showSettingsSheet(f.screen->header(), *f.controller, nullptr);
  ASSERT_NE(sheet, nullptr);
  ASSERT_NE(sheet->row("Invite via email / phone"), nullptr);
  sheet->row("Invite via email / phone")->click();
  testenv::spin(20ms);
  ASSERT_EQ(f.overlay->entries().size(), 1);
  EXPECT_NE(f.overlay->topEntry()->findChild<InviteModal*>(), nullptr);
}

}  // namespace
