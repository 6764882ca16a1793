// GET /api/ice-servers: {"iceServers": [...]}, the ICE-server entries from the settings (none by default),
// each passed on as written.
#include <algorithm>

#include <nlohmann/json.hpp>

#include "edge_service.h"

namespace {
const edge::OptionSpec kIceServers{
    "ice-servers", "[]",
    "ICE servers handed to callers: a JSON list of entries like {\"urls\": [\"turn:host:3478\"], "
    "\"username\": \"...\", \"credential\": \"...\"}"};
}

LV_EDGE_MODULE(ice_servers) {
  using Json = nlohmann::ordered_json;
  // With exceptions off, text that is not JSON comes back as a discarded value, which the next
  // check turns into a ConfigError.
  const Json list = Json::parse(service.option("ice-servers"), nullptr, false);
  const auto bad = [] { return edge::ConfigError("--ice-servers wants a JSON list of objects with \"urls\""); };
  if (list.is_discarded() || !list.is_array()) throw bad();
  for (const auto& entry : list) {
    if (!entry.is_object() || !entry.contains("urls")) throw bad();
    const auto& urls = entry["urls"];
    // A single string or a non-empty list of strings passes; "urls": [] is refused. Other keys of
    // an entry are not checked.
    const bool urlsOk = urls.is_string() ||
                        (urls.is_array() && !urls.empty() &&
                         std::all_of(urls.begin(), urls.end(), [](const Json& u) { return u.is_string(); }));
    if (!urlsOk) throw bad();
  }
  // Built once here and copied into the handler, so requests share only constant text; the default
  // setting gives {"iceServers":[]}.
  const std::string reply = Json{{"iceServers", list}}.dump();
  service.http().Get("/api/ice-servers", [reply](const httplib::Request&, httplib::Response& res) {
    edge::Service::sendJson(res, 200, reply);
  });
}
