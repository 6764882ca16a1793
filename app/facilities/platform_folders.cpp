#include "app/facilities/platform_folders.h"

#include <sys/stat.h>

#include <QDebug>
#include <QDir>
#include <QFile>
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

QString cacheHome() {
  const QString xdg = qEnvironmentVariable("XDG_CACHE_HOME");
  if (!xdg.isEmpty() && QDir::isAbsolutePath(xdg)) return QDir::cleanPath(xdg);
  return QDir::homePath() + QStringLiteral("/.cache");
}

QString productFolder(const QString& product) {
  const QString folder = folderName(product);
  return folder.isEmpty() ? QStringLiteral("Lumenvale") : folder;
}

QString dataHome() {
  const QString xdg = qEnvironmentVariable("XDG_DATA_HOME");
  if (!xdg.isEmpty() && QDir::isAbsolutePath(xdg)) return QDir::cleanPath(xdg);
  return QDir::homePath() + QStringLiteral("/.local/share");
}

}  // namespace

XdgPlatformFolders::XdgPlatformFolders(const platform::DeploymentSettings& settings)
    : applicationSupport_(applicationSupportUnder(dataHome(), settings.companyName, settings.productName)),
      temporary_(temporaryUnder(cacheHome(), settings.productName)) {}

QString XdgPlatformFolders::temporaryUnder(const QString& cacheHome, const QString& product) {
  return QDir::cleanPath(cacheHome) + QLatin1Char('/') + productFolder(product) + QStringLiteral("/tmp");
}

QString XdgPlatformFolders::applicationSupportUnder(const QString& dataHome, const QString& company,
                                                    const QString& product) {
  QString path = QDir::cleanPath(dataHome);
  const QString companyFolder = folderName(company);
  if (!companyFolder.isEmpty()) path += QLatin1Char('/') + companyFolder;
  return path + QLatin1Char('/') + productFolder(product);
}

QString XdgPlatformFolders::temporaryDirectory() const {
  // Made when missing, and made private again when something widened it.
  if (!QDir().mkpath(temporary_)) {
    qWarning().noquote() << "folders: cannot create the temporary folder" << temporary_;
  } else if (::chmod(QFile::encodeName(temporary_).constData(), 0700) != 0) {
    qWarning().noquote() << "folders: cannot make the temporary folder private" << temporary_;
  }
  return temporary_;
}

QString XdgPlatformFolders::videosDirectory() const {
  const QString videos = QStandardPaths::writableLocation(QStandardPaths::MoviesLocation);
  return videos.isEmpty() ? QDir::homePath() + QStringLiteral("/Videos") : videos;
}

QString XdgPlatformFolders::homeDirectory() const { return QDir::homePath(); }

}  // namespace app
