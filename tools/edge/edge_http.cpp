#include "edge_http.h"

#include "client_key.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <iostream>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <unordered_set>

#include <microhttpd.h>
#include <nlohmann/json.hpp>

namespace edge {

namespace {

using Clock = std::chrono::steady_clock;

const char* statusText(int status) {
  switch (status) {
    case 400: return "bad request";
    case 404: return "not found";
    case 405: return "method not allowed";
    case 408: return "request timeout";
    case 413: return "request body too large";
    case 414: return "address too long";
    case 431: return "request headers too large";
    case 501: return "not implemented";
    case 503: return "service busy";
    default: return status >= 500 ? "internal error" : "request refused";
  }
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string decode(std::string_view raw, bool plusIsSpace) {
  std::string out;
  out.reserve(raw.size());
  for (size_t i = 0; i < raw.size(); ++i) {
    const char c = raw[i];
    if (c == '%' && i + 2 < raw.size()) {
      const int hi = hexValue(raw[i + 1]);
      const int lo = hexValue(raw[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += char(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += plusIsSpace && c == '+' ? ' ' : c;
  }
  return out;
}

void parseQuery(std::string_view query, httplib::Params& params) {
  while (!query.empty()) {
    const auto amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (pair.empty()) continue;
    const auto eq = pair.find('=');
    const auto key = decode(pair.substr(0, eq), true);
    const auto value = eq == std::string_view::npos ? std::string() : decode(pair.substr(eq + 1), true);
    params.emplace(key, value);
  }
}

std::string addressText(const sockaddr* sa, int* port) {
  char text[INET6_ADDRSTRLEN] = "";
  if (sa && sa->sa_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(sa);
    inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
    *port = ntohs(in->sin_port);
  } else if (sa && sa->sa_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(sa);
    inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text);
    *port = ntohs(in6->sin6_port);
  }
  return text;
}

std::string trim(std::string_view s) {
  const auto b = s.find_first_not_of(" \t");
  if (b == std::string_view::npos) return {};
  const auto e = s.find_last_not_of(" \t");
  return std::string(s.substr(b, e - b + 1));
}

// Worker threads for handlers that may block, with a bounded queue: a job that finds it full is refused.
class WorkerPool {
 public:
  WorkerPool(size_t threads, size_t maxPending) : maxPending_(maxPending) {
    for (size_t i = 0; i < threads; ++i) workers_.emplace_back([this] { work(); });
  }
  ~WorkerPool() { shutdown(); }

  bool trySubmit(std::function<void()> job) {
    std::lock_guard lock(mutex_);
    if (stopping_ || jobs_.size() >= maxPending_) return false;
    jobs_.push_back(std::move(job));
    ready_.notify_one();
    return true;
  }

  // Runs what is queued, then ends the threads.
  void shutdown() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    ready_.notify_all();
    for (auto& t : workers_) {
      if (t.joinable()) t.join();
    }
  }

 private:
  void work() {
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [&] { return !jobs_.empty() || stopping_; });
        if (jobs_.empty()) return;
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      job();
    }
  }

  const size_t maxPending_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> jobs_;
  std::vector<std::thread> workers_;
  bool stopping_ = false;
};

}  // namespace

std::string decodePath(std::string_view raw) { return decode(raw, false); }

namespace {

std::vector<std::string> patternSegments(const std::string& pattern) {
  if (pattern.empty() || pattern.front() != '/') throw std::invalid_argument("a route starts with /: " + pattern);
  std::vector<std::string> segments;
  size_t begin = 1;
  for (;;) {
    const size_t slash = pattern.find('/', begin);
    segments.push_back(pattern.substr(begin, slash == std::string::npos ? std::string::npos : slash - begin));
    if (slash == std::string::npos) break;
    begin = slash + 1;
  }
  for (size_t i = 0; i + 1 < segments.size(); ++i) {
    if (segments[i] == "*") throw std::invalid_argument("\"*\" ends a route: " + pattern);
  }
  return segments;
}

bool matches(const std::vector<std::string>& segments, std::string_view path) {
  if (path.empty() || path.front() != '/') return false;
  path.remove_prefix(1);
  for (size_t i = 0; i < segments.size(); ++i) {
    const std::string& want = segments[i];
    if (want == "*") return true;
    const size_t slash = path.find('/');
    const std::string_view have = path.substr(0, slash);
    if (want == "?" ? have.empty() : have != want) return false;
    const bool last = i + 1 == segments.size();
    if (last) return slash == std::string_view::npos;
    if (slash == std::string_view::npos) return false;
    path.remove_prefix(slash + 1);
  }
  return false;
}

}  // namespace

Router& Router::Get(const std::string& pattern, Handler handler, RouteLimits limits) {
  routes_.push_back({"GET", patternSegments(pattern),
                     [h = std::move(handler)](const httplib::Request& req, httplib::Response& res,
                                              const httplib::ContentReader&) { h(req, res); },
                     std::move(limits), nullptr});
  return *this;
}

Router& Router::Post(const std::string& pattern, Handler handler, RouteLimits limits) {
  routes_.push_back({"POST", patternSegments(pattern),
                     [h = std::move(handler)](const httplib::Request& req, httplib::Response& res,
                                              const httplib::ContentReader&) { h(req, res); },
                     std::move(limits), nullptr});
  return *this;
}

Router& Router::Post(const std::string& pattern, ReaderHandler handler, RouteLimits limits) {
  routes_.push_back({"POST", patternSegments(pattern), std::move(handler), std::move(limits), nullptr});
  return *this;
}

Router& Router::PostAdmitted(const std::string& pattern, Admission admit, RouteLimits limits) {
  routes_.push_back({"POST", patternSegments(pattern), nullptr, std::move(limits), std::move(admit)});
  return *this;
}

const Router::Route* Router::find(std::string_view method, std::string_view path) const {
  for (const auto& r : routes_) {
    if (r.method == method && matches(r.segments, path)) return &r;
  }
  return nullptr;
}

std::vector<std::string> Router::methodsFor(std::string_view path) const {
  std::vector<std::string> methods;
  const auto add = [&](const std::string& m) {
    if (std::find(methods.begin(), methods.end(), m) == methods.end()) methods.push_back(m);
  };
  for (const auto& r : routes_) {
    if (!matches(r.segments, path)) continue;
    add(r.method);
    if (r.method == "GET") add("HEAD");
  }
  return methods;
}

// ---------------------------------------------------------------------------------------------------------------

struct HttpServer::Impl {
  explicit Impl(Router& r) : router(r) {}

  // One connection, from accept to close: its socket and the time by which its request must be in.
  struct Conn {
    int fd = -1;
    std::string address;  // the peer's, as the per-address cap counts it
    Clock::time_point start;
    Clock::time_point deadline;
    bool parked = false;  // its handler runs on a worker: the deadline waits
    bool cut = false;
  };

  // One request on a connection.
  struct Exchange {
    explicit Exchange(Impl* s) : server(s) {}
    ~Exchange() { server->release(client, reserved); }
    Impl* server;
    std::string target;
    bool started = false;
    bool answered = false;
    bool admitting = false;  // its route's admission runs on a worker
    bool draining = false;   // refused by the admission: the body is read and dropped, then the refusal sent
    bool closing = false;    // answered before the library could: the connection is closed
    const Router::Route* route = nullptr;
    Router::ReaderHandler handler;  // the one the admission gave
    size_t limit = 0;
    bool hasLength = false;
    uint64_t declared = 0;  // Content-Length
    std::string client;     // the key its body memory is counted under
    size_t reserved = 0;
    size_t drained = 0;
    httplib::Request req;
    std::unique_ptr<httplib::Response> reply;  // made on a worker, sent once the connection is resumed
  };

  Router& router;
  HttpSettings settings;
  std::vector<AddressBytes> proxies;  // settings.trustedProxies, parsed
  int listenFd = -1;
  MHD_Daemon* daemon = nullptr;
  std::unique_ptr<WorkerPool> pool;

  std::mutex bodyMutex;
  size_t bodyBytesInUse = 0;
  std::unordered_map<std::string, size_t> bodyBytesByClient;

  // A socket whose connection is over but whose reply the kernel still holds, unsent because the client does
  // not read: kept open (and counted against its address's connections) until the client has taken the reply,
  // or reset when it takes nothing for --io-timeout-s. Closed, it would live on in the kernel with its reply
  // for minutes, counted by nothing.
  struct Lingering {
    int fd;
    std::string address;
    int queued;  // bytes not yet sent at the last look
    Clock::time_point deadline;
  };

  std::mutex connMutex;  // guards everything below
  std::unordered_set<Conn*> conns;
  std::unordered_map<std::string, unsigned> openByAddress;  // connections and lingering sockets
  std::vector<Lingering> lingering;

  std::mutex stopMutex;
  std::condition_variable stopWake;
  bool stopping = false;

  // --- body memory shared by all requests, of which one client address holds a share at most ---
  bool reserve(const std::string& client, size_t n) {
    if (n == 0) return true;
    const size_t share = std::min(settings.bodyMemoryPerAddress, settings.bodyMemoryBytes);
    std::lock_guard lock(bodyMutex);
    if (n > settings.bodyMemoryBytes - bodyBytesInUse) return false;
    const auto it = bodyBytesByClient.find(client);
    const size_t held = it == bodyBytesByClient.end() ? 0 : it->second;
    if (n > share - held) return false;
    bodyBytesByClient[client] = held + n;
    bodyBytesInUse += n;
    return true;
  }
  // A reply's body: as a request body, except that one that finds its address holding nothing (or, for the whole
  // budget, nobody holding anything) is taken whatever its size, so that a reply larger than a share still goes.
  bool reserveReply(const std::string& client, size_t n) {
    const size_t share = std::min(settings.bodyMemoryPerAddress, settings.bodyMemoryBytes);
    std::lock_guard lock(bodyMutex);
    if (bodyBytesInUse > 0 && n > settings.bodyMemoryBytes - std::min(bodyBytesInUse, settings.bodyMemoryBytes)) {
      return false;
    }
    const auto it = bodyBytesByClient.find(client);
    const size_t held = it == bodyBytesByClient.end() ? 0 : it->second;
    if (held > 0 && n > share - std::min(held, share)) return false;
    bodyBytesByClient[client] = held + n;
    bodyBytesInUse += n;
    return true;
  }
  void release(const std::string& client, size_t n) {
    if (n == 0) return;
    std::lock_guard lock(bodyMutex);
    bodyBytesInUse -= n;
    const auto it = bodyBytesByClient.find(client);
    if (it != bodyBytesByClient.end() && (it->second -= n) == 0) bodyBytesByClient.erase(it);
  }

  // --- connections and their deadlines ---
  static void onConnection(void* cls, MHD_Connection* c, void** socketContext, MHD_ConnectionNotificationCode code) {
    auto* self = static_cast<Impl*>(cls);
    if (code == MHD_CONNECTION_NOTIFY_STARTED) {
      auto* conn = new Conn;
      const auto* info = MHD_get_connection_info(c, MHD_CONNECTION_INFO_CONNECTION_FD);
      conn->fd = info ? info->connect_fd : -1;
      int port = 0;
      const auto* peer = MHD_get_connection_info(c, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
      conn->address = addressText(peer ? peer->client_addr : nullptr, &port);
      conn->start = Clock::now();
      conn->deadline = conn->start + self->settings.requestDeadline;
      // A small send buffer: what a client does not read stays with its connection, which is counted and
      // timed, rather than in the kernel, which would keep it past the close.
      if (conn->fd >= 0 && self->settings.sendBufferBytes > 0) {
        const int bytes = int(self->settings.sendBufferBytes);
        setsockopt(conn->fd, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes);
      }
      std::lock_guard lock(self->connMutex);
      self->conns.insert(conn);
      ++self->openByAddress[conn->address];
      *socketContext = conn;
    } else if (code == MHD_CONNECTION_NOTIFY_CLOSED) {
      auto* conn = static_cast<Conn*>(*socketContext);
      if (!conn) return;
      {
        // The socket is still open here: the sweeper never shuts down a descriptor that was closed and reused.
        std::lock_guard lock(self->connMutex);
        self->conns.erase(conn);
        self->lingerOrClose(*conn);
      }
      delete conn;
      *socketContext = nullptr;
    }
  }

  static void reset(int fd) {
    const linger abort{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
  }

  // Bytes of the reply the kernel holds and has not yet sent: a client that does not read closes its window
  // and keeps them there. (What is sent and awaits its acknowledgement goes, or is given up, on its own.)
  static int unsent(int fd) {
    int queued = 0;
    return ioctl(fd, SIOCOUTQNSD, &queued) == 0 ? queued : 0;
  }

  // The library closes the connection's socket after this. One whose reply is not all sent stays open
  // on a descriptor of ours, or, cut for its deadline or beyond what may linger, is reset as it is closed, so
  // that the kernel drops what it holds. Under connMutex.
  void lingerOrClose(const Conn& conn) {
    const auto open = openByAddress.find(conn.address);
    if (conn.fd < 0 || unsent(conn.fd) == 0) {
      if (open != openByAddress.end() && --open->second == 0) openByAddress.erase(open);
      return;
    }
    const int kept = conn.cut || lingering.size() >= settings.maxConnections
                         ? -1
                         : fcntl(conn.fd, F_DUPFD_CLOEXEC, 0);
    if (kept < 0) {
      reset(conn.fd);
      if (open != openByAddress.end() && --open->second == 0) openByAddress.erase(open);
      return;
    }
    ::shutdown(kept, SHUT_WR);  // the end of the reply follows it
    lingering.push_back({kept, conn.address, unsent(kept), Clock::now() + idleTime()});
  }

  Clock::duration idleTime() const { return std::chrono::seconds(std::max(1u, settings.idleTimeoutS)); }

  // Closes the lingering sockets whose replies were taken; resets those that took nothing for the idle time.
  // `all`: closes every one (the server stops). Under connMutex.
  void sweepLingering(Clock::time_point now, bool all) {
    for (size_t i = 0; i < lingering.size();) {
      Lingering& l = lingering[i];
      const int queued = unsent(l.fd);
      if (queued > 0 && queued < l.queued) {
        l.queued = queued;
        l.deadline = now + idleTime();
      }
      if (queued > 0 && now < l.deadline && !all) {
        ++i;
        continue;
      }
      if (queued > 0 && !all) reset(l.fd);  // when the server stops, what is under way is let go as it is
      ::close(l.fd);
      if (auto open = openByAddress.find(l.address); open != openByAddress.end() && --open->second == 0) {
        openByAddress.erase(open);
      }
      l = std::move(lingering.back());
      lingering.pop_back();
    }
  }

  // Refuses a connection from an address whose connections and lingering sockets are at its cap, or when those
  // of all addresses are at the server's. (The library counts only the connections it still has open: without
  // lingering sockets, a connection over its caps waits in the listen queue or is closed by the library.)
  static MHD_Result onAccept(void* cls, const sockaddr* addr, socklen_t) {
    auto* self = static_cast<Impl*>(cls);
    int port = 0;
    const std::string address = addressText(addr, &port);
    std::lock_guard lock(self->connMutex);
    if (self->conns.size() + self->lingering.size() >= self->settings.maxConnections) return MHD_NO;
    const auto it = self->openByAddress.find(address);
    return it != self->openByAddress.end() && it->second >= self->settings.perAddress ? MHD_NO : MHD_YES;
  }

  static Conn* connOf(MHD_Connection* c) {
    const auto* info = MHD_get_connection_info(c, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
    return info ? static_cast<Conn*>(info->socket_context) : nullptr;
  }

  void park(Conn* conn, bool parked) {
    if (!conn) return;
    std::lock_guard lock(connMutex);
    conn->parked = parked;
    // After the handler, the reply has the usual time to be taken.
    if (!parked) conn->deadline = Clock::now() + settings.requestDeadline;
  }

  // Cuts every connection past its deadline. Shutting the socket down makes its event thread see the end of
  // the stream and close the connection there.
  void sweep() {
    const auto now = Clock::now();
    std::lock_guard lock(connMutex);
    sweepLingering(now, false);
    for (Conn* conn : conns) {
      if (conn->parked || conn->cut || now < conn->deadline || conn->fd < 0) continue;
      ::shutdown(conn->fd, SHUT_RDWR);
      conn->cut = true;
    }
  }

  // --- requests ---
  static void* onUri(void* cls, const char* uri, MHD_Connection* c) {
    auto* self = static_cast<Impl*>(cls);
    auto* x = new Exchange(self);
    x->target = uri ? uri : "";
    // A target that leaves less than half of the connection's memory for the headers and the reply: the library
    // would run short of it further on and close the connection unanswered.
    if (x->target.size() > self->settings.connectionMemory / 2) {
      x->req.path = decodePath(std::string_view(x->target).substr(0, x->target.find('?')));
      x->started = true;
      x->closing = true;
      refuseEarly(c, x, refusal(414));
    }
    return x;
  }

  static void onCompleted(void*, MHD_Connection*, void** ctx, MHD_RequestTerminationCode) {
    delete static_cast<Exchange*>(*ctx);
    *ctx = nullptr;
  }

  // Keeps the path as sent: routes see it decoded once, by us, and the room code's own reader sees the target.
  static size_t keepEscapes(void*, MHD_Connection*, char* s) { return std::strlen(s); }

  static MHD_Result onRequest(void* cls, MHD_Connection* c, const char* url, const char* method,
                              const char* version, const char* data, size_t* size, void** ctx) {
    auto* self = static_cast<Impl*>(cls);
    auto* x = static_cast<Exchange*>(*ctx);
    if (!x) {
      x = new Exchange(self);
      x->target = url;
      *ctx = x;
    }
    if (x->closing) return MHD_NO;
    if (!x->started) return self->begin(c, x, url, method, version ? version : "");
    if (x->admitting) return self->admitted(c, x);  // called again once the admission resumed the connection
    if (*size > 0) {
      const size_t n = *size;
      *size = 0;
      return self->receive(c, x, data, n);
    }
    return self->finish(c, x);
  }

  static MHD_Result addHeader(void* cls, MHD_ValueKind, const char* key, const char* value) {
    static_cast<httplib::Headers*>(cls)->emplace(key, value ? value : "");
    return MHD_YES;
  }

  MHD_Result begin(MHD_Connection* c, Exchange* x, const char* url, const char* method, const char* version) {
    x->started = true;
    auto& req = x->req;
    req.method = method;
    req.version = version;
    req.target = x->target.empty() ? url : x->target;
    const auto q = req.target.find('?');
    req.path = decodePath(std::string_view(req.target).substr(0, q));
    if (q != std::string::npos) parseQuery(std::string_view(req.target).substr(q + 1), req.params);
    MHD_get_connection_values(c, MHD_HEADER_KIND, &addHeader, &req.headers);
    const auto* info = MHD_get_connection_info(c, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
    req.remote_addr = addressText(info ? info->client_addr : nullptr, &req.remote_port);
    // Addresses are compared as parsed: a dual-stack listener sees an IPv4 proxy as ::ffff:a.b.c.d.
    if (!proxies.empty() && req.has_header("X-Forwarded-For")) {
      const auto peer = addressBytes(req.remote_addr);
      if (peer && std::find(proxies.begin(), proxies.end(), *peer) != proxies.end()) {
        // The proxy appends the address it took the request from: the last entry is the one it vouches for.
        // Repeated lines are one list in their order (RFC 9110), so that entry ends the last line; whatever a
        // client wrote in lines of its own comes before it.
        std::string_view forwarded;
        const auto lines = req.headers.equal_range("X-Forwarded-For");
        for (auto it = lines.first; it != lines.second; ++it) forwarded = it->second;
        const auto comma = forwarded.rfind(',');
        const auto client = forwardedAddress(trim(comma == std::string_view::npos ? forwarded
                                                                                  : forwarded.substr(comma + 1)));
        if (!client) return answer(c, x, refusal(400, "X-Forwarded-For names no client address"));
        req.remote_addr = *client;
      }
    }
    x->client = clientKey(req.remote_addr);

    if (const int status = framingError(*x)) return answer(c, x, refusal(status));
    const std::string lookup = req.method == "HEAD" ? "GET" : req.method;
    x->route = router.find(lookup, req.path);
    if (!x->route) {
      const auto allowed = router.methodsFor(req.path);
      if (allowed.empty()) return answer(c, x, refusal(404));
      std::string list;
      for (const auto& m : allowed) list += (list.empty() ? "" : ", ") + m;
      auto res = refusal(405);
      res.set_header("Allow", list);
      return answer(c, x, std::move(res));
    }
    x->limit = x->route->limits.bodyBytes ? x->route->limits.bodyBytes : settings.bodyBytes;
    allowUpload(connOf(c), x);
    if (x->hasLength && x->declared > x->limit) return answer(c, x, tooLarge(x));
    if (x->route->admit) return admit(c, x);
    return accept(c, x);
  }

  // What RFC 9112 asks a server to refuse before it reads a body: a method it does not know (501), an HTTP/1.1
  // request without one Host (400), a transfer coding other than chunked alone (501: a body could not be
  // framed), Content-Length values that differ or are no number (400). Reads the declared length.
  static int framingError(Exchange& x) {
    static const char* const kMethods[] = {"GET", "HEAD", "POST", "PUT", "DELETE", "CONNECT", "OPTIONS", "TRACE", "PATCH"};
    const auto& req = x.req;
    if (std::find_if(std::begin(kMethods), std::end(kMethods), [&](const char* m) { return req.method == m; }) ==
        std::end(kMethods)) {
      return 501;
    }
    const size_t hosts = req.get_header_value_count("Host");
    if (hosts > 1 || (hosts == 0 && req.version != "HTTP/1.0")) return 400;
    // Every field line and every comma-separated element of them.
    const auto elements = [&](const char* name) {
      std::vector<std::string> out;
      const auto range = req.headers.equal_range(name);
      for (auto it = range.first; it != range.second; ++it) {
        std::string_view rest = it->second;
        for (;;) {
          const auto comma = rest.find(',');
          out.push_back(trim(rest.substr(0, comma)));
          if (comma == std::string_view::npos) break;
          rest.remove_prefix(comma + 1);
        }
      }
      return out;
    };
    const auto codings = elements("Transfer-Encoding");
    if (!codings.empty()) {
      if (codings.size() != 1 || strcasecmp(codings.front().c_str(), "chunked") != 0) return 501;
      return 0;  // the chunked framing decides; a Content-Length beside it is not used
    }
    for (const auto& value : elements("Content-Length")) {
      uint64_t length = 0;
      const char* end = value.data() + value.size();
      const auto [ptr, ec] = std::from_chars(value.data(), end, length);
      if (value.empty() || ec != std::errc() || ptr != end) return 400;
      if (x.hasLength && length != x.declared) return 400;
      x.hasLength = true;
      x.declared = length;
    }
    return 0;
  }

  // A route for large uploads allows more time from the connection's start.
  void allowUpload(Conn* conn, const Exchange* x) {
    if (!conn || x->route->limits.uploadTime.count() <= 0) return;
    std::lock_guard lock(connMutex);
    conn->deadline = std::max(conn->deadline, conn->start + x->route->limits.uploadTime);
  }

  // Runs the route's admission on a worker while the connection waits, its body unread.
  MHD_Result admit(MHD_Connection* c, Exchange* x) {
    Conn* conn = connOf(c);
    x->admitting = true;
    MHD_suspend_connection(c);
    park(conn, true);
    const bool queued = pool->trySubmit([this, c, x, conn] {
      httplib::Response res;
      try {
        x->handler = x->route->admit(x->req, res);
      } catch (const std::exception& e) {
        std::cerr << "edge: " << x->req.method << " " << x->req.path.substr(0, 200) << " failed: " << e.what() << std::endl;
        x->handler = nullptr;
        res = httplib::Response();
        res.status = 500;
      } catch (...) {
        std::cerr << "edge: " << x->req.method << " " << x->req.path.substr(0, 200) << " failed" << std::endl;
        x->handler = nullptr;
        res = httplib::Response();
        res.status = 500;
      }
      if (!x->handler) {
        if (res.status < 400) res.status = 500;
        x->reply = std::make_unique<httplib::Response>(std::move(res));
      }
      park(conn, false);
      allowUpload(conn, x);
      MHD_resume_connection(c);
    });
    if (!queued) {
      x->reply = std::make_unique<httplib::Response>(refusal(503));
      park(conn, false);
      allowUpload(conn, x);
      MHD_resume_connection(c);
    }
    return MHD_YES;
  }

  MHD_Result admitted(MHD_Connection* c, Exchange* x) {
    x->admitting = false;
    if (!x->reply) return accept(c, x);
    // Refused: the body is read without being kept, so that the client, still sending, gets to read the reply.
    if (!x->hasLength && x->req.get_header_value_count("Transfer-Encoding") == 0) {
      auto reply = std::move(x->reply);
      return answer(c, x, std::move(*reply));
    }
    x->draining = true;
    return MHD_YES;
  }

  // Sets body memory aside for a declared length.
  MHD_Result accept(MHD_Connection* c, Exchange* x) {
    if (!x->hasLength) return MHD_YES;
    if (!reserve(x->client, size_t(x->declared))) return answer(c, x, refusal(503));
    x->reserved = size_t(x->declared);
    x->req.body.reserve(size_t(x->declared));
    return MHD_YES;
  }

  MHD_Result receive(MHD_Connection* c, Exchange* x, const char* data, size_t n) {
    if (x->answered) return MHD_YES;
    if (x->draining) {
      x->drained += n;
      return x->drained > x->limit ? refuseMidBody(c, x, tooLarge(x)) : MHD_YES;
    }
    const size_t need = x->req.body.size() + n;
    if (need > x->limit) return refuseMidBody(c, x, tooLarge(x));
    if (need > x->reserved) {
      const size_t more = std::max(need, std::min(x->limit, x->reserved * 2)) - x->reserved;
      if (!reserve(x->client, more)) return refuseMidBody(c, x, refusal(503));
      x->reserved += more;
    }
    x->req.body.append(data, n);
    return MHD_YES;
  }

  MHD_Result finish(MHD_Connection* c, Exchange* x) {
    if (x->answered) return MHD_YES;
    if (x->reply) {
      auto reply = std::move(x->reply);
      return answer(c, x, std::move(*reply));
    }
    if (!x->route->limits.onWorker) return answer(c, x, run(*x));
    Conn* conn = connOf(c);
    MHD_suspend_connection(c);
    park(conn, true);
    const bool queued = pool->trySubmit([this, c, x, conn] {
      x->reply = std::make_unique<httplib::Response>(run(*x));
      park(conn, false);
      MHD_resume_connection(c);
    });
    if (!queued) {
      x->reply = std::make_unique<httplib::Response>(refusal(503));
      park(conn, false);
      MHD_resume_connection(c);
    }
    return MHD_YES;
  }

  httplib::Response run(Exchange& x) {
    httplib::Response res;
    const std::string& body = x.req.body;
    httplib::ContentReader reader(
        [&body](const httplib::ContentReceiver& receiver) {
          return body.empty() || receiver(body.data(), body.size());
        },
        [](const httplib::MultipartContentHeader&, const httplib::ContentReceiver&) { return false; });
    try {
      (x.handler ? x.handler : x.route->handler)(x.req, res, reader);
    } catch (const std::exception& e) {
      std::cerr << "edge: " << x.req.method << " " << x.req.path.substr(0, 200) << " failed: " << e.what() << std::endl;
      res = httplib::Response();
      res.status = 500;
    } catch (...) {
      std::cerr << "edge: " << x.req.method << " " << x.req.path.substr(0, 200) << " failed" << std::endl;
      res = httplib::Response();
      res.status = 500;
    }
    if (res.status == -1) res.status = 200;
    return res;
  }

  static httplib::Response refusal(int status, std::string_view message = {}) {
    httplib::Response res;
    res.status = status;
    if (!message.empty()) {
      res.set_header("Cache-Control", "no-store");
      res.body = nlohmann::json{{"error", message}}.dump();
      res.set_header("Content-Type", "application/json; charset=utf-8");
    }
    return res;
  }

  httplib::Response tooLarge(Exchange* x) const {
    const std::string& text = x->route->limits.tooLarge;
    return refusal(413, text.empty() ? std::string_view() : std::string_view(text));
  }

  // A body of unknown length (chunked) that turns out too large: libmicrohttpd takes a reply only before the
  // body or after all of it, and reading all of it is what must not happen. The reply is small and is the first
  // thing written on this connection, so it goes straight into the socket's empty send buffer; then the
  // connection is closed.
  MHD_Result refuseMidBody(MHD_Connection* c, Exchange* x, httplib::Response res) {
    refuseEarly(c, x, std::move(res));
    return MHD_NO;
  }

  // Writes a refusal straight into the socket, as the first bytes of the connection, and ends the sending side.
  static void refuseEarly(MHD_Connection* c, Exchange* x, httplib::Response res) {
    x->answered = true;
    complete(*x, res);
    const auto* info = MHD_get_connection_info(c, MHD_CONNECTION_INFO_CONNECTION_FD);
    if (!info) return;
    std::string bytes = "HTTP/1.1 " + std::to_string(res.status) + " " + statusText(res.status) + "\r\n";
    for (const auto& [key, value] : res.headers) bytes += key + ": " + value + "\r\n";
    bytes += "Content-Length: " + std::to_string(res.body.size()) + "\r\nConnection: close\r\n\r\n" + res.body;
    [[maybe_unused]] const ssize_t sent = ::send(info->connect_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    ::shutdown(info->connect_fd, SHUT_WR);
  }

  // Gives an error reply without a body of its own a short JSON one.
  static void complete(const Exchange&, httplib::Response& res) {
    if (res.status >= 400 && res.body.empty()) {
      res.headers.erase("Content-Type");
      res.set_header("Cache-Control", "no-store");
      res.body = nlohmann::json{{"error", statusText(res.status)}}.dump();
      res.set_header("Content-Type", "application/json; charset=utf-8");
    }
  }

  // Queues the reply; the connection closes once it is sent (one request per connection). A reply body larger
  // than the connection's send buffer is held until the client has taken the rest into it, and counts as body
  // memory until then: beyond what the client's address or everyone may hold, the client gets a short 503
  // instead. (A smaller one goes to the kernel at once, which holds it within the connection's buffer.)
  MHD_Result answer(MHD_Connection* c, Exchange* x, httplib::Response res) {
    x->answered = true;
    if (res.status < 400 && res.body.size() > settings.sendBufferBytes) {
      if (reserveReply(x->client, res.body.size())) {
        x->reserved += res.body.size();
      } else {
        res = refusal(503);
      }
    }
    complete(*x, res);
    MHD_Response* response =
        MHD_create_response_from_buffer(res.body.size(), res.body.data(), MHD_RESPMEM_MUST_COPY);
    if (!response) return MHD_NO;
    for (const auto& [key, value] : res.headers) {
      if (strcasecmp(key.c_str(), "Content-Length") == 0 || strcasecmp(key.c_str(), "Connection") == 0) continue;
      MHD_add_response_header(response, key.c_str(), value.c_str());
    }
    MHD_add_response_header(response, MHD_HTTP_HEADER_CONNECTION, "close");
    const MHD_Result queued = MHD_queue_response(c, unsigned(res.status), response);
    MHD_destroy_response(response);
    return queued;
  }
};

HttpServer::HttpServer(Router& router) : impl_(std::make_unique<Impl>(router)) {}

HttpServer::~HttpServer() {
  stop();
  if (impl_->listenFd >= 0) ::close(impl_->listenFd);
}

int HttpServer::bind(const std::string& host, int port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0 || !found) {
    throw std::runtime_error("cannot resolve " + host);
  }
  int fd = -1;
  for (addrinfo* ai = found; ai; ai = ai->ai_next) {
    fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, ai->ai_protocol);
    if (fd < 0) continue;
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(fd, ai->ai_addr, ai->ai_addrlen) == 0 && ::listen(fd, SOMAXCONN) == 0) break;
    ::close(fd);
    fd = -1;
  }
  freeaddrinfo(found);
  if (fd < 0) throw std::runtime_error("cannot listen on " + host + ":" + std::to_string(port));
  sockaddr_storage bound{};
  socklen_t len = sizeof bound;
  getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &len);
  int boundPort = 0;
  addressText(reinterpret_cast<sockaddr*>(&bound), &boundPort);
  impl_->listenFd = fd;
  return boundPort;
}

bool HttpServer::serve(const HttpSettings& settings) {
  auto& s = *impl_;
  s.settings = settings;
  s.proxies.clear();
  for (const auto& proxy : settings.trustedProxies) {
    const auto bytes = addressBytes(proxy);
    if (!bytes) {
      std::cerr << "edge: a trusted proxy is no IP address: " << proxy << std::endl;
      return false;
    }
    s.proxies.push_back(*bytes);
  }
  {
    std::lock_guard lock(s.stopMutex);
    if (s.stopping) return true;
  }
  s.pool = std::make_unique<WorkerPool>(settings.workers, settings.maxPending);
  const unsigned flags = MHD_USE_EPOLL_INTERNAL_THREAD | MHD_ALLOW_SUSPEND_RESUME;
  s.daemon = MHD_start_daemon(
      flags, 0, &Impl::onAccept, &s, &Impl::onRequest, &s,                                      //
      MHD_OPTION_LISTEN_SOCKET, s.listenFd,                                                     //
      MHD_OPTION_THREAD_POOL_SIZE, unsigned(std::max(1, settings.eventThreads)),                //
      MHD_OPTION_CONNECTION_LIMIT, settings.maxConnections,                                     //
      MHD_OPTION_PER_IP_CONNECTION_LIMIT, settings.perAddress,                                  //
      MHD_OPTION_CONNECTION_MEMORY_LIMIT, settings.connectionMemory,                            //
      MHD_OPTION_CONNECTION_TIMEOUT, settings.idleTimeoutS,                                     //
      MHD_OPTION_NOTIFY_CONNECTION, &Impl::onConnection, &s,                                    //
      MHD_OPTION_NOTIFY_COMPLETED, &Impl::onCompleted, &s,                                      //
      MHD_OPTION_URI_LOG_CALLBACK, &Impl::onUri, &s,                                            //
      MHD_OPTION_UNESCAPE_CALLBACK, &Impl::keepEscapes, &s,                                     //
      MHD_OPTION_END);
  if (!s.daemon) {
    s.pool->shutdown();
    return false;
  }
  {
    std::unique_lock lock(s.stopMutex);
    while (!s.stopping) {
      s.stopWake.wait_for(lock, std::chrono::milliseconds(100));
      lock.unlock();
      s.sweep();
      lock.lock();
    }
  }
  // No new connections; handlers under way finish and their replies go out; then everything closes.
  MHD_quiesce_daemon(s.daemon);
  s.pool->shutdown();
  MHD_stop_daemon(s.daemon);
  s.daemon = nullptr;
  {
    std::lock_guard lock(s.connMutex);
    s.sweepLingering(Clock::now(), true);
  }
  ::close(s.listenFd);
  s.listenFd = -1;
  return true;
}

void HttpServer::stop() {
  {
    std::lock_guard lock(impl_->stopMutex);
    impl_->stopping = true;
  }
  impl_->stopWake.notify_all();
}

}  // namespace edge
