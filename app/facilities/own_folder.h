// A folder of this account's, held open by its descriptor while the studio works in it.
//
// The temporary folders may lie where other accounts can write (a folder under the system's temporary folder
// that was widened, or whose name another account took first), so whatever is found in them is judged by what
// it is, not by its name: entries are looked at, opened, renamed and removed relative to the folder's
// descriptor, never by following a link, and a file counts as the studio's own only when it is a regular
// file of this account's with no other name (a hard link names a file that lives elsewhere too). A file is
// judged again on the descriptor that is then used, so nothing can be swapped in between.
//
// Used on one thread at a time; the descriptor closes with the object.
#pragma once

#include <memory>

#include <sys/stat.h>

#include <QString>
#include <QStringList>

namespace app {

class OwnFolder {
 public:
  // What to do with a folder that others may read or write in.
  enum class Widened {
    tighten,  // one others may write in is made private again (0700) and used
    refuse,   // one others may read or write in is not used
  };

  // Opens the folder at `path` without following a link: a folder owned by this account. Null, with the
  // reason in `why`, when it is not.
  static std::unique_ptr<OwnFolder> open(const QString& path, Widened widened, QString* why = nullptr);
  ~OwnFolder();
  OwnFolder(const OwnFolder&) = delete;
  OwnFolder& operator=(const OwnFolder&) = delete;

  const QString& path() const { return path_; }
  int fd() const { return fd_; }
  QString filePath(const QString& name) const { return path_ + QLatin1Char('/') + name; }

  // The names of the folder's entries, "." and ".." left out.
  QStringList names() const;

  // Why the entry `name` is not a file of this studio's own: not a plain name (".." leads out), missing, a
  // link, not a regular file (a folder, a fifo, a device), another account's, or a file with more than one
  // name. Empty when it is one; `st` then gets its status.
  QString whyNotOwnFile(const QString& name, struct stat* st = nullptr) const;
  // Opens `name` (flags as for open(2); never creates) when it is a file of this studio's own, judged again
  // on the open descriptor. -1, with the reason in `why`, when it is not.
  int openOwnFile(const QString& name, int flags, QString* why = nullptr) const;
  // Removes the entry `name` (not a folder). False when it could not.
  bool remove(const QString& name) const;
  // Renames the entry `from` to `to`, both in this folder. False when it could not.
  bool rename(const QString& from, const QString& to) const;

  // The folder's advisory lock, not waited for: shared for a studio that works in the folder for its whole
  // run, exclusive for one that sweeps a folder no running studio uses. False when it is held otherwise.
  bool tryLock(bool exclusive) const;

 private:
  OwnFolder(QString path, int fd) : path_(std::move(path)), fd_(fd) {}

  QString path_;
  int fd_;
};

// A plain name of one entry: not empty, no slash, not "." or "..".
bool isPlainName(const QString& name);

}  // namespace app
