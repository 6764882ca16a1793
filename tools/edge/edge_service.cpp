/*
 * Turns command-line options and registered modules into a running HTTP service. OptionSpec
 * objects and modules enter themselves in two process-wide lists; configure() copies the option
 * defaults into values_ and lays the arguments over them, and option() and intOption() read from
 * there. installModules() checks the numbers into settings_ and then hands the service to each
 * module's installer. bind() opens the address that configure() parsed, and serve() blocks in the
 * server with a housekeeping thread beside it until stop() is called. So configure() comes first,
 * and installModules() and bind() precede serve().
 */
#include "edge_service.h"

#include "client_key.h"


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

// The name only decides the order of installation; two entries with the same name are both
// installed, in the order they registered.
struct ModuleEntry {
  std::string name;
  Service::Installer installer;
};

// The list is built on the first call, so a registration made during static initialisation finds
// it constructed, whichever source file is initialised first. A plain global could be used before
// its constructor had run.
std::vector<ModuleEntry>& modules() {
  static std::vector<ModuleEntry> list;
  return list;
}

std::vector<OptionSpec>& optionSpecs() {
  static std::vector<OptionSpec> list;
  return list;
}

// A variable that is set but empty counts as unset. With HOME=/home/u and no XDG_DATA_HOME the
// result is /home/u/.local/share/Lumenvale/edge; with neither, the path is relative to the working
// directory.
std::string defaultDataDir() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (xdg && *xdg) return std::string(xdg) + "/Lumenvale/edge";
  const char* home = std::getenv("HOME");
  return std::string(home && *home ? home : ".") + "/.local/share/Lumenvale/edge";
}

// Options of the frame itself; modules declare their own.
const OptionSpec kListen{"listen", "127.0.0.1:8787", "address and port to serve on (port 0: any free port)"};
const OptionSpec kData{"data", defaultDataDir(), "folder for the service's files"};
const OptionSpec kEventThreads{"event-threads", "4", "threads that read requests and run the quick handlers"};
const OptionSpec kThreads{"threads", "16", "worker threads for handlers that may block (transcription, bug reports)"};
const OptionSpec kPending{"max-pending", "256", "requests waiting for a worker thread; more are answered 503"};
const OptionSpec kRequestBytes{"max-request-bytes", "65536",
                               "largest request body of a route that sets no limit of its own"};
const OptionSpec kBodyMemory{"body-memory-bytes", "67108864",
                             "bytes of request bodies, and of reply bodies larger than --send-buffer-bytes, held at "
                             "once over all connections; more are answered 503"};
const OptionSpec kBodyMemoryPerAddress{"body-memory-per-address-bytes", "16777216",
                                       "bytes of --body-memory-bytes that the bodies from and to one client address "
                                       "(IPv6: per /64) may hold at once; more are answered 503"};
const OptionSpec kIoTimeout{"io-timeout-s", "5", "seconds a connection may stay silent"};
const OptionSpec kDeadline{"request-deadline-s", "10",
                           "seconds from a connection's start by which its request must have arrived, however "
                           "it trickles in (a route for large uploads allows more)"};
const OptionSpec kMaxConnections{"max-connections", "8192", "connections open at once"};
const OptionSpec kPerAddress{"max-connections-per-address", "64", "connections open at once from one address"};
const OptionSpec kConnectionMemory{"connection-memory-bytes", "16384",
                                   "memory for one connection's request line and headers"};
const OptionSpec kSendBuffer{"send-buffer-bytes", "65536",
                             "the kernel's send buffer of a connection (it sets aside about twice as much): what "
                             "a client leaves unread of its reply waits there, its connection counted, until it is "
                             "read or --io-timeout-s passes without progress"};
const OptionSpec kTrustedProxy{"trusted-proxy", "",
                               "comma-separated IP addresses of reverse proxies whose X-Forwarded-For names the "
                               "client (compared as addresses: 127.0.0.1 is also ::ffff:127.0.0.1)"};

// Takes the whole text or fails: "80x", "+80" and " 80" are refused, "-5" is accepted, and a
// number too large for int64_t fails through ec.
bool parseInt(std::string_view text, int64_t& out) {
  if (text.empty()) return false;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, out);
  return ec == std::errc() && ptr == end;
}

// Writes host and port only once both parts have passed, so a refused text leaves them as they
// were.
void parseListen(const std::string& text, std::string& host, int& port) {
  const auto fail = [&] { throw ConfigError("--listen wants HOST:PORT, got \"" + text + "\""); };
  std::string h;
  std::string p;
  if (!text.empty() && text.front() == '[') {  // [v6-address]:port
    const auto close = text.find(']');
    // "[::1]:8787" has its bracket at index 4, which gives the host "::1" and the port text
    // "8787". fail() throws, so the substr calls below can rely on the positions checked here.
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

// The --trusted-proxy list. A value given must name at least one proxy, and each entry an address that a
// connection can come from: an empty entry, the unspecified address (0.0.0.0, ::), a multicast or the broadcast
// address would match no connection, and every client behind the proxy would share the proxy's address.
std::vector<std::string> trustedProxies(const std::string& value, bool given) {
  std::vector<std::string> out;
  // Only an option that was never given means no proxies. An explicit empty value goes on into the
  // loop and is refused there as an empty entry.
  if (value.empty() && !given) return out;
  const auto refuse = [](const std::string& item, const char* why) {
    throw ConfigError("--trusted-proxy wants IP addresses (IPv4 or IPv6, without port or brackets) that proxies "
                      "connect from, separated by commas, got \"" + item + "\"" + why);
  };
  size_t begin = 0;
  for (;;) {
    const size_t comma = value.find(',', begin);
    std::string item = value.substr(begin, comma == std::string::npos ? std::string::npos : comma - begin);
    // For an item of spaces only, the first erase removes everything, and the second sees npos +
    // 1, which is 0, and erases nothing from an empty string.
    item.erase(0, item.find_first_not_of(' '));
    item.erase(item.find_last_not_of(' ') + 1);
    if (item.empty()) refuse(value, ": an entry is empty");
    const auto bytes = addressBytes(item);
    if (!bytes) refuse(item, "");
    const auto all = [](auto from, auto to, unsigned char value) {
      return std::all_of(from, to, [value](unsigned char b) { return b == value; });
    };
    // IPv4 addresses are recognised in their mapped form: ten zero bytes, two 0xff bytes, then the
    // address itself in bytes 12 to 15. The tests below therefore look at byte 12 onwards for IPv4
    // and at the whole array for IPv6.
    const bool v4 = all(bytes->begin(), bytes->begin() + 10, 0) && (*bytes)[10] == 0xff && (*bytes)[11] == 0xff;
    const bool unspecified = all(bytes->begin() + (v4 ? 12 : 0), bytes->end(), 0);
    // The IPv4 multicast range is 224 to 239 in the first byte: 239 is 0xef, and masked with 0xf0
    // it gives 0xe0. IPv6 multicast begins with 0xff.
    const bool multicast = v4 ? ((*bytes)[12] & 0xf0) == 0xe0 : (*bytes)[0] == 0xff;
    const bool broadcast = v4 && all(bytes->begin() + 12, bytes->end(), 0xff);
    if (unspecified || multicast || broadcast) refuse(item, ", which no connection comes from");
    out.push_back(item);
    if (comma == std::string::npos) break;
    // After a trailing comma begin equals the value's length, which substr allows; the next round
    // then finds an empty entry and refuses it.
    begin = comma + 1;
  }
  return out;
}

}  // namespace

// Constructing a spec is what declares the option. It must happen before configure() runs, or the
// name is missing from values_ and is refused as unknown.
OptionSpec::OptionSpec(std::string n, std::string d, std::string h)
    : name(std::move(n)), defaultValue(std::move(d)), help(std::move(h)) {
  optionSpecs().push_back(*this);
}

// Follows the system clock, so it can jump when that clock is set; housekeeping() measures its
// periods on steady_clock instead.
int64_t wallClockMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// The mutex guards only the stopping flag. The list of periodic jobs is read without it.
struct Service::Housekeeper {
  std::mutex mutex;
  std::condition_variable wake;
  bool stopping = false;
  std::thread thread;
};

Service::Service() : server_(std::make_unique<HttpServer>(router_)), housekeeper_(std::make_unique<Housekeeper>()) {}

Service::~Service() {
  stop();
  if (housekeeper_->thread.joinable()) housekeeper_->thread.join();
}

Router& Service::http() { return router_; }

void Service::registerModule(const char* name, Installer installer) { modules().push_back({name, installer}); }

std::string Service::usage() {
  std::ostringstream out;
  out << "usage: lumenvale-edge [--OPTION VALUE]...\n\nOptions:\n";
  // Sorts a copy, so the registration order of the shared list stays as it is.
  auto specs = optionSpecs();
  std::stable_sort(specs.begin(), specs.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  for (const auto& s : specs) {
    out << "  --" << s.name << " VALUE\n      " << s.help;
    if (!s.defaultValue.empty()) out << " (default: " << s.defaultValue << ")";
    out << "\n";
  }
  return out.str();
}

// Returns false when help was printed; the host, port and data folder are then not set from the
// arguments. An option given twice keeps its last value.
bool Service::configure(const std::vector<std::string>& args) {
  // Every declared name gets an entry here, which lets the lookup below double as the test for
  // unknown options.
  for (const auto& spec : optionSpecs()) values_[spec.name] = spec.defaultValue;
  given_.clear();
  for (size_t i = 0; i < args.size(); ++i) {
    std::string arg = args[i];
    if (arg == "--help" || arg == "-h") {
      std::cout << usage();
      return false;
    }
    if (arg.rfind("--", 0) != 0) throw ConfigError("unexpected argument \"" + arg + "\"");
    std::string name = arg.substr(2);
    std::string value;
    // Splits at the first "=", so a value may itself contain one. Without "=", the next argument
    // is the value, even if it starts with "--".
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
    given_.insert(name);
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

// Both bounds are inclusive. Callers rely on them for their narrowing casts: a value that passed
// the range fits the smaller type.
int64_t Service::intOption(std::string_view name, int64_t min, int64_t max) const {
  int64_t value = 0;
  const std::string& text = option(name);
  if (!parseInt(text, value) || value < min || value > max) {
    throw ConfigError("--" + std::string(name) + " wants a whole number from " + std::to_string(min) + " to " +
                      std::to_string(max) + ", got \"" + text + "\"");
  }
  return value;
}

// All settings are converted before the first installer runs, so a bad number throws while no
// module has been installed.
void Service::installModules() {
  auto& h = settings_;
  h.eventThreads = int(intOption("event-threads", 1, 256));
  h.workers = size_t(intOption("threads", 1, 1024));
  h.maxPending = size_t(intOption("max-pending", 1, 1 << 20));
  h.bodyBytes = size_t(intOption("max-request-bytes", 1024, int64_t(1) << 32));
  h.bodyMemoryBytes = size_t(intOption("body-memory-bytes", 65536, int64_t(1) << 40));
  h.bodyMemoryPerAddress = size_t(intOption("body-memory-per-address-bytes", 4096, int64_t(1) << 40));
  h.idleTimeoutS = unsigned(intOption("io-timeout-s", 1, 600));
  h.requestDeadline = std::chrono::seconds(intOption("request-deadline-s", 1, 3600));
  h.maxConnections = unsigned(intOption("max-connections", 1, 1 << 20));
  h.perAddress = unsigned(intOption("max-connections-per-address", 1, 1 << 20));
  h.connectionMemory = size_t(intOption("connection-memory-bytes", 4096, 1 << 24));
  h.sendBufferBytes = size_t(intOption("send-buffer-bytes", 4096, 1 << 24));
  h.trustedProxies = trustedProxies(option("trusted-proxy"), given_.count("trusted-proxy") > 0);

  auto list = modules();
  // Registration order across source files is not fixed by the language; sorting by name makes
  // installation repeatable. That matters for overlapping routes, because the router takes the
  // first one that matches.
  std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  for (const auto& m : list) m.installer(*this);
}

int Service::bind() {
  try {
    port_ = server_->bind(host_, port_);
  } catch (const std::exception& e) {
    throw ConfigError(e.what());
  }
  return port_;
}

// Call this before serve(): the housekeeping thread walks periodic_ without a lock and sizes its
// table of due times once, at its start.
void Service::every(std::chrono::milliseconds period, std::function<void()> fn) {
  periodic_.push_back({period, std::move(fn)});
}

void Service::housekeeping() {
  using Clock = std::chrono::steady_clock;
  std::vector<Clock::time_point> due(periodic_.size(), Clock::now());
  // The first run comes one full period after the start, not at once.
  for (size_t i = 0; i < periodic_.size(); ++i) due[i] += periodic_[i].period;
  std::unique_lock lock(housekeeper_->mutex);
  while (!housekeeper_->stopping) {
    // Sleeps until the nearest due time but at most one second. A job with a 250 ms period
    // shortens the wait; one with a 60 s period is merely passed over at each wake-up until it is
    // due.
    auto next = Clock::now() + std::chrono::seconds(1);
    for (auto d : due) next = std::min(next, d);
    housekeeper_->wake.wait_until(lock, next, [&] { return housekeeper_->stopping; });
    if (housekeeper_->stopping) break;
    // Jobs run without the mutex, so serve() can set stopping while one is busy. It still waits in
    // join() until the current pass is over.
    lock.unlock();
    for (size_t i = 0; i < periodic_.size(); ++i) {
      if (Clock::now() < due[i]) continue;
      // An exception that left the thread's function would end the process. A job that fails here
      // is logged and scheduled again like one that succeeded.
      try {
        periodic_[i].fn();
      } catch (const std::exception& e) {
        std::cerr << "edge: housekeeping failed: " << e.what() << std::endl;
      }
      // The period counts from the end of the run, so a slow job never piles up missed runs: with
      // a 10 s period and 3 s of work, starts are at least 13 s apart.
      due[i] = Clock::now() + periodic_[i].period;
    }
    lock.lock();
  }
}

bool Service::serve() {
  housekeeper_->thread = std::thread([this] { housekeeping(); });
  const bool ok = server_->serve(settings_);
  {
    // The flag changes under the mutex so that the notification cannot fall between the sleeper's
    // check of it and its wait, where it would be lost until the next timeout.
    std::lock_guard lock(housekeeper_->mutex);
    housekeeper_->stopping = true;
  }
  housekeeper_->wake.notify_all();
  // Once this returns no periodic job is running, so what the jobs use may be torn down after
  // serve().
  housekeeper_->thread.join();
  return ok;
}

// Only tells the server to stop; serve() then returns from it and ends the housekeeping thread
// itself.
void Service::stop() {
  if (server_) server_->stop();
}

void Service::sendJson(httplib::Response& res, int status, std::string body) {
  res.status = status;
  res.set_header("Cache-Control", "no-store");
  res.body = std::move(body);
  res.set_header("Content-Type", "application/json; charset=utf-8");
}

// The message "no room" is sent as {"error":"no room"}, with quotes and control characters escaped
// by dump(). The message must be valid UTF-8, because dump() throws on anything else.
void Service::sendError(httplib::Response& res, int status, std::string_view message) {
  sendJson(res, status, nlohmann::json{{"error", message}}.dump());
}

}  // namespace edge
