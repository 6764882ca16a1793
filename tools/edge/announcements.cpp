// GET /api/announcements: {"items": [...]}, the news items of the file announcements.json in the data folder.
//
// The file holds what the reply holds, {"items": [...]}, or the bare list. Each item is passed on as written
// (keys in their order); the studio decides which items it can show. No file, or an empty one, serves an empty
// list. A file that is not JSON of that shape, or larger than --announcements-bytes, also serves an empty list
// and is reported once on stderr; the service goes on serving. The file is read again whenever it changes, so
// news can be published while the service runs.
#include <sys/stat.h>

#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <sstream>

#include <nlohmann/json.hpp>

#include "bounded_json.h"
#include "edge_service.h"

namespace {

const edge::OptionSpec kAnnouncementBytes{"announcements-bytes", "1048576",
                                          "largest announcements.json the service reads"};

constexpr const char* kFileName = "announcements.json";
constexpr const char* kEmptyReply = R"({"items":[]})";

using Json = nlohmann::ordered_json;

// The reply for the file as it is now, re-read only when the file changes.
class AnnouncementFile {
 public:
  AnnouncementFile(std::filesystem::path path, size_t maxBytes) : path_(std::move(path)), maxBytes_(maxBytes) {}

  std::string reply() {
    struct stat st {};
    const bool exists = ::stat(path_.c_str(), &st) == 0;
    const Stamp stamp = exists ? Stamp{true, st.st_ino, st.st_size, st.st_mtim.tv_sec, st.st_mtim.tv_nsec} : Stamp{};
    std::lock_guard lock(mutex_);
    if (read_ && stamp == stamp_) return reply_;
    stamp_ = stamp;
    read_ = true;
    reply_ = exists ? load(st) : kEmptyReply;
    return reply_;
  }

 private:
  struct Stamp {
    bool exists = false;
    ino_t inode = 0;
    off_t size = 0;
    time_t seconds = 0;
    long nanoseconds = 0;
    bool operator==(const Stamp&) const = default;
  };

  std::string load(const struct stat& st) {
    if (!S_ISREG(st.st_mode)) return refuse("is not a regular file");
    if (size_t(st.st_size) > maxBytes_) {
      return refuse("is larger than " + std::to_string(maxBytes_) + " bytes (--announcements-bytes)");
    }
    std::ifstream in(path_, std::ios::binary);
    if (!in) return refuse("cannot be read");
    std::ostringstream text;
    text << in.rdbuf();
    const std::string content = text.str();
    if (content.find_first_not_of(" \t\r\n") == std::string::npos) return kEmptyReply;
    const Json parsed = edge::parseBoundedJson(content, 64);
    if (parsed.is_discarded()) return refuse("is not valid JSON (or nests too deeply)");
    const Json* items = nullptr;
    if (parsed.is_array()) {
      items = &parsed;
    } else if (parsed.is_object() && parsed.contains("items") && parsed["items"].is_array()) {
      items = &parsed["items"];
    } else if (parsed.is_object() && (!parsed.contains("items") || parsed["items"].is_null())) {
      return kEmptyReply;
    } else {
      return refuse("holds no list of items");
    }
    return Json{{"items", *items}}.dump();
  }

  std::string refuse(const std::string& why) {
    std::cerr << "edge: announcements: " << path_.string() << " " << why << "; serving no news" << std::endl;
    return kEmptyReply;
  }

  const std::filesystem::path path_;
  const size_t maxBytes_;
  std::mutex mutex_;
  bool read_ = false;
  Stamp stamp_;
  std::string reply_;
};

}  // namespace

LV_EDGE_MODULE(announcements) {
  const auto maxBytes = size_t(service.intOption("announcements-bytes", 2, int64_t(1) << 30));
  auto file = std::make_shared<AnnouncementFile>(service.dataDir() / kFileName, maxBytes);
  service.http().Get("/api/announcements", [file](const httplib::Request&, httplib::Response& res) {
    edge::Service::sendJson(res, 200, file->reply());
  });
}
