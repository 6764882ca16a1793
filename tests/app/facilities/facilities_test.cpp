#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>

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

// A temporary folder that cannot be made or written: another one of this user's alone, the same for the run.
TEST(PlatformFoldersTest, AnUnusableTemporaryFolderFallsBackToAPrivateOne) {
  QTemporaryDir cache;
  const QByteArray previous = qgetenv("XDG_CACHE_HOME");
  qputenv("XDG_CACHE_HOME", cache.path().toUtf8());
  QFile blocker(cache.filePath("Lumenvale"));  // a file where the product's cache folder should be
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  platform::DeploymentSettings settings;
  settings.productName = QStringLiteral("Lumenvale");
  XdgPlatformFolders folders(settings);
  const QString fallback = folders.temporaryDirectory();
  EXPECT_FALSE(fallback.startsWith(cache.path())) << fallback.toStdString();
  EXPECT_TRUE(canWriteIn(fallback));
  EXPECT_EQ(QFileInfo(fallback).permissions() & 0x0777, QFileDevice::ReadUser | QFileDevice::WriteUser |
                                                           QFileDevice::ExeUser);
  EXPECT_EQ(folders.temporaryDirectory(), fallback);
  EXPECT_FALSE(canWriteIn(cache.filePath("Lumenvale/tmp")));
  QDir(fallback).removeRecursively();
  if (previous.isNull()) qunsetenv("XDG_CACHE_HOME");
  else qputenv("XDG_CACHE_HOME", previous);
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
