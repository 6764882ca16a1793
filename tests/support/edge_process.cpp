/*
 * Runs the service as a child process and talks to it over raw sockets. The constructor makes a
 * data folder, spawns the program with its stdout on a pipe and takes the port from its first line
 * of output. From then on pid_, outFd_ and dataDir_ mark what is still held; stop() releases each
 * and resets it, so repeated calls are harmless.
 */
#include "support/edge_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace testenv {

namespace {
using Clock = std::chrono::steady_clock;
constexpr const char* kReady = "listening on http://";
}  // namespace

std::string EdgeProcess::programPath() {
  if (const char* env = std::getenv("LUMENVALE_EDGE_PROGRAM"); env && *env) return env;
#ifdef LV_EDGE_PROGRAM
  return LV_EDGE_PROGRAM;
#else
  if (const char* build = std::getenv("LV_BUILD_DIR"); build && *build) return std::string(build) + "/bin/lumenvale-edge";
  return "lumenvale-edge";
#endif
}

EdgeProcess::EdgeProcess(std::vector<std::string> extraArgs) {
  std::string tmpl = (std::filesystem::temp_directory_path() / "lv-edge-XXXXXX").string();
  // mkdtemp replaces the X characters in place, so tmpl holds the real folder name afterwards.
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("edge: cannot make a data folder");
  dataDir_ = tmpl;

  // Port 0 lets the kernel pick a free port, which is why the port has to be read back from the
  // output.
  std::vector<std::string> args = {programPath(), "--listen", host_ + ":0", "--data", dataDir_};
  args.insert(args.end(), extraArgs.begin(), extraArgs.end());
  // These pointers refer into the strings of args, so args must not change until the spawn is
  // done.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("edge: pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  const int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // With the parent's write end closed, read() reports end of file if the child exits early,
  // instead of waiting out the deadline.
  close(out[1]);
  outFd_ = out[0];
  if (rc != 0) {
    pid_ = -1;
    close(outFd_);
    outFd_ = -1;
    std::filesystem::remove_all(dataDir_);
    throw std::runtime_error("edge: cannot start " + args[0]);
  }

  // Read its first line: the address it listens on.
  std::string line;
  // One deadline covers the whole line, however many reads it arrives in.
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  while (line.find('\n') == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    pollfd p{outFd_, POLLIN, 0};
    if (left <= 0 || poll(&p, 1, int(left)) <= 0) break;
    char buf[256];
    const ssize_t n = read(outFd_, buf, sizeof buf);
    if (n <= 0) break;
    line.append(buf, size_t(n));
  }
  // "listening on http://HOST:PORT", an IPv6 host in brackets.
  auto at = line.find(kReady);
  if (at != std::string::npos) at += std::char_traits<char>::length(kReady);
  // Skips to the closing bracket so that a colon inside an IPv6 address is not taken for the one
  // before the port: "[::]:8080" yields 8080.
  if (at != std::string::npos && line.compare(at, 1, "[") == 0) at = line.find(']', at);
  const auto colon = at == std::string::npos ? std::string::npos : line.find(':', at);
  if (colon == std::string::npos) {
    // A constructor that throws gets no destructor call, so the child, pipe and folder are
    // released here.
    stop();
    throw std::runtime_error("edge: did not come up; it said: " + line);
  }
  port_ = std::atoi(line.c_str() + colon + 1);
  baseUrl_ = "http://" + host_ + ":" + std::to_string(port_);
}

EdgeProcess::~EdgeProcess() { stop(); }

bool EdgeProcess::running() {
  if (pid_ <= 0) return false;
  int status = 0;
  // A successful waitpid reaps the child, so its status is kept for stop() to return later.
  if (waitpid(pid_, &status, WNOHANG) == pid_) {
    status_ = status;
    pid_ = -1;
    return false;
  }
  return true;
}

int EdgeProcess::stop() {
  // The guard matters beyond saving work: kill() with a pid of -1 would signal every process the
  // user may signal.
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    int status = 0;
    pid_t done = 0;
    while ((done = waitpid(pid_, &status, WNOHANG)) == 0 && Clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (done == 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
    }
    status_ = status;
    pid_ = -1;
  }
  if (outFd_ >= 0) {
    close(outFd_);
    outFd_ = -1;
  }
  if (!dataDir_.empty()) {
    // The error_code overload does not throw on a file system error, which matters because the
    // destructor runs this.
    std::error_code ec;
    std::filesystem::remove_all(dataDir_, ec);
    dataDir_.clear();
  }
  return status_;
}

int connectFrom(const char* source, int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The port stays zero, so bind fixes just the source address and the kernel chooses the port.
  sockaddr_in local{};
  local.sin_family = AF_INET;
  inet_pton(AF_INET, source, &local.sin_addr);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(uint16_t(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  timeval tv{10, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
      connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// A closed connection (0) and a time-out (-1) both end the loop, and the bytes received so far are
// returned. The descriptor stays open for the caller to close.
std::string readToEnd(int fd) {
  std::string reply;
  char buf[4096];
  ssize_t n;
  while ((n = recv(fd, buf, sizeof buf, 0)) > 0) reply.append(buf, size_t(n));
  return reply;
}

}  // namespace testenv
