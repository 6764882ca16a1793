// lumenvale-edge's news and bug reports: the announcements file as it is published, changed or broken, and
// bug reports checked, stored line by line with their keys in order, limited per address, and kept whole when
// a write fails or an earlier run left a torn line.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "support/edge_process.h"

namespace {

using Json = nlohmann::ordered_json;
using testenv::EdgeProcess;

// Truncates any earlier content, and binary mode lets bytes such as \xff or a torn line reach the
// disk unchanged. The stream closes on return, so the text is written out before a test sends its
// next request.
void writeFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// A file that does not exist reads as an empty string, the same as an empty one.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Doubles as a check: Json::parse throws on a torn or blank line, which fails the calling test. A
// closing newline adds no extra entry, so the size is the number of stored reports.
std::vector<Json> lines(const std::string& path) {
  std::vector<Json> out;
  std::istringstream in(readFile(path));
  for (std::string line; std::getline(in, line);) out.push_back(Json::parse(line));
  return out;
}

// Builds a valid request body whose keys keep this order, because Json is the ordered kind; the
// key-order check on stored lines relies on that. dump() escapes newlines and quotes inside the
// message.
std::string report(const std::string& message, const std::string& email = "") {
  return Json{{"message", message}, {"email", email}, {"app", "linux"}, {"version", "1.0.5"}, {"system", "Debian 12"}}
      .dump();
}

// A service whose stderr goes to `logPath` (it inherits the stream while it starts).
std::unique_ptr<EdgeProcess> edgeLoggingTo(const std::string& logPath) {
  // Close-on-exec keeps this descriptor out of the service; the copy that dup2 puts on stderr does
  // not carry the flag and is inherited.
  const int log = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  const int saved = ::dup(STDERR_FILENO);
  ::dup2(log, STDERR_FILENO);
  // The process has to start between the two dup2 calls: it keeps the stderr it was started with,
  // while the test gets its own back.
  auto edge = std::make_unique<EdgeProcess>();
  ::dup2(saved, STDERR_FILENO);
  ::close(saved);
  ::close(log);
  return edge;
}

// Runs one service through a row of file states, without a restart, and checks both the reply and
// what was added to its log.
TEST(EdgeNews, ServesTheAnnouncementsFileAsItChanges) {
  const std::string logPath = testing::TempDir() + "edge-news-" + std::to_string(::getpid()) + ".log";
  const auto started = edgeLoggingTo(logPath);
  EdgeProcess& edge = *started;
  httplib::Client c(edge.host(), edge.port());
  const std::string file = edge.dataDir() + "/announcements.json";
  // Written compactly, empty linkLabel included, because replies are compared with it byte for
  // byte.
  const std::string item =
      R"({"id":"n1","title":"Captions","body":"Now with captions.","linkUrl":"https://lumenvale.app/c","linkLabel":"","createdAt":1772668800000})";

  struct Case {
    const char* what;
    std::optional<std::string> content;  // none: no file
    std::string items;                   // the reply's "items", as JSON text
    bool logged = false;                 // a broken file is reported with one line
  };
  // Order matters: the last case puts a good file after several broken ones, so it shows that news
  // comes back. The deeply nested and the oversized texts are well-formed JSON, so only their
  // depth or size (2 << 20 is 2,097,152 characters of title) can be the reason to refuse them. An
  // empty file counts as no news and is not logged, unlike broken JSON.
  const Case cases[] = {
      {"no file", std::nullopt, "[]"},
      {"an empty file", "", "[]"},
      {"the reply's shape", R"({"items":[)" + item + "]}", "[" + item + "]"},
      {"a bare list", "[" + item + R"(,{"id":"n2","title":"Two"}])", "[" + item + R"(,{"id":"n2","title":"Two"}])"},
      {"no items member", R"({"news":[]})", "[]"},
      {"not JSON", R"({"items":[{"id":"n1",)", "[]", true},
      {"items not a list", R"({"items":{"id":"n1"}})", "[]", true},
      {"a number", "42", "[]", true},
      {"nested too deeply", std::string(5000, '[') + std::string(5000, ']'), "[]", true},
      {"not UTF-8", "{\"items\":[{\"id\":\"\xff\xfe\"}]}", "[]", true},
      {"over the size limit", R"({"items":[{"id":"n1","title":")" + std::string(2 << 20, 'x') + "\"}]}", "[]", true},
      {"published again", R"({"items":[)" + item + "]}", "[" + item + "]"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    // Each case starts without a file, so one with no content really tests its absence; remove()
    // does not mind a missing file.
    std::filesystem::remove(file);
    if (k.content) writeFile(file, *k.content);
    // The log only grows, so its length before the request marks where this case's own output
    // begins.
    const size_t logged = readFile(logPath).size();
    auto r = c.Get("/api/announcements");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->get_header_value("Content-Type"), "application/json; charset=utf-8");
    EXPECT_EQ(r->body, R"({"items":)" + k.items + "}");
    // The line is written before the reply goes out.
    const std::string added = readFile(logPath).substr(logged);
    if (k.logged) {
      EXPECT_EQ(std::count(added.begin(), added.end(), '\n'), 1) << added;
      EXPECT_NE(added.find("edge: announcements: "), std::string::npos) << added;
      EXPECT_NE(added.find("serving no news"), std::string::npos) << added;
    } else {
      EXPECT_EQ(added, "");
    }
  }
  // Asked again, an unchanged broken file is not reported again.
  const size_t logged = readFile(logPath).size();
  // The case before ended with a good file, so this broken one is new and due one report; the
  // count below covers both requests together.
  writeFile(file, "{");
  c.Get("/api/announcements");
  c.Get("/api/announcements");
  const std::string added = readFile(logPath).substr(logged);
  EXPECT_EQ(std::count(added.begin(), added.end(), '\n'), 1) << added;
  ASSERT_TRUE(edge.running());
}

// The limit of 100 keeps the test's 12 posts from being answered with 429. The body limit of 32768
// lies between the report of 2001 characters, which must fail on its length with 400, and the one
// of 40000, which must fail on its size with 413.
TEST(EdgeNews, StoresAcceptedReportsAndRefusesBadOnes) {
  EdgeProcess edge({"--bug-reports-per-address", "100", "--bug-report-bytes", "32768"});
  httplib::Client c(edge.host(), edge.port());
  const std::string file = edge.dataDir() + "/bug-reports.jsonl";

  // Keys stay in the order they came; a message of shell and path characters is only text.
  const std::string hostile = "Crash on join; $(touch /tmp/x) `id` ../../etc/passwd\n\"quoted\" \xC3\xA9t\xC3\xA9";
  const std::string inOrder = report(hostile, "ann@example.com");
  // The keys run in reverse and "extra" is unknown: the stored line must keep the sender's order
  // but drop the extra key.
  const std::string otherOrder =
      R"({"system":"S","version":"V","app":"linux","email":"","message":"Second report here","extra":{"x":1}})";
  for (const std::string& body : {inOrder, otherOrder}) {
    auto r = c.Post("/api/bug-report", body, "application/json");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body, R"({"ok":true})");
  }

  struct Case {
    const char* what;
    std::string body;
    int status;
  };
  const Case refused[] = {
      {"not JSON", "{\"message\":", 400},
      {"a list", "[]", 400},
      {"no body", "", 400},
      {"a missing key", R"({"message":"long enough text","email":"","app":"linux","version":"1"})", 400},
      {"a number for a text", R"({"message":"long enough text","email":5,"app":"a","version":"v","system":"s"})", 400},
      {"a blank message", report("   \n "), 400},
      {"a message of 2001 characters", report(std::string(2001, 'm')), 400},
      {"an over-long system text", Json{{"message", "fine"}, {"email", ""}, {"app", "a"}, {"version", "v"},
                                        {"system", std::string(201, 's')}}.dump(), 400},
      {"over the body limit", report(std::string(40000, 'm')), 413},
  };
  for (const Case& k : refused) {
    SCOPED_TRACE(k.what);
    auto r = c.Post("/api/bug-report", k.body, "application/json");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, k.status);
    // Parsing without exceptions turns a reply that is not JSON into a discarded value, which the
    // is_object check then reports along with the body.
    const Json reply = Json::parse(r->body, nullptr, false);
    ASSERT_TRUE(reply.is_object()) << r->body;
    ASSERT_TRUE(reply["error"].is_string());
    EXPECT_FALSE(reply["error"].get<std::string>().empty());
  }
  // A message of exactly 2000 characters (two bytes each) is taken.
  std::string longest;
  // That makes 4000 bytes, so the post passes only if the limit of 2000 counts characters rather
  // than bytes.
  for (int i = 0; i < 2000; ++i) longest += "\xC3\xA9";
  EXPECT_EQ(c.Post("/api/bug-report", report(longest), "application/json")->status, 200);

  const auto stored = lines(file);
  // Two reports from the loop and the longest one; none of the nine refused bodies may leave a
  // line.
  ASSERT_EQ(stored.size(), 3u);
  std::vector<std::string> keys;
  for (const auto& [key, value] : stored[0].items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"receivedAt", "message", "email", "app", "version", "system"}));
  EXPECT_EQ(stored[0]["message"], hostile);
  EXPECT_EQ(stored[0]["email"], "ann@example.com");
  EXPECT_EQ(stored[0]["receivedAt"].get<std::string>().size(), 24u);  // 2026-03-05T10:20:30.123Z
  keys.clear();
  for (const auto& [key, value] : stored[1].items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"receivedAt", "system", "version", "app", "email", "message"}));
  EXPECT_EQ(stored[2]["message"], longest);
  // Nothing but the report file was made in the data folder.
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(edge.dataDir())) {
    names.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(names, std::vector<std::string>{"bug-reports.jsonl"});
}

// The first service tests the limit per address, the second the cap on the file, so each refusal
// has its own cause and status: 429 or 503.
TEST(EdgeNews, LimitsReportsPerAddressAndTheFileSize) {
  EdgeProcess edge({"--bug-reports-per-address", "3", "--bug-report-window-s", "2"});
  httplib::Client c(edge.host(), edge.port());
  std::vector<int> statuses;
  for (int i = 0; i < 4; ++i) {
    statuses.push_back(c.Post("/api/bug-report", report("Report number " + std::to_string(i)), "application/json")->status);
  }
  EXPECT_EQ(statuses, (std::vector<int>{200, 200, 200, 429}));
  auto refused = c.Post("/api/bug-report", report("One more report"), "application/json");
  EXPECT_EQ(refused->status, 429);
  EXPECT_FALSE(Json::parse(refused->body)["error"].get<std::string>().empty());
  // Refused reports are not stored: five were sent, three are kept.
  EXPECT_EQ(lines(edge.dataDir() + "/bug-reports.jsonl").size(), 3u);
  // The window slides: after it the address may send again.
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));
  EXPECT_EQ(c.Post("/api/bug-report", report("After the pause"), "application/json")->status, 200);

  // A full file refuses further reports and keeps every line whole.
  EdgeProcess small({"--bug-reports-bytes", "1024"});
  httplib::Client s(small.host(), small.port());
  statuses.clear();
  for (int i = 0; i < 4; ++i) {
    statuses.push_back(s.Post("/api/bug-report", report(std::string(200, char('a' + i))), "application/json")->status);
  }
  EXPECT_EQ(statuses, (std::vector<int>{200, 200, 200, 503}));
  EXPECT_EQ(lines(small.dataDir() + "/bug-reports.jsonl").size(), 3u);
}

TEST(EdgeNews, ATornLastLineIsCutBeforeTheNextReport) {
  EdgeProcess edge({"--bug-reports-per-address", "100"});
  httplib::Client c(edge.host(), edge.port());
  const std::string file = edge.dataDir() + "/bug-reports.jsonl";
  const std::string whole =
      R"({"receivedAt":"2026-01-01T00:00:00.000Z","message":"Kept","email":"","app":"linux","version":"1","system":"s"})"
      "\n";
  struct Case {
    const char* what;
    std::string before;  // what an earlier run left
    std::string kept;    // what stays of it
  };
  // The kept text is everything up to the last newline. In the third case the torn tail alone is
  // 10,012 bytes, so that newline lies far from the end of the file.
  const Case cases[] = {
      {"a whole line and a torn one", whole + R"({"receivedAt":"2026-01-01T00:0)", whole},
      {"only a torn line", R"({"receivedAt":"20)", ""},
      {"a torn line longer than one read", whole + R"({"message":")" + std::string(10000, 'x'), whole},
      {"whole lines only", whole + whole, whole + whole},
      {"an empty file", "", ""},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    // The file is replaced while the service runs, so the end of the file has to be examined at
    // the time of the post, not just at startup.
    writeFile(file, k.before);
    auto r = c.Post("/api/bug-report", report("Report after a crash"), "application/json");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    const std::string now = readFile(file);
    EXPECT_EQ(now.substr(0, k.kept.size()), k.kept);
    const auto stored = lines(file);  // each line is whole JSON
    // One line per newline kept, plus the new report: two whole lines give 3, a lone torn line
    // gives 0 + 1.
    ASSERT_EQ(stored.size(), size_t(std::count(k.kept.begin(), k.kept.end(), '\n')) + 1);
    EXPECT_EQ(stored.back()["message"], "Report after a crash");
  }
}

TEST(EdgeNews, AWriteOverTheFileSizeLimitFailsAndTheServiceGoesOn) {
  // The service inherits a file-size limit of 4 KiB.
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  rlimit low = saved;
  // Only the soft limit is lowered; with the hard limit untouched, an unprivileged process may
  // raise it again.
  low.rlim_cur = 4096;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &low), 0);
  std::unique_ptr<EdgeProcess> edge;
  // An exception must not skip the restore below, or the test process itself would stay limited to
  // 4 KiB files.
  try {
    edge = std::make_unique<EdgeProcess>(std::vector<std::string>{"--bug-reports-per-address", "100"});
  } catch (const std::exception& e) {
    ADD_FAILURE() << e.what();
  }
  setrlimit(RLIMIT_FSIZE, &saved);
  ASSERT_TRUE(edge);
  httplib::Client c(edge->host(), edge->port());
  const std::string file = edge->dataDir() + "/bug-reports.jsonl";

  // Lines of about 1100 bytes: the fourth would pass the limit.
  std::vector<int> statuses;
  for (int i = 0; i < 4; ++i) {
    auto r = c.Post("/api/bug-report", report(std::string(1000, char('a' + i))), "application/json");
    // No reply at all is recorded as 0, so a service that died during the write shows up in the
    // comparison.
    statuses.push_back(r ? r->status : 0);
  }
  EXPECT_EQ(statuses, (std::vector<int>{200, 200, 200, 500}));
  // By default, writing past this limit raises SIGXFSZ, which ends the process; the service has to
  // outlive that and answer 500.
  ASSERT_TRUE(edge->running());
  // The failed write left nothing behind; a report that fits is taken.
  EXPECT_EQ(lines(file).size(), 3u);
  auto r = c.Post("/api/bug-report", report("A short one"), "application/json");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  const auto stored = lines(file);
  ASSERT_EQ(stored.size(), 4u);
  EXPECT_EQ(stored.back()["message"], "A short one");
  EXPECT_LE(std::filesystem::file_size(file), 4096u);
}

}  // namespace
