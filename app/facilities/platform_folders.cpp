#include "app/facilities/platform_folders.h"

#include <QDir>
#include <QStandardPaths>

#include "platform/deployment_settings.h"

namespace app {
namespace {

// A name used as one folder: no separators, no "." or "..".
QString folderName(QString name) {
  name = name.trimmed();
  name.replace(QLatin1Char('/'), QLatin1Char('_'));
  if (name == QLatin1String(".") || name == QLatin1String("..")) name.clear();
  return name;
}

QString dataHome() {
  const QString xdg = qEnvironmentVariable("XDG_DATA_HOME");
  if (!xdg.isEmpty() && QDir::isAbsolutePath(xdg)) return QDir::cleanPath(xdg);
  return QDir::homePath() + QStringLiteral("/.local/share");
}

}  // namespace

XdgPlatformFolders::XdgPlatformFolders(const platform::DeploymentSettings& settings)
    : applicationSupport_(applicationSupportUnder(dataHome(), settings.companyName, settings.productName)) {}

QString XdgPlatformFolders::applicationSupportUnder(const QString& dataHome, const QString& company,
                                                    const QString& product) {
  QString path = QDir::cleanPath(dataHome);
  const QString companyFolder = folderName(company);
  if (!companyFolder.isEmpty()) path += QLatin1Char('/') + companyFolder;
  QString productFolder = folderName(product);
  if (productFolder.isEmpty()) productFolder = QStringLiteral("Lumenvale");
  return path + QLatin1Char('/') + productFolder;
}

QString XdgPlatformFolders::temporaryDirectory() const { return QDir::tempPath(); }

QString XdgPlatformFolders::videosDirectory() const {
  const QString videos = QStandardPaths::writableLocation(QStandardPaths::MoviesLocation);
  return videos.isEmpty() ? QDir::homePath() + QStringLiteral("/Videos") : videos;
}

QString XdgPlatformFolders::homeDirectory() const { return QDir::homePath(); }

}  // namespace app
