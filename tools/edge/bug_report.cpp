// POST /api/bug-report: a user's bug report, kept as one line of bug-reports.jsonl in the data folder.
//
// The body is a JSON object whose "message", "email", "app", "version" and "system" are texts within their
// sizes; other members are ignored. An accepted report is appended as {"receivedAt": UTC time of receipt,
// then the five texts in the order they came} and answered {"ok": true}. Every line of the file stays whole
// JSON: a write that fails is cut back, and a torn last line left by an earlier run is cut before appending.
// Refusals carry {"error": text} written for the person who sent the report, since the studio shows it to
// them: 400 for a body that is not such an object, 413 for one over --bug-report-bytes, 429 once an address
// has sent --bug-reports-per-address requests within --bug-report-window-s, 503 when the file has reached
// --bug-reports-bytes or too many addresses are being counted, 500 when it cannot be written. What a report
// holds is only ever stored as JSON text: never run, never part of a path.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <deque>
#include <iostream>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "bounded_json.h"
#include "client_key.h"
#include "edge_service.h"

namespace {

const edge::OptionSpec kBodyBytes{"bug-report-bytes", "65536", "largest bug-report body accepted"};
const edge::OptionSpec kPerAddress{"bug-reports-per-address", "5",
                                   "bug-report requests one address may make within --bug-report-window-s"};
const edge::OptionSpec kWindow{"bug-report-window-s", "600", "seconds over which an address's reports are counted"};
const edge::OptionSpec kAddresses{"bug-report-addresses", "100000", "addresses counted at one time"};
const edge::OptionSpec kFileBytes{"bug-reports-bytes", "67108864", "largest size bug-reports.jsonl may grow to"};

constexpr const char* kFileName = "bug-reports.jsonl";

using Json = nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;

const char* const kUnreadable = "The report could not be read.";

std::string unreadable(const char* key, const char* why) {
  return std::string("The report could not be read (\"") + key + "\" " + why + ").";
}
const char* const kTooLong = "The report is too long.";
const char* const kTooMany = "Too many reports from this address. Please try again later.";
const char* const kBusy = "Reports cannot be taken right now. Please try again later.";
const char* const kNotStored = "The report could not be stored. Please try again later.";

// One of the five texts: its key and the most characters (code points) it may have.
struct Field {
  const char* key;
  size_t maxChars;
  bool required;  // must hold more than blanks
};
constexpr Field kFields[] = {
    {"message", 2000, true}, {"email", 254, false}, {"app", 32, false}, {"version", 32, false}, {"system", 200, false},
};

size_t codePoints(const std::string& utf8) {
  size_t n = 0;
  for (unsigned char c : utf8) n += (c & 0xC0) != 0x80;
  return n;
}

bool blank(const std::string& text) { return text.find_first_not_of(" \t\r\n") == std::string::npos; }

std::string utcNow() {
  using namespace std::chrono;
  const auto now = system_clock::now();
  const auto ms = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
  const std::time_t seconds = system_clock::to_time_t(now);
  std::tm tm{};
  gmtime_r(&seconds, &tm);
  char out[64];
  std::snprintf(out, sizeof out, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec, int(ms));
  return out;
}

// The report to store, or the reason for refusing the body.
struct Parsed {
  Json report;
  std::string error;
};

Parsed parseReport(const std::string& body) {
  Parsed p;
  const Json value = edge::parseBoundedJson(body, 8);
  if (!value.is_object()) {
    p.error = kUnreadable;
    return p;
  }
  // The five texts in the order the sender wrote them.
  p.report = Json::object();
  p.report["receivedAt"] = nullptr;
  for (const auto& [key, member] : value.items()) {
    for (const Field& f : kFields) {
      if (key != f.key) continue;
      if (!member.is_string()) {
        p.error = unreadable(f.key, "is not a text");
        return p;
      }
      const auto& text = member.get_ref<const std::string&>();
      if (codePoints(text) > f.maxChars) {
        p.error = std::string(f.key) == "message" ? std::string(kTooLong)
                                                    : unreadable(f.key, "is too long");
        return p;
      }
      if (f.required && blank(text)) {
        p.error = "The report is empty.";
        return p;
      }
      p.report[key] = text;
    }
  }
  for (const Field& f : kFields) {
    if (!p.report.contains(f.key)) {
      p.error = unreadable(f.key, "is missing");
      return p;
    }
  }
  return p;
}

// Reports per address over a sliding window.
class AddressCounter {
 public:
  AddressCounter(size_t perAddress, Clock::duration window, size_t maxAddresses)
      : perAddress_(perAddress), window_(window), maxAddresses_(maxAddresses) {}

  enum class Verdict { allowed, tooMany, busy };

  // Whether `address` may send one more now; an allowed request is counted at once, whatever becomes of it.
  Verdict admit(const std::string& address, Clock::time_point now) {
    std::lock_guard lock(mutex_);
    auto it = sent_.find(address);
    if (it == sent_.end()) {
      if (sent_.size() >= maxAddresses_) sweepLocked(now);
      if (sent_.size() >= maxAddresses_) return Verdict::busy;
      it = sent_.emplace(address, std::deque<Clock::time_point>{}).first;
    }
    drop(it->second, now);
    if (it->second.size() >= perAddress_) return Verdict::tooMany;
    it->second.push_back(now);
    return Verdict::allowed;
  }

  void sweep(Clock::time_point now) {
    std::lock_guard lock(mutex_);
    sweepLocked(now);
  }

 private:
  void drop(std::deque<Clock::time_point>& times, Clock::time_point now) const {
    while (!times.empty() && now - times.front() >= window_) times.pop_front();
  }
  void sweepLocked(Clock::time_point now) {
    for (auto it = sent_.begin(); it != sent_.end();) {
      drop(it->second, now);
      it = it->second.empty() ? sent_.erase(it) : std::next(it);
    }
  }

  const size_t perAddress_;
  const Clock::duration window_;
  const size_t maxAddresses_;
  std::mutex mutex_;
  std::unordered_map<std::string, std::deque<Clock::time_point>> sent_;
};

// Cuts a last line that lacks its line break (left by a writer that was killed or lost power mid-line) back
// to the end of the line before it, so that the next report starts a line of its own. The file's new size,
// or -1 when it cannot be read or cut.
off_t cutTornLine(int fd, off_t size) {
  if (size <= 0) return size;
  char last = 0;
  if (::pread(fd, &last, 1, size - 1) != 1) return -1;
  if (last == '\n') return size;
  off_t end = size;
  char buf[4096];
  while (end > 0) {
    const off_t from = std::max<off_t>(0, end - off_t(sizeof buf));
    const ssize_t n = ::pread(fd, buf, size_t(end - from), from);
    if (n != end - from) return -1;
    const char* nl = static_cast<const char*>(::memrchr(buf, '\n', size_t(n)));
    if (nl) {
      end = from + (nl - buf) + 1;
      break;
    }
    end = from;
  }
  if (::ftruncate(fd, end) != 0) return -1;
  std::cerr << "edge: bug reports: cut a torn last line of " << (size - end) << " bytes" << std::endl;
  return end;
}

// bug-reports.jsonl: whole lines appended under one lock, bounded in size.
class ReportFile {
 public:
  ReportFile(std::filesystem::path folder, size_t maxBytes) : folder_(std::move(folder)), maxBytes_(maxBytes) {}

  enum class Outcome { stored, full, failed };

  Outcome append(const std::string& line) {
    std::lock_guard lock(mutex_);
    std::error_code ec;
    std::filesystem::create_directories(folder_, ec);
    const auto path = folder_ / kFileName;
    const int fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return fail("cannot open " + path.string());
    const off_t size = cutTornLine(fd, ::lseek(fd, 0, SEEK_END));
    if (size < 0 || size_t(size) + line.size() > maxBytes_) {
      ::close(fd);
      if (size < 0) return fail("cannot read or mend " + path.string());
      if (!fullReported_) std::cerr << "edge: bug reports: " << path.string() << " is full (--bug-reports-bytes)" << std::endl;
      fullReported_ = true;
      return Outcome::full;
    }
    size_t done = 0;
    while (done < line.size()) {
      const ssize_t n = ::write(fd, line.data() + done, line.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        const std::string why = std::strerror(errno);
        // A partial line would join the next report's: cut the file back to where it was. (Over the process's
        // file-size limit the write fails with EFBIG: SIGXFSZ is ignored.)
        if (done > 0 && ::ftruncate(fd, size) != 0) std::cerr << "edge: bug reports: a partial line stays" << std::endl;
        ::close(fd);
        return fail("cannot write " + path.string() + ": " + why);
      }
      done += size_t(n);
    }
    ::close(fd);
    fullReported_ = false;
    return Outcome::stored;
  }

 private:
  static Outcome fail(const std::string& why) {
    std::cerr << "edge: bug reports: " << why << std::endl;
    return Outcome::failed;
  }

  const std::filesystem::path folder_;
  const size_t maxBytes_;
  std::mutex mutex_;
  bool fullReported_ = false;
};

}  // namespace

LV_EDGE_MODULE(bug_report) {
  const auto bodyBytes = size_t(service.intOption("bug-report-bytes", 1024, int64_t(1) << 24));
  const auto perAddress = size_t(service.intOption("bug-reports-per-address", 1, 1000000));
  const auto window = std::chrono::seconds(service.intOption("bug-report-window-s", 1, 7 * 24 * 3600));
  const auto addresses = size_t(service.intOption("bug-report-addresses", 1, 100000000));
  const auto fileBytes = size_t(service.intOption("bug-reports-bytes", 1024, int64_t(1) << 40));
  auto counter = std::make_shared<AddressCounter>(perAddress, window, addresses);
  auto file = std::make_shared<ReportFile>(service.dataDir(), fileBytes);

  service.http().Post("/api/bug-report", [counter, file, bodyBytes](const httplib::Request& req,
                                                                   httplib::Response& res,
                                                                   const httplib::ContentReader& reader) {
    const auto now = Clock::now();
    switch (counter->admit(edge::clientKey(req.remote_addr), now)) {
      case AddressCounter::Verdict::tooMany: return edge::Service::sendError(res, 429, kTooMany);
      case AddressCounter::Verdict::busy: return edge::Service::sendError(res, 503, kBusy);
      case AddressCounter::Verdict::allowed: break;
    }
    std::string body;
    bool tooLarge = false;
    reader([&](const char* data, size_t length) {
      if (body.size() + length > bodyBytes) {
        tooLarge = true;
        return false;
      }
      body.append(data, length);
      return true;
    });
    if (tooLarge) return edge::Service::sendError(res, 413, kTooLong);
    Parsed parsed = parseReport(body);
    if (!parsed.error.empty()) return edge::Service::sendError(res, 400, parsed.error);
    parsed.report["receivedAt"] = utcNow();
    const std::string line = parsed.report.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
    switch (file->append(line)) {
      case ReportFile::Outcome::stored:
        return edge::Service::sendJson(res, 200, R"({"ok":true})");
      case ReportFile::Outcome::full: return edge::Service::sendError(res, 503, kBusy);
      case ReportFile::Outcome::failed: return edge::Service::sendError(res, 500, kNotStored);
    }
  }, {.bodyBytes = bodyBytes, .tooLarge = kTooLong, .onWorker = true});

  service.every(std::chrono::seconds(60), [counter] { counter->sweep(Clock::now()); });
}
