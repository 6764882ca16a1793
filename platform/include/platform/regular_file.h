// Reading a settings file that the user (or anything that can write into their folders) may have replaced.
//
// Only a regular file is read: the path is opened without blocking (a FIFO with no writer would otherwise
// hold the caller for ever), the opened file is checked to be a regular one (a symlink to /dev/zero is a
// character device and would be read without end), and no more than a given size is taken. Anything else is
// reported, not read. Any thread; blocks only on the file system itself.
#pragma once

#include <QByteArray>
#include <QString>

namespace platform {

struct RegularFileRead {
  enum class Status {
    ok,          // bytes hold the whole file
    missing,     // nothing at the path (or a symlink to nothing)
    notRegular,  // a FIFO, device, socket or folder
    tooLarge,    // larger than the limit
    unreadable,  // it could not be opened or read
  };
  Status status = Status::missing;
  QByteArray bytes;
  QString problem;  // what went wrong, in words for a log line (empty when ok or missing)

  bool ok() const { return status == Status::ok; }
};

// Reads the regular file at `path` (symlinks followed) when it holds at most `maxBytes`.
RegularFileRead readRegularFile(const QString& path, qint64 maxBytes);

}  // namespace platform
