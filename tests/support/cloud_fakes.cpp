#include "support/cloud_fakes.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <httplib.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

namespace testenv {
namespace {

using Clock = std::chrono::steady_clock;

// Binding to port 0 makes the kernel choose an unused port, which getsockname() reads back. The
// socket is closed again so that the emulator can bind the number itself.
quint16 freePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

// Text that is not a JSON object gives an empty object, so chained lookups on the result yield
// defaults instead of failing.
QJsonObject parseObject(const std::string& body) {
  return QJsonDocument::fromJson(QByteArray::fromStdString(body)).object();
}

// The sign-in errors built here have only code and message; the document errors add a status word.
std::string errorBody(int code, const char* message, const char* status = nullptr) {
  QJsonObject error{{"code", code}, {"message", QString::fromLatin1(message)}};
  if (status) error.insert(QStringLiteral("status"), QString::fromLatin1(status));
  return QJsonDocument(QJsonObject{{"error", error}}).toJson(QJsonDocument::Compact).toStdString();
}

// The keys of the object that follows `"fields":` in `json`, in their written order.
QStringList fieldKeys(const QByteArray& json) {
  // The raw text is scanned because QJsonObject sorts its keys and would lose the written order.
  // For "fields":{"b":{"stringValue":"x"},"a":{}} the result is b, a: stringValue lies at depth 2
  // and is passed over.
  QStringList keys;
  qsizetype i = json.indexOf("\"fields\":");
  if (i < 0) return keys;
  i = json.indexOf('{', i);
  int depth = 0;
  for (; i < json.size(); ++i) {
    const char c = json[i];
    if (c == '"') {
      const qsizetype start = i + 1;
      // Moves i to the closing quote. A backslash skips the character after it, so an escaped
      // quote does not end the string, and braces inside strings never reach the depth count.
      for (++i; i < json.size() && json[i] != '"'; ++i) {
        if (json[i] == '\\') ++i;
      }
      if (depth == 1) {
        qsizetype j = i + 1;
        while (j < json.size() && json[j] == ' ') ++j;
        // Only a string followed by a colon is a key; a string value is not.
        if (j < json.size() && json[j] == ':') keys << QString::fromUtf8(json.mid(start, i - start));
      }
    } else if (c == '{') {
      ++depth;
    } else if (c == '}') {
      // Depth 0 means the fields object has closed, so keys later in the body are left out.
      if (--depth == 0) break;
    }
  }
  return keys;
}

// Holds a request while hang is set. The limit of 60 seconds keeps a forgotten flag from blocking
// for good, after which the request goes on normally; stopping ends the wait within about one 10
// ms step.
void waitWhile(const std::atomic<bool>& hang, const std::atomic<bool>& stopping) {
  const auto until = Clock::now() + std::chrono::seconds(60);
  while (hang && !stopping && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

}  // namespace

QString uidOfIdToken(const QString& idToken) {
  // A token has the form header.payload.signature, with base64url parts that carry no padding.
  // Only the payload is decoded, and text without a second part gives an empty uid.
  const QStringList parts = idToken.split(QLatin1Char('.'));
  if (parts.size() < 2) return {};
  const QByteArray payload =
      QByteArray::fromBase64(parts[1].toLatin1(), QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
  const QJsonObject claims = QJsonDocument::fromJson(payload).object();
  const QString uid = claims.value(QLatin1String("user_id")).toString();
  return uid.isEmpty() ? claims.value(QLatin1String("sub")).toString() : uid;
}

cloud_core::AppOptions testAppOptions(const SigninProxy& proxy, const FakeDocuments* documents) {
  cloud_core::AppOptions options;
  options.apiKey = QStringLiteral("test-api-key");
  // The first use of instance() starts the emulator, so this line can take as long as that start
  // does.
  options.projectId = AuthEmulator::instance().projectId();
  options.authBaseUrl = proxy.authBaseUrl();
  options.tokenBaseUrl = proxy.tokenBaseUrl();
  // Without a documents server the option keeps its default address.
  if (documents) options.documentsBaseUrl = documents->baseUrl();
  return options;
}

// ---- AuthEmulator ----------------------------------------------------------------------------------------

AuthEmulator& AuthEmulator::instance() {
  // Built on first use and shared by later callers. It is destroyed at normal program exit, which
  // stops the child process.
  static AuthEmulator emulator;
  return emulator;
}

AuthEmulator::AuthEmulator() { start(); }

AuthEmulator::~AuthEmulator() { stop(); }

QString AuthEmulator::baseUrl() const { return QStringLiteral("http://127.0.0.1:%1").arg(port_); }

void AuthEmulator::start() {
  // The setup script is asked for the program's path. It is looked up under LV_SOURCE_DIR, or
  // under the current folder when that is not set.
  QProcess locate;
  locate.start(QStringLiteral("bash"),
               {qEnvironmentVariable("LV_SOURCE_DIR", QStringLiteral(".")) + QStringLiteral("/tools/setup-auth-emulator.sh"),
                QStringLiteral("--bin")});
  locate.waitForFinished(10000);
  const QString bin = QString::fromLocal8Bit(locate.readAllStandardOutput()).trimmed();
  if (locate.exitCode() != 0 || bin.isEmpty()) {
    // A missing install is recorded as text instead of thrown, and no process is started.
    failure_ = QStringLiteral("the sign-in emulator is not installed (tools/setup-auth-emulator.sh installs it)");
    return;
  }
  // Static, because the child works in this folder long after start() returns. It is completed
  // while the object in instance() is still being constructed, so it is destroyed after that
  // object has stopped the process.
  static QTemporaryDir folder;
  folder_ = folder.path();
  port_ = freePort();
  // The side services get free ports of their own too, so that test programs running at the same
  // time do not meet on fixed ones.
  const quint16 hub = freePort();
  const quint16 logging = freePort();
  const QJsonObject config{
      {"emulators", QJsonObject{{"auth", QJsonObject{{"host", "127.0.0.1"}, {"port", port_}}},
                                {"hub", QJsonObject{{"host", "127.0.0.1"}, {"port", hub}}},
                                {"logging", QJsonObject{{"host", "127.0.0.1"}, {"port", logging}}},
                                {"ui", QJsonObject{{"enabled", false}}}}}};
  QFile file(folder_ + QStringLiteral("/firebase.json"));
  file.open(QIODevice::WriteOnly);
  file.write(QJsonDocument(config).toJson());
  file.close();

  const std::string binPath = bin.toStdString();
  const std::string project = projectId().toStdString();
  const std::string dir = folder_.toStdString();
  const std::string logPath = dir + "/emulator.log";
  // Taken before the fork so that the child can tell whether its parent is still the same process.
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) {
    // The emulator goes with the test binary, however that ends.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the parent died before prctl() took effect, no death signal would come. The changed
    // parent id reveals this, and the child leaves.
    if (::getppid() != parent) ::_exit(1);
    if (::chdir(dir.c_str()) != 0) ::_exit(1);
    // Both output streams go to the log that start() quotes on failure. HOME and the configuration
    // folder point into the temporary folder, so the user's own settings stay out of the run.
    const int log = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(log, 1);
    ::dup2(log, 2);
    ::setenv("HOME", dir.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (dir + "/config").c_str(), 1);
    ::setenv("NO_UPDATE_NOTIFIER", "1", 1);
    ::execl(binPath.c_str(), binPath.c_str(), "emulators:start", "--only", "auth", "--project", project.c_str(),
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  pid_ = pid;
  httplib::Client client("127.0.0.1", port_);
  client.set_connection_timeout(std::chrono::milliseconds(500));
  // Starting may take up to 90 seconds. Each round first checks whether the child has ended, so a
  // crash at startup is reported at once and not after the full wait.
  const auto until = Clock::now() + std::chrono::seconds(90);
  while (Clock::now() < until) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      // The process has been reaped, and its number may be given to another one, so stop() must
      // not signal it.
      pid_ = 0;
      break;
    }
    // An open port is not enough: the answer must have status 200 and contain "ready" in quotes.
    if (auto res = client.Get("/"); res && res->status == 200 && res->body.find("\"ready\"") != std::string::npos) {
      ready_ = true;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
  }
  // Reached when the child ended early or the time ran out. The last 2000 bytes of its log explain
  // why, and stop() then ends a child that is still running.
  QFile log(QString::fromStdString(logPath));
  log.open(QIODevice::ReadOnly);
  failure_ = QStringLiteral("the sign-in emulator did not start: ") + QString::fromUtf8(log.readAll().right(2000));
  stop();
}

void AuthEmulator::stop() {
  // Also covers a failed fork: kill() with -1 would signal every process it may reach, and with 0
  // the whole process group.
  if (pid_ <= 0) return;
  ::kill(pid_, SIGINT);
  // After SIGINT the emulator has eight seconds to shut down by itself; then it is killed. Either
  // way waitpid() reaps it, so no zombie remains.
  const auto until = Clock::now() + std::chrono::seconds(8);
  int status = 0;
  while (Clock::now() < until) {
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = 0;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, &status, 0);
  pid_ = 0;
}

void AuthEmulator::reset() {
  httplib::Client client("127.0.0.1", port_);
  // Deletes the accounts of the whole project, which the tests of this program share. The outcome
  // is not reported.
  client.Delete(("/emulator/v1/projects/" + projectId().toStdString() + "/accounts").c_str());
}

std::vector<QJsonObject> AuthEmulator::oobCodes() {
  httplib::Client client("127.0.0.1", port_);
  std::vector<QJsonObject> codes;
  // No answer gives an empty list, the same as no codes.
  if (auto res = client.Get(("/emulator/v1/projects/" + projectId().toStdString() + "/oobCodes").c_str())) {
    for (const QJsonValue& v : parseObject(res->body).value(QLatin1String("oobCodes")).toArray()) {
      codes.push_back(v.toObject());
    }
  }
  return codes;
}

// A refused request still returns its parsed body, so callers find the reason under "error". An
// empty object means that no JSON object came back.
QJsonObject AuthEmulator::call(const QString& method, const QJsonObject& body) {
  httplib::Client client("127.0.0.1", port_);
  const std::string path = "/identitytoolkit.googleapis.com/v1/accounts:" + method.toStdString() + "?key=test";
  auto res = client.Post(path.c_str(), QJsonDocument(body).toJson().toStdString(), "application/json");
  return res ? parseObject(res->body) : QJsonObject{};
}

std::optional<QJsonObject> AuthEmulator::lookupByUid(const QString& uid) {
  httplib::Client client("127.0.0.1", port_);
  const std::string path = "/identitytoolkit.googleapis.com/v1/projects/" + projectId().toStdString() + "/accounts:lookup";
  // The emulator takes the token "owner" as administrator rights, which allows a lookup by uid
  // without the user's own ID token.
  httplib::Headers headers{{"Authorization", "Bearer owner"}};
  const QJsonObject body{{"localId", QJsonArray{uid}}};
  auto res = client.Post(path.c_str(), headers, QJsonDocument(body).toJson().toStdString(), "application/json");
  if (!res) return std::nullopt;
  const QJsonArray users = parseObject(res->body).value(QLatin1String("users")).toArray();
  // An unknown uid and a failed request both give nullopt, so a caller that needs to tell them
  // apart must check the emulator separately.
  if (users.isEmpty()) return std::nullopt;
  return users.first().toObject();
}

// ---- SigninProxy -----------------------------------------------------------------------------------------

SigninProxy::SigninProxy(quint16 upstreamPort) : server_(std::make_unique<httplib::Server>()), upstream_(upstreamPort) {
  server_->Post(".*", [this](const httplib::Request& req, httplib::Response& res) {
    {
      // Logged before the hold, so count() and lastAt() already see a request that is still
      // hanging. The inner scope frees the mutex before the wait; otherwise those calls would
      // block as well.
      std::lock_guard lock(mutex_);
      log_.emplace_back(req.path, Clock::now());
    }
    waitWhile(hang_, stopping_);
    // During shutdown nothing is forwarded any more.
    if (stopping_) return;
    const bool deletion = req.path.find("accounts:delete") != std::string::npos;
    if (deletion) {
      const QString uid = uidOfIdToken(parseObject(req.body).value(QLatin1String("idToken")).toString());
      std::lock_guard lock(mutex_);
      // A marked user's deletion is answered here with the service's "sign in again" error and
      // never reaches the emulator, so the account stays.
      if (stale_.count(uid)) {
        res.status = 400;
        res.set_content(errorBody(400, "CREDENTIAL_TOO_OLD_LOGIN_AGAIN"), "application/json");
        return;
      }
    }
    httplib::Client client("127.0.0.1", upstream_);
    std::string target = req.path;
    // The server has already split and decoded the query, so it is put together and encoded again:
    // path /x with key=test becomes /x?key=test.
    if (!req.params.empty()) {
      target += '?';
      bool first = true;
      for (const auto& [k, v] : req.params) {
        if (!first) target += '&';
        first = false;
        target += httplib::detail::encode_query_param(k) + '=' + httplib::detail::encode_query_param(v);
      }
    }
    auto up = client.Post(target.c_str(), req.body, req.get_header_value("Content-Type").c_str());
    // No answer from upstream becomes status 502, which keeps it apart from an error the emulator
    // itself sent.
    if (!up) {
      res.status = 502;
      return;
    }
    res.status = up->status;
    res.set_content(up->body, "application/json");
    // A successful password sign-in lifts the mark, so the next deletion goes through. The uid is
    // read from the answer.
    if (up->status == 200 && req.path.find("accounts:signInWithPassword") != std::string::npos) {
      std::lock_guard lock(mutex_);
      stale_.erase(parseObject(up->body).value(QLatin1String("localId")).toString());
    }
  });
  // Bound here and not in the thread, so that the port is known, and the base addresses are
  // usable, when the constructor returns.
  port_ = quint16(server_->bind_to_any_port("127.0.0.1"));
  thread_ = std::thread([this] { server_->listen_after_bind(); });
}

SigninProxy::~SigninProxy() {
  // Must come before stop() and join(): a handler held in waitWhile() would otherwise keep the
  // server thread busy until its hold ends.
  stopping_ = true;
  server_->stop();
  thread_.join();
}

QString SigninProxy::authBaseUrl() const {
  return QStringLiteral("http://127.0.0.1:%1/identitytoolkit.googleapis.com/v1").arg(port_);
}

QString SigninProxy::tokenBaseUrl() const {
  return QStringLiteral("http://127.0.0.1:%1/securetoken.googleapis.com/v1").arg(port_);
}

void SigninProxy::requireRecentSignIn(const QString& uid) {
  std::lock_guard lock(mutex_);
  // The mark stays through any number of refused deletions until the user signs in with a password
  // through this proxy.
  stale_.insert(uid);
}

int SigninProxy::count(const std::string& part) const {
  std::lock_guard lock(mutex_);
  int n = 0;
  // Matches any part of the path, and counts held and refused requests as well as forwarded ones.
  for (const auto& [path, at] : log_) n += path.find(part) != std::string::npos ? 1 : 0;
  return n;
}

std::optional<Clock::time_point> SigninProxy::lastAt(const std::string& part) const {
  std::lock_guard lock(mutex_);
  std::optional<Clock::time_point> last;
  for (const auto& [path, at] : log_) {
    // Entries are in order of arrival, so the last match is the latest. Without a match the result
    // stays empty.
    if (path.find(part) != std::string::npos) last = at;
  }
  return last;
}

// ---- FakeDocuments ---------------------------------------------------------------------------------------

FakeDocuments::FakeDocuments() : server_(std::make_unique<httplib::Server>()) {
  static const std::string kDocuments = "/documents/";
  // The path's user, as the database's rules see it: documents under users/<id> belong to <id>.
  auto allowed = [](const std::string& authorization, const QString& path) {
    const std::string prefix = "Bearer ";
    // Searching with rfind from position 0 can only match at the start, so this is a prefix test.
    if (authorization.rfind(prefix, 0) != 0) return false;
    const QString uid = uidOfIdToken(QString::fromStdString(authorization.substr(prefix.size())));
    const QStringList parts = path.split(QLatin1Char('/'));
    // Exactly two parts are accepted: for uid abc, users/abc passes, while users/abc/notes/1 and
    // users/xyz do not. The test for an empty uid keeps an unreadable token from matching the path
    // "users/".
    return parts.size() == 2 && parts[0] == QLatin1String("users") && !uid.isEmpty() && parts[1] == uid;
  };
  server_->Post(R"(/v1/projects/([^/]+)/databases/([^/]+)/documents:commit)",
                [this, allowed](const httplib::Request& req, httplib::Response& res) {
                  {
                    // Recorded before the hold and the checks, so requests() also shows commits
                    // that are held or refused.
                    std::lock_guard lock(mutex_);
                    requests_.push_back({"POST", req.path, QByteArray::fromStdString(req.body),
                                         req.get_header_value("Authorization")});
                  }
                  waitWhile(hang_, stopping_);
                  if (stopping_) return;
                  // Only the first write of a commit is applied. A body without writes gives empty
                  // objects and fails the name check below.
                  const QJsonObject write =
                      parseObject(req.body).value(QLatin1String("writes")).toArray().first().toObject();
                  const QJsonObject update = write.value(QLatin1String("update")).toObject();
                  const QString name = update.value(QLatin1String("name")).toString();
                  const qsizetype at = name.indexOf(QString::fromStdString(kDocuments));
                  // For a name ending in /databases/d/documents/users/abc the path is users/abc,
                  // the key under which the document is stored.
                  const QString path = at < 0 ? QString() : name.mid(at + qsizetype(kDocuments.size()));
                  const std::string expectedDb = "/databases/" + req.matches[2].str() + "/";
                  // The database in the document's name must be the one in the request's address,
                  // which is the second group of the route pattern.
                  if (path.isEmpty() || name.toStdString().find(expectedDb) == std::string::npos) {
                    res.status = 400;
                    res.set_content(errorBody(400, "bad document name", "INVALID_ARGUMENT"), "application/json");
                    return;
                  }
                  if (!allowed(req.get_header_value("Authorization"), path)) {
                    res.status = 403;
                    res.set_content(errorBody(403, "Missing or insufficient permissions.", "PERMISSION_DENIED"),
                                    "application/json");
                    return;
                  }
                  QJsonObject fields = update.value(QLatin1String("fields")).toObject();
                  QStringList order = fieldKeys(QByteArray::fromStdString(req.body));
                  for (const QJsonValue& t : write.value(QLatin1String("updateTransforms")).toArray()) {
                    const QJsonObject transform = t.toObject();
                    // A server-side time becomes a fixed value, so that tests can compare it
                    // exactly. Its field comes after the written ones in the order; other
                    // transforms are ignored.
                    if (transform.value(QLatin1String("setToServerValue")).toString() == QLatin1String("REQUEST_TIME")) {
                      const QString field = transform.value(QLatin1String("fieldPath")).toString();
                      fields.insert(field, QJsonObject{{"timestampValue", "2030-01-01T00:00:00Z"}});
                      order << field;
                    }
                  }
                  // Locked only now, since the steps above work on local data. The new fields
                  // replace the whole document, so fields absent from this commit are gone
                  // afterwards.
                  std::lock_guard lock(mutex_);
                  documents_[path] = fields;
                  order_[path] = order;
                  res.set_content(R"({"writeResults":[{}],"commitTime":"2030-01-01T00:00:00Z"})", "application/json");
                });
  server_->Delete(R"(/v1/projects/([^/]+)/databases/([^/]+)/documents/(.+))",
                  [this, allowed](const httplib::Request& req, httplib::Response& res) {
                    {
                      std::lock_guard lock(mutex_);
                      // The empty value is the body, as a deletion is recorded without one.
                      requests_.push_back({"DELETE", req.path, {}, req.get_header_value("Authorization")});
                    }
                    waitWhile(hang_, stopping_);
                    if (stopping_) return;
                    const QString path = QString::fromStdString(req.matches[3].str());
                    if (!allowed(req.get_header_value("Authorization"), path)) {
                      res.status = 403;
                      res.set_content(errorBody(403, "Missing or insufficient permissions.", "PERMISSION_DENIED"),
                                      "application/json");
                      return;
                    }
                    std::lock_guard lock(mutex_);
                    // Deleting a path that holds no document changes nothing and is still answered
                    // as a success.
                    documents_.erase(path);
                    res.set_content("{}", "application/json");
                  });
  port_ = quint16(server_->bind_to_any_port("127.0.0.1"));
  // The thread starts last, when both routes are registered and the port is known.
  thread_ = std::thread([this] { server_->listen_after_bind(); });
}

FakeDocuments::~FakeDocuments() {
  // Set first to release held handlers, so that join() does not have to wait for them.
  stopping_ = true;
  server_->stop();
  thread_.join();
}

QString FakeDocuments::baseUrl() const { return QStringLiteral("http://127.0.0.1:%1/v1").arg(port_); }

std::vector<FakeDocuments::Request> FakeDocuments::requests() const {
  std::lock_guard lock(mutex_);
  // Returns a copy made under the lock, because a handler may add an entry while the caller reads.
  return requests_;
}

std::optional<QJsonObject> FakeDocuments::document(const QString& path) const {
  std::lock_guard lock(mutex_);
  auto it = documents_.find(path);
  // Tells a document that was never written or has been deleted from one that exists with no
  // fields.
  if (it == documents_.end()) return std::nullopt;
  return it->second;
}

QStringList FakeDocuments::fieldOrder(const QString& path) const {
  std::lock_guard lock(mutex_);
  auto it = order_.find(path);
  // An unknown path gives an empty list.
  return it == order_.end() ? QStringList{} : it->second;
}

}  // namespace testenv
