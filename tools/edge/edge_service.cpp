#include "edge_service.h"

#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <iostream>
#include <mutex>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

namespace edge {

namespace {

struct ModuleEntry {
  std::string name;
  Service::Installer installer;
};

std::vector<ModuleEntry>& modules() {
  static std::vector<ModuleEntry> list;
  return list;
}

std::vector<OptionSpec>& optionSpecs() {
  static std::vector<OptionSpec> list;
  return list;
}

std::string defaultDataDir() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (xdg && *xdg) return std::string(xdg) + "/Lumenvale/edge";
  const char* home = std::getenv("HOME");
  return std::string(home && *home ? home : ".") + "/.local/share/Lumenvale/edge";
}

// Options of the frame itself; modules declare their own.
const OptionSpec kListen{"listen", "127.0.0.1:8787", "address and port to serve on (port 0: any free port)"};
const OptionSpec kData{"data", defaultDataDir(), "folder for the service's files"};
const OptionSpec kThreads{"threads", "16", "worker threads answering requests"};
const OptionSpec kPending{"max-pending", "1024", "accepted connections waiting for a worker before accepting pauses"};
const OptionSpec kRequestBytes{"max-request-bytes", "33554432", "largest request body any path accepts"};
const OptionSpec kIoTimeout{"io-timeout-s", "5", "seconds a connection may take to send its request or read the reply"};

// A worker pool whose queue of accepted connections is bounded: when it is full, the accepting thread waits,
// and further connections wait in the kernel's listen queue instead of in memory here.
class BoundedPool : public httplib::TaskQueue {
 public:
  BoundedPool(size_t threads, size_t maxPending) : maxPending_(maxPending) {
    for (size_t i = 0; i < threads; ++i) workers_.emplace_back([this] { work(); });
  }
  ~BoundedPool() override = default;

  void enqueue(std::function<void()> fn) override {
    std::unique_lock lock(mutex_);
    spaceFree_.wait(lock, [&] { return jobs_.size() < maxPending_ || shutdown_; });
    if (shutdown_) {
      lock.unlock();
      fn();  // the job closes its connection; nothing may be dropped without closing it
      return;
    }
    jobs_.push_back(std::move(fn));
    jobReady_.notify_one();
  }

  void shutdown() override {
    {
      std::lock_guard lock(mutex_);
      shutdown_ = true;
    }
    jobReady_.notify_all();
    spaceFree_.notify_all();
    for (auto& t : workers_) t.join();
  }

 private:
  void work() {
    for (;;) {
      std::function<void()> fn;
      {
        std::unique_lock lock(mutex_);
        jobReady_.wait(lock, [&] { return !jobs_.empty() || shutdown_; });
        if (jobs_.empty()) return;
        fn = std::move(jobs_.front());
        jobs_.pop_front();
        spaceFree_.notify_one();
      }
      fn();
    }
  }

  const size_t maxPending_;
  std::mutex mutex_;
  std::condition_variable jobReady_;
  std::condition_variable spaceFree_;
  std::deque<std::function<void()>> jobs_;
  std::vector<std::thread> workers_;
  bool shutdown_ = false;
};

bool parseInt(std::string_view text, int64_t& out) {
  if (text.empty()) return false;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, out);
  return ec == std::errc() && ptr == end;
}

void parseListen(const std::string& text, std::string& host, int& port) {
  const auto fail = [&] { throw ConfigError("--listen wants HOST:PORT, got \"" + text + "\""); };
  std::string h;
  std::string p;
  if (!text.empty() && text.front() == '[') {  // [v6-address]:port
    const auto close = text.find(']');
    if (close == std::string::npos || close + 1 >= text.size() || text[close + 1] != ':') fail();
    h = text.substr(1, close - 1);
    p = text.substr(close + 2);
  } else {
    const auto colon = text.rfind(':');
    if (colon == std::string::npos) fail();
    h = text.substr(0, colon);
    p = text.substr(colon + 1);
  }
  int64_t value = 0;
  if (h.empty() || !parseInt(p, value) || value < 0 || value > 65535) fail();
  host = h;
  port = int(value);
}

const char* statusText(int status) {
  switch (status) {
    case 400: return "bad request";
    case 404: return "not found";
    case 405: return "method not allowed";
    case 408: return "request timeout";
    case 413: return "request body too large";
    case 414: return "address too long";
    case 431: return "request headers too large";
    case 503: return "service busy";
    default: return status >= 500 ? "internal error" : "request refused";
  }
}

}  // namespace

OptionSpec::OptionSpec(std::string n, std::string d, std::string h)
    : name(std::move(n)), defaultValue(std::move(d)), help(std::move(h)) {
  optionSpecs().push_back(*this);
}

int64_t wallClockMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// The HTTP server, with access to its listening socket so the listen queue can be deepened.
class Service::Http : public httplib::Server {
 public:
  void deepenListenQueue() {
    const auto sock = svr_sock_.load();
    if (sock != INVALID_SOCKET) ::listen(sock, SOMAXCONN);
  }
};

struct Service::Housekeeper {
  std::mutex mutex;
  std::condition_variable wake;
  bool stopping = false;
  std::thread thread;
};

Service::Service() : http_(std::make_unique<Http>()), housekeeper_(std::make_unique<Housekeeper>()) {}

Service::~Service() {
  stop();
  if (housekeeper_->thread.joinable()) housekeeper_->thread.join();
}

httplib::Server& Service::http() { return *http_; }

void Service::registerModule(const char* name, Installer installer) { modules().push_back({name, installer}); }

std::string Service::usage() {
  std::ostringstream out;
  out << "usage: lumenvale-edge [--OPTION VALUE]...\n\nOptions:\n";
  auto specs = optionSpecs();
  std::stable_sort(specs.begin(), specs.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  for (const auto& s : specs) {
    out << "  --" << s.name << " VALUE\n      " << s.help;
    if (!s.defaultValue.empty()) out << " (default: " << s.defaultValue << ")";
    out << "\n";
  }
  return out.str();
}

bool Service::configure(const std::vector<std::string>& args) {
  for (const auto& spec : optionSpecs()) values_[spec.name] = spec.defaultValue;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string arg = args[i];
    if (arg == "--help" || arg == "-h") {
      std::cout << usage();
      return false;
    }
    if (arg.rfind("--", 0) != 0) throw ConfigError("unexpected argument \"" + arg + "\"");
    std::string name = arg.substr(2);
    std::string value;
    const auto eq = name.find('=');
    if (eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.resize(eq);
    } else {
      if (i + 1 >= args.size()) throw ConfigError("--" + name + " needs a value");
      value = args[++i];
    }
    auto it = values_.find(name);
    if (it == values_.end()) throw ConfigError("unknown option --" + name);
    it->second = value;
  }
  parseListen(option("listen"), host_, port_);
  dataDir_ = option("data");
  return true;
}

const std::string& Service::option(std::string_view name) const {
  auto it = values_.find(name);
  if (it == values_.end()) throw ConfigError("no option --" + std::string(name) + " is declared");
  return it->second;
}

int64_t Service::intOption(std::string_view name, int64_t min, int64_t max) const {
  int64_t value = 0;
  const std::string& text = option(name);
  if (!parseInt(text, value) || value < min || value > max) {
    throw ConfigError("--" + std::string(name) + " wants a whole number from " + std::to_string(min) + " to " +
                      std::to_string(max) + ", got \"" + text + "\"");
  }
  return value;
}

void Service::installModules() {
  const auto threads = size_t(intOption("threads", 1, 1024));
  const auto pending = size_t(intOption("max-pending", 1, 1 << 20));
  const auto requestBytes = size_t(intOption("max-request-bytes", 1024, int64_t(1) << 32));
  const auto ioTimeout = time_t(intOption("io-timeout-s", 1, 600));

  auto& h = *http_;
  h.new_task_queue = [threads, pending] { return new BoundedPool(threads, pending); };
  h.set_payload_max_length(requestBytes);
  h.set_read_timeout(ioTimeout, 0);
  h.set_write_timeout(ioTimeout, 0);
  // One request per connection: a worker thread is never parked on an idle keep-alive connection, so a few
  // threads serve thousands of pollers that each ask once a second or so.
  h.set_keep_alive_max_count(1);
  h.set_keep_alive_timeout(ioTimeout);
  h.set_tcp_nodelay(true);
  h.set_exception_handler([](const httplib::Request& req, httplib::Response& res, std::exception_ptr ep) {
    std::string what = "unknown";
    try {
      if (ep) std::rethrow_exception(ep);
    } catch (const std::exception& e) {
      what = e.what();
    } catch (...) {
    }
    std::cerr << "edge: " << req.method << " " << req.path.substr(0, 200) << " failed: " << what << std::endl;
    sendError(res, 500, "internal error");
  });
  // Replies that carry no body of their own (no route, an over-long body, a malformed request) get one.
  h.set_error_handler([](const httplib::Request& req, httplib::Response& res) {
    if (!res.body.empty()) return;
    const int status = res.status;
    const char* reason = statusText(status);
    if (req.path.rfind("/api/", 0) == 0) {
      sendError(res, status, reason);
    } else {
      res.set_content(std::string(reason) + "\n", "text/plain; charset=utf-8");
    }
  });

  auto list = modules();
  std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  for (const auto& m : list) m.installer(*this);
}

int Service::bind() {
  auto& h = *http_;
  int bound = -1;
  if (port_ == 0) {
    bound = h.bind_to_any_port(host_);
  } else if (h.bind_to_port(host_, port_)) {
    bound = port_;
  }
  if (bound <= 0) {
    throw ConfigError("cannot listen on " + host_ + ":" + std::to_string(port_));
  }
  port_ = bound;
  h.deepenListenQueue();
  return bound;
}

void Service::every(std::chrono::milliseconds period, std::function<void()> fn) {
  periodic_.push_back({period, std::move(fn)});
}

void Service::housekeeping() {
  using Clock = std::chrono::steady_clock;
  std::vector<Clock::time_point> due(periodic_.size(), Clock::now());
  for (size_t i = 0; i < periodic_.size(); ++i) due[i] += periodic_[i].period;
  std::unique_lock lock(housekeeper_->mutex);
  while (!housekeeper_->stopping) {
    auto next = Clock::now() + std::chrono::seconds(1);
    for (auto d : due) next = std::min(next, d);
    housekeeper_->wake.wait_until(lock, next, [&] { return housekeeper_->stopping; });
    if (housekeeper_->stopping) break;
    lock.unlock();
    for (size_t i = 0; i < periodic_.size(); ++i) {
      if (Clock::now() < due[i]) continue;
      try {
        periodic_[i].fn();
      } catch (const std::exception& e) {
        std::cerr << "edge: housekeeping failed: " << e.what() << std::endl;
      }
      due[i] = Clock::now() + periodic_[i].period;
    }
    lock.lock();
  }
}

bool Service::serve() {
  housekeeper_->thread = std::thread([this] { housekeeping(); });
  const bool ok = http_->listen_after_bind();
  {
    std::lock_guard lock(housekeeper_->mutex);
    housekeeper_->stopping = true;
  }
  housekeeper_->wake.notify_all();
  housekeeper_->thread.join();
  return ok;
}

void Service::stop() {
  if (http_) http_->stop();
}

void Service::sendJson(httplib::Response& res, int status, std::string body) {
  res.status = status;
  res.set_header("Cache-Control", "no-store");
  res.body = std::move(body);
  res.set_header("Content-Type", "application/json; charset=utf-8");
}

void Service::sendError(httplib::Response& res, int status, std::string_view message) {
  sendJson(res, status, nlohmann::json{{"error", message}}.dump());
}

}  // namespace edge
