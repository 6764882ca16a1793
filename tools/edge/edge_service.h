// The edge service's frame: options, the HTTP server and the modules that register routes on it.
//
// A module is one source file in tools/edge/ that declares its options and installs its routes:
//
//   static edge::OptionSpec kLimit{"reports-per-hour", "20", "bug reports accepted per address and hour"};
//   LV_EDGE_MODULE(bug_report) {
//     const int64_t limit = service.intOption("reports-per-hour", 1, 10000);
//     service.http().Post("/api/bug-report", [](const httplib::Request& req, httplib::Response& res) { ... },
//                         {.bodyBytes = 65536});
//   }
//
// Every .cpp file in tools/edge/ is built into the program, so a new module needs no other edit. Modules are
// installed once, before the server listens, in the order of their names; a module that finds its settings
// unusable throws edge::ConfigError, and the program exits with that message instead of serving.
//
// Handlers run on the server's event threads (or, for a route marked onWorker, on its worker threads), several
// at once: a module guards its own state, and a handler that may block says so (edge_http.h). A route sets the
// largest body it takes. An exception escaping a handler becomes a 500 reply with a JSON error; the service
// keeps running. req.remote_addr is the client's address (taken from X-Forwarded-For only when the connection
// comes from a --trusted-proxy: the last entry of all its lines, without a port; a request whose last entry is
// no address is answered 400 before any handler sees it).
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <httplib.h>

#include "edge_http.h"

namespace edge {

// A setting that cannot be used, reported before the server starts.
class ConfigError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One command-line option "--name VALUE" (or "--name=VALUE"), declared by a module as a static object.
struct OptionSpec {
  OptionSpec(std::string name, std::string defaultValue, std::string help);
  std::string name;
  std::string defaultValue;
  std::string help;
};

// Milliseconds since the epoch on the service's wall clock.
int64_t wallClockMs();

class Service {
 public:
  using Installer = void (*)(Service&);

  // Parses the command line against every declared option. Throws ConfigError on an unknown option, a
  // missing value or a bad --listen; returns false after printing the usage for --help.
  bool configure(const std::vector<std::string>& args);

  // Installs every module. Throws ConfigError from a module.
  void installModules();

  // Binds the listening address; returns the port bound (useful with port 0). Throws ConfigError on failure.
  int bind();
  // Serves until stop() (from any thread or a signal-watching thread). Returns false if serving failed.
  bool serve();
  void stop();

  Router& http();

  // The value of a declared option (its default when not given). Throws ConfigError for an undeclared name.
  const std::string& option(std::string_view name) const;
  // The option as an integer within [min, max]. Throws ConfigError naming the option otherwise.
  int64_t intOption(std::string_view name, int64_t min, int64_t max) const;

  const std::string& host() const { return host_; }
  int port() const { return port_; }
  // The folder for the service's files (--data). Created on first use by whoever writes there.
  const std::filesystem::path& dataDir() const { return dataDir_; }

  // Runs fn about every period on the housekeeping thread while the service serves.
  void every(std::chrono::milliseconds period, std::function<void()> fn);

  // Replies with a JSON body (UTF-8, not cached).
  static void sendJson(httplib::Response& res, int status, std::string body);
  // Replies {"error": message}.
  static void sendError(httplib::Response& res, int status, std::string_view message);

  static void registerModule(const char* name, Installer installer);
  static std::string usage();

  Service();
  ~Service();
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

 private:
  struct Periodic {
    std::chrono::milliseconds period;
    std::function<void()> fn;
  };
  void housekeeping();

  Router router_;
  std::unique_ptr<HttpServer> server_;
  HttpSettings settings_;
  std::map<std::string, std::string, std::less<>> values_;
  std::set<std::string, std::less<>> given_;  // the options named on the command line
  std::string host_ = "127.0.0.1";
  int port_ = 8787;
  std::filesystem::path dataDir_;
  std::vector<Periodic> periodic_;
  struct Housekeeper;
  std::unique_ptr<Housekeeper> housekeeper_;
};

// Registers the function that follows as a module's installer; `service` is its Service&.
#define LV_EDGE_MODULE(name)                                                                         \
  static void lvEdgeInstall_##name(::edge::Service& service);                                      \
  namespace {                                                                                       \
  [[maybe_unused]] const bool lvEdgeRegistered_##name =                                            \
      (::edge::Service::registerModule(#name, &lvEdgeInstall_##name), true);                       \
  }                                                                                                 \
  static void lvEdgeInstall_##name(::edge::Service& service)

}  // namespace edge
