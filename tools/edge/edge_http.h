// The edge service's HTTP front: routes and the event-driven server that answers them.
//
// The server is libmicrohttpd with epoll on a few event threads. A connection that waits for its client holds
// no thread: thousands of idle or slow connections cost a file descriptor and a small buffer each. Every
// connection is bounded:
//   - its request line and headers fit in --connection-memory-bytes (longer: 414 for the request line, 431 for
//     the headers; the request target may take half of it), and it may stay silent --io-timeout-s at most;
//   - a request the server cannot frame or does not serve is refused before its body is read: an unknown method
//     or a transfer coding other than chunked alone (501), differing Content-Length values or an HTTP/1.1
//     request without one Host (400), a method the path has no route for (405 with Allow);
//   - its request must have arrived --request-deadline-s after the connection opened (a route may allow more
//     for a large upload), however it trickles in; past the deadline the connection is cut;
//   - its body, chunked or not, is at most the route's limit (413), and all bodies being received share
//     --body-memory-bytes, of which one client address holds --body-memory-per-address-bytes at most (beyond
//     either: 503); a route that admits its requests (PostAdmitted) is given no body memory before it has;
//   - --max-connections connections at once, --max-connections-per-address from one client address; further
//     connections are closed as they are accepted;
//   - what a client does not read of its reply waits in a send buffer of --send-buffer-bytes; a connection whose
//     reply is not all sent when it ends keeps its socket open, and counted against its address, until
//     the client has taken the reply, and is reset when the client takes nothing for --io-timeout-s. So one
//     address's unread replies hold no more of the kernel's memory than its connections' send buffers.
// Handlers see cpp-httplib's Request and Response. A route's handler runs on an event thread, so it must not
// block; a handler that may (a call to another service, long computing) is marked `onWorker` and runs on the
// worker pool while its connection is parked.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <httplib.h>

namespace edge {

// What a route accepts. Zero values take the service's defaults.
struct RouteLimits {
  size_t bodyBytes = 0;               // largest body (--max-request-bytes when 0)
  std::string tooLarge;               // the error text of the 413 reply ("request body too large" when empty)
  bool onWorker = false;              // the handler may block: run it on the worker pool
  std::chrono::seconds uploadTime{0};  // time from the connection's start to the whole request (deadline when 0)
};

class Router {
 public:
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;
  using ReaderHandler =
      std::function<void(const httplib::Request&, httplib::Response&, const httplib::ContentReader&)>;

  // The pattern is matched against the percent-decoded path segment by segment: "/api/room/*" or "/join". Each
  // segment of the pattern must equal the path's segment, except "*", which ends a pattern and matches whatever
  // follows (nothing too), and "?", which matches any one segment. Matching takes time in proportion to the path
  // and no stack, whatever its length.
  Router& Get(const std::string& pattern, Handler handler, RouteLimits limits = {});
  Router& Post(const std::string& pattern, Handler handler, RouteLimits limits = {});
  Router& Post(const std::string& pattern, ReaderHandler handler, RouteLimits limits = {});

  // A route whose requests are admitted before their bodies are taken: `admit` runs on a worker thread once the
  // headers are in, before any memory is set aside for the body. It either refuses (sets a status in the
  // response, which is sent without reading the body) or returns the handler for the whole request, which runs
  // as the route's limits say; whatever the handler holds is released when the request ends, answered or not.
  using Admission = std::function<ReaderHandler(const httplib::Request&, httplib::Response&)>;
  Router& PostAdmitted(const std::string& pattern, Admission admit, RouteLimits limits = {});

  struct Route {
    std::string method;
    std::vector<std::string> segments;  // the pattern's, after its leading "/"
    ReaderHandler handler;  // none when the route admits its requests
    RouteLimits limits;
    Admission admit;
  };
  // The first route for the method and path; null when none.
  const Route* find(std::string_view method, std::string_view path) const;
  // The methods of the routes that match the path, in the order they were added ("GET" brings "HEAD").
  std::vector<std::string> methodsFor(std::string_view path) const;

 private:
  std::vector<Route> routes_;
};

struct HttpSettings {
  int eventThreads = 4;
  size_t workers = 16;
  size_t maxPending = 256;
  size_t bodyBytes = 65536;
  size_t bodyMemoryBytes = size_t(64) << 20;
  size_t bodyMemoryPerAddress = size_t(16) << 20;  // of bodyMemoryBytes, held by one client address at most
  unsigned idleTimeoutS = 5;
  std::chrono::milliseconds requestDeadline{10000};
  unsigned maxConnections = 8192;
  unsigned perAddress = 64;
  size_t connectionMemory = 16384;
  size_t sendBufferBytes = 65536;  // the kernel's send buffer of each connection (0: the system's own)
  std::vector<std::string> trustedProxies;  // peers whose X-Forwarded-For names the client
};

class HttpServer {
 public:
  explicit HttpServer(Router& router);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Binds host:port (port 0: any free port) and listens; returns the port. Throws std::runtime_error.
  int bind(const std::string& host, int port);
  // Serves until stop(), from any thread: then takes no new connection, lets the handlers under way finish and
  // their replies go, and closes everything. Returns false if the server could not start.
  bool serve(const HttpSettings& settings);
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Percent-decodes a path ("+" stays "+"); a malformed escape is kept as it stands.
std::string decodePath(std::string_view raw);

}  // namespace edge
