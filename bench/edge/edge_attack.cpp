#include "edge_attack.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace edgebench {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

std::string loopback(int n) { return "127.0.0." + std::to_string(n); }

// A non-blocking TCP connection from `source` to the edge; -1 when it cannot be started.
int openFrom(const std::string& source, int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in local{};
  local.sin_family = AF_INET;
  inet_pton(AF_INET, source.c_str(), &local.sin_addr);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(uint16_t(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
      (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 && errno != EINPROGRESS)) {
    close(fd);
    return -1;
  }
  return fd;
}

// Waits for `events` on fd until `deadline`; false on time-out or error.
bool waitFor(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd p{fd, events, 0};
    const int n = poll(&p, 1, int(left));
    if (n > 0) return (p.revents & events) != 0 || (p.revents & (POLLHUP | POLLERR)) != 0;
    if (n < 0 && errno != EINTR) return false;
  }
}

// One request on a fresh connection from 127.0.0.1, every step within `timeout`. The status (0: failed).
int canaryExchange(int port, const std::string& request, std::string& reply, std::chrono::milliseconds timeout) {
  reply.clear();
  const auto deadline = Clock::now() + timeout;
  const int fd = openFrom("127.0.0.1", port);
  if (fd < 0) return 0;
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  int status = 0;
  size_t sent = 0;
  while (sent < request.size() && waitFor(fd, POLLOUT, deadline)) {
    const ssize_t n = send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n <= 0 && errno != EAGAIN) break;
    if (n > 0) sent += size_t(n);
  }
  if (sent == request.size()) {
    char buf[16384];
    while (waitFor(fd, POLLIN, deadline)) {
      const ssize_t n = recv(fd, buf, sizeof buf, 0);
      if (n == 0) break;
      if (n < 0) {
        if (errno == EAGAIN) continue;
        break;
      }
      reply.append(buf, size_t(n));
    }
    if (reply.rfind("HTTP/1.1 ", 0) == 0) status = std::atoi(reply.c_str() + 9);
  }
  close(fd);
  return status;
}

double peakResidentMiB(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::atof(line.c_str() + 6) / 1024.0;
  }
  return 0;
}

// The slow and the idle attackers: many connections on one thread, each opened again as soon as the edge
// closes it.
void holdConnections(const AttackSettings& s, int port, Clock::time_point end, AttackFigures& f) {
  struct Held {
    int fd = -1;
    bool slow = false;
    int source = 0;
    Clock::time_point nextByte;
  };
  const std::string slowStart = "GET /api/room/SLOWPOKE HTTP/1.1\r\nHost: edge\r\nX-Slow: ";
  const int sources = s.lastAttacker - s.firstAttacker + 1;
  std::vector<Held> held(size_t(s.slowClients + s.idleConnections));
  const auto open = [&](Held& h) {
    h.fd = openFrom(loopback(h.source), port);
    h.nextByte = Clock::now() + s.slowByteEvery;
    if (h.fd < 0) return;
    if (h.slow) {
      waitFor(h.fd, POLLOUT, Clock::now() + 1s);
      send(h.fd, slowStart.data(), slowStart.size(), MSG_NOSIGNAL);
      ++f.slowOpened;
    } else {
      ++f.idleOpened;
    }
  };
  for (size_t i = 0; i < held.size(); ++i) {
    held[i].slow = int(i) < s.slowClients;
    held[i].source = s.firstAttacker + int(i) % sources;
    open(held[i]);
  }
  std::vector<pollfd> fds(held.size());
  while (Clock::now() < end) {
    for (size_t i = 0; i < held.size(); ++i) fds[i] = {held[i].fd, POLLIN | POLLRDHUP, 0};
    poll(fds.data(), fds.size(), 50);
    const auto now = Clock::now();
    for (size_t i = 0; i < held.size() && now < end; ++i) {
      Held& h = held[i];
      bool closed = h.fd < 0 || (fds[i].revents & (POLLIN | POLLRDHUP | POLLHUP | POLLERR)) != 0;
      if (!closed && h.slow && now >= h.nextByte) {
        closed = send(h.fd, "s", 1, MSG_NOSIGNAL) < 0 && errno != EAGAIN;
        h.nextByte = now + s.slowByteEvery;
      }
      if (closed) {
        if (h.fd >= 0) close(h.fd);
        open(h);
      }
    }
  }
  for (auto& h : held) {
    if (h.fd >= 0) close(h.fd);
  }
}

// One huge request after another: `head`, then `piece` until `total` bytes, reading whatever the edge answers
// meanwhile. Each attempt's outcome is its status, 0 when the edge cut it without one.
void hugeRequests(int port, const std::string& source, const std::vector<std::string>& heads, const std::string& piece,
                  const std::string& tail, size_t total, Clock::time_point end, std::map<int, int>& outcomes) {
  for (size_t attempt = 0; Clock::now() < end; ++attempt) {
    const int fd = openFrom(source, port);
    if (fd < 0) {
      std::this_thread::sleep_for(10ms);
      continue;
    }
    const std::string& head = heads[attempt % heads.size()];
    size_t sent = 0;
    const size_t all = head.size() + total + tail.size();
    std::string reply;
    bool closed = false;
    while (!closed && Clock::now() < end) {
      pollfd p{fd, short(POLLIN | (sent < all ? POLLOUT : 0)), 0};
      if (poll(&p, 1, 100) <= 0) continue;
      if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
        char buf[4096];
        const ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n > 0) reply.append(buf, size_t(n));
        else if (n == 0 || errno != EAGAIN) closed = true;
      }
      if (!closed && (p.revents & POLLOUT) && sent < all) {
        const std::string* part = &piece;
        size_t offset = (sent - std::min(sent, head.size())) % piece.size();
        if (sent < head.size()) {
          part = &head;
          offset = sent;
        } else if (sent >= head.size() + total) {
          part = &tail;
          offset = sent - head.size() - total;
        }
        const ssize_t n = send(fd, part->data() + offset, part->size() - offset, MSG_NOSIGNAL);
        if (n > 0) sent += size_t(n);
        else if (errno != EAGAIN) closed = true;
      }
    }
    close(fd);
    if (Clock::now() >= end && reply.empty()) break;  // cut by the end of the run, not by the edge
    ++outcomes[reply.rfind("HTTP/1.1 ", 0) == 0 ? std::atoi(reply.c_str() + 9) : 0];
  }
}

}  // namespace

std::string describe(const std::map<int, int>& outcomes) {
  std::string out;
  for (const auto& [status, count] : outcomes) {
    if (!out.empty()) out += ", ";
    out += (status ? std::to_string(status) : std::string("cut")) + " x" + std::to_string(count);
  }
  return out.empty() ? "none finished" : out;
}

AttackFigures runAttack(const AttackSettings& s, int port, pid_t edgePid) {
  AttackFigures f;
  const auto start = Clock::now();
  const auto end = start + std::chrono::seconds(s.seconds);

  std::vector<std::thread> attackers;
  attackers.emplace_back([&] { holdConnections(s, port, end, f); });
  const std::string longLine = "GET /api/room/HEADERS HTTP/1.1\r\nHost: edge\r\nX-Long: ";
  attackers.emplace_back([&] {
    hugeRequests(port, loopback(s.lastAttacker - 1), {longLine}, std::string(65536, 'h'), "\r\n\r\n",
                 s.headerLineBytes, end, f.headerLine);
  });
  // In turn to a room (the body limit stops it) and to a path without a route.
  const std::string chunkHead = "Transfer-Encoding: chunked\r\nContent-Type: application/json\r\nHost: edge\r\n\r\n";
  char size[16];
  std::snprintf(size, sizeof size, "%x\r\n", 65536);
  attackers.emplace_back([&] {
    hugeRequests(port, loopback(s.lastAttacker),
                 {"POST /api/room/FLOOD HTTP/1.1\r\n" + chunkHead, "POST /api/nowhere HTTP/1.1\r\n" + chunkHead},
                 size + std::string(65536, '{') + "\r\n", "0\r\n\r\n", s.chunkedBytes / 65536 * (65536 + 9), end,
                 f.chunkedBody);
  });

  // The canary, from the first 500 ms of the attack to its end.
  std::vector<double> roundMs;
  std::string reply;
  const auto first = start + 500ms;
  for (int64_t k = 0;; ++k) {
    const auto due = first + k * 100ms;
    if (due >= end) break;
    ++f.rounds;
    std::this_thread::sleep_until(due);
    if (Clock::now() > due + 100ms) continue;  // a round that could not even start in time is not answered
    const auto began = Clock::now();
    const std::string id = "canary-" + std::to_string(k);
    const std::string body = R"({"signal":{"type":"CAMERA_STATE","cameraOn":true,"id":")" + id + R"("}})";
    const std::string post = "POST /api/room/CANARY HTTP/1.1\r\nHost: edge\r\nContent-Type: application/json\r\n"
                             "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    if (canaryExchange(port, post, reply, 2000ms) != 200) continue;
    const auto at = reply.find("\"ts\":");
    if (at == std::string::npos) continue;
    const int64_t ts = std::strtoll(reply.c_str() + at + 5, nullptr, 10);
    const std::string get = "GET /api/room/CANARY?since=" + std::to_string(ts - 1) + " HTTP/1.1\r\nHost: edge\r\n\r\n";
    if (canaryExchange(port, get, reply, 2000ms) != 200 || reply.find(id) == std::string::npos) continue;
    ++f.answered;
    roundMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - began).count());
  }
  for (auto& t : attackers) t.join();
  f.peakMiB = peakResidentMiB(edgePid);
  std::sort(roundMs.begin(), roundMs.end());
  if (!roundMs.empty()) {
    f.p50 = roundMs[roundMs.size() / 2];
    f.p99 = roundMs[std::min(roundMs.size() - 1, size_t(double(roundMs.size()) * 0.99))];
    f.worst = roundMs.back();
  }
  return f;
}

}  // namespace edgebench
