// A lumenvale-edge of this build for a test or a benchmark: started on a free loopback port with a fresh data
// folder, stopped when the object goes. Plain C++ (no Qt), so benchmarks and non-Qt tests can use it too.
//
//   testenv::EdgeProcess edge;                        // or EdgeProcess edge({"--max-rooms", "2"});
//   httplib::Client client(edge.host(), edge.port());  // or QUrl(QString::fromStdString(edge.baseUrl()))
//
// Link the CMake target lv_test_edge. The program is the build's bin/lumenvale-edge (LUMENVALE_EDGE_PROGRAM
// overrides it). The constructor throws std::runtime_error when the service does not come up within 10 s.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace testenv {

class EdgeProcess {
 public:
  // Extra options are passed after --listen and --data (a later option of the same name wins). With another
  // --listen, host() stays 127.0.0.1: a dual-stack "[::]:0" is reached there too.
  explicit EdgeProcess(std::vector<std::string> extraArgs = {});
  ~EdgeProcess();
  EdgeProcess(const EdgeProcess&) = delete;
  EdgeProcess& operator=(const EdgeProcess&) = delete;

  const std::string& baseUrl() const { return baseUrl_; }  // "http://127.0.0.1:PORT", no trailing slash
  const std::string& host() const { return host_; }
  int port() const { return port_; }
  pid_t pid() const { return pid_; }
  const std::string& dataDir() const { return dataDir_; }

  // True while the process has not exited.
  bool running();
  // Stops the service (SIGTERM, then SIGKILL after 5 s) and returns its exit status as waitpid reports it
  // (-1 when it was already reaped). Called by the destructor.
  int stop();

  static std::string programPath();

 private:
  pid_t pid_ = -1;
  int outFd_ = -1;
  int status_ = -1;
  std::string host_ = "127.0.0.1";
  int port_ = 0;
  std::string baseUrl_;
  std::string dataDir_;
};

// A raw connection from `source` (any 127.x address, standing for one client) to the edge's loopback `port`, with
// a 10 s receive time-out; -1 when it cannot be made.
int connectFrom(const char* source, int port);

// Reads until the server closes the connection, or 10 s pass without a byte.
std::string readToEnd(int fd);

}  // namespace testenv
