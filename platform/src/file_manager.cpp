#include "platform/file_manager.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <optional>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>
#include <QUrl>

#include <qcoro/qcorosignal.h>

namespace platform {
namespace {

const QString kService = QStringLiteral("org.freedesktop.FileManager1");

// The file manager runs, or the bus can start it for the call.
bool fileManagerOn(QDBusConnection& bus) {
  QDBusConnectionInterface* daemon = bus.interface();
  if (!daemon) return false;
  if (daemon->isServiceRegistered(kService).value()) return true;
  return daemon->activatableServiceNames().value().contains(kService);
}

// One run of the desktop's opener, watched until it ends (through a process descriptor, so no polling and no
// signal handler). It belongs to the application: one still running when the studio quits is let go, left
// to run as a detached one would be, never killed (it may hold the window it opened). It frees itself once
// it has ended and told `ended`.
class OpenerRun : public QObject {
  Q_OBJECT
 public:
  // Starts `program` (looked up on PATH) with `arguments`, its input from /dev/null and its output into the
  // studio's. Null, with the reason in `error`, when it cannot be started.
  static OpenerRun* start(const QString& program, const QStringList& arguments, QString* error) {
    std::vector<QByteArray> args{QFile::encodeName(program)};
    for (const QString& argument : arguments) args.push_back(QFile::encodeName(argument));
    std::vector<char*> argv;
    for (QByteArray& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawnattr_t attributes;
    ::posix_spawnattr_init(&attributes);
    // Default signal handling and an open signal mask in the opener, whatever the studio's threads set.
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    ::posix_spawnattr_setsigmask(&attributes, &none);
    ::posix_spawnattr_setsigdefault(&attributes, &all);
    ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    const int failed = ::posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), environ);
    ::posix_spawnattr_destroy(&attributes);
    ::posix_spawn_file_actions_destroy(&actions);
    if (failed != 0) {
      if (error) *error = QString::fromLocal8Bit(::strerror(failed));
      return nullptr;
    }
    return new OpenerRun(pid);
  }

  ~OpenerRun() override {
    if (pidfd_ >= 0) ::close(pidfd_);
  }

 signals:
  // It ended: `ok` when it exited with 0.
  void ended(bool ok);

 private:
  explicit OpenerRun(pid_t pid) : QObject(QCoreApplication::instance()), pid_(pid) {
    // The child is ours and not yet reaped, so its id still names it here.
    pidfd_ = int(::syscall(SYS_pidfd_open, pid_, 0));
    if (pidfd_ >= 0) {
      notifier_ = new QSocketNotifier(pidfd_, QSocketNotifier::Read, this);
      connect(notifier_, &QSocketNotifier::activated, this, [this] { reap(); });
    } else {
      // A kernel without process descriptors: looked at now and then instead.
      poll_ = new QTimer(this);
      connect(poll_, &QTimer::timeout, this, [this] { reap(); });
      poll_->start(100);
    }
  }

  void reap() {
    if (reaped_) return;
    int status = 0;
    const pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == 0 || (done < 0 && errno == EINTR)) return;  // still running
    // Reaped elsewhere (nothing here does; a process that ignores SIGCHLD would): how it ended is unknown,
    // and an unknown end is no failure to tell the user about.
    const bool ok = done != pid_ || (WIFEXITED(status) && WEXITSTATUS(status) == 0);
    if (done != pid_) qInfo().noquote() << "[files] how the opener ended is unknown:" << ::strerror(errno);
    if (!ok) {
      qInfo().noquote() << "[files] the opener ended in failure:"
                        << (WIFEXITED(status) ? "exit " + QString::number(WEXITSTATUS(status))
                                              : "signal " + QString::number(WTERMSIG(status)));
    }
    // No further wake-ups (they go with this object, which may not be deleted inside their own signal).
    if (notifier_) notifier_->setEnabled(false);
    if (poll_) poll_->stop();
    reaped_ = true;
    emit ended(ok);
    deleteLater();
  }

  pid_t pid_;
  int pidfd_ = -1;
  QSocketNotifier* notifier_ = nullptr;
  QTimer* poll_ = nullptr;
  bool reaped_ = false;
};

// Hands `folder` to the desktop's opener and tells whether it is shown: false at once when the opener cannot
// be started, and when it exits with a failure within kOpenerVerdictTime; true when it exits cleanly or is
// still running then. One still running goes on being watched: when it ends in failure after all, however
// late, `lateFailure` is called.
QCoro::Task<bool> openFolder(QString folder, std::function<void()> lateFailure) {
  QString error;
  QPointer<OpenerRun> run = OpenerRun::start(QStringLiteral("xdg-open"), {folder}, &error);
  if (!run) {
    qInfo().noquote() << "[files] the opener xdg-open could not be started:" << error;
    co_return false;
  }
  auto outcome = std::make_shared<std::optional<bool>>();
  QObject::connect(run, &OpenerRun::ended, run, [outcome](bool ok) { *outcome = ok; });
  auto ending = qCoro(run.data(), &OpenerRun::ended, kOpenerVerdictTime);
  co_await std::move(ending);
  if (outcome->has_value()) {
    if (!**outcome) qInfo().noquote() << "[files] the opener could not show" << folder;
    co_return **outcome;
  }
  // Still running: it stays while the window it started is open, which shows the folder.
  if (run) {
    QObject::connect(run, &OpenerRun::ended, run, [folder, lateFailure](bool ok) {
      if (ok) return;
      qInfo().noquote() << "[files] the opener could not show" << folder << "after all";
      if (lateFailure) lateFailure();
    });
  }
  co_return true;
}

}  // namespace

QCoro::Task<RevealOutcome> revealFiles(QStringList paths, std::function<void()> onLateFailure) {
  QStringList existing;
  for (const QString& path : paths) {
    if (QFileInfo::exists(path)) existing << QFileInfo(path).absoluteFilePath();
  }
  if (existing.isEmpty()) co_return RevealOutcome::failed;
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (bus.isConnected() && fileManagerOn(bus)) {
    QStringList uris;
    for (const QString& path : existing) uris << QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded);
    QDBusMessage call = QDBusMessage::createMethodCall(kService, QStringLiteral("/org/freedesktop/FileManager1"),
                                                       kService, QStringLiteral("ShowItems"));
    call << uris << QString();
    // Sent without waiting for the answer: a slow file manager never holds the studio.
    if (bus.send(call)) co_return RevealOutcome::shownInFileManager;
  }
  const QString folder = QFileInfo(existing.first()).absolutePath();
  const bool opened = co_await openFolder(folder, std::move(onLateFailure));
  if (opened) co_return RevealOutcome::openedFolder;
  qInfo().noquote() << "[files] no file manager and no opener could show" << existing.first();
  co_return RevealOutcome::failed;
}

}  // namespace platform

#include "file_manager.moc"
