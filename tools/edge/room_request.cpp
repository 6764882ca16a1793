/*
 * Turns the raw text of a mailbox request into checked values: a room code, a cursor and a signal
 * ready to store. The functions share no state and can be called in any order. Bad input comes
 * back as a filled error text or an empty optional. Cheap checks on the raw text run before
 * decoding or parsing, and the limits on decoded values are checked afterwards.
 */
#include "room_request.h"

#include <charconv>

#include <nlohmann/json.hpp>

namespace edge {

namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The deepest nesting of arrays and objects in JSON text, counted outside strings.
int nestingDepth(std::string_view text) {
  // Brackets are counted without being matched, so {"a":[1]} gives 2; whether the text is valid
  // JSON is left to the parser.
  int depth = 0;
  int deepest = 0;
  bool inString = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      // Skips the escaped character, so that \" does not end the string.
      if (c == '\\') ++i;
      else if (c == '"') inString = false;
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return deepest;
}

}  // namespace

std::optional<std::string> percentDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
    // An escape cut short by the end of the text gets -1 here and is refused like a bad digit.
    const int hi = i + 1 < text.size() ? hexValue(text[i + 1]) : -1;
    const int lo = i + 2 < text.size() ? hexValue(text[i + 2]) : -1;
    if (hi < 0 || lo < 0) return std::nullopt;
    // "%41" gives 4 * 16 + 1 = 65, the letter A.
    out.push_back(char(hi * 16 + lo));
    i += 2;
  }
  return out;
}

RoomTarget parseRoomTarget(std::string_view target, size_t maxCodeBytes) {
  static constexpr std::string_view kPrefix = "/api/room/";
  RoomTarget r;
  std::string_view path = target.substr(0, target.find('?'));
  if (path.substr(0, kPrefix.size()) != kPrefix) {
    r.notFound = true;
    r.error = "not a room";
    return r;
  }
  const std::string_view segment = path.substr(kPrefix.size());
  // Tested before decoding, so only a literal slash splits the path; "%2F" becomes a "/" within
  // the code.
  if (segment.empty() || segment.find('/') != std::string_view::npos) {
    r.notFound = true;
    r.error = "not a room";
    return r;
  }
  // Escapes take three characters each, so a segment longer than three times the limit cannot fit.
  if (segment.size() > maxCodeBytes * 3) {
    r.error = "room code too long";
    return r;
  }
  auto decoded = percentDecode(segment);
  if (!decoded) {
    r.error = "malformed room code";
    return r;
  }
  if (decoded->empty()) {
    r.notFound = true;
    r.error = "not a room";
    return r;
  }
  // The earlier bound is only coarse: with a limit of 3, "abcd" passes it (4 <= 9) and is refused
  // here.
  if (decoded->size() > maxCodeBytes) {
    r.error = "room code too long";
    return r;
  }
  r.code = std::move(*decoded);
  return r;
}

std::optional<int64_t> parseCursor(std::string_view text) {
  // The longest int64_t, -9223372036854775808, has 20 characters.
  if (text.empty() || text.size() > 20) return std::nullopt;
  int64_t value = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  // Refuses overflow through ec, and trailing characters, as in "12x", through ptr.
  if (ec != std::errc() || ptr != end) return std::nullopt;
  return value;
}

SignalBody parseSignalBody(std::string_view body, int maxDepth) {
  SignalBody r;
  if (nestingDepth(body) > maxDepth) {
    r.error = "body nested too deeply";
    return r;
  }
  auto doc = nlohmann::ordered_json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded()) {
    r.error = "body is not JSON";
    return r;
  }
  if (!doc.is_object()) {
    r.error = "body is not a JSON object";
    return r;
  }
  auto it = doc.find("signal");
  if (it == doc.end() || !it->is_object()) {
    r.error = "body has no \"signal\" object";
    return r;
  }
  // The mailbox appends its own "ts", so one left here would make the key appear twice.
  it->erase("ts");
  const auto text = [&](const char* key) {
    auto member = it->find(key);
    return member != it->end() && member->is_string() ? member->get<std::string>() : std::string();
  };
  r.type = text("type");
  r.senderId = text("senderId");
  if (r.senderId.size() > kSenderIdBytes) {
    // A fresh result, so the type and id already filled in do not go out with the error.
    SignalBody refused;
    refused.error = "sender id too long";
    return refused;
  }
  r.signal = it->dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  return r;
}

}  // namespace edge
