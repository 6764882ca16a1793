// lumenvale-edge's HTTP front as a process: route matching on paths of any length, the body memory one client
// address may hold, what replies left unread hold, and the answers to malformed requests.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "support/edge_process.h"

namespace {

using Json = nlohmann::json;
using testenv::EdgeProcess;
using testenv::connectFrom;
using testenv::readToEnd;
using Clock = std::chrono::steady_clock;

// Sends the bytes from `source` without ending the sending side (a client waiting for its answer) and returns
// what comes back until the server closes.
std::string ask(int port, const std::string& bytes, const char* source = "127.0.0.1") {
  const int fd = connectFrom(source, port);
  if (fd < 0) return {};
  std::thread sender([&] {
    for (size_t sent = 0; sent < bytes.size();) {
      const ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return;
      sent += size_t(n);
    }
  });
  std::string reply = readToEnd(fd);
  shutdown(fd, SHUT_RDWR);
  sender.join();
  close(fd);
  return reply;
}

int statusOf(const std::string& reply) {
  return reply.rfind("HTTP/1.1 ", 0) == 0 ? std::atoi(reply.c_str() + 9) : 0;
}

std::string headerOf(const std::string& reply, const std::string& name) {
  const auto at = reply.find("\r\n" + name + ": ");
  if (at == std::string::npos || at > reply.find("\r\n\r\n")) return {};
  const auto from = at + 4 + name.size();
  return reply.substr(from, reply.find("\r\n", from) - from);
}

std::string bodyOf(const std::string& reply) {
  const auto end = reply.find("\r\n\r\n");
  return end == std::string::npos ? std::string() : reply.substr(end + 4);
}

// Starts the edge with the soft stack limit at `stackKiB` (its threads' stacks take that size); restores ours.
std::unique_ptr<EdgeProcess> edgeWithStack(rlim_t stackKiB, std::vector<std::string> args) {
  rlimit saved{};
  getrlimit(RLIMIT_STACK, &saved);
  rlimit small = saved;
  small.rlim_cur = stackKiB * 1024;
  setrlimit(RLIMIT_STACK, &small);
  std::unique_ptr<EdgeProcess> edge;
  try {
    edge = std::make_unique<EdgeProcess>(std::move(args));
  } catch (...) {
    setrlimit(RLIMIT_STACK, &saved);
    throw;
  }
  setrlimit(RLIMIT_STACK, &saved);
  return edge;
}

TEST(EdgeRoutes, PathsOfAnyAllowedLengthAreMatchedWithoutExhaustingTheStack) {
  struct Case {
    const char* what;
    rlim_t stackKiB;
    std::vector<std::string> args;
    size_t pathBytes;
  };
  const Case cases[] = {
      {"the default limits on a 1 MiB stack", 1024, {}, 8000},
      {"a large connection memory", 8192, {"--connection-memory-bytes", "4194304"}, 2000000},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    auto edge = edgeWithStack(k.stackKiB, k.args);
    const std::string code(k.pathBytes, 'A');
    for (const std::string& path : {"/join/" + code, "/api/room/" + code, "/join-page/" + code + ".js"}) {
      const std::string reply = ask(edge->port(), "GET " + path + " HTTP/1.1\r\nHost: x\r\n\r\n");
      EXPECT_NE(statusOf(reply), 0) << path.substr(0, 20);
      ASSERT_TRUE(edge->running()) << path.substr(0, 20);
    }
    // The routes still tell their paths apart.
    EXPECT_EQ(statusOf(ask(edge->port(), "GET /join/" + code + " HTTP/1.1\r\nHost: x\r\n\r\n")), 200);
    EXPECT_EQ(statusOf(ask(edge->port(), "GET /join HTTP/1.1\r\nHost: x\r\n\r\n")), 200);
    EXPECT_EQ(statusOf(ask(edge->port(), "GET /joinX HTTP/1.1\r\nHost: x\r\n\r\n")), 404);
    EXPECT_EQ(statusOf(ask(edge->port(), "GET /join-page/room_call.js HTTP/1.1\r\nHost: x\r\n\r\n")), 200);
    EXPECT_EQ(statusOf(ask(edge->port(), "GET /join-page/a/room_call.js HTTP/1.1\r\nHost: x\r\n\r\n")), 404);
    EXPECT_EQ(statusOf(ask(edge->port(), "GET /join-page/room_call.jsx HTTP/1.1\r\nHost: x\r\n\r\n")), 404);
  }
}

// ---------------------------------------------------------------------------------------------------------------
// Body memory: what one address may hold of it.

// Starts a request whose body is declared but not sent, from `source`; the connection stays open.
int holdBody(int port, const char* source, const std::string& path, size_t declared,
             const std::string& extraHeaders = "") {
  const int fd = connectFrom(source, port);
  if (fd < 0) return -1;
  const std::string head = "POST " + path + " HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n" +
                           extraHeaders + "Content-Length: " + std::to_string(declared) + "\r\n\r\n{";
  send(fd, head.data(), head.size(), MSG_NOSIGNAL);
  return fd;
}

// True while the server has neither answered nor closed the connection.
bool stillHeld(int fd) {
  char byte;
  return recv(fd, &byte, 1, MSG_DONTWAIT) < 0 && errno == EAGAIN;
}

int post(int port, const char* source, const std::string& path, const std::string& body) {
  return statusOf(ask(port,
                      "POST " + path + " HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nContent-Length: " +
                          std::to_string(body.size()) + "\r\n\r\n" + body,
                      source));
}

const std::string kSignal = R"({"signal":{"type":"CAMERA_STATE","cameraOn":true,"id":"peer_~bbbbbbb_1_1","senderId":"peer_~bbbbbbb"}})";
const std::string kReport = R"({"message":"It broke.","email":"","app":"Lumenvale","version":"1.0","system":"Linux"})";

TEST(EdgeBodyMemory, UploadsWithoutASigninHoldNoneOfIt) {
  // One address may hold all of the memory here: only the check of the ID token keeps it for the others.
  EdgeProcess edge({"--transcribe-bytes", "1048576", "--body-memory-bytes", "4194304",
                    "--body-memory-per-address-bytes", "4194304", "--io-timeout-s", "30"});
  // Thirteen uploads from one address declare 1 MiB each, with no sign-in, and trickle.
  std::vector<int> uploads;
  for (int i = 0; i < 13; ++i) {
    const int fd = holdBody(edge.port(), "127.0.0.2", "/api/transcribe", 1048576);
    ASSERT_GE(fd, 0);
    uploads.push_back(fd);
  }
  // Every other client is served all along: in many rooms, and its bug reports.
  const auto until = Clock::now() + std::chrono::seconds(4);
  int round = 0;
  for (; Clock::now() < until; ++round) {
    for (int fd : uploads) send(fd, " ", 1, MSG_NOSIGNAL);
    EXPECT_EQ(post(edge.port(), "127.0.0.3", "/api/room/R" + std::to_string(round), kSignal), 200) << round;
    if (round < 4) {
      EXPECT_EQ(post(edge.port(), "127.0.0.4", "/api/bug-report", kReport), 200) << round;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  EXPECT_GE(round, 3);
  // The uploads are read and dropped, then refused for the missing sign-in.
  const std::string rest(1048576 - 1 - size_t(round), ' ');
  for (int fd : uploads) {
    std::thread sender([&] { send(fd, rest.data(), rest.size(), MSG_NOSIGNAL); });
    const std::string reply = readToEnd(fd);
    sender.join();
    close(fd);
    EXPECT_EQ(statusOf(reply), 401) << reply.substr(0, 200);
  }
}

// The index of the first of the connections that the server answers or closes (-1: none within 10 s).
int firstAnswered(const std::vector<int>& fds) {
  std::vector<pollfd> polled;
  for (int fd : fds) polled.push_back({fd, POLLIN, 0});
  if (poll(polled.data(), polled.size(), 10000) <= 0) return -1;
  for (size_t i = 0; i < polled.size(); ++i) {
    if (polled[i].revents) return int(i);
  }
  return -1;
}

TEST(EdgeBodyMemory, OneAddressHoldsAtMostItsShare) {
  EdgeProcess edge({"--body-memory-bytes", "262144", "--body-memory-per-address-bytes", "65536",
                    "--bug-report-bytes", "60000", "--io-timeout-s", "30", "--request-deadline-s", "30"});
  // Two reports being received from one address: its share holds one, the other is refused at once.
  std::vector<int> held;
  for (int i = 0; i < 2; ++i) {
    held.push_back(holdBody(edge.port(), "127.0.0.2", "/api/bug-report", 60000));
    ASSERT_GE(held.back(), 0);
  }
  int refused = firstAnswered(held);
  ASSERT_GE(refused, 0);
  const std::string refusal = readToEnd(held[size_t(refused)]);
  EXPECT_EQ(statusOf(refusal), 503) << refusal.substr(0, 100);
  EXPECT_TRUE(Json::parse(bodyOf(refusal), nullptr, false).contains("error")) << refusal;
  close(held[size_t(refused)]);
  held.erase(held.begin() + refused);

  // Four other addresses each send one: the memory of all holds three of them beside the first.
  std::vector<int> others;
  for (const char* source : {"127.0.0.3", "127.0.0.4", "127.0.0.5", "127.0.0.6"}) {
    others.push_back(holdBody(edge.port(), source, "/api/bug-report", 60000));
    ASSERT_GE(others.back(), 0);
  }
  refused = firstAnswered(others);
  ASSERT_GE(refused, 0);
  EXPECT_EQ(statusOf(readToEnd(others[size_t(refused)])), 503);
  close(others[size_t(refused)]);
  others.erase(others.begin() + refused);
  held.insert(held.end(), others.begin(), others.end());
  // What is left still takes a signal.
  EXPECT_EQ(post(edge.port(), "127.0.0.7", "/api/room/SHARE", kSignal), 200);
  for (int fd : held) {
    EXPECT_TRUE(stillHeld(fd));
    close(fd);
  }
  // Once they go, the first address may hold its share again.
  int status = 0;
  for (int i = 0; i < 100 && (status = post(edge.port(), "127.0.0.2", "/api/bug-report", kReport)) != 200; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(status, 200);
}

// ---------------------------------------------------------------------------------------------------------------
// Replies a client does not read.

// What the kernel holds for the edge's own side of its connections: the bytes queued to send on the sockets
// whose local port is the edge's. Other programs' sockets never count, whatever they do meanwhile.
size_t sendQueuedOn(int port) {
  size_t bytes = 0;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // the heading
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state, queues;
      fields >> slot >> local >> remote >> state >> queues;
      if (local.empty() || queues.empty() || state == "0A") continue;  // 0A: the listening socket
      if (std::stoi(local.substr(local.rfind(':') + 1), nullptr, 16) != port) continue;
      bytes += std::stoul(queues.substr(0, queues.find(':')), nullptr, 16);
    }
  }
  return bytes;
}

double residentMiB(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::atof(line.c_str() + 6) / 1024.0;
  }
  return 0;
}

// One address asks for a room of about 1 MiB on as many connections as it may have, reads none of the replies,
// and does so again, four times over. Whatever the edge has handed to the kernel stays there when the edge
// closes a connection: unread, it would live on in the kernel for minutes (about 62 MiB a round, 256 sockets
// holding 248 MiB, before the send queues were bounded). The replies' unsent part waits in small send
// buffers of connections that stay counted against the address until they are given up, and the edge's own
// memory holds the address's share of reply bodies.
TEST(EdgeReplies, RepliesLeftUnreadHoldBoundedKernelMemory) {
  EdgeProcess edge;  // default limits: 64 connections an address, send buffers of 64 KiB, 16 MiB of bodies
  const std::string pad(60000, 'x');
  for (int i = 0; i < 17; ++i) {
    const std::string body = R"({"signal":{"type":"NOISE","pad":")" + pad + "\"}}";
    ASSERT_EQ(post(edge.port(), "127.0.0.2", "/api/room/BIG", body), 200) << i;
  }
  const double startMiB = residentMiB(edge.pid());
  const std::string request = "GET /api/room/BIG HTTP/1.1\r\nHost: x\r\n\r\n";
  constexpr size_t kBound = size_t(64) * 2 * 65536;  // an address's connections, each a doubled send buffer
  std::vector<int> unread;
  size_t most = 0;
  double mostMiB = 0;
  for (int round = 0; round < 4; ++round) {
    for (int i = 0; i < 64; ++i) {
      const int fd = connectFrom("127.0.0.5", edge.port());
      if (fd < 0) continue;
      send(fd, request.data(), request.size(), MSG_NOSIGNAL);
      unread.push_back(fd);
    }
    // Until the edge has written what it will: the queues unchanged for half a second (5 s at most).
    size_t last = SIZE_MAX;
    for (int still = 0, i = 0; still < 5 && i < 50; ++i) {
      const size_t now = sendQueuedOn(edge.port());
      most = std::max(most, now);
      mostMiB = std::max(mostMiB, residentMiB(edge.pid()));
      still = now == last ? still + 1 : 0;
      last = now;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
  EXPECT_LE(most, kBound) << most / 1048576.0 << " MiB queued";
  // A sanitized edge keeps what it frees in quarantine, so its resident memory says nothing here.
  if (!std::getenv("LV_SANITIZED")) {
    EXPECT_LE(mostMiB - startMiB, 40.0) << "the edge's memory grew from " << startMiB << " to " << mostMiB << " MiB";
  }

  // Another address reads the whole room meanwhile.
  const std::string reply = ask(edge.port(), request, "127.0.0.6");
  ASSERT_EQ(statusOf(reply), 200);
  EXPECT_EQ(Json::parse(bodyOf(reply), nullptr, false).value("signals", Json::array()).size(), 17u);

  // Replies nobody takes are given up after --io-timeout-s without progress: the kernel holds nothing for them.
  size_t left = sendQueuedOn(edge.port());
  for (int i = 0; i < 300 && left > 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    left = sendQueuedOn(edge.port());
  }
  EXPECT_EQ(left, 0u);
  for (int fd : unread) close(fd);
  // And the address is served again.
  EXPECT_EQ(statusOf(ask(edge.port(), request, "127.0.0.5")), 200);
}

// A client that reads its reply slowly gets all of it, also when the edge has finished its side first.
TEST(EdgeReplies, ASlowReaderGetsTheWholeReply) {
  EdgeProcess edge;
  const std::string pad(60000, 'y');
  for (int i = 0; i < 17; ++i) {
    const std::string body = R"({"signal":{"type":"NOISE","pad":")" + pad + "\"}}";
    ASSERT_EQ(post(edge.port(), "127.0.0.2", "/api/room/BIG", body), 200) << i;
  }
  const int fd = connectFrom("127.0.0.3", edge.port());
  ASSERT_GE(fd, 0);
  const std::string request = "GET /api/room/BIG HTTP/1.1\r\nHost: x\r\n\r\n";
  send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  // 64 KiB every 200 ms: about 3.5 s for the room, each step well within the idle time.
  std::string reply;
  char buf[65536];
  for (ssize_t n; (n = recv(fd, buf, sizeof buf, 0)) > 0;) {
    reply.append(buf, size_t(n));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  close(fd);
  ASSERT_EQ(statusOf(reply), 200);
  const Json body = Json::parse(bodyOf(reply), nullptr, false);
  ASSERT_TRUE(body.is_object()) << reply.size() << " bytes";
  EXPECT_EQ(body["signals"].size(), 17u);
}

// ---------------------------------------------------------------------------------------------------------------
// Malformed requests (RFC 9112): each gets a clear answer with the edge's own short body, at once.

TEST(EdgeRequests, MalformedRequestsAreAnsweredAtOnceWithTheirStatus) {
  // A silent connection is not cut before the client below gives up on an answer.
  EdgeProcess edge({"--io-timeout-s", "30", "--request-deadline-s", "60"});
  const std::string post = "POST /api/room/X HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n";
  const std::string body = R"({"signal":{"type":"PEER_LEAVE"}})";
  const std::string length = "Content-Length: " + std::to_string(body.size()) + "\r\n";
  struct Case {
    const char* what;
    std::string request;
    int status;
    const char* allow;
  };
  const Case cases[] = {
      {"gzip, chunked", post + "Transfer-Encoding: gzip, chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n", 501, ""},
      {"chunked, identity", post + "Transfer-Encoding: chunked, identity\r\n\r\n5\r\nhello\r\n0\r\n\r\n", 501, ""},
      {"xchunked", post + "Transfer-Encoding: xchunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n", 501, ""},
      {"chunked twice", post + "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 501, ""},
      {"two different lengths", post + length + "Content-Length: 3\r\n\r\n" + body, 400, ""},
      {"HTTP/1.1 without Host", "GET /api/ice-servers HTTP/1.1\r\n\r\n", 400, ""},
      {"two Hosts", "GET /api/ice-servers HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", 400, ""},
      {"an unknown method", "BREW /api/room/X HTTP/1.1\r\nHost: x\r\n\r\n", 501, ""},
      {"a method the route lacks", "PUT /api/room/X HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n", 405,
       "GET, HEAD, POST"},
      {"POST to a page", "POST /api/ice-servers HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n", 405, "GET, HEAD"},
      {"a request line just within the memory", "GET /api/room/" + std::string(16100, 'A') + " HTTP/1.1\r\n\r\n", 414, ""},
      {"a long query", "GET /join/?" + std::string(16000, 'A') + " HTTP/1.1\r\nHost: x\r\n\r\n", 414, ""},
      // What still works as before.
      {"HTTP/1.0 without Host", "GET /api/ice-servers HTTP/1.0\r\n\r\n", 200, ""},
      {"two equal lengths", post + length + length + "\r\n" + body, 200, ""},
      {"chunked", post + "Transfer-Encoding: Chunked\r\n\r\n" + "20\r\n" + body + "\r\n0\r\n\r\n", 200, ""},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    const auto t0 = Clock::now();
    const std::string reply = ask(edge.port(), k.request);
    EXPECT_EQ(statusOf(reply), k.status) << reply.substr(0, 200);
    // Answered, not left to the idle time-out (30 s here; the client gives up after 10 s without a byte).
    EXPECT_LT(Clock::now() - t0, std::chrono::seconds(10));
    EXPECT_EQ(headerOf(reply, "Allow"), k.allow);
    if (k.status >= 400) {
      const auto error = Json::parse(bodyOf(reply), nullptr, false);
      EXPECT_TRUE(error.is_object() && error.contains("error")) << bodyOf(reply).substr(0, 200);
    }
    ASSERT_TRUE(edge.running());
  }
}

}  // namespace
