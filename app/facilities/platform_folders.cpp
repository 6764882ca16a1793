#include "app/facilities/platform_folders.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QStandardPaths>

#include "app/facilities/own_folder.h"

#include "platform/deployment_settings.h"

namespace app {
namespace {

// The longest name of one folder entry, in bytes, on the file systems a home folder lives on.
constexpr int kNameMax = 255;

// Why `name` (trimmed, not empty) cannot be the name of one folder; empty when it can.
QString unusableFolderName(const QString& name) {
  if (name.contains(QLatin1Char('/'))) return QStringLiteral("it holds a slash");
  if (name.contains(QChar(u'\0'))) return QStringLiteral("it holds a NUL character");
  if (name == QLatin1String(".") || name == QLatin1String("..")) return QStringLiteral("it names a folder itself");
  if (QFile::encodeName(name).size() > kNameMax) {
    return QStringLiteral("it is longer than %1 bytes").arg(kNameMax);
  }
  return QString();
}

// A name used as one folder, trimmed; empty when there is none or it cannot be one.
QString folderName(const QString& raw) {
  const QString name = raw.trimmed();
  return unusableFolderName(name).isEmpty() ? name : QString();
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
      temporary_(temporaryUnder(cacheHome(), settings.productName)) {
  // Told once, here: every later use of the folder takes the path made above.
  const QString company = settings.companyName.trimmed();
  if (const QString why = unusableFolderName(company); !company.isEmpty() && !why.isEmpty()) {
    qWarning().noquote() << "folders: the company name" << company.left(40) + (company.size() > 40 ? "..." : "")
                         << "cannot be a folder name (" + why + "); the per-user folder is" << applicationSupport_;
  }
}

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

bool canWriteIn(const QString& folder) {
  // Tried rather than judged from the mode bits: a read-only mount, a full quota or an administrator's
  // account answer differently than the bits say.
  QByteArray probe = QFile::encodeName(QDir(folder).filePath(QStringLiteral(".lumenvale-probe-XXXXXX")));
  const int fd = ::mkstemp(probe.data());
  if (fd < 0) return false;
  ::close(fd);
  ::unlink(probe.constData());
  return true;
}

QString XdgPlatformFolders::temporaryDirectory() const {
  // Made when missing, and made private again when something widened it.
  QString problem;
  if (!QDir().mkpath(temporary_)) {
    problem = QStringLiteral("cannot create the temporary folder");
  } else if (::chmod(QFile::encodeName(temporary_).constData(), 0700) != 0) {
    problem = QStringLiteral("cannot make the temporary folder private");
  } else if (!canWriteIn(temporary_)) {
    problem = QStringLiteral("cannot write in the temporary folder");
  }
  if (problem.isEmpty()) return temporary_;
  // Another folder of this user's alone under the system's temporary folder: the same one in every run, so
  // that the start-up clean-up of old temporary recordings (and the recovery of unsaved ones) finds what
  // earlier runs left there. Only when that name is taken by something that is not this user's private
  // folder, a folder of this run's own.
  if (fallback_.isEmpty()) {
    QString why;
    fallback_ = privateFolderUnder(QDir::tempPath(), &why);
    if (fallback_.isEmpty()) fallback_ = makeRunFolder();
    qWarning().noquote() << "folders:" << problem << temporary_ << "- using"
                         << (fallback_.isEmpty() ? QStringLiteral("nothing else either") : fallback_) +
                                (why.isEmpty() ? QString() : " (" + why + ")");
  }
  return fallback_.isEmpty() ? temporary_ : fallback_;
}

XdgPlatformFolders::~XdgPlatformFolders() = default;

QString XdgPlatformFolders::makeRunFolder() const {
  // Locked before it is used: a later start's sweep removes an empty folder that no run holds, and may have
  // taken this one between its making and its locking (it is then gone, or held by the sweep: make another).
  for (int attempt = 0; attempt < 3; ++attempt) {
    QByteArray pattern = QFile::encodeName(QDir::tempPath() + QStringLiteral("/lumenvale-XXXXXX"));
    if (!::mkdtemp(pattern.data())) return QString();
    const QString path = QFile::decodeName(pattern);
    std::unique_ptr<OwnFolder> folder = OwnFolder::open(path, OwnFolder::Widened::refuse);
    struct stat st {};
    if (folder && folder->tryLock(false) && ::fstat(folder->fd(), &st) == 0 && st.st_nlink > 0) {
      runFolder_ = std::move(folder);
      return path;
    }
  }
  return QString();
}

std::vector<EarlierTemporaryFolder> XdgPlatformFolders::earlierTemporaryDirectories() const {
  static const QRegularExpression runFolder(QStringLiteral("^lumenvale-[A-Za-z0-9]{6}$"));
  const QString current = temporaryDirectory();
  const QString own = QStringLiteral("lumenvale-user-%1").arg(::geteuid());
  std::vector<EarlierTemporaryFolder> found;
  const QDir system(QDir::tempPath());
  // Every kind of entry: what each name is gets judged by whoever opens it.
  for (const QString& name : system.entryList({QStringLiteral("lumenvale-*")}, QDir::AllEntries | QDir::System |
                                                                                    QDir::Hidden | QDir::NoDotAndDotDot)) {
    const QString path = system.filePath(name);
    if (path == current) continue;
    if (name == own) found.push_back({path, false});
    else if (runFolder.match(name).hasMatch()) found.push_back({path, true});
  }
  return found;
}

QString XdgPlatformFolders::privateFolderUnder(const QString& parent, QString* why) {
  const QString path = QDir(parent).filePath(QStringLiteral("lumenvale-user-%1").arg(::geteuid()));
  const QByteArray name = QFile::encodeName(path);
  // Made private, or found: then opened without following a link and judged by what was opened, so that
  // nothing can be swapped in between the check and the use. The system's temporary folder is shared (and
  // sticky): a name there may have been taken by another account, or be a link planted to lead elsewhere.
  if (::mkdir(name.constData(), 0700) != 0 && errno != EEXIST) {
    if (why) *why = QStringLiteral("cannot create %1: %2").arg(path, QString::fromLocal8Bit(::strerror(errno)));
    return QString();
  }
  // What the name is, told before it is opened: another account's private folder cannot even be opened.
  struct stat seen {};
  if (::lstat(name.constData(), &seen) == 0) {
    QString reason;
    if (S_ISLNK(seen.st_mode)) reason = QStringLiteral("%1 is a link").arg(path);
    else if (!S_ISDIR(seen.st_mode)) reason = QStringLiteral("%1 is not a folder").arg(path);
    else if (seen.st_uid != ::geteuid()) reason = QStringLiteral("%1 belongs to another account").arg(path);
    if (!reason.isEmpty()) {
      if (why) *why = reason;
      return QString();
    }
  }
  const int fd = ::open(name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (why) *why = QStringLiteral("%1 is not a folder of its own").arg(path);
    return QString();
  }
  struct stat st {};
  QString problem;
  if (::fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode)) {
    problem = QStringLiteral("%1 is not a folder").arg(path);
  } else if (st.st_uid != ::geteuid()) {
    problem = QStringLiteral("%1 belongs to another account").arg(path);
  } else if ((st.st_mode & 0777) != 0700 && ::fchmod(fd, 0700) != 0) {
    problem = QStringLiteral("cannot make %1 private").arg(path);
  }
  ::close(fd);
  if (problem.isEmpty() && !canWriteIn(path)) problem = QStringLiteral("cannot write in %1").arg(path);
  if (why) *why = problem;
  return problem.isEmpty() ? path : QString();
}

QString XdgPlatformFolders::videosDirectory() const {
  const QString videos = QStandardPaths::writableLocation(QStandardPaths::MoviesLocation);
  return videos.isEmpty() ? QDir::homePath() + QStringLiteral("/Videos") : videos;
}

QString XdgPlatformFolders::homeDirectory() const { return QDir::homePath(); }

}  // namespace app
