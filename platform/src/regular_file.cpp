/*
 * Reads a whole file into memory, but only when it is a regular file of at most maxBytes. The path
 * is opened once, and both the checks and the reading use that descriptor, so the file examined is
 * the file read even if the path is replaced meanwhile. Failures come back as a status with a text
 * that continues a sentence about the file; nothing is thrown here.
 */
#include "platform/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <QFile>

namespace platform {
namespace {

QString errnoText(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

QString kindOf(mode_t mode) {
  if (S_ISFIFO(mode)) return QStringLiteral("a FIFO");
  if (S_ISCHR(mode)) return QStringLiteral("a character device");
  if (S_ISBLK(mode)) return QStringLiteral("a block device");
  if (S_ISSOCK(mode)) return QStringLiteral("a socket");
  if (S_ISDIR(mode)) return QStringLiteral("a folder");
  return QStringLiteral("not a regular file");
}

}  // namespace

RegularFileRead readRegularFile(const QString& path, qint64 maxBytes) {
  RegularFileRead result;
  // O_NONBLOCK: opening a FIFO for reading returns at once instead of waiting for a writer.
  const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    const int error = errno;
    if (error == ENOENT) return result;  // missing
    result.status = RegularFileRead::Status::unreadable;
    result.problem = "cannot be opened (" + errnoText(error) + ")";
    return result;
  }
  // Closes the descriptor on every return below, early ones included.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};

  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    result.status = RegularFileRead::Status::unreadable;
    result.problem = "cannot be examined (" + errnoText(errno) + ")";
    return result;
  }
  if (!S_ISREG(info.st_mode)) {
    result.status = RegularFileRead::Status::notRegular;
    result.problem = "is " + kindOf(info.st_mode) + ", not a regular file";
    return result;
  }
  if (info.st_size > maxBytes) {
    result.status = RegularFileRead::Status::tooLarge;
    result.problem = "is larger than " + QString::number(maxBytes) + " bytes";
    return result;
  }
  // A regular file never blocks; the limit still holds if it grows while it is read.
  QByteArray bytes;
  // The size is only a hint for the allocation. Files under /proc report 0 yet have content, so
  // the loop reads until read() returns 0.
  bytes.reserve(qsizetype(info.st_size));
  char block[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(fd, block, sizeof block);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      result.status = RegularFileRead::Status::unreadable;
      result.problem = "cannot be read (" + errnoText(errno) + ")";
      return result;
    }
    if (n == 0) break;
    // Exactly maxBytes is still accepted. With a limit of 100000, 65536 bytes held and 40000 more
    // read make 105536: the result is tooLarge and the partial content is dropped.
    if (bytes.size() + n > maxBytes) {
      result.status = RegularFileRead::Status::tooLarge;
      result.problem = "is larger than " + QString::number(maxBytes) + " bytes";
      return result;
    }
    bytes.append(block, n);
  }
  result.status = RegularFileRead::Status::ok;
  result.bytes = std::move(bytes);
  return result;
}

}  // namespace platform
