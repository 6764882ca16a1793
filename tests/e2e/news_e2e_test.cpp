// News and bug reports against a real lumenvale-edge on loopback, through the studio screen and its settings
// sheet: published news reach the strip and the list; a report sent from the dialog lands in the edge's file
// with its keys in order; with the edge gone the dialog keeps the text and offers the mail program.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include <QApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QTemporaryDir>
#include <QTest>
#include <QUrlQuery>

#include <nlohmann/json.hpp>

#include "app/controllers/studio_controller.h"
#include "app/facilities/facilities.h"
#include "app/facilities/preferences.h"
#include "app/facilities/url_launcher.h"
#include "app/ui/kit/buttons.h"
#include "app/ui/kit/controls.h"
#include "app/ui/kit/overlay.h"
#include "app/ui/kit/text_area.h"
#include "app/ui/screens/settings_sheet.h"
#include "app/ui/screens/studio_header.h"
#include "app/ui/screens/studio_screen.h"
#include "app/ui/theme/fonts.h"
#include "app/ui/theme/lv_theme.h"
#include "app/ui/widgets/announcement_ui.h"
#include "app/ui/widgets/bug_report_dialog.h"
#include "app/ui/widgets/glass.h"
#include "platform/deployment_settings.h"
#include "support/edge_process.h"
#include "support/test_env.h"

using namespace app;
using namespace std::chrono_literals;

namespace {

// Takes the place of the desktop's link opener: each URL is kept in order in `opened`, and the
// true result tells the caller that the launch worked, so no browser or mail program starts. The
// list is not cleared while a Studio lives, so a size of 1 in a test also shows that nothing was
// opened earlier.
class RecordingLauncher : public UrlLauncher {
 public:
  bool launchUrl(const QUrl& url) override {
    opened.push_back(url);
    return true;
  }
  std::vector<QUrl> opened;
};

// Presses the middle of the widget. A failed ASSERT leaves only this helper, not the calling test,
// so callers still check what the click should have produced. Pending events run before it
// returns, but work that waits for the network may still be under way.
void click(QWidget* w) {
  ASSERT_NE(w, nullptr);
  ASSERT_TRUE(w->isVisible());
  QTest::mouseClick(w, Qt::LeftButton, {}, QPoint(w->width() / 2, w->height() / 2));
  QApplication::processEvents();
}

// A file that cannot be opened gives an empty vector, and a newline at the end of the file adds no
// extra entry, so one finished record counts as 1.
std::vector<std::string> lines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> out;
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// The keys of a JSON object's text in the order they were written.
QStringList keysInOrder(const std::string& json) {
  QStringList keys;
  // ordered_json keeps the order of the text, whereas QJsonObject sorts its keys and could not
  // show it. Malformed text throws here and fails the test.
  const auto object = nlohmann::ordered_json::parse(json);
  for (const auto& [key, value] : object.items()) keys << QString::fromStdString(key);
  return keys;
}

// A whole studio window wired to one edge address. It replaces the current deployment settings and
// fills the shared Facilities, so only one should exist at a time. Settings and facilities go in
// before the controller and the screen are built, so that anything these look up is the test's
// own.
struct Studio {
  explicit Studio(const std::string& edgeUrl) {
    loadBundledFonts();
    platform::DeploymentSettings settings;
    settings.edgeBaseUrl = QString::fromStdString(edgeUrl);
    settings.stunUrls = {};
    platform::DeploymentSettings::setCurrent(settings);
    Facilities::set<Preferences>(std::make_shared<Preferences>(dir.filePath("preferences.json")));
    Facilities::set<UrlLauncher>(launcher);
    controller = std::make_unique<StudioController>();
    window = std::make_unique<QWidget>();
    applyTheme(window.get(), lvThemeData(controller->isDarkMode()));
    window->resize(1100, 760);
    StudioScreenInputs in;
    in.controller = controller.get();
    // Only index 0 counts as occupied.
    in.isOccupied = [](int i) { return i == 0; };
    // The window is the parent and deletes the screen, so `screen` is a plain pointer that must
    // not be used after the window is gone.
    screen = new StudioScreen(in, window.get());
    screen->setGeometry(window->rect());
    host = OverlayHost::install(window.get());
    window->show();
    QApplication::processEvents();
  }
  ~Studio() {
    // The screen inside the window holds a raw pointer to the controller, so the window has to go
    // first. The facilities are cleared last, while nothing built on them remains.
    window.reset();
    controller.reset();
    Facilities::clear();
  }
  SettingsSheet* openSettings() {
    click(screen->header()->settingsButton());
    // Null when nothing is open or when the top entry holds something else, so a click that missed
    // shows up as a null sheet.
    return host->topEntry() ? qobject_cast<SettingsSheet*>(host->topEntry()->content()) : nullptr;
  }
  BugReportDialog* openBugReport() {
    SettingsSheet* sheet = openSettings();
    // ASSERT cannot be used in a function that returns a value, so the failure is recorded here
    // and the null return makes the caller's own ASSERT stop the test.
    EXPECT_NE(sheet, nullptr);
    if (!sheet) return nullptr;
    click(sheet->row("Report a bug"));
    return host->topEntry() ? qobject_cast<BugReportDialog*>(host->topEntry()->content()) : nullptr;
  }
  void shot(const QString& name) {
    QApplication::processEvents();
    window->grab().save(testenv::artefactDir("news") + "/" + name + ".png");
  }

  // Declared first, so it is destroyed last and the folder outlives the other members.
  QTemporaryDir dir;
  std::shared_ptr<RecordingLauncher> launcher = std::make_shared<RecordingLauncher>();
  std::unique_ptr<StudioController> controller;
  std::unique_ptr<QWidget> window;
  StudioScreen* screen = nullptr;
  OverlayHost* host = nullptr;
};

TEST(NewsEndToEnd, PublishedNewsReachTheStripAndTheList) {
  testenv::EdgeProcess edge;
  {
    // The inner block closes the stream, which puts the whole text on disk before the studio asks
    // the edge for news.
    std::ofstream out(edge.dataDir() + "/announcements.json");
    out << R"({"items":[
      {"id":"rel-105","title":"Lumenvale 1.0.5 is out","body":"Sharper captions and a calmer dock.","linkUrl":"https://lumenvale.app/releases/1.0.5","linkLabel":"Release notes","createdAt":1772712000000},
      {"id":"tour","title":"A tour of the studio","body":"Five minutes, start to finish.","linkUrl":"https://youtu.be/studio-tour","createdAt":1767225600000}
    ]})";
  }
  Studio studio(edge.baseUrl());
  auto* banner = studio.screen->findChild<AnnouncementBanner*>();
  ASSERT_NE(banner, nullptr);
  EXPECT_TRUE(banner->isHidden());

  // The load the root view starts at start-up.
  testenv::runTask(studio.controller->announcements().load());
  QApplication::processEvents();
  ASSERT_FALSE(banner->isHidden());
  EXPECT_EQ(banner->label(), QString::fromUtf8("What's new  \u00b7  2 updates"));
  EXPECT_EQ(banner->titleText(), "Lumenvale 1.0.5 is out");
  studio.shot("e2e_banner");

  // The settings sheet shows the unread dot and opens the list, which loads again.
  SettingsSheet* sheet = studio.openSettings();
  ASSERT_NE(sheet, nullptr);
  EXPECT_TRUE(sheet->showsUnreadDot());
  int reloaded = 0;
  // Added after the first load, so it counts only notifications from the list's own load. The
  // lambda refers to a local variable, which is why the listener is removed once the count reaches
  // 1.
  const auto handle = studio.controller->announcements().addListener([&] { ++reloaded; });
  click(sheet->row("News & updates"));
  ASSERT_NE(studio.host->topEntry(), nullptr);
  auto* list = qobject_cast<AnnouncementListSheet*>(studio.host->topEntry()->content());
  ASSERT_NE(list, nullptr);
  ASSERT_TRUE(testenv::waitUntil([&] { return reloaded == 1; }));
  studio.controller->announcements().removeListener(handle);
  QApplication::processEvents();
  ASSERT_EQ(list->rows().size(), 2);
  EXPECT_EQ(list->rows()[0]->text(), "Lumenvale 1.0.5 is out");
  EXPECT_EQ(list->rows()[1]->icon(), 0xe1c4);  // the video link's play icon
  studio.shot("e2e_list");

  // Opening the first marks it seen: its dot goes, the strip moves on to the second, and the link opens.
  click(list->rows()[0]);
  // The detail opens on top of the list, which stays open underneath: its rows are checked again
  // after the detail is closed.
  auto* detail = qobject_cast<AnnouncementDetailDialog*>(studio.host->topEntry()->content());
  ASSERT_NE(detail, nullptr);
  ASSERT_NE(detail->linkButton(), nullptr);
  EXPECT_EQ(detail->linkButton()->text(), "Release notes");
  click(detail->linkButton());
  ASSERT_EQ(studio.launcher->opened.size(), 1u);
  EXPECT_EQ(studio.launcher->opened[0], QUrl("https://lumenvale.app/releases/1.0.5"));
  studio.shot("e2e_detail");
  click(detail->closeButton());
  EXPECT_FALSE(list->rows()[0]->showsDot());
  EXPECT_TRUE(list->rows()[1]->showsDot());
  EXPECT_EQ(banner->titleText(), "A tour of the studio");
  Facilities::get<Preferences>()->flush();  // the views do not wait for the store
  // A second Preferences object reads the file afresh, so this shows that the mark reached the
  // disk and not just the studio's memory. Only the opened item is listed.
  EXPECT_EQ(Preferences(studio.dir.filePath("preferences.json")).getStringList("seen_announcements"),
            QStringList{"rel-105"});
}

TEST(NewsEndToEnd, ABugReportLandsInTheEdgesFileOrWaitsForTheMailProgram) {
  testenv::EdgeProcess edge;
  Studio studio(edge.baseUrl());
  const std::string reports = edge.dataDir() + "/bug-reports.jsonl";

  BugReportDialog* dialog = studio.openBugReport();
  ASSERT_NE(dialog, nullptr);
  const QString text = "Joining a room froze the stage for a minute.\nAfter that everything worked.";
  // The spaces around the text must be gone from the stored message, while the line break inside
  // it must remain. JSON writes that break as an escape, so the two-line message still takes one
  // line of the report file.
  dialog->messageField()->setText("  " + text + "  ");
  dialog->emailField()->setText("ann@example.com");
  studio.shot("e2e_bug_report");
  click(dialog->sendButton());
  // Sending finishes later than the click. The dialog has closed once the overlay is empty or the
  // settings sheet is on top again, and only then is the file read.
  ASSERT_TRUE(testenv::waitUntil([&] {
    return studio.host->topEntry() == nullptr || qobject_cast<SettingsSheet*>(studio.host->topEntry()->content());
  }));
  ASSERT_NE(studio.host->currentSnackBar(), nullptr);
  EXPECT_EQ(studio.host->currentSnackBar()->findChild<QLabel*>("snackText")->text(), BugReportDialog::kThanks);

  const auto stored = lines(reports);
  ASSERT_EQ(stored.size(), 1u);
  const QByteArray line = QByteArray::fromStdString(stored[0]);
  EXPECT_EQ(keysInOrder(stored[0]), (QStringList{"receivedAt", "message", "email", "app", "version", "system"}));
  const QJsonObject report = QJsonDocument::fromJson(line).object();
  EXPECT_EQ(report["message"].toString(), text);
  EXPECT_EQ(report["email"].toString(), "ann@example.com");
  EXPECT_EQ(report["app"].toString(), "linux");
  EXPECT_EQ(report["version"].toString(), "1.0.5");
  EXPECT_FALSE(report["system"].toString().isEmpty());
  EXPECT_LE(report["system"].toString().size(), 200);

  // The edge goes away: the dialog keeps the text, says why, and offers the mail program.
  if (studio.host->topEntry()) studio.host->topEntry()->close();
  edge.stop();
  dialog = studio.openBugReport();
  ASSERT_NE(dialog, nullptr);
  dialog->messageField()->setText(text);
  click(dialog->sendButton());
  // The studio still holds the stopped edge's address, so the send has to fail; up to 20 seconds
  // are allowed for the error to appear.
  ASSERT_TRUE(testenv::waitUntil([&] { return dialog->errorText().has_value(); }, 20s));
  EXPECT_EQ(*dialog->errorText(), BugReportService::kNoConnection + BugReportDialog::kStillHere);
  EXPECT_EQ(dialog->messageField()->text(), text);
  ASSERT_TRUE(dialog->mailButton()->isVisible());
  studio.shot("e2e_bug_report_edge_gone");
  click(dialog->mailButton());
  // The first report went through the edge and opened nothing, so the mail link is the only entry.
  ASSERT_EQ(studio.launcher->opened.size(), 1u);
  const QUrl mail = studio.launcher->opened[0];
  EXPECT_EQ(mail.scheme(), "mailto");
  EXPECT_EQ(mail.path(), "support@lumenvale.app");
  // Full decoding turns percent escapes back into characters, so the body is compared with its
  // real line break. QUrlQuery does not read a plus sign as a space, so spaces in the link must be
  // percent-encoded to match.
  EXPECT_EQ(QUrlQuery(mail).queryItemValue("subject", QUrl::FullyDecoded), "Lumenvale bug report (Linux 1.0.5)");
  EXPECT_EQ(QUrlQuery(mail).queryItemValue("body", QUrl::FullyDecoded), text);
}

}  // namespace
