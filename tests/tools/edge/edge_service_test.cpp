// lumenvale-edge as a process: the mailbox over HTTP, its refusals, its limits and its survival of bad input.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "support/edge_process.h"

namespace {

using Json = nlohmann::ordered_json;
using testenv::EdgeProcess;

httplib::Result post(httplib::Client& c, const std::string& path, const std::string& body) {
  return c.Post(path, body, "application/json");
}

// Sends raw bytes on a fresh connection and returns whatever comes back before the server closes it.
std::string rawExchange(int port, const std::string& bytes) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(uint16_t(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  timeval tv{10, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  std::string reply;
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    shutdown(fd, SHUT_WR);
    char buf[4096];
    ssize_t n;
    while ((n = recv(fd, buf, sizeof buf, 0)) > 0) reply.append(buf, size_t(n));
  }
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

}  // namespace
