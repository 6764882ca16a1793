/*
 * Works on one folder through a descriptor opened once, so a later rename or replacement of the
 * path does not redirect the file operations. Opening, for the folder and for files alike, goes in
 * three steps: look at the name without following links, open it, then compare device and inode
 * and judge the opened thing again. Names are checked as plain before they reach a system call,
 * since a slash or ".." would lead out of the folder.
 */
#include "app/facilities/own_folder.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/file.h>
#include <unistd.h>

#include <QFile>

namespace app {

bool isPlainName(const QString& name) {
  // A NUL is refused because the C calls would end the name there and act on a different, shorter
  // one.
  return !name.isEmpty() && !name.contains(QLatin1Char('/')) && !name.contains(QChar(u'\0')) &&
         name != QLatin1String(".") && name != QLatin1String("..");
}

std::unique_ptr<OwnFolder> OwnFolder::open(const QString& path, Widened widened, QString* why) {
  auto fail = [&](const QString& reason) {
    if (why) *why = reason;
    return std::unique_ptr<OwnFolder>();
  };
  const QByteArray name = QFile::encodeName(path);
  // Judged before it is opened, so that the reason names what is there (another account's private folder
  // cannot even be opened), and again on what was opened.
  struct stat seen {};
  if (::lstat(name.constData(), &seen) != 0) {
    return fail(QStringLiteral("%1: %2").arg(path, QString::fromLocal8Bit(::strerror(errno))));
  }
  if (S_ISLNK(seen.st_mode)) return fail(QStringLiteral("%1 is a link").arg(path));
  if (!S_ISDIR(seen.st_mode)) return fail(QStringLiteral("%1 is not a folder").arg(path));
  if (seen.st_uid != ::geteuid()) return fail(QStringLiteral("%1 belongs to another account").arg(path));
  const int fd = ::open(name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return fail(QStringLiteral("%1 cannot be opened: %2").arg(path, QString::fromLocal8Bit(::strerror(errno))));
  // The object owns the descriptor from here, so each failure return below closes it.
  std::unique_ptr<OwnFolder> folder(new OwnFolder(path, fd));
  struct stat st {};
  // Device and inode together identify the folder; a difference means the name led to something
  // else by the time it was opened.
  if (::fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_dev != seen.st_dev || st.st_ino != seen.st_ino) {
    return fail(QStringLiteral("%1 changed while it was opened").arg(path));
  }
  if (st.st_uid != ::geteuid()) return fail(QStringLiteral("%1 belongs to another account").arg(path));
  // With refuse, 0755 fails because 0755 & 077 is 055. With tighten, 0755 passes unchanged, as
  // 0755 & 022 is 0, while 0775 has the group write bit and becomes 0700.
  if (widened == Widened::refuse && (st.st_mode & 077) != 0) {
    return fail(QStringLiteral("%1 is not private to this account").arg(path));
  }
  // Others could put things in it: from now on they cannot (what they put there stays untrusted).
  if ((st.st_mode & 022) != 0 && ::fchmod(fd, 0700) != 0) return fail(QStringLiteral("cannot make %1 private").arg(path));
  if (why) why->clear();
  return folder;
}

OwnFolder::~OwnFolder() {
  if (fd_ >= 0) ::close(fd_);
}

QStringList OwnFolder::names() const {
  QStringList names;
  // A descriptor of its own for the listing: closedir closes it, and the folder's stays open.
  const int listing = ::openat(fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // A failed listing gives the same empty list as an empty folder, so callers cannot tell the two
  // apart.
  if (listing < 0) return names;
  DIR* dir = ::fdopendir(listing);
  if (!dir) {
    ::close(listing);
    return names;
  }
  while (const dirent* entry = ::readdir(dir)) {
    const QString name = QFile::decodeName(entry->d_name);
    if (name != QLatin1String(".") && name != QLatin1String("..")) names << name;
  }
  ::closedir(dir);
  return names;
}

namespace {

QString whyNotOwn(const struct stat& st) {
  if (S_ISLNK(st.st_mode)) return QStringLiteral("it is a link");
  if (!S_ISREG(st.st_mode)) return QStringLiteral("it is not a regular file");
  if (st.st_uid != ::geteuid()) return QStringLiteral("it belongs to another account");
  // The link count catches a file that also has a name elsewhere: writing through this name would
  // change that other file too.
  if (st.st_nlink != 1) return QStringLiteral("it has other names (a hard link)");
  return QString();
}

}  // namespace

QString OwnFolder::whyNotOwnFile(const QString& name, struct stat* out) const {
  if (!isPlainName(name)) return QStringLiteral("it names no file inside the folder");
  struct stat st {};
  // Without the no-follow flag a link would be reported as its target, and the link test could not
  // match.
  if (::fstatat(fd_, QFile::encodeName(name).constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return QString::fromLocal8Bit(::strerror(errno));
  }
  QString why = whyNotOwn(st);
  // The status is handed out only for an accepted file; otherwise the caller's struct stays
  // untouched.
  if (why.isEmpty() && out) *out = st;
  return why;
}

int OwnFolder::openOwnFile(const QString& name, int flags, QString* why) const {
  struct stat seen {};
  QString problem = whyNotOwnFile(name, &seen);
  if (problem.isEmpty()) {
    // Not blocking, in case a fifo was swapped in after the look; no terminal to take over.
    const int fd = ::openat(fd_, QFile::encodeName(name).constData(),
                            (flags & ~O_CREAT) | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
      problem = QString::fromLocal8Bit(::strerror(errno));
    } else {
      struct stat st {};
      // The second look is at the descriptor itself, which a rename cannot redirect. The full
      // judgement is repeated because the same inode may have gained a hard link or changed owner
      // since the first look.
      if (::fstat(fd, &st) != 0) {
        problem = QString::fromLocal8Bit(::strerror(errno));
      } else if (st.st_dev != seen.st_dev || st.st_ino != seen.st_ino) {
        problem = QStringLiteral("it changed while it was opened");
      } else {
        problem = whyNotOwn(st);
      }
      // Non-blocking mode was needed only for the open itself. It is cleared before the descriptor
      // is handed over, even if the caller's flags asked for it; the caller then has to close the
      // descriptor.
      if (problem.isEmpty()) {
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        if (why) why->clear();
        return fd;
      }
      ::close(fd);
    }
  }
  if (why) *why = problem;
  return -1;
}

bool OwnFolder::remove(const QString& name) const {
  // With flags 0 unlinkat does not remove folders, and a link is removed itself, not its target.
  return isPlainName(name) && ::unlinkat(fd_, QFile::encodeName(name).constData(), 0) == 0;
}

bool OwnFolder::rename(const QString& from, const QString& to) const {
  // An existing file called `to` is replaced without notice, as rename does.
  return isPlainName(from) && isPlainName(to) &&
         ::renameat(fd_, QFile::encodeName(from).constData(), fd_, QFile::encodeName(to).constData()) == 0;
}

// The lock belongs to the open descriptor, so it lasts until this object closes it. Calling again
// with the other mode converts the lock rather than adding a second one.
bool OwnFolder::tryLock(bool exclusive) const { return ::flock(fd_, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) == 0; }

}  // namespace app
