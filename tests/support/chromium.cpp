/*
 * Runs a headless browser as a child process and talks to it in zero-terminated JSON messages over
 * two pipes. The constructor spawns the child and waits for its first answer. After that call()
 * writes a numbered request and waits until readAvailable() and dispatch() have stored the reply
 * with the same id. The page functions are built on call() and name a page by the session id from
 * open(). Reading is driven by a socket notifier, so replies, console lines and errors arrive only
 * while the Qt event loop runs.
 */
#include "support/chromium.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

#include "support/test_env.h"

extern char** environ;

namespace testenv {

namespace {

// A descriptor moved above the ones the child is given (3 and 4), closed on exec.
int high(int fd) {
  // F_DUPFD_CLOEXEC takes the lowest free descriptor from 10 upwards, so no pipe end can sit on 3
  // or 4, where the child's dup2 steps would overwrite it before it was copied.
  const int moved = fcntl(fd, F_DUPFD_CLOEXEC, 10);
  close(fd);
  return moved;
}

QString describe(const QJsonValue& v) {
  // A value that is not an object is shown as {}. The cut at 600 characters keeps exception texts
  // readable.
  return QString::fromUtf8(QJsonDocument(v.toObject()).toJson(QJsonDocument::Compact)).left(600);
}

}  // namespace

QString Chromium::programPath() {
  // A variable that is set but empty counts as unset.
  const QString env = qEnvironmentVariable("LUMENVALE_CHROMIUM");
  return env.isEmpty() ? QStringLiteral("/usr/bin/chromium") : env;
}

Chromium::Chromium(const QStringList& extraFlags) {
  if (!profile_.isValid()) throw std::runtime_error("chromium: no profile folder");
  QStringList args = {
      programPath(),
      "--headless=new",
      "--no-sandbox",
      "--disable-gpu",
      "--disable-dev-shm-usage",
      "--use-fake-device-for-media-stream",
      "--use-fake-ui-for-media-stream",
      "--allow-loopback-in-peer-connection",
      "--autoplay-policy=no-user-gesture-required",
      "--mute-audio",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
      "--disable-quic",
      "--disable-default-apps",
      "--disable-extensions",
      "--disable-background-timer-throttling",
      "--disable-renderer-backgrounding",
      "--disable-backgrounding-occluded-windows",
      "--no-first-run",
      "--no-default-browser-check",
      "--password-store=basic",
      "--remote-debugging-pipe",
      "--user-data-dir=" + profile_.path(),
  };
  args += extraFlags;
  args << "about:blank";

  int commands[2];
  int replies[2];
  // Index 0 is the read end and index 1 the write end: requests travel through commands, answers
  // and events through replies.
  if (pipe(commands) != 0 || pipe(replies) != 0) throw std::runtime_error("chromium: pipe failed");
  for (int* fd : {&commands[0], &commands[1], &replies[0], &replies[1]}) *fd = high(*fd);

  std::vector<QByteArray> argBytes;
  for (const auto& a : args) argBytes.push_back(a.toLocal8Bit());
  // argv holds bare pointers into argBytes, which must therefore live until the spawn. The null
  // pointer marks the end of the list.
  std::vector<char*> argv;
  for (auto& a : argBytes) argv.push_back(a.data());
  argv.push_back(nullptr);

  const QByteArray logPath = (profile_.path() + "/chromium.log").toLocal8Bit();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // --remote-debugging-pipe makes the browser read from 3 and write to 4. Copies made by dup2 lose
  // the close-on-exec flag, so these two survive the exec while the originals vanish.
  posix_spawn_file_actions_adddup2(&actions, commands[0], 3);
  posix_spawn_file_actions_adddup2(&actions, replies[1], 4);
  // Descriptor 1 must be opened before the next action copies it to 2, so that both output streams
  // share the log file.
  posix_spawn_file_actions_addopen(&actions, 1, logPath.constData(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The child's ends must be closed here. If this process kept replies[1] open, read() would never
  // report end of file after the browser exits, and closed_ would stay false.
  close(commands[0]);
  close(replies[1]);
  toBrowser_ = commands[1];
  fromBrowser_ = replies[0];
  // A destructor does not run for an object whose constructor throws, so the descriptors are
  // closed by hand.
  if (rc != 0) {
    close(toBrowser_);
    close(fromBrowser_);
    throw std::runtime_error("chromium: cannot start " + args[0].toStdString());
  }
  pid_ = pid;
  // Without O_NONBLOCK the loop in readAvailable() would block as soon as the pipe is empty.
  fcntl(fromBrowser_, F_SETFL, fcntl(fromBrowser_, F_GETFL) | O_NONBLOCK);
  notifier_ = std::make_unique<QSocketNotifier>(fromBrowser_, QSocketNotifier::Read);
  QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] { readAvailable(); });
  // The first answer shows that the browser is up.
  call("Browser.getVersion", {}, {}, std::chrono::seconds(30));
}

Chromium::~Chromium() {
  notifier_.reset();
  if (pid_ > 0) {
    // Once end of file was seen the request is skipped, since a write to a pipe without a reader
    // raises SIGPIPE.
    if (!closed_) {
      const QByteArray close = R"({"id":999999,"method":"Browser.close"})";
      ::write(toBrowser_, close.constData(), size_t(close.size()) + 1);  // with its terminating zero
    }
    bool exited = false;
    // 500 rounds of 10 ms give the browser about five seconds to end by itself. It has to be gone
    // before this body returns, because profile_ deletes its folder afterwards.
    for (int i = 0; i < 500 && !exited; ++i) {
      int status = 0;
      exited = waitpid(pid_t(pid_), &status, WNOHANG) == pid_t(pid_);
      if (!exited) usleep(10000);
    }
    if (!exited) {
      kill(pid_t(pid_), SIGKILL);
      waitpid(pid_t(pid_), nullptr, 0);
    }
  }
  if (toBrowser_ >= 0) close(toBrowser_);
  if (fromBrowser_ >= 0) close(fromBrowser_);
}

void Chromium::readAvailable() {
  char buf[65536];
  for (;;) {
    const ssize_t n = read(fromBrowser_, buf, sizeof buf);
    if (n > 0) {
      pending_.append(buf, n);
      continue;
    }
    if (n == 0) {
      closed_ = true;
      // A pipe at end of file stays readable, so an enabled notifier would fire again and again.
      notifier_->setEnabled(false);
    }
    break;
  }
  qsizetype end;
  // Reads do not follow message borders. With "A", zero, "B" in the buffer, A is dispatched and B
  // waits for a later read to bring its zero.
  while ((end = pending_.indexOf('\0')) >= 0) {
    const QByteArray message = pending_.left(end);
    pending_.remove(0, end + 1);
    dispatch(message);
  }
}

void Chromium::dispatch(const QByteArray& message) {
  const QJsonObject msg = QJsonDocument::fromJson(message).object();
  // Replies carry an id, events do not. A reply that comes after its call timed out stays in the
  // map unused, as ids are not handed out twice.
  if (msg.contains("id")) {
    replies_[msg.value("id").toInt()] = msg;
    return;
  }
  const QString method = msg.value("method").toString();
  const QString session = msg.value("sessionId").toString();
  const QJsonObject params = msg.value("params").toObject();
  if (method == "Runtime.consoleAPICalled") {
    QStringList parts;
    for (const auto& a : params.value("args").toArray()) {
      const QJsonObject arg = a.toObject();
      // Plain values come with "value", objects with a "description": console.log("n", 3) is kept
      // as "log: n 3".
      parts << (arg.contains("value") ? arg.value("value").toVariant().toString() : arg.value("description").toString());
    }
    logs_[session] << params.value("type").toString() + ": " + parts.join(' ');
  } else if (method == "Runtime.exceptionThrown") {
    const QJsonObject details = params.value("exceptionDetails").toObject();
    logs_[session] << "uncaught: " + details.value("exception").toObject().value("description").toString(
                                         details.value("text").toString());
  }
}

QJsonObject Chromium::call(const QString& method, const QJsonObject& params, const QString& page,
                           std::chrono::milliseconds timeout) {
  const int id = nextId_++;
  QJsonObject msg{{"id", id}, {"method", method}, {"params", params}};
  if (!page.isEmpty()) msg.insert("sessionId", page);
  QByteArray bytes = QJsonDocument(msg).toJson(QJsonDocument::Compact);
  bytes.append('\0');
  qsizetype done = 0;
  // A pipe may accept only part of a long message, so the rest is sent in further rounds.
  while (done < bytes.size()) {
    const ssize_t n = ::write(toBrowser_, bytes.constData() + done, size_t(bytes.size() - done));
    if (n <= 0) throw std::runtime_error("chromium: the browser is gone");
    done += n;
  }
  // The wait also ends when the browser closes, hence the second look for the reply itself.
  if (!waitUntil([&] { return replies_.count(id) > 0 || closed_; }, timeout) || !replies_.count(id)) {
    throw std::runtime_error("chromium: no answer to " + method.toStdString());
  }
  const QJsonObject reply = replies_[id];
  replies_.erase(id);
  if (reply.contains("error")) {
    throw std::runtime_error("chromium: " + method.toStdString() + " failed: " + describe(reply.value("error")).toStdString());
  }
  return reply.value("result").toObject();
}

QString Chromium::open(const QString& url, std::chrono::milliseconds timeout) {
  // The page starts blank so that Runtime.enable is active before the first script of url runs and
  // its console output is caught.
  const QString target = call("Target.createTarget", {{"url", "about:blank"}}).value("targetId").toString();
  const QString page = call("Target.attachToTarget", {{"targetId", target}, {"flatten", true}}).value("sessionId").toString();
  call("Runtime.enable", {}, page);
  call("Page.enable", {}, page);
  logs_[page];
  call("Page.navigate", {{"url", url}}, page);
  // The blank page is already 'complete', so the address is tested too; url itself must not be
  // about:blank.
  if (!waitFor(page, "document.readyState === 'complete' && location.href !== 'about:blank'", timeout)) {
    throw std::runtime_error("chromium: " + url.toStdString() + " did not load");
  }
  return page;
}

QJsonValue Chromium::evaluate(const QString& page, const QString& expression, std::chrono::milliseconds timeout) {
  const QJsonObject result = call("Runtime.evaluate",
                                  {{"expression", expression},
                                   {"awaitPromise", true},
                                   {"returnByValue", true},
                                   {"userGesture", true}},
                                  page, timeout);
  if (result.contains("exceptionDetails")) {
    const QJsonObject details = result.value("exceptionDetails").toObject();
    throw std::runtime_error("chromium: " + expression.left(200).toStdString() + " threw: " +
                             details.value("exception").toObject().value("description").toString(
                                 details.value("text").toString()).toStdString());
  }
  return result.value("result").toObject().value("value");
}

bool Chromium::waitFor(const QString& page, const QString& expression, std::chrono::milliseconds timeout) {
  QElapsedTimer clock;
  clock.start();
  // The wrapper awaits a promise or plain value and turns it into a real boolean, because toBool()
  // gives false for a number such as 1.
  const QString truthy = "(async () => !!(await (" + expression + ")))()";
  for (;;) {
    const auto left = timeout - std::chrono::milliseconds(clock.elapsed());
    // An expression that throws, say on an element not there yet, counts as not yet true and is
    // tried again.
    try {
      // Each try gets at least one second, so a timeout of 200 ms can return later than asked.
      if (evaluate(page, truthy, std::max(left, std::chrono::milliseconds(1000))).toBool()) return true;
    } catch (const std::runtime_error&) {
      // a page still loading may not answer yet
    }
    if (clock.elapsed() >= timeout.count() || closed_) return false;
    spin(std::chrono::milliseconds(100));
  }
}

void Chromium::screenshot(const QString& page, const QString& path) {
  const QJsonObject shot = call("Page.captureScreenshot", {{"format", "png"}}, page, std::chrono::seconds(20));
  QFile file(path);
  // The picture arrives as base64 text; an empty one is treated as a failed write.
  if (!file.open(QIODevice::WriteOnly) || file.write(QByteArray::fromBase64(shot.value("data").toString().toLatin1())) <= 0) {
    throw std::runtime_error("chromium: cannot write " + path.toStdString());
  }
}

QString Chromium::log(const QString& page) const {
  auto it = logs_.find(page);
  return it == logs_.end() ? QString() : it->second.join('\n');
}

}  // namespace testenv
