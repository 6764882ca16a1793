// The news service against a scripted edge: which replies replace the list, which leave it, what is logged,
// and how seen ids are kept across loads and failed saves.
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "app/facilities/facilities.h"
#include "app/facilities/preferences.h"
#include "app/services/announcement_service.h"
#include "support/scripted_http_server.h"
#include "support/test_env.h"

namespace app {
namespace {

using namespace std::chrono_literals;

// Runs AnnouncementService against a local HTTP server with scripted replies and a preferences
// file in a temporary directory. A test that loads sets server_.reply first, starts load(), and
// then compares the items, the seen ids, the listener's count in notifications_ and the captured
// debugLines. The seen ids take a second path: they go through the Preferences registered in
// Facilities, so a test swaps that instance to play another run or a disk that refuses writes. The
// counter and the log lines gather over a whole test, so they are zeroed just before the step
// under test.
QStringList debugLines;

// Keeps debug messages only and does not pass anything on to the previous handler, so a warning
// printed meanwhile cannot upset the tests that expect exactly one line.
void captureDebug(QtMsgType type, const QMessageLogContext&, const QString& message) {
  if (type == QtDebugMsg) debugLines << message;
}

// Keeps the order of the list, so comparing the result checks the order of the items as well.
QStringList ids(const std::vector<Announcement>& list) {
  QStringList out;
  for (const auto& a : list) out << a.id;
  return out;
}

class AnnouncementServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Facilities::set<Preferences>(std::make_shared<Preferences>(prefsPath()));
    debugLines.clear();
    // The handler is process-wide; the one it replaces is kept here so that TearDown can put it
    // back, or later tests would go on writing to debugLines.
    previousHandler_ = qInstallMessageHandler(captureDebug);
  }
  void TearDown() override {
    qInstallMessageHandler(previousHandler_);
    Facilities::clear();
  }

  QString prefsPath() const { return dir_.filePath(QStringLiteral("preferences.json")); }
  // Writes the stored value as another run would have left it, and opens the preferences afresh.
  void store(Preferences::Value value) {
    // This temporary object is gone before the new instance is registered, so the service can
    // learn the value only from the file.
    Preferences(prefsPath()).put(AnnouncementService::kSeenKey, std::move(value));
    Facilities::set<Preferences>(std::make_shared<Preferences>(prefsPath()));
  }
  // Reads through a new Preferences object, so it shows what reached the file and not what the
  // registered instance holds in memory. A missing key counts as an empty list.
  QStringList storedSeen() const {
    return Preferences(prefsPath()).getStringList(AnnouncementService::kSeenKey).value_or(QStringList{});
  }

  // The listener captures the fixture, which outlives the services because the tests hold them in
  // local variables. Services made in the same test share one counter.
  std::unique_ptr<AnnouncementService> make(std::chrono::milliseconds timeout = 5s) {
    auto service = std::make_unique<AnnouncementService>(AnnouncementService::Options{server_.baseUrl(), timeout});
    service->addListener([this] { ++notifications_; });
    return service;
  }

  QTemporaryDir dir_;
  testenv::ScriptedHttpServer server_;
  int notifications_ = 0;
  QtMessageHandler previousHandler_ = nullptr;
};

TEST_F(AnnouncementServiceTest, RepliesReplaceOrKeepTheList) {
  const QByteArray oldList = R"({"items":[{"id":"old","title":"Old news"}]})";
  struct Case {
    const char* what;
    std::optional<int> status;  // none: the reply never comes
    QByteArray body;
    std::optional<QStringList> items;  // none: the old list stays
    const char* logged;                // part of the log line, or "" for none
  };
  // Unusable entries are skipped, while a wrong type in an id or title rejects the whole reply. In
  // the first row, seven entries leave "a" and "d": an empty id, a missing title, a null id and
  // two non-objects drop out, and "d" stays although its date is a text.
  const Case cases[] = {
      {"a list", 200,
       R"({"items":[{"id":"a","title":"A"},{"id":"","title":"no id"},{"id":"c","body":"no title"},)"
       R"({"id":null,"title":"null id"},"not an object",7,{"id":"d","title":"D","createdAt":"yesterday"}]})",
       QStringList{"a", "d"}, ""},
      {"no items member", 200, R"({"news":[]})", QStringList{}, ""},
      {"null items", 200, R"({"items":null})", QStringList{}, ""},
      {"not modified", 304, "", std::nullopt, ""},
      {"a server error", 500, "<html>oops</html>", std::nullopt, ""},
      {"a number for a title", 200, R"({"items":[{"id":"a","title":"A"},{"id":"b","title":5}]})", std::nullopt,
       "\"title\" is not a text"},
      {"a list for an id", 200, R"({"items":[{"id":["a"],"title":"A"}]})", std::nullopt, "\"id\" is not a text"},
      {"a date out of range", 200, R"({"items":[{"id":"a","title":"A","createdAt":1e17}]})", std::nullopt,
       "out of range"},
      {"not JSON", 200, "{\"items\":[", std::nullopt, "not JSON"},
      {"a list reply", 200, "[]", std::nullopt, "not a JSON object"},
      {"items not a list", 200, R"({"items":{"id":"a"}})", std::nullopt, "\"items\" is not a list"},
      {"no reply in time", std::nullopt, "", std::nullopt, "timed out"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The limit holds for the first load too, so the time-out row must also receive the old list
    // within it. The other rows get 10 s so that a slow machine is not mistaken for a time-out.
    auto service = make(c.status ? 10s : 1s);  // 1 s: the time-out row waits this long
    server_.reply = testenv::ScriptedHttpServer::Reply{200, oldList};
    testenv::runTask(service->load());
    ASSERT_EQ(ids(service->items()), QStringList{"old"});
    // The first load has notified as well; from here on only the second one counts.
    notifications_ = 0;
    debugLines.clear();

    if (c.status) {
      server_.reply = testenv::ScriptedHttpServer::Reply{*c.status, c.body};
    } else {
      server_.reply.reset();
    }
    testenv::runTask(service->load());
    EXPECT_EQ(ids(service->items()), c.items.value_or(QStringList{"old"}));
    // A replaced list notifies once even when the new one is empty; a kept list does not notify.
    EXPECT_EQ(notifications_, c.items ? 1 : 0);
    // Tests the first character, which is the terminating zero for "".
    if (*c.logged) {
      ASSERT_EQ(debugLines.size(), 1);
      EXPECT_TRUE(debugLines[0].startsWith("Announcements unavailable: ")) << debugLines[0].toStdString();
      EXPECT_TRUE(debugLines[0].contains(QLatin1String(c.logged))) << debugLines[0].toStdString();
    } else {
      EXPECT_TRUE(debugLines.isEmpty()) << debugLines.join('\n').toStdString();
    }
  }
  EXPECT_EQ(server_.requests.back().method, "GET");
  EXPECT_EQ(server_.requests.back().path, "/api/announcements");
  EXPECT_TRUE(server_.requests.back().body.isEmpty());
}

TEST_F(AnnouncementServiceTest, ItemsKeepEveryMemberAndCutFractionalDates) {
  server_.reply = testenv::ScriptedHttpServer::Reply{
      200, R"({"items":[{"id":"n1","title":"Captions","body":"Body text","linkUrl":"https://lumenvale.app/x",)"
           R"("linkLabel":"Read more","createdAt":1772668800123.9},{"id":"n2","title":"Plain","createdAt":null}]})"};
  auto service = make();
  testenv::runTask(service->load());
  ASSERT_EQ(service->items().size(), 2u);
  const Announcement& a = service->items()[0];
  EXPECT_EQ(a.title, "Captions");
  EXPECT_EQ(a.body, "Body text");
  EXPECT_EQ(a.linkUrl, "https://lumenvale.app/x");
  EXPECT_EQ(a.linkLabel, "Read more");
  ASSERT_TRUE(a.createdAt);
  // The fraction .9 is cut, not rounded: rounding would end in 124.
  EXPECT_EQ(a.createdAt->toMSecsSinceEpoch(), 1772668800123);
  EXPECT_EQ(a.createdAt->timeSpec(), Qt::LocalTime);
  EXPECT_FALSE(service->items()[1].createdAt);
  EXPECT_TRUE(service->items()[1].body.isEmpty());
}

TEST_F(AnnouncementServiceTest, HasLinkOnlyForHttpsAddresses) {
  const std::pair<const char*, bool> cases[] = {
      {"https://lumenvale.app/news", true}, {"", false},           {"http://lumenvale.app", false},
      {"HTTPS://lumenvale.app", false},      {"javascript:alert(1)", false}, {" https://x.app", false},
      {"mailto:a@b.c", false},               {"https://", true},
  };
  for (const auto& [link, expected] : cases) {
    Announcement a;
    a.linkUrl = QString::fromUtf8(link);
    EXPECT_EQ(a.hasLink(), expected) << link;
  }
}

TEST_F(AnnouncementServiceTest, SeenIdsAreStoredOnceAndSurviveLoads) {
  store(QStringList{"a"});
  server_.reply = testenv::ScriptedHttpServer::Reply{
      200, R"({"items":[{"id":"a","title":"A"},{"id":"b","title":"B"},{"id":"c","title":"C"}]})"};
  auto service = make();
  testenv::runTask(service->load());
  EXPECT_EQ(service->seen(), QStringList{"a"});
  EXPECT_EQ(ids(service->unread()), (QStringList{"b", "c"}));

  // New ids: one notification, the whole list stored, old ones first.
  notifications_ = 0;
  testenv::runTask(service->markSeen({"c", "b", "c"}));
  EXPECT_EQ(notifications_, 1);
  // New ids follow the old ones in the order they were passed, not in list order, and the second
  // "c" is dropped.
  EXPECT_EQ(service->seen(), (QStringList{"a", "c", "b"}));
  EXPECT_EQ(storedSeen(), (QStringList{"a", "c", "b"}));
  EXPECT_TRUE(service->unread().empty());

  // Nothing new (all seen, or no ids at all): no notification and no write.
  QFile::remove(prefsPath());
  // With the file gone and a fresh instance registered, a write would bring the file back, which
  // the check in the loop would notice.
  Facilities::set<Preferences>(std::make_shared<Preferences>(prefsPath()));
  for (const QStringList& again : {QStringList{"a", "b"}, QStringList{}}) {
    testenv::runTask(service->markSeen(again));
    EXPECT_EQ(notifications_, 1);
    EXPECT_FALSE(QFile::exists(prefsPath()));
  }

  // A store that cannot be written: the ids stay seen for the run, also across a load that reads the (older)
  // stored list.
  QTemporaryDir broken;
  QFile blocker(broken.filePath("file"));
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  // The parent of this path is a regular file, so the preferences file cannot be created.
  Facilities::set<Preferences>(std::make_shared<Preferences>(broken.filePath("file/preferences.json")));
  server_.reply = testenv::ScriptedHttpServer::Reply{200, R"({"items":[{"id":"d","title":"D"},{"id":"e","title":"E"}]})"};
  testenv::runTask(service->load());
  testenv::runTask(service->markSeen({"d"}));
  EXPECT_TRUE(service->isSeen("d"));
  store(QStringList{"z"});
  testenv::runTask(service->load());
  // The load puts the stored ids first and appends those known only in memory: "z" from the file,
  // then a, c, b and d from this run.
  EXPECT_EQ(service->seen(), (QStringList{"z", "a", "c", "b", "d"}));
  EXPECT_EQ(ids(service->unread()), QStringList{"e"});

  // A stored value of the wrong type fails the load before any request, and the list stays.
  store(QStringLiteral("d"));
  const size_t requests = server_.requests.size();
  debugLines.clear();
  testenv::runTask(service->load());
  EXPECT_EQ(server_.requests.size(), requests);
  EXPECT_EQ(ids(service->items()), (QStringList{"d", "e"}));
  ASSERT_EQ(debugLines.size(), 1);
  EXPECT_TRUE(debugLines[0].startsWith("Announcements unavailable: "));
}

TEST_F(AnnouncementServiceTest, AServiceGoneWhileLoadingIsLeftAlone) {
  server_.reply.reset();
  auto service = make(2s);
  bool done = false;
  // The lambda has no captures because its temporary object dies with this statement while the
  // coroutine runs on; the references live in the coroutine's own frame. After the wait it touches
  // only the flag, not the service.
  [](AnnouncementService& s, bool& finished) -> QCoro::Task<void> {
    co_await s.load();
    finished = true;
  }(*service, done);
  // Waiting until the server has the request makes sure that load() is suspended when the service
  // is destroyed.
  ASSERT_TRUE(testenv::waitUntil([&] { return server_.requests.size() == 1; }));
  service.reset();  // the controller went while the request was out
  // The unanswered request ends by its 2 s limit, so load() must finish within the 5 s allowed
  // here.
  ASSERT_TRUE(testenv::waitUntil([&] { return done; }, 5s));
  EXPECT_EQ(notifications_, 0);
}

}  // namespace
}  // namespace app
