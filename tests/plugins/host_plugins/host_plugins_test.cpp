#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "cloud_core/cloud_core.h"
#include "cloud_core/cloud_core_plugin.h"
#include "gallery_saver/gallery_saver.h"
#include "gallery_saver/gallery_saver_plugin.h"
#include "share_sheet/share_sheet.h"
#include "share_sheet/share_sheet_plugin.h"
#include "support/test_env.h"
#include "url_launcher/url_launcher.h"
#include "url_launcher/url_launcher_plugin.h"

template <class T>
std::shared_ptr<T> facilityOf(engine::PluginRegistrar& registrar, const char* name) {
  return std::static_pointer_cast<T>(registrar.facilities().at(name));
}

TEST(CloudCorePlugin, NeedsKeyAndProjectAndAnswersLater) {
  engine::PluginRegistrar registrar("CloudCorePlugin");
  CloudCorePluginRegister(&registrar);
  auto cloud = facilityOf<cloud_core::CloudCoreFacility>(registrar, cloud_core::CloudCoreFacility::kFacilityName);

  struct Case {
    cloud_core::AppOptions options;
    bool ok;
  };
  for (const Case& c : {Case{{}, false}, Case{{"key", "", "", "", "", ""}, false},
                        Case{{"", "", "", "project", "", ""}, false}, Case{{"key", "", "", "project", "", ""}, true}}) {
    bool answered = false;
    bool ok = !c.ok;
    cloud->initializeDefaultApp(c.options, [&](bool result, QString) {
      answered = true;
      ok = result;
    });
    EXPECT_FALSE(answered);  // never inside the call
    ASSERT_TRUE(testenv::waitUntil([&] { return answered; }));
    EXPECT_EQ(ok, c.ok);
  }
  EXPECT_TRUE(cloud->defaultAppReady());
  EXPECT_EQ(cloud->defaultAppOptions().projectId, "project");
}

TEST(GallerySaverPlugin, CopiesIntoTheAlbumInsideVideos) {
  QTemporaryDir home;
  qputenv("HOME", home.path().toLocal8Bit());
  qputenv("XDG_CONFIG_HOME", (home.path() + "/.config").toLocal8Bit());
  QFile source(home.path() + "/take.mp4");
  ASSERT_TRUE(source.open(QIODevice::WriteOnly));
  source.write("mp4");
  source.close();

  engine::PluginRegistrar registrar("GallerySaverPlugin");
  GallerySaverPluginRegister(&registrar);
  auto gallery = facilityOf<gallery_saver::GallerySaverFacility>(registrar, gallery_saver::GallerySaverFacility::kFacilityName);
  QString error;
  const QString first = gallery->saveVideo(source.fileName(), "Lumenvale", &error);
  EXPECT_EQ(first, home.path() + "/Videos/Lumenvale/take.mp4") << error.toStdString();
  const QString second = gallery->saveVideo(source.fileName(), "Lumenvale", &error);
  EXPECT_EQ(second, home.path() + "/Videos/Lumenvale/take (1).mp4");  // nothing is overwritten
  // An album name cannot climb out of the Videos folder.
  const QString sneaky = gallery->saveVideo(source.fileName(), "../..", &error);
  EXPECT_TRUE(sneaky.startsWith(home.path() + "/Videos/")) << sneaky.toStdString();
  EXPECT_TRUE(gallery->saveVideo(home.path() + "/missing.mp4", "", &error).isEmpty());
  EXPECT_FALSE(error.isEmpty());
}

TEST(UrlLauncherPlugin, OpensOnlyWebAndMailAddresses) {
  engine::PluginRegistrar registrar("UrlLauncherPlugin");
  UrlLauncherPluginRegister(&registrar);
  auto launcher = facilityOf<url_launcher::UrlLauncherFacility>(registrar, url_launcher::UrlLauncherFacility::kFacilityName);
  for (const char* refused : {"file:///etc/passwd", "javascript:alert(1)", "ssh://host", "/usr/bin/xterm"}) {
    EXPECT_FALSE(launcher->launch(QUrl(refused))) << refused;
  }
}

// Files of several types through the plugin, on a desktop without a file manager (no session bus here): the
// first file's folder goes to the opener, a stand-in xdg-open alone on PATH, and the outcome is what the opener
// did. Missing files are not offered.
TEST(ShareSheetPlugin, FilesGoToTheOpenerWhichIsJudgedByHowItEnds) {
  qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus");
  QTemporaryDir dir;
  const QString video = dir.filePath("videos/take.mp4"), captions = dir.filePath("videos/take.srt");
  ASSERT_TRUE(QDir().mkpath(dir.filePath("videos")) && QDir().mkpath(dir.filePath("bin")));
  for (const QString& path : {video, captions}) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  }
  engine::PluginRegistrar registrar("ShareSheetPlugin");
  ShareSheetPluginRegister(&registrar);
  auto sheet = facilityOf<share_sheet::ShareSheetFacility>(registrar, share_sheet::ShareSheetFacility::kFacilityName);
  const QByteArray path = qgetenv("PATH");
  qputenv("PATH", dir.filePath("bin").toUtf8());
  const struct {
    int exitCode;
    share_sheet::ShareOutcome outcome;
  } cases[] = {{3, share_sheet::ShareOutcome::failed}, {0, share_sheet::ShareOutcome::openedFolder}};
  for (const auto& c : cases) {
    QFile opener(dir.filePath("bin/xdg-open"));
    ASSERT_TRUE(opener.open(QIODevice::WriteOnly));
    opener.write(QStringLiteral("#!/bin/sh\necho \"$@\" > '%1'\nexit %2\n").arg(dir.filePath("asked")).arg(c.exitCode).toUtf8());
    opener.close();
    opener.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    const std::vector<share_sheet::SharedFile> files{{dir.filePath("gone.mp4"), "video/mp4"},
                                                     {video, "video/mp4"},
                                                     {captions, "application/x-subrip"}};
    EXPECT_EQ(testenv::runTask(sheet->shareTypedFiles(files, "Recorded with Lumenvale")), c.outcome) << c.exitCode;
    QFile asked(dir.filePath("asked"));
    ASSERT_TRUE(asked.open(QIODevice::ReadOnly));
    EXPECT_EQ(asked.readAll().trimmed(), QFileInfo(video).absolutePath().toUtf8());
  }
  EXPECT_EQ(testenv::runTask(sheet->shareFiles({dir.filePath("gone.mp4")}, "video/mp4", {})),
            share_sheet::ShareOutcome::failed);
  qputenv("PATH", path);
}
