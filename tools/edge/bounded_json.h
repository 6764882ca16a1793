// Parsing outside JSON with a bound on its nesting, so that no input can make the parser or the value's
// destruction recurse without limit.
#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

namespace edge {

// The parsed value, keys in their order; a discarded value when the text is not JSON (or not UTF-8) or nests
// deeper than `maxDepth` (a top-level object or array is depth 1; `[[]]` is depth 2).
inline nlohmann::ordered_json parseBoundedJson(std::string_view text, int maxDepth = 32) {
  using Json = nlohmann::ordered_json;
  struct TooDeep {};
  try {
    return Json::parse(
        text,
        [maxDepth](int depth, Json::parse_event_t event, Json&) {
          // `depth` counts the containers open around the event: one that opens is one deeper.
          const bool opens = event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start;
          if ((opens ? depth + 1 : depth) > maxDepth) throw TooDeep{};
          return true;
        },
        false);
  } catch (const TooDeep&) {
    return Json(Json::value_t::discarded);
  }
}

}  // namespace edge
