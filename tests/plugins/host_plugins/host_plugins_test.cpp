#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "cloud_core/cloud_core.h"
#include "cloud_core/cloud_core_plugin.h"
#include "gallery_saver/gallery_saver.h"
#include "gallery_saver/gallery_saver_plugin.h"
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
