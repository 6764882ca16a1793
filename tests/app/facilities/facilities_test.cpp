#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>

#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QTemporaryDir>

#include "app/facilities/facilities.h"
#include "app/facilities/package_info.h"
#include "app/facilities/platform_folders.h"
#include "app/facilities/preferences.h"
#include "app/facilities/registrant.h"
#include "app/facilities/share_sheet.h"
#include "app/facilities/url_launcher.h"
#include "app/facilities/wake_lock.h"
#include "platform/deployment_settings.h"
#include "support/test_env.h"

namespace app {
namespace {

class FacilitiesTest : public ::testing::Test {
 protected:
  void TearDown() override { Facilities::clear(); }
};

TEST_F(FacilitiesTest, RegistryHandsOutWhatWasSetUntilCleared) {
  EXPECT_EQ(Facilities::get<WakeLock>(), nullptr);
  auto fake = std::make_shared<FakeWakeLock>();
  Facilities::set<WakeLock>(fake, "wake_lock");
  Facilities::get<WakeLock>()->enable();
  EXPECT_TRUE(fake->enabled());
  auto other = std::make_shared<FakeWakeLock>();
  Facilities::set<WakeLock>(other);  // replaces, keeps its place and name
  EXPECT_EQ(Facilities::get<WakeLock>(), other);
  EXPECT_EQ(Facilities::names(), std::vector<std::string>{"wake_lock"});
  Facilities::clear();
  EXPECT_EQ(Facilities::get<WakeLock>(), nullptr);
}

TEST_F(FacilitiesTest, RegistrantRegistersTheSixInOrder) {
  QTemporaryDir data;
  qputenv("XDG_DATA_HOME", data.path().toUtf8());
  facilities::registerAll();
  qunsetenv("XDG_DATA_HOME");
  EXPECT_EQ(Facilities::names(), (std::vector<std::string>{"package_info", "platform_folders", "share_sheet",
                                                           "preferences", "url_launcher", "wake_lock"}));
  auto prefs = Facilities::get<Preferences>();
  ASSERT_NE(prefs, nullptr);
  EXPECT_TRUE(prefs->filePath().startsWith(data.path() + QLatin1Char('/')));
  EXPECT_NE(Facilities::get<ShareSheet>(), nullptr);
  EXPECT_NE(Facilities::get<UrlLauncher>(), nullptr);
}

TEST(RegistrantTest, AFailingStepIsReportedAndTheRestGoOn) {
  static std::vector<std::string> ran;
  ran.clear();
  const facilities::RegistrationStep steps[] = {
      {"first", [] { ran.push_back("first"); }},
      {"broken", [] { throw std::runtime_error("no session bus"); }},
      {"last", [] { ran.push_back("last"); }},
  };
  char* text = nullptr;
  size_t size = 0;
  std::FILE* out = open_memstream(&text, &size);
  facilities::registerEach(steps, out);
  std::fclose(out);
  const std::string diagnostics(text, size);
  std::free(text);
  EXPECT_EQ(ran, (std::vector<std::string>{"first", "last"}));
  EXPECT_EQ(std::count(diagnostics.begin(), diagnostics.end(), '\n'), 1);
  EXPECT_NE(diagnostics.find("broken"), std::string::npos);
  EXPECT_NE(diagnostics.find("no session bus"), std::string::npos);
}

TEST(PackageInfoTest, VersionAndBuildComeFromTheDeployment) {
  platform::DeploymentSettings settings;
  PackageInfo info = PackageInfo::fromSettings(settings);
  EXPECT_EQ(info.appName, QStringLiteral("Lumenvale"));
  EXPECT_EQ(info.version, QStringLiteral("1.0.5"));
  EXPECT_EQ(info.buildNumber, QStringLiteral("6"));
  settings.version = QStringLiteral("2.0");
  info = PackageInfo::fromSettings(settings);
  EXPECT_EQ(info.version, QStringLiteral("2.0"));
  EXPECT_EQ(info.buildNumber, QString());
}

TEST(PlatformFoldersTest, ApplicationSupportIsDataHomeCompanyProduct) {
  const struct {
    const char* company;
    const char* product;
    const char* want;
  } cases[] = {
      {"Lumenvale", "Lumenvale", "/data/Lumenvale/Lumenvale"},
      {"", "Lumenvale", "/data/Lumenvale"},
      {"  ", "Lumenvale", "/data/Lumenvale"},
      // A company that cannot be one folder's name leaves the company folder out.
      {"Acme/Evil", "Studio", "/data/Studio"},
      {"..", "", "/data/Lumenvale"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(XdgPlatformFolders::applicationSupportUnder(QStringLiteral("/data/"), QString::fromUtf8(c.company),
                                                          QString::fromUtf8(c.product)),
              QString::fromUtf8(c.want))
        << c.company << "|" << c.product;
  }
}

// The warnings that `run` logs.
QStringList captureWarnings(const std::function<void()>& run) {
  static QStringList* sink = nullptr;
  QStringList caught;
  sink = &caught;
  const QtMessageHandler previous = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& m) {
    if (type == QtWarningMsg && sink) sink->append(m);
  });
  run();
  qInstallMessageHandler(previous);
  sink = nullptr;
  return caught;
}

// A company name longer than a folder's name may be: told once in the log, and the per-user folder is the
// product's alone, so what is stored there (the room code) is found again at the next start.
TEST(PlatformFoldersTest, ACompanyThatCannotBeAFolderFallsBackToTheProductAlone) {
  QTemporaryDir data;
  const QByteArray previous = qgetenv("XDG_DATA_HOME");
  qputenv("XDG_DATA_HOME", data.path().toUtf8());
  for (const QString& company : {QString(300, QLatin1Char('c')), QStringLiteral("Acme/Evil")}) {
    platform::DeploymentSettings settings;
    settings.companyName = company;
    settings.productName = QStringLiteral("Lumenvale");
    const QStringList warnings = captureWarnings([&] {
      for (int start = 0; start < 2; ++start) {
        XdgPlatformFolders folders(settings);
        EXPECT_EQ(folders.applicationSupportDirectory(), data.path() + QStringLiteral("/Lumenvale"));
        EXPECT_TRUE(QDir().mkpath(folders.applicationSupportDirectory()));
      }
    });
    // Once per start, naming the reason.
    ASSERT_EQ(warnings.size(), 2) << company.size();
    EXPECT_TRUE(warnings[0].contains(QStringLiteral("cannot be a folder name"))) << warnings[0].toStdString();
  }
  if (previous.isNull()) qunsetenv("XDG_DATA_HOME");
  else qputenv("XDG_DATA_HOME", previous);
}

constexpr auto kPrivateOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                              QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ExeUser;

// A temporary folder that cannot be made or written: a private folder of the user's under the system's
// temporary folder, the same one run after run, so that what an earlier run left there is found again (each
// run used to make a new one, and the clean-up of old recordings never saw the earlier ones).
TEST(PlatformFoldersTest, AnUnusableTemporaryFolderFallsBackToThePrivateFolderOfTheUser) {
  QTemporaryDir cache, system;
  testenv::ScopedEnv cacheHome("XDG_CACHE_HOME", cache.path().toUtf8());
  testenv::ScopedEnv tmp("TMPDIR", system.path().toUtf8());
  QFile blocker(cache.filePath("Lumenvale"));  // a file where the product's cache folder should be
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  platform::DeploymentSettings settings;
  settings.productName = QStringLiteral("Lumenvale");
  const QString expected = system.filePath(QStringLiteral("lumenvale-user-%1").arg(::geteuid()));
  for (int run = 0; run < 2; ++run) {
    XdgPlatformFolders folders(settings);
    EXPECT_EQ(folders.temporaryDirectory(), expected) << run;
    EXPECT_EQ(folders.temporaryDirectory(), expected) << run;
    EXPECT_TRUE(canWriteIn(expected));
    EXPECT_EQ(QFileInfo(expected).permissions(), kPrivateOnly);
    EXPECT_FALSE(canWriteIn(cache.filePath("Lumenvale/tmp")));
  }
  EXPECT_EQ(QDir(system.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{QFileInfo(expected).fileName()});
}

// The system's temporary folder is shared: the user's folder name there is taken only when it is this user's
// own folder (made private again when widened); a link, a file or another account's folder is not used, and
// nothing is written where a link leads.
TEST(PlatformFoldersTest, ThePrivateFolderUnderASharedFolderIsTakenOnlyWhenItIsTheUsersOwn) {
  const struct {
    const char* name;
    std::function<void(const QString& path, const QString& elsewhere)> plant;
    bool taken;
  } cases[] = {
      {"missing", [](const QString&, const QString&) {}, true},
      {"own, widened", [](const QString& path, const QString&) { ::mkdir(QFile::encodeName(path), 0777); ::chmod(QFile::encodeName(path), 0777); }, true},
      {"link to a folder", [](const QString& path, const QString& elsewhere) { QFile::link(elsewhere, path); }, false},
      {"dangling link", [](const QString& path, const QString& elsewhere) { QFile::link(elsewhere + "/none", path); }, false},
      {"file", [](const QString& path, const QString&) { QFile f(path); f.open(QIODevice::WriteOnly); }, false},
      {"another account's", [](const QString& path, const QString&) {
         ::mkdir(QFile::encodeName(path), 0700);
         if (::geteuid() == 0) {
           EXPECT_EQ(::chown(QFile::encodeName(path), 65534, 65534), 0);
         }
       }, ::geteuid() != 0},  // only root can give a folder away; anyone else finds their own
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QTemporaryDir shared, elsewhere;
    ASSERT_TRUE(QFile::setPermissions(elsewhere.path(), kPrivateOnly | QFileDevice::ReadOther | QFileDevice::ExeOther));
    const auto elsewhereMode = QFileInfo(elsewhere.path()).permissions();
    const QString path = shared.filePath(QStringLiteral("lumenvale-user-%1").arg(::geteuid()));
    c.plant(path, elsewhere.path());
    QString why;
    const QString folder = XdgPlatformFolders::privateFolderUnder(shared.path(), &why);
    if (c.taken) {
      EXPECT_EQ(folder, path) << why.toStdString();
      EXPECT_EQ(QFileInfo(path).permissions(), kPrivateOnly);
    } else {
      EXPECT_TRUE(folder.isEmpty()) << folder.toStdString();
      EXPECT_FALSE(why.isEmpty());
    }
    // Where a link leads is neither written in nor made private.
    EXPECT_TRUE(QDir(elsewhere.path()).isEmpty());
    EXPECT_EQ(QFileInfo(elsewhere.path()).permissions(), elsewhereMode);
  }
}

// Another account's private folder cannot even be opened by this one: the reason given still says whose it
// is (it used to say only that it "is not a folder of its own"). As another account than the folder's, by
// file-system identity only (root's file capabilities go with it).
TEST(PlatformFoldersTest, AnotherAccountsPrivateFolderIsToldAsSuch) {
  if (::geteuid() != 0) GTEST_SKIP() << "taking another account's file-system identity needs root";
  QTemporaryDir shared;
  ASSERT_EQ(::chmod(QFile::encodeName(shared.path()).constData(), 01777), 0);
  const QString path = shared.filePath(QStringLiteral("lumenvale-user-%1").arg(::geteuid()));
  ASSERT_EQ(::mkdir(QFile::encodeName(path).constData(), 0700), 0);
  ASSERT_EQ(::chown(QFile::encodeName(path).constData(), 65533, 65533), 0);
  ::setfsuid(65534);
  ASSERT_EQ(int(::setfsuid(uid_t(-1))), 65534);
  QString why;
  const QString folder = XdgPlatformFolders::privateFolderUnder(shared.path(), &why);
  ::setfsuid(0);
  ASSERT_EQ(int(::setfsuid(uid_t(-1))), 0);
  EXPECT_TRUE(folder.isEmpty());
  EXPECT_EQ(why.toStdString(), (path + " belongs to another account").toStdString());
}

// The temporary folder is private to the user, under the cache: made when missing, tightened when widened.
TEST(PlatformFoldersTest, TemporaryFolderIsPrivateUnderTheCache) {
  QTemporaryDir cache;
  const QByteArray previous = qgetenv("XDG_CACHE_HOME");
  qputenv("XDG_CACHE_HOME", cache.path().toUtf8());
  platform::DeploymentSettings settings;
  settings.productName = QStringLiteral("Lumenvale");
  XdgPlatformFolders folders(settings);
  const QString expected = cache.path() + QStringLiteral("/Lumenvale/tmp");
  EXPECT_EQ(folders.temporaryDirectory(), expected);
  const auto privateOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                           QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ExeUser;
  EXPECT_EQ(QFileInfo(expected).permissions(), privateOnly);
  QFile::setPermissions(expected, privateOnly | QFileDevice::ReadOther | QFileDevice::ExeOther);
  EXPECT_EQ(folders.temporaryDirectory(), expected);
  EXPECT_EQ(QFileInfo(expected).permissions(), privateOnly);
  if (previous.isNull()) qunsetenv("XDG_CACHE_HOME");
  else qputenv("XDG_CACHE_HOME", previous);
}

TEST(UrlLauncherTest, OnlyWebAndMailAddressesAreOpened) {
  const struct {
    const char* url;
    bool allowed;
  } cases[] = {
      {"https://lumenvale.app/privacy.html", true}, {"http://example.com", true},
      {"mailto:support@lumenvale.app?subject=Bug", true}, {"file:///etc/passwd", false},
      {"javascript:alert(1)", false}, {"ssh://host", false}, {"https://", false}, {"not a url", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(UrlLauncher::isAllowed(QUrl(QString::fromUtf8(c.url))), c.allowed) << c.url;
  }
  EXPECT_FALSE(EngineUrlLauncher().launchUrl(QUrl(QStringLiteral("file:///etc/passwd"))));
}

TEST(ShareSheetTest, TextAloneGoesToTheClipboardWithoutTheHostPlugin) {
  EngineShareSheet sheet;
  EXPECT_EQ(sheet.shareText(QStringLiteral("Join my Lumenvale studio: x")),
            share_sheet::ShareOutcome::copiedToClipboard);
  EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("Join my Lumenvale studio: x"));
  EXPECT_EQ(testenv::runTask(sheet.shareFiles({}, QStringLiteral("video/mp4"), {})), share_sheet::ShareOutcome::failed);
}

TEST(WakeLockTest, ScreenSaverLockRemembersTheRequestWithoutABus) {
  ScreenSaverWakeLock lock(QStringLiteral("Lumenvale"));
  lock.enable();
  EXPECT_TRUE(lock.enabled());
  lock.disable();
  EXPECT_FALSE(lock.enabled());
}

}  // namespace
}  // namespace app
