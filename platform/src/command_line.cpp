/*
 * Keeps the process's command line as one UTF-16 string and splits such strings into arguments by
 * the Windows rules for quotes and backslashes. setProcessArguments() quotes and joins argv in a
 * form that commandLineToArgv() splits back into the same arguments, while setCommandLine() stores
 * a finished line unchanged.
 */
#include "platform/command_line.h"

#include <QString>

namespace platform {
namespace {

std::u16string g_commandLine;

std::u16string quoteArgument(const std::u16string& arg) {
  // An empty argument still gets its quotes, or it would vanish when the line is split.
  if (!arg.empty() && arg.find_first_of(u" \t\"") == std::u16string::npos) return arg;
  std::u16string out = u"\"";
  size_t backslashes = 0;
  for (char16_t c : arg) {
    if (c == u'\\') {
      ++backslashes;
      continue;
    }
    if (c == u'"') {
      // One backslash before a quote becomes three: two for itself and one to escape the quote.
      out.append(backslashes * 2 + 1, u'\\');
    } else {
      out.append(backslashes, u'\\');
    }
    backslashes = 0;
    out.push_back(c);
  }
  // Doubled so that the closing quote isn't taken for an escaped one.
  out.append(backslashes * 2, u'\\');
  out.push_back(u'"');
  return out;
}

}  // namespace

void setProcessArguments(int argc, char** argv) {
  std::u16string line;
  for (int i = 0; i < argc; ++i) {
    if (i) line.push_back(u' ');
    const QString decoded = QString::fromLocal8Bit(argv[i]);
    line += quoteArgument(std::u16string(reinterpret_cast<const char16_t*>(decoded.utf16()), decoded.size()));
  }
  g_commandLine = std::move(line);
}

void setCommandLine(std::u16string commandLine) { g_commandLine = std::move(commandLine); }

std::u16string commandLine() { return g_commandLine; }

std::optional<std::vector<std::u16string>> commandLineToArgv(const std::u16string& line) {
  // An empty line gives no result, but a line of blanks gives an empty list.
  if (line.empty()) return std::nullopt;
  std::vector<std::u16string> args;
  size_t i = 0;
  const size_t n = line.size();
  while (i < n) {
    while (i < n && (line[i] == u' ' || line[i] == u'\t')) ++i;
    if (i >= n) break;
    std::u16string arg;
    bool quoted = false;
    while (i < n && (quoted || (line[i] != u' ' && line[i] != u'\t'))) {
      if (line[i] == u'\\') {
        size_t count = 0;
        while (i < n && line[i] == u'\\') {
          ++count;
          ++i;
        }
        if (i < n && line[i] == u'"') {
          // Three backslashes before a quote give one backslash and a literal quote; two give one
          // backslash, and the quote then opens or closes quoting.
          arg.append(count / 2, u'\\');
          if (count % 2) {
            arg.push_back(u'"');
            ++i;
          }
        } else {
          arg.append(count, u'\\');
        }
        continue;
      }
      if (line[i] == u'"') {
        if (quoted && i + 1 < n && line[i + 1] == u'"') {
          arg.push_back(u'"');
          i += 2;
          continue;
        }
        quoted = !quoted;
        ++i;
        continue;
      }
      arg.push_back(line[i++]);
    }
    args.push_back(std::move(arg));
  }
  return args;
}

}  // namespace platform
