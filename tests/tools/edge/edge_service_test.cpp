// lumenvale-edge as a process: the mailbox over HTTP, its refusals, its limits and its survival of bad input.
#include <cstdlib>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <fstream>
#include <thread>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "support/edge_process.h"

namespace {

using Json = nlohmann::ordered_json;
using testenv::EdgeProcess;
using testenv::connectFrom;
using testenv::readToEnd;

httplib::Result post(httplib::Client& c, const std::string& path, const std::string& body) {
  return c.Post(path, body, "application/json");
}

// Sends raw bytes on a fresh connection and returns whatever comes back before the server closes it.
std::string rawExchange(int port, const std::string& bytes) {
  const int fd = connectFrom("127.0.0.1", port);
  if (fd < 0) return {};
  send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  shutdown(fd, SHUT_WR);
  std::string reply = readToEnd(fd);
  close(fd);
  return reply;
}

TEST(EdgeService, MailboxAnswersAndRefusesAsDocumented) {
  EdgeProcess edge({"--signal-bytes", "4096"});
  httplib::Client c(edge.host(), edge.port());
  const std::string join =
      R"({"signal":{"type":"PEER_JOIN","slotIndex":1,"participant":{"name":"Ann","title":"Host","contact":""},"cameraOn":true,"id":"peer_~aaaaaaa_1_1","senderId":"peer_~aaaaaaa"}})";

  struct Case {
    const char* what;
    const char* method;
    std::string path;
    std::string body;
    int status;
  };
  const Case cases[] = {
      {"a signal", "POST", "/api/room/MY%20ROOM", join, 200},
      {"not JSON", "POST", "/api/room/MY%20ROOM", "{\"signal\":", 400},
      {"no body", "POST", "/api/room/MY%20ROOM", "", 400},
      {"a list", "POST", "/api/room/MY%20ROOM", "[]", 400},
      {"signal not an object", "POST", "/api/room/MY%20ROOM", R"({"signal":"PEER_JOIN"})", 400},
      {"too large", "POST", "/api/room/MY%20ROOM", R"({"signal":{"x":")" + std::string(5000, 'x') + "\"}}", 413},
      {"no room", "POST", "/api/room/", join, 404},
      {"malformed code", "POST", "/api/room/AB%G1", join, 400},
      {"code too long", "GET", "/api/room/" + std::string(65, 'A'), "", 400},
      {"bad cursor", "GET", "/api/room/MY%20ROOM?since=soon", "", 400},
      {"no news yet", "GET", "/api/announcements", "", 200},
      {"an empty bug report", "POST", "/api/bug-report", "{}", 400},
      {"transcription without a token", "POST", "/api/transcribe", "{}", 401},
      {"an unknown path", "GET", "/api/nothing", "", 404},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    auto r = std::string(k.method) == "POST" ? post(c, k.path, k.body) : c.Get(k.path);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, k.status);
    if (k.path.rfind("/api/", 0) == 0) {
      EXPECT_EQ(r->get_header_value("Content-Type"), "application/json; charset=utf-8");
      const auto body = Json::parse(r->body, nullptr, false);
      ASSERT_TRUE(body.is_object()) << r->body;
      EXPECT_EQ(body.contains("error"), k.status != 200) << r->body;
    }
  }

  // Only the one good signal was stored, as it was sent, with the service's stamp as its last key; the
  // decoded code names the room whichever way it is spelt.
  auto all = c.Get("/api/room/MY%20ROOM");
  ASSERT_TRUE(all);
  ASSERT_EQ(all->status, 200);
  const auto signals = Json::parse(all->body).at("signals");
  ASSERT_EQ(signals.size(), 1u);
  Json expected = Json::parse(join)["signal"];
  expected["ts"] = signals[0]["ts"];
  EXPECT_EQ(signals[0].dump(), expected.dump());
  const int64_t ts = signals[0]["ts"].get<int64_t>();
  EXPECT_EQ(Json::parse(c.Get("/api/room/MY%20ROOM?since=" + std::to_string(ts - 1))->body)["signals"].size(), 1u);
  EXPECT_EQ(c.Get("/api/room/MY%20ROOM?since=" + std::to_string(ts))->body, R"({"signals":[]})");
  EXPECT_EQ(c.Get("/api/room/MY ROOM")->body, all->body);
  EXPECT_EQ(c.Get("/api/room/my%20room")->body, R"({"signals":[]})");
}

TEST(EdgeService, ParallelPostersAllLandInStampOrder) {
  EdgeProcess edge;
  constexpr int kThreads = 8, kEach = 25;
  std::vector<std::thread> threads;
  std::atomic<int> stored{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      httplib::Client c(edge.host(), edge.port());
      for (int i = 0; i < kEach; ++i) {
        const std::string body = R"({"signal":{"type":"CAMERA_STATE","cameraOn":true,"id":")" +
                                 std::to_string(t) + "_" + std::to_string(i) + "\"}}";
        auto r = post(c, "/api/room/BUSY", body);
        if (r && r->status == 200) ++stored;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(stored, kThreads * kEach);
  httplib::Client c(edge.host(), edge.port());
  const auto signals = Json::parse(c.Get("/api/room/BUSY")->body).at("signals");
  ASSERT_EQ(signals.size(), size_t(kThreads * kEach));
  for (size_t i = 1; i < signals.size(); ++i) {
    ASSERT_LT(signals[i - 1]["ts"].get<int64_t>(), signals[i]["ts"].get<int64_t>());
  }
}

TEST(EdgeService, LimitsAndSettingsComeFromOptions) {
  const std::string ice = R"([{"urls":["turn:turn.example:3478"],"username":"u","credential":"c"}])";
  EdgeProcess edge({"--max-rooms", "1", "--ice-servers", ice});
  httplib::Client c(edge.host(), edge.port());
  EXPECT_EQ(post(c, "/api/room/ONE", R"({"signal":{}})")->status, 200);
  auto second = post(c, "/api/room/TWO", R"({"signal":{}})");
  EXPECT_EQ(second->status, 503);
  EXPECT_EQ(c.Get("/api/room/TWO")->body, R"({"signals":[]})");
  EXPECT_EQ(c.Get("/api/ice-servers")->body, R"({"iceServers":)" + ice + "}");

  EdgeProcess plain;
  httplib::Client p(plain.host(), plain.port());
  EXPECT_EQ(p.Get("/api/ice-servers")->body, R"({"iceServers":[]})");

  // Unusable settings stop the program before it serves.
  for (const auto& bad : {std::vector<std::string>{"--retention-s", "1"},
                                             {"--ice-servers", "[{\"url\":\"stun:x\"}]"},
                                             {"--no-such-option", "1"},
                                             {"--threads", "many"}}) {
    EXPECT_THROW(EdgeProcess{bad}, std::runtime_error) << bad[0];
  }
}

TEST(EdgeService, SurvivesMalformedTrafficAndStopsCleanly) {
  EdgeProcess edge;
  const std::string junk[] = {
      std::string("\x00\xff\x13garbage\r\n\r\n", 14),
      "GET\r\n\r\n",
      "POST /api/room/X HTTP/1.1\r\nContent-Length: 99999999999999999999\r\n\r\n{}",
      "POST /api/room/X HTTP/1.1\r\nContent-Length: 50\r\n\r\n{\"signal\":{}",  // body cut short
      "POST /api/room/X HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n",
      "GET /api/room/" + std::string(20000, 'A') + " HTTP/1.1\r\n\r\n",
      "GET /api/room/X HTTP/1.1\r\nX: " + std::string(20000, 'h') + "\r\n\r\n",
      "GET /api/room/%00%0A%0D HTTP/1.1\r\n\r\n",
  };
  for (const auto& bytes : junk) {
    const std::string reply = rawExchange(edge.port(), bytes);
    // Refused, answered, or dropped; never a server error.
    EXPECT_TRUE(reply.empty() || (reply.rfind("HTTP/1.1 ", 0) == 0 && reply[9] != '5')) << reply.substr(0, 80);
    ASSERT_TRUE(edge.running());
  }
  httplib::Client c(edge.host(), edge.port());
  auto r = post(c, "/api/room/X", R"({"signal":{"type":"PEER_LEAVE"}})");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(Json::parse(c.Get("/api/room/X")->body)["signals"].size(), 1u);

  const int status = edge.stop();
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// ---------------------------------------------------------------------------------------------------------------
// The limits of a service facing the internet: every request's memory, connections per address and in all, and
// a deadline for the whole request.

// Sends `head`, then `fill` repeated until `total` bytes or until the server stops taking them, while reading
// the reply on this thread: the server may answer (and close) long before a large request is sent.
std::string sendHuge(int port, const std::string& head, const std::string& fill, size_t total) {
  const int fd = connectFrom("127.0.0.1", port);
  if (fd < 0) return {};
  std::thread sender([&] {
    send(fd, head.data(), head.size(), MSG_NOSIGNAL);
    for (size_t sent = 0; sent < total; sent += fill.size()) {
      if (send(fd, fill.data(), fill.size(), MSG_NOSIGNAL) <= 0) return;
    }
  });
  std::string reply = readToEnd(fd);
  shutdown(fd, SHUT_RDWR);  // ends a sender the server still takes bytes from
  sender.join();
  close(fd);
  return reply;
}

int statusOf(const std::string& reply) {
  return reply.rfind("HTTP/1.1 ", 0) == 0 ? std::atoi(reply.c_str() + 9) : 0;
}

// The resident memory of a process, in MiB.
double residentMiB(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::atof(line.c_str() + 6) / 1024.0;
  }
  return 0;
}

std::string chunked(size_t chunkBytes) {
  char size[32];
  std::snprintf(size, sizeof size, "%zx\r\n", chunkBytes);
  return size + std::string(chunkBytes, 'x') + "\r\n";
}

TEST(EdgeLimits, OversizedRequestsAreRefusedEarlyWithTheirStatus) {
  EdgeProcess edge({"--signal-bytes", "4096"});
  const std::string signalHead = "POST /api/room/BIG HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n";
  std::string manyHeaders = "GET /api/room/X HTTP/1.1\r\n";
  for (int i = 0; i < 2000; ++i) manyHeaders += "X-" + std::to_string(i) + ": 1\r\n";
  struct Case {
    const char* what;
    std::string head;
    std::string fill;
    size_t total;
    int status;
  };
  const Case cases[] = {
      {"a 64 MiB request line", "GET /api/room/", "A", size_t(64) << 20, 414},
      {"a 64 MiB header line", "GET /api/room/X HTTP/1.1\r\nX-Long: ", std::string(4096, 'h'), size_t(64) << 20, 431},
      {"2,000 short headers", manyHeaders + "\r\n", "", 0, 431},
      {"a declared body over the route's limit", signalHead + "Content-Length: 100000000\r\n\r\n",
       std::string(4096, 'x'), size_t(64) << 20, 413},
      {"a chunked body over the route's limit", signalHead + "Transfer-Encoding: chunked\r\n\r\n", chunked(4096),
       size_t(64) << 20, 413},
      {"a chunked body to a path without a route",
       "POST /api/nothing HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n", chunked(65536), size_t(64) << 20,
       404},
      {"a body to a route that takes none", "GET /api/announcements HTTP/1.1\r\nHost: x\r\nContent-Length: 1000000\r\n\r\n",
       std::string(4096, 'x'), 1000000, 413},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    const std::string reply = sendHuge(edge.port(), k.head, k.fill, k.total);
    EXPECT_EQ(statusOf(reply), k.status) << reply.substr(0, 120);
    ASSERT_TRUE(edge.running());
  }
  // None of it was held: the service stayed small (it took megabytes, not the hundreds it was sent). The
  // sanitizers' shadow memory and quarantine about double what a process keeps.
  EXPECT_LT(residentMiB(edge.pid()), std::getenv("LV_SANITIZED") ? 128.0 : 64.0);

  // A signal within the limit, sent in chunks, is stored as any other.
  const std::string body = R"({"signal":{"type":"PEER_LEAVE"}})";
  const auto chunk = [](const std::string& part) {
    char size[16];
    std::snprintf(size, sizeof size, "%zx\r\n", part.size());
    return size + part + "\r\n";
  };
  const std::string reply = rawExchange(edge.port(), signalHead + "Transfer-Encoding: chunked\r\n\r\n" +
                                                         chunk(body.substr(0, 5)) + chunk(body.substr(5)) + "0\r\n\r\n");
  EXPECT_EQ(statusOf(reply), 200) << reply;
  httplib::Client c(edge.host(), edge.port());
  EXPECT_EQ(Json::parse(c.Get("/api/room/BIG")->body)["signals"].size(), 1u);
  // The bug report's own words for a report over its limit.
  auto big = c.Post("/api/bug-report", std::string(70000, ' '), "application/json");
  ASSERT_TRUE(big);
  EXPECT_EQ(big->status, 413);
  EXPECT_EQ(Json::parse(big->body)["error"], "The report is too long.");
}

TEST(EdgeLimits, ConnectionCapsRefuseOneAddressWhileOthersAreServed) {
  EdgeProcess edge({"--max-connections-per-address", "4", "--event-threads", "1", "--max-connections", "12"});
  std::vector<int> held;
  for (int i = 0; i < 4; ++i) {
    const int fd = connectFrom("127.0.0.2", edge.port());
    ASSERT_GE(fd, 0);
    held.push_back(fd);
  }
  // Connections are counted once accepted: ask on one of them and wait for the answer, so all are in.
  const std::string ask = "GET /api/ice-servers HTTP/1.1\r\nHost: x\r\n\r\n";
  send(held.back(), ask.data(), ask.size(), MSG_NOSIGNAL);
  EXPECT_EQ(statusOf(readToEnd(held.back())), 200);
  close(held.back());
  held.pop_back();
  const int again = connectFrom("127.0.0.2", edge.port());
  ASSERT_GE(again, 0);
  held.push_back(again);

  // The fifth from the same address is closed unanswered; another address is served.
  const auto requestFrom = [&](const char* source) {
    const int fd = connectFrom(source, edge.port());
    if (fd < 0) return std::string();
    send(fd, ask.data(), ask.size(), MSG_NOSIGNAL);
    std::string reply = readToEnd(fd);
    close(fd);
    return reply;
  };
  // The held connection only counts once the server has accepted it: wait for that.
  std::string refused;
  for (int i = 0; i < 100 && !(refused = requestFrom("127.0.0.2")).empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(refused, "");
  EXPECT_EQ(statusOf(requestFrom("127.0.0.3")), 200);
  EXPECT_EQ(statusOf(requestFrom("127.0.0.1")), 200);

  // Once they go, the address is served again.
  for (int fd : held) close(fd);
  std::string served;
  for (int i = 0; i < 100 && statusOf(served = requestFrom("127.0.0.2")) != 200; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(statusOf(served), 200);
}

TEST(EdgeLimits, ConnectionsOverTheTotalCapWaitUnacceptedUntilOthersGo) {
  EdgeProcess edge({"--max-connections", "8", "--event-threads", "1", "--io-timeout-s", "60"});
  std::vector<int> held;
  for (int i = 0; i < 8; ++i) held.push_back(connectFrom(i < 4 ? "127.0.0.2" : "127.0.0.3", edge.port()));
  const std::string ask = "GET /api/ice-servers HTTP/1.1\r\nHost: x\r\n\r\n";
  // Wait until the server holds all eight: a ninth is then left in the listen queue, unanswered.
  int waiting = -1;
  for (int attempt = 0; attempt < 50; ++attempt) {
    waiting = connectFrom("127.0.0.4", edge.port());
    ASSERT_GE(waiting, 0);
    send(waiting, ask.data(), ask.size(), MSG_NOSIGNAL);
    timeval shortWait{0, 300000};
    setsockopt(waiting, SOL_SOCKET, SO_RCVTIMEO, &shortWait, sizeof shortWait);
    char byte;
    if (recv(waiting, &byte, 1, MSG_PEEK) < 0 && errno == EAGAIN) break;
    close(waiting);
    waiting = -1;
  }
  ASSERT_GE(waiting, 0) << "the ninth connection was always served";
  timeval longWait{10, 0};
  setsockopt(waiting, SOL_SOCKET, SO_RCVTIMEO, &longWait, sizeof longWait);
  // One held connection goes: the waiting one is taken in and answered.
  close(held.back());
  held.pop_back();
  EXPECT_EQ(statusOf(readToEnd(waiting)), 200);
  close(waiting);
  for (int fd : held) close(fd);
}

TEST(EdgeLimits, SlowClientsAreCutAtTheDeadlineAndStarveNoOne) {
  EdgeProcess edge({"--request-deadline-s", "2", "--io-timeout-s", "5", "--event-threads", "1", "--threads", "1"});
  using Clock = std::chrono::steady_clock;
  // More trickling clients than the service has threads, each sending a header byte every 300 ms.
  constexpr int kSlow = 24;
  const auto began = Clock::now();  // before any of them connects: no deadline can end earlier than 2 s after
  std::vector<int> slow;
  for (int i = 0; i < kSlow; ++i) {
    const int fd = connectFrom("127.0.0.2", edge.port());
    ASSERT_GE(fd, 0);
    const std::string start = "GET /api/room/SLOW HTTP/1.1\r\nX-Slow: ";
    send(fd, start.data(), start.size(), MSG_NOSIGNAL);
    slow.push_back(fd);
  }
  std::vector<double> cutAfter(kSlow, -1);
  std::thread trickle([&] {
    for (int left = kSlow; left > 0;) {
      for (int i = 0; i < kSlow; ++i) {
        if (cutAfter[size_t(i)] >= 0) continue;
        char probe;
        const ssize_t n = recv(slow[size_t(i)], &probe, 1, MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN) || send(slow[size_t(i)], "h", 1, MSG_NOSIGNAL) < 0) {
          cutAfter[size_t(i)] = std::chrono::duration<double>(Clock::now() - began).count();
          --left;
        }
      }
      if (std::chrono::duration<double>(Clock::now() - began).count() > 8) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
  });
  // Meanwhile another client is served promptly.
  httplib::Client c(edge.host(), edge.port());
  c.set_read_timeout(5, 0);
  int served = 0;
  double slowest = 0;
  while (Clock::now() - began < std::chrono::seconds(3)) {
    const auto t0 = Clock::now();
    auto r = post(c, "/api/room/FAST", R"({"signal":{"type":"CAMERA_STATE"}})");
    slowest = std::max(slowest, std::chrono::duration<double>(Clock::now() - t0).count());
    if (r && r->status == 200) ++served;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  trickle.join();
  EXPECT_GE(served, 10);
  EXPECT_LT(slowest, 2.0);
  // Every trickling client was cut near the deadline, though none was ever silent for the idle time-out.
  for (int i = 0; i < kSlow; ++i) {
    EXPECT_GE(cutAfter[size_t(i)], 1.9) << i;
    EXPECT_LE(cutAfter[size_t(i)], 4.5) << i;  // well before the 5 s of silence that would have cut an idle one
    close(slow[size_t(i)]);
  }
}

TEST(EdgeLimits, HandlersSeeTheClientAddressAndAProxyOnlyWhenTrusted) {
  EdgeProcess edge({"--bug-reports-per-address", "1", "--trusted-proxy", "127.0.0.9"});
  const std::string report =
      R"({"message":"It broke.","email":"","app":"Lumenvale","version":"1.0","system":"Linux"})";
  const auto send = [&](const char* source, const std::string& forwardedFor) {
    const int fd = connectFrom(source, edge.port());
    if (fd < 0) return 0;
    std::string request = "POST /api/bug-report HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n";
    if (!forwardedFor.empty()) request += "X-Forwarded-For: " + forwardedFor + "\r\n";
    request += "Content-Length: " + std::to_string(report.size()) + "\r\n\r\n" + report;
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    const int status = statusOf(readToEnd(fd));
    close(fd);
    return status;
  };
  EXPECT_EQ(send("127.0.0.2", ""), 200);
  EXPECT_EQ(send("127.0.0.2", ""), 429);
  EXPECT_EQ(send("127.0.0.3", ""), 200);  // each address is counted on its own
  // A client cannot pass itself off as another by the header...
  EXPECT_EQ(send("127.0.0.2", "198.51.100.7"), 429);
  // ...but the trusted proxy names the clients it forwards, each counted on its own.
  EXPECT_EQ(send("127.0.0.9", "198.51.100.7"), 200);
  EXPECT_EQ(send("127.0.0.9", "10.0.0.1, 198.51.100.8"), 200);
  EXPECT_EQ(send("127.0.0.9", "198.51.100.7"), 429);
}

TEST(EdgeLimits, BodiesBeingReceivedShareOneBudget) {
  EdgeProcess edge({"--body-memory-bytes", "65536", "--bug-report-bytes", "60000"});
  // A report that declares 60,000 bytes and sends the first few: its room is held while it trickles.
  const std::string start = "POST /api/bug-report HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
                            "Content-Length: 60000\r\n\r\n{\"message\":";
  const auto holdReport = [&] {
    const int fd = connectFrom("127.0.0.2", edge.port());
    if (fd >= 0) send(fd, start.data(), start.size(), MSG_NOSIGNAL);
    return fd;
  };
  const auto stillHeld = [](int fd) {
    char byte;
    return recv(fd, &byte, 1, MSG_DONTWAIT) < 0 && errno == EAGAIN;
  };
  const std::string signal = R"({"signal":{"type":"CAMERA_STATE","pad":")" + std::string(8000, 'p') + "\"}}";
  const auto postSignal = [&] {
    httplib::Client c(edge.host(), edge.port());
    auto r = post(c, "/api/room/ROOMY", signal);
    return r ? r->status : 0;
  };
  int held = holdReport();
  ASSERT_GE(held, 0);
  int status = 0;
  for (int i = 0; i < 100 && (status = postSignal()) != 503; ++i) {  // until the held body is counted
    if (!stillHeld(held)) {  // the signal came first and the report found no room: hold it again
      close(held);
      held = holdReport();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(status, 503);
  EXPECT_TRUE(stillHeld(held));
  close(held);
  for (int i = 0; i < 100 && (status = postSignal()) != 200; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(status, 200);
}

}  // namespace
