// The news views and the bug-report dialog: what the banner, the list and the detail dialog show and mark
// seen, which links open, and the dialog's checks, states and results; with screenshots of each.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QKeySequence>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>

#include "app/controllers/studio_controller.h"
#include "app/facilities/facilities.h"
#include "app/facilities/preferences.h"
#include "app/facilities/url_launcher.h"
#include "app/ui/kit/buttons.h"
#include "app/ui/kit/controls.h"
#include "app/ui/kit/overlay.h"
#include "app/ui/kit/text_area.h"
#include "app/ui/screens/main_column.h"
#include "app/ui/screens/studio_screen.h"
#include "app/ui/widgets/glass.h"
#include "app/ui/widgets/announcement_ui.h"
#include "app/ui/widgets/bug_report_dialog.h"
#include "platform/deployment_settings.h"
#include "support/scripted_http_server.h"
#include "support/test_env.h"
#include "ui_test_support.h"

using namespace app;
using namespace std::chrono_literals;
using Reply = testenv::ScriptedHttpServer::Reply;

namespace {

class RecordingLauncher : public UrlLauncher {
 public:
  bool launchUrl(const QUrl& url) override {
    opened.push_back(url);
    return true;
  }
  std::vector<QUrl> opened;
};

QByteArray newsJson() {
  return R"({"items":[
    {"id":"n1","title":"Captions are here","body":"Burn captions into your recordings.\nThey follow each speaker.","linkUrl":"https://lumenvale.app/captions","linkLabel":"","createdAt":1772712000000},
    {"id":"n2","title":"Watch the studio tour","body":"","linkUrl":"https://www.youtube.com/watch?v=tour","linkLabel":"","createdAt":1767225600000},
    {"id":"n3","title":"Four people on one stage","linkUrl":"http://lumenvale.app/plain"}
  ]})";
}

// A studio in a window with the overlay host, news from a scripted edge, preferences in a temporary folder
// and a launcher that records what it is asked to open.
struct NewsFixture {
  explicit NewsFixture(bool dark = true, QSize size = {1100, 720}) {
    uitest::loadFonts();
    platform::DeploymentSettings settings;
    settings.edgeBaseUrl = server.baseUrl();
    platform::DeploymentSettings::setCurrent(settings);
    Facilities::set<Preferences>(std::make_shared<Preferences>(dir.filePath("preferences.json")));
    Facilities::set<UrlLauncher>(launcher);
    controller = std::make_unique<StudioController>();
    if (controller->isDarkMode() != dark) controller->toggleTheme();
    window = std::make_unique<QWidget>();
    applyTheme(window.get(), lvThemeData(dark));
    window->resize(size);
    StudioScreenInputs in;
    in.controller = controller.get();
    in.isOccupied = [](int i) { return i == 0; };
    screen = new StudioScreen(in, window.get());
    screen->setGeometry(window->rect());
    overlay = OverlayHost::install(window.get());
    window->show();
    QApplication::processEvents();
  }
  ~NewsFixture() {
    window.reset();  // the views go before the controller and its service
    controller.reset();
    Facilities::clear();
  }

  AnnouncementService& news() { return controller->announcements(); }
  AnnouncementBanner* banner() const { return screen->findChild<AnnouncementBanner*>(); }
  void load(QByteArray body = newsJson()) {
    server.reply = Reply{200, std::move(body)};
    testenv::runTask(news().load());
    QApplication::processEvents();
  }
  OverlayEntry* top() const { return overlay->topEntry(); }
  template <class T>
  T* topContent() const {
    return top() ? qobject_cast<T*>(top()->content()) : nullptr;
  }
  void shot(const QString& name) {
    QApplication::processEvents();
    window->grab().save(testenv::artefactDir("news") + "/" + name + ".png");
  }

  QTemporaryDir dir;
  testenv::ScriptedHttpServer server;
  std::shared_ptr<RecordingLauncher> launcher = std::make_shared<RecordingLauncher>();
  std::unique_ptr<StudioController> controller;
  std::unique_ptr<QWidget> window;
  StudioScreen* screen = nullptr;
  OverlayHost* overlay = nullptr;
};

void click(QWidget* w) {
  ASSERT_NE(w, nullptr);
  ASSERT_TRUE(w->isVisible()) << w->objectName().toStdString();
  QTest::mouseClick(w, Qt::LeftButton, {}, QPoint(w->width() / 2, w->height() / 2));
  QApplication::processEvents();
}

}  // namespace

TEST(NewsViews, DatesReadAsMonthDayYear) {
  EXPECT_EQ(announcementDate(std::nullopt), "");
  EXPECT_EQ(announcementDate(QDateTime(QDate(2026, 3, 5), QTime(23, 59))), "Mar 5, 2026");
  EXPECT_EQ(announcementDate(QDateTime(QDate(2025, 12, 31), QTime(0, 0))), "Dec 31, 2025");
}

TEST(NewsViews, OnlyHttpsLinksOpen) {
  NewsFixture f;
  const std::pair<const char*, bool> cases[] = {
      {"https://lumenvale.app/news", true}, {"http://lumenvale.app/news", false}, {"javascript:alert(1)", false},
      {"file:///etc/passwd", false},        {"mailto:a@b.c", false},              {"::not a link::", false},
      {"", false},
      // Start with "https://" yet open nothing a user asked for: a second address after a line break, no
      // host, a host that reads as an option.
      {"https://\nfile:///etc/passwd", false}, {"https:///etc/passwd", false}, {"https://-e/x", false},
      {"https://a b.app/", false},          {"https://bücher.example/x", true},   {"https://[::1]:8443/x", true},
  };
  for (const auto& [link, opens] : cases) {
    f.launcher->opened.clear();
    EXPECT_EQ(openAnnouncementLink(QString::fromUtf8(link)), opens) << link;
    EXPECT_EQ(f.launcher->opened.size(), opens ? 1u : 0u) << link;
  }
}

TEST(NewsViews, BannerShowsTheFirstUnreadAndFollowsSeenMarks) {
  NewsFixture f;
  AnnouncementBanner* banner = f.banner();
  ASSERT_NE(banner, nullptr);
  // No news: no strip and no space.
  EXPECT_TRUE(banner->isHidden());
  const int stageTop = f.screen->mainColumn()->mapTo(f.window.get(), QPoint(0, 0)).y();

  f.load();
  ASSERT_FALSE(banner->isHidden());
  EXPECT_EQ(banner->label(), QString::fromUtf8("What's new  \u00b7  3 updates"));
  EXPECT_EQ(banner->titleText(), "Captions are here");
  EXPECT_GT(f.screen->mainColumn()->mapTo(f.window.get(), QPoint(0, 0)).y(), stageTop);
  f.shot("banner_three_unread");

  // "View" opens the first and marks only it: the next one shows with the count lowered.
  click(banner->viewButton());
  auto* detail = f.topContent<AnnouncementDetailDialog>();
  ASSERT_NE(detail, nullptr);
  EXPECT_EQ(detail->announcement().id, "n1");
  EXPECT_EQ(f.news().seen(), QStringList{"n1"});
  EXPECT_EQ(banner->label(), QString::fromUtf8("What's new  \u00b7  2 updates"));
  EXPECT_EQ(banner->titleText(), "Watch the studio tour");
  click(detail->closeButton());

  // A tap on the card elsewhere does the same as "View".
  QTest::mouseClick(banner->card(), Qt::LeftButton, {}, QPoint(8, banner->card()->height() / 2));
  QApplication::processEvents();
  ASSERT_NE(f.topContent<AnnouncementDetailDialog>(), nullptr);
  EXPECT_EQ(f.topContent<AnnouncementDetailDialog>()->announcement().id, "n2");
  f.top()->close();
  QApplication::processEvents();
  EXPECT_EQ(banner->label(), "What's new");
  EXPECT_EQ(banner->titleText(), "Four people on one stage");
  f.shot("banner_one_unread");

  // "Dismiss" marks every unread one seen, and the strip goes; the seen ids are stored.
  f.load();  // the same list again: still only n3 unread
  EXPECT_EQ(banner->label(), "What's new");
  click(banner->dismissButton());
  EXPECT_TRUE(banner->isHidden());
  EXPECT_EQ(f.news().seen(), (QStringList{"n1", "n2", "n3"}));
  Facilities::get<Preferences>()->flush();  // the views do not wait for the store
  EXPECT_EQ(Preferences(f.dir.filePath("preferences.json")).getStringList(AnnouncementService::kSeenKey),
            (QStringList{"n1", "n2", "n3"}));
}

TEST(NewsViews, ListShowsRowsAfterLoadingAndMarksOpenedOnes) {
  for (bool dark : {true, false}) {
    NewsFixture f(dark);
    // The list opens while the news are loading: the title and the empty text, then the rows.
    f.server.reply.reset();
    OverlayEntry* entry = showAnnouncementList(f.screen, f.news());
    ASSERT_NE(entry, nullptr);
    auto* sheet = qobject_cast<AnnouncementListSheet*>(entry->content());
    ASSERT_NE(sheet, nullptr);
    ASSERT_TRUE(testenv::waitUntil([&] { return f.server.requests.size() == 1; }));
    EXPECT_TRUE(sheet->showsEmptyText());
    EXPECT_TRUE(sheet->rows().isEmpty());
    EXPECT_NEAR(sheet->panel()->height(), f.window->height() * 0.7, 1);
    if (dark) f.shot("list_loading");

    f.load();
    ASSERT_EQ(sheet->rows().size(), 3);
    EXPECT_FALSE(sheet->showsEmptyText());
    const auto rows = sheet->rows();
    EXPECT_EQ(rows[0]->icon(), 0xef49);  // megaphone
    EXPECT_EQ(rows[1]->icon(), 0xe1c4);  // play, a video link
    EXPECT_EQ(rows[0]->accessibleDescription(), announcementDate(f.news().items()[0].createdAt));
    EXPECT_EQ(rows[2]->accessibleDescription(), "");  // no date: an empty subtitle
    for (AnnouncementRow* row : rows) EXPECT_TRUE(row->showsDot());
    f.shot(dark ? "list_dark" : "list_light");

    // Dragging up grows the sheet to at most 0.92 of the height.
    sheet->dragBy(-2000);
    EXPECT_NEAR(sheet->panel()->height(), f.window->height() * 0.92, 1);

    // A row opens its announcement, which is marked seen: its dot goes.
    click(sheet->rows()[1]);
    ASSERT_NE(f.topContent<AnnouncementDetailDialog>(), nullptr);
    EXPECT_EQ(f.topContent<AnnouncementDetailDialog>()->announcement().id, "n2");
    f.shot(dark ? "detail_video_dark" : "detail_video_light");
    f.top()->close();
    QApplication::processEvents();
    const auto after = sheet->rows();
    EXPECT_TRUE(after[0]->showsDot());
    EXPECT_FALSE(after[1]->showsDot());
    EXPECT_TRUE(after[2]->showsDot());
    entry->close();
    QApplication::processEvents();
  }
}

// A long list opens with only the rows in view made (and one either side): what opening costs follows what
// is shown, not how many items there are. Scrolling makes the rows that come into view, in the list's order,
// and a row far down opens its own announcement.
TEST(NewsViews, ALongListMakesOnlyTheRowsInView) {
  NewsFixture f(true, {1280, 720});
  QByteArray json = "{\"items\":[";
  constexpr int kCount = 5000;
  for (int i = 0; i < kCount; ++i) {
    json += (i ? "," : "") + QByteArray("{\"id\":\"n") + QByteArray::number(i) + "\",\"title\":\"Update " +
            QByteArray::number(i) + "\",\"createdAt\":1767225600000}";
  }
  f.load(json + "]}");
  ASSERT_EQ(f.news().items().size(), size_t(kCount));
  OverlayEntry* entry = showAnnouncementList(f.screen, f.news());
  auto* sheet = qobject_cast<AnnouncementListSheet*>(entry->content());
  ASSERT_NE(sheet, nullptr);
  QApplication::processEvents();
  QScrollBar* bar = sheet->scrollArea()->verticalScrollBar();
  const int inView = sheet->scrollArea()->viewport()->height() / AnnouncementListSheet::kRowHeight + 1;
  auto check = [&](const char* where) {
    const auto rows = sheet->rows();
    ASSERT_FALSE(rows.isEmpty()) << where;
    EXPECT_LE(rows.size(), inView + 3) << where;
    // Every row in view exists, at its place, and shows its own item.
    const QRect view(QPoint(0, bar->value()), sheet->scrollArea()->viewport()->size());
    int covered = 0;
    for (AnnouncementRow* row : rows) {
      const int index = row->announcement().id.mid(1).toInt();
      EXPECT_EQ(row->announcement().title, "Update " + QString::number(index)) << where;
      const QRect at(row->mapTo(sheet->scrollArea()->widget(), QPoint(0, 0)), row->size());
      EXPECT_EQ(at, sheet->rowRect(index)) << where;
      covered += (at & view).height();
    }
    const QRect rowsBand(sheet->rowRect(0).topLeft(), sheet->rowRect(kCount - 1).bottomRight());
    EXPECT_EQ(covered, (rowsBand & view).height()) << where << ": a gap in view";
  };
  check("opened");
  f.shot("list_5000_top");
  bar->setValue(bar->maximum() / 2);
  QApplication::processEvents();
  check("half way");
  bar->setValue(bar->maximum());
  QApplication::processEvents();
  check("at the end");
  f.shot("list_5000_end");
  AnnouncementRow* last = sheet->rows().last();
  EXPECT_EQ(last->announcement().id, QString("n%1").arg(kCount - 1));
  click(last);
  ASSERT_NE(f.topContent<AnnouncementDetailDialog>(), nullptr);
  EXPECT_EQ(f.topContent<AnnouncementDetailDialog>()->announcement().id, QString("n%1").arg(kCount - 1));
  f.top()->close();
  QApplication::processEvents();
  EXPECT_FALSE(sheet->rows().last()->showsDot());  // seen now, the row as it was
  entry->close();
}

// A body of a megabyte opens in a dialog that lays it out once for its width (not again for every question
// the layout asks) and draws only what is in view; the whole text is there to scroll through.
TEST(NewsViews, ALongBodyIsLaidOutOnceForItsWidth) {
  NewsFixture f(true, {1280, 720});
  QString body;
  while (body.size() < 1000000) body += QStringLiteral("A sentence of an announcement that goes on and on. ");
  Announcement a;
  a.id = "long";
  a.title = "A long read";
  a.body = body;
  showAnnouncementDetail(f.screen, f.news(), a);
  auto* d = f.topContent<AnnouncementDetailDialog>();
  ASSERT_NE(d, nullptr);
  QApplication::processEvents();
  ASSERT_NE(d->bodyText(), nullptr);
  EXPECT_EQ(d->bodyText()->text().size(), body.size());
  EXPECT_LE(d->width(), 560);
  EXPECT_LE(d->height(), f.window->height());
  EXPECT_LE(d->bodyText()->layouts(), 2) << "the body was laid out again for a width it already had";
  f.shot("detail_long_body");
  f.top()->close();
}

TEST(NewsViews, DetailShowsDateBodyAndTheRightLinkButton) {
  NewsFixture f;
  struct Case {
    const char* what;
    QString linkUrl;
    QString linkLabel;
    std::optional<QString> button;  // none: no button
  };
  const Case cases[] = {
      {"a plain link without a label", "https://lumenvale.app/captions", "", QStringLiteral("Open link")},
      {"a video link without a label", "https://youtu.be/tour", "", QStringLiteral("Watch video")},
      {"a label as given", "https://youtu.be/tour", "See it  now", QStringLiteral("See it  now")},
      {"an unencrypted link", "http://lumenvale.app", "Read", std::nullopt},
      {"no link", "", "Read", std::nullopt},
      {"a second address after a line break", "https://\nfile:///etc/passwd", "", std::nullopt},
      {"no host", "https:///etc/passwd", "", std::nullopt},
      {"a host that reads as an option", "https://-e/x", "", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Announcement a;
    a.id = "x";
    a.title = "Title";
    a.linkUrl = c.linkUrl;
    a.linkLabel = c.linkLabel;
    showAnnouncementDetail(f.screen, f.news(), a);
    auto* d = f.topContent<AnnouncementDetailDialog>();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->linkButton() != nullptr, c.button.has_value());
    if (c.button) {
      EXPECT_EQ(d->linkButton()->text(), *c.button);
      f.launcher->opened.clear();
      click(d->linkButton());
      ASSERT_EQ(f.launcher->opened.size(), 1u);
      EXPECT_EQ(f.launcher->opened[0], QUrl(c.linkUrl));
      EXPECT_EQ(f.topContent<AnnouncementDetailDialog>(), d);  // the dialog stays open
    }
    f.top()->close();
    QApplication::processEvents();
  }

  // Without a date or a body the dialog has neither line.
  Announcement bare;
  bare.id = "bare";
  bare.title = "Just a title";
  showAnnouncementDetail(f.screen, f.news(), bare);
  auto* d = f.topContent<AnnouncementDetailDialog>();
  EXPECT_EQ(d->dateLabel(), nullptr);
  EXPECT_EQ(d->bodyText(), nullptr);
  EXPECT_TRUE(f.news().isSeen("bare"));
  f.top()->close();

  // With both: the date line and the body; markup in the body is shown as text.
  f.load();
  Announcement full = f.news().items()[0];
  full.body += "\n<b>not bold</b>";
  showAnnouncementDetail(f.screen, f.news(), full);
  d = f.topContent<AnnouncementDetailDialog>();
  ASSERT_NE(d->dateLabel(), nullptr);
  EXPECT_EQ(d->dateLabel()->text(), announcementDate(full.createdAt));
  ASSERT_NE(d->bodyText(), nullptr);
  EXPECT_EQ(d->bodyText()->text(), full.body);
  // The whole body fits: the content does not scroll.
  auto* content = d->findChild<QScrollArea*>("detailContent");
  EXPECT_GE(content->viewport()->height(), content->widget()->heightForWidth(content->viewport()->width()));
  f.shot("detail");
  f.top()->close();
}

TEST(BugReportDialogView, ChecksTheTextAndTheAddressBeforeSending) {
  NewsFixture f;
  f.server.reply = Reply{200, R"({"ok":true})"};
  struct Case {
    QString message;
    QString email;
    std::optional<QString> error;  // none: sent
  };
  const Case cases[] = {
      {"   123456789  ", "", BugReportDialog::kTooShort},
      {"1234567890", "", std::nullopt},
      {"The stage froze", "ann@example", BugReportDialog::kBadEmail},
      {"The stage froze", "ann smith@example.com", BugReportDialog::kBadEmail},
      {"The stage froze", "  ann@example.com ", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message.toStdString() + " / " + c.email.toStdString());
    const size_t before = f.server.requests.size();
    OverlayEntry* entry = showBugReportDialog(f.screen);
    auto* dialog = qobject_cast<BugReportDialog*>(entry->content());
    dialog->messageField()->setText(c.message);
    dialog->emailField()->setText(c.email);
    click(dialog->sendButton());
    if (c.error) {
      EXPECT_EQ(dialog->errorText(), c.error);
      EXPECT_TRUE(dialog->errorLabel()->isVisible());
      EXPECT_FALSE(dialog->mailButton()->isVisible());
      EXPECT_EQ(f.server.requests.size(), before);
      dialog->cancelButton()->click();
    } else {
      ASSERT_TRUE(testenv::waitUntil([&] { return f.overlay->topEntry() == nullptr; }));
      EXPECT_EQ(f.server.requests.size(), before + 1);
    }
    QApplication::processEvents();
  }
}

TEST(BugReportDialogView, SendingFailingAndSucceeding) {
  for (bool dark : {true, false}) {
    NewsFixture f(dark);
    const QString suffix = dark ? "" : "_light";
    OverlayEntry* entry = showBugReportDialog(f.screen);
    auto* dialog = qobject_cast<BugReportDialog*>(entry->content());
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(BugReportDialog::noteText(),
              "Sent with your report: Lumenvale 1.0.5, Linux and the system version. No recordings, scripts, room "
              "codes or logs are attached.");
    EXPECT_EQ(dialog->noteLabel()->text(), BugReportDialog::noteText());
    f.shot("bug_report_empty" + suffix);

    // The report field takes no more than 2000 characters, however they come.
    dialog->messageField()->edit()->setFocus();
    dialog->messageField()->edit()->insertPlainText(QString(1995, 'x'));
    dialog->messageField()->edit()->insertPlainText("abcdefghij");
    EXPECT_EQ(dialog->messageField()->text().size(), 2000);
    EXPECT_TRUE(dialog->messageField()->text().endsWith("xabcde"));
    EXPECT_EQ(dialog->messageField()->counterText(), "2000/2000");
    QTest::keyClicks(dialog->messageField()->edit(), "zz");
    EXPECT_EQ(dialog->messageField()->text().size(), 2000);

    const QString text = "The stage froze when the second guest joined.\nIt came back after a minute.";
    dialog->messageField()->setText(text);
    dialog->emailField()->setText("ann@example.com");
    f.shot("bug_report_normal" + suffix);

    // Sending: fields and buttons off, the ring in "Send".
    f.server.reply.reset();
    click(dialog->sendButton());
    ASSERT_TRUE(testenv::waitUntil([&] { return f.server.requests.size() == 1; }));
    EXPECT_TRUE(dialog->sending());
    EXPECT_FALSE(dialog->messageField()->isEnabled());
    EXPECT_FALSE(dialog->emailField()->isEnabled());
    EXPECT_FALSE(dialog->cancelButton()->isEnabled());
    EXPECT_FALSE(dialog->sendButton()->isEnabled());
    EXPECT_TRUE(dialog->sendButton()->isBusy());
    testenv::spin(100ms);
    f.shot("bug_report_sending" + suffix);
    // A tap outside does not close it.
    QTest::mouseClick(entry, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(f.overlay->topEntry(), entry);

    // The connection drops: the connection text, the text kept, the mail alternative.
    f.server.dropRequests = true;
    f.server.dropHeld();
    ASSERT_TRUE(testenv::waitUntil([&] { return !dialog->sending(); }));
    f.server.dropRequests = false;
    EXPECT_EQ(dialog->errorText(), BugReportService::kNoConnection + BugReportDialog::kStillHere);
    EXPECT_TRUE(dialog->mailButton()->isVisible());
    EXPECT_EQ(dialog->messageField()->text(), text);
    EXPECT_EQ(dialog->emailField()->text(), "ann@example.com");
    EXPECT_TRUE(dialog->messageField()->isEnabled());
    f.shot("bug_report_failed" + suffix);

    click(dialog->mailButton());
    ASSERT_EQ(f.launcher->opened.size(), 1u);
    EXPECT_TRUE(f.launcher->opened[0].toString(QUrl::FullyEncoded).startsWith("mailto:"));
    EXPECT_EQ(f.overlay->topEntry(), entry);  // still open

    // The edge refuses: its words.
    f.server.reply = Reply{429, R"({"error":"Too many reports from this address. Please try again later."})"};
    click(dialog->sendButton());
    ASSERT_TRUE(testenv::waitUntil([&] { return !dialog->sending(); }));
    EXPECT_EQ(dialog->errorText(),
              "Too many reports from this address. Please try again later." + BugReportDialog::kStillHere);
    EXPECT_TRUE(dialog->mailButton()->isVisible());

    // Accepted: the dialog closes and a snack bar thanks the user.
    f.server.reply = Reply{200, R"({"ok":true})"};
    click(dialog->sendButton());
    ASSERT_TRUE(testenv::waitUntil([&] { return f.overlay->topEntry() == nullptr; }));
    auto* snack = f.overlay->currentSnackBar();
    ASSERT_NE(snack, nullptr);
    EXPECT_EQ(snack->findChild<QLabel*>("snackText")->text(), BugReportDialog::kThanks);
  }
}

TEST(BugReportDialogView, CancelClosesWithoutThanks) {
  NewsFixture f;
  OverlayEntry* entry = showBugReportDialog(f.screen);
  QVariant result = QStringLiteral("unset");
  QObject::connect(entry, &OverlayEntry::closed, [&](QVariant r) { result = r; });
  auto* dialog = qobject_cast<BugReportDialog*>(entry->content());
  dialog->messageField()->setText("Something went wrong here");
  click(dialog->cancelButton());
  EXPECT_EQ(f.overlay->topEntry(), nullptr);
  EXPECT_EQ(result, QVariant(false));
  EXPECT_EQ(f.overlay->currentSnackBar(), nullptr);
  EXPECT_TRUE(f.server.requests.empty());
}

// ---- keys and screen readers ----------------------------------------------------------------------------

namespace {

// Whether `root`'s accessible subtree holds a node that reads `text` (as its name, its value or its text).
bool readsSomewhere(QAccessibleInterface* root, const QString& text, int depth = 0) {
  if (!root || depth > 40) return false;
  for (QAccessible::Text t : {QAccessible::Name, QAccessible::Value, QAccessible::Description}) {
    if (root->text(t) == text) return true;
  }
  if (QAccessibleTextInterface* ti = root->textInterface()) {
    if (ti->text(0, ti->characterCount()) == text) return true;
  }
  for (int i = 0; i < root->childCount(); ++i) {
    if (readsSomewhere(root->child(i), text, depth + 1)) return true;
  }
  return false;
}

}  // namespace

// A row of the list is a button: Enter opens it as Space and a tap do, from the main keys and the keypad's.
TEST(NewsKeys, EnterOpensARowAsSpaceDoes) {
  NewsFixture f;
  f.load();
  OverlayEntry* list = showAnnouncementList(f.screen, f.news());
  auto* sheet = qobject_cast<AnnouncementListSheet*>(list->content());
  ASSERT_TRUE(testenv::waitUntil([&] { return sheet->rows().size() == 3; }));
  const std::pair<Qt::Key, Qt::KeyboardModifiers> keys[] = {
      {Qt::Key_Return, Qt::NoModifier}, {Qt::Key_Enter, Qt::KeypadModifier}, {Qt::Key_Space, Qt::NoModifier}};
  int row = 0;
  for (const auto& [key, mods] : keys) {
    SCOPED_TRACE(QKeySequence(key).toString().toStdString());
    AnnouncementRow* r = sheet->rows()[row];
    r->setFocus(Qt::TabFocusReason);
    QTest::keyClick(r, key, mods);
    QApplication::processEvents();
    auto* detail = f.topContent<AnnouncementDetailDialog>();
    ASSERT_NE(detail, nullptr);
    EXPECT_EQ(detail->announcement().id, f.news().items()[size_t(row)].id);
    f.top()->close();
    QApplication::processEvents();
    ++row;
  }
  EXPECT_EQ(f.top(), list);
}

// A screen reader reads the banner's headline (not only "View" and "Dismiss") and the detail's body text.
TEST(NewsReaders, TheBannerHeadlineAndTheDetailBodyAreRead) {
  NewsFixture f;
  f.load();
  AnnouncementBanner* banner = f.banner();
  ASSERT_FALSE(banner->isHidden());
  QAccessibleInterface* strip = QAccessible::queryAccessibleInterface(banner);
  EXPECT_TRUE(readsSomewhere(strip, "Captions are here"));
  // The headline follows the first unread one.
  testenv::runTask(f.news().markSeen({"n1"}));
  QApplication::processEvents();
  EXPECT_TRUE(readsSomewhere(strip, "Watch the studio tour"));
  EXPECT_FALSE(readsSomewhere(strip, "Captions are here"));

  const Announcement first = f.news().items()[0];
  showAnnouncementDetail(f.screen, f.news(), first);
  auto* detail = f.topContent<AnnouncementDetailDialog>();
  ASSERT_NE(detail, nullptr);
  EXPECT_TRUE(readsSomewhere(QAccessible::queryAccessibleInterface(detail), first.body));
  f.top()->close();
}

// Escape does what "Cancel" does, text or no text (a tap outside still keeps the dialog); while sending, when
// "Cancel" is off, Escape leaves the dialog alone.
TEST(BugReportDialogView, EscapeCancelsAsCancelDoes) {
  NewsFixture f;
  for (const QString& typed : {QString(), QStringLiteral("Something went wrong here")}) {
    SCOPED_TRACE(typed.toStdString());
    OverlayEntry* entry = showBugReportDialog(f.screen);
    QVariant result = QStringLiteral("unset");
    QObject::connect(entry, &OverlayEntry::closed, [&](QVariant r) { result = r; });
    auto* dialog = qobject_cast<BugReportDialog*>(entry->content());
    dialog->messageField()->setText(typed);
    dialog->messageField()->edit()->setFocus();
    QTest::mouseClick(entry, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(f.overlay->topEntry(), entry);
    QTest::keyClick(dialog->messageField()->edit(), Qt::Key_Escape);
    QApplication::processEvents();
    EXPECT_EQ(f.overlay->topEntry(), nullptr);
    EXPECT_EQ(result, QVariant(false));
    EXPECT_EQ(f.overlay->currentSnackBar(), nullptr);
  }

  OverlayEntry* entry = showBugReportDialog(f.screen);
  auto* dialog = qobject_cast<BugReportDialog*>(entry->content());
  dialog->messageField()->setText("The stage froze when the second guest joined.");
  f.server.reply.reset();
  click(dialog->sendButton());
  ASSERT_TRUE(testenv::waitUntil([&] { return f.server.requests.size() == 1; }));
  QTest::keyClick(f.window.get(), Qt::Key_Escape);
  QApplication::processEvents();
  EXPECT_EQ(f.overlay->topEntry(), entry);
  EXPECT_TRUE(dialog->sending());
  f.server.reply = Reply{200, R"({"ok":true})"};
  // A sent report closes the dialog, which is then deleted: watch it through a guarded pointer.
  QPointer<BugReportDialog> shown(dialog);
  f.server.dropHeld();
  ASSERT_TRUE(testenv::waitUntil([&] { return !shown || !shown->sending() || f.overlay->topEntry() == nullptr; }));
}
