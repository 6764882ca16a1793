/*
 * Points the standard streams at a newly allocated console and turns the platform's UTF-16 command
 * line into UTF-8 arguments. CollectLaunchArguments passes each argument after the first through
 * WideToUtf8, which rejects a malformed string as a whole rather than replacing the bad part.
 */
#include "host/console.h"

#include <cstdio>
#include <iostream>

#include "engine/engine.h"
#include "platform/command_line.h"
#include "platform/console.h"

namespace host {

void OpenDebugConsole() {
  auto& console = platform::Console::instance();
  if (!console.allocate()) return;
  if (!console.reopenStdout()) console.duplicateStdoutOnto(1);
  if (!console.reopenStderr()) console.duplicateStdoutOnto(2);  // errors fall back to standard output
  std::ios::sync_with_stdio(true);
  engine::Engine::reattachOutputStreams();
}

std::vector<std::string> CollectLaunchArguments() {
  std::vector<std::string> arguments;
  const auto argv = platform::commandLineToArgv(platform::commandLine());
  if (!argv) return arguments;
  for (size_t i = 1; i < argv->size(); ++i) arguments.push_back(WideToUtf8((*argv)[i].c_str()));
  return arguments;
}

std::string WideToUtf8(const char16_t* text) {
  if (!text) return {};
  constexpr size_t kMaxUnits = 32767;
  size_t length = 0;
  while (length < kMaxUnits && text[length] != 0) ++length;

  std::string out;
  // Three bytes per unit is the most needed: a surrogate pair takes four bytes for its two units.
  out.reserve(length * 3);
  for (size_t i = 0; i < length; ++i) {
    char32_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF) {
      // The length check also catches a pair split by the unit limit.
      if (i + 1 >= length || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF) return {};
      // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, written below as F0 9F 98 80.
      // The low half is then skipped.
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xDC00 && c <= 0xDFFF) {
      return {};
    }
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

}  // namespace host
