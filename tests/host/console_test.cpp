/*
 * Checks how the host turns UTF-16 text and the process command line into UTF-8, and which steps
 * it takes to open a debug console. The command line and the console are process-wide platform
 * state, so each test sets what it needs before it calls the host.
 */
#include <gtest/gtest.h>

#include "host/console.h"
#include "platform/command_line.h"
#include "platform/console.h"

TEST(WideToUtf8, ConvertsAndRejects) {
  struct Case {
    const char* what;
    std::u16string input;
    std::string expected;
  };
  // One bad surrogate empties the whole result, so "a", 0xD83C, "b" gives "" and not "a" or "ab".
  const std::vector<Case> cases = {
      {"empty", u"", ""},
      {"ascii", u"record", "record"},
      {"accents and CJK", u"grüße 日本", "gr\xC3\xBC\xC3\x9F" "e \xE6\x97\xA5\xE6\x9C\xAC"},
      {"surrogate pair", u"\U0001F3A5", "\xF0\x9F\x8E\xA5"},
      {"unpaired high surrogate", std::u16string(u"a") + char16_t(0xD83C) + u"b", ""},
      {"lone low surrogate", std::u16string(1, char16_t(0xDF00)), ""},
  };
  for (const auto& c : cases) EXPECT_EQ(host::WideToUtf8(c.input.c_str()), c.expected) << c.what;
  EXPECT_EQ(host::WideToUtf8(nullptr), "");

  // The result is capped: 40000 units go in and 32767 bytes come out, one byte for each ASCII
  // unit.
  const std::u16string longArg(40000, u'x');
  EXPECT_EQ(host::WideToUtf8(longArg.c_str()).size(), 32767u);
}

TEST(CollectLaunchArguments, KeepsOrderQuotingAndPlaces) {
  platform::setCommandLine(u"lumenvale.exe first \"second with blank\"");
  EXPECT_EQ(host::CollectLaunchArguments(), (std::vector<std::string>{"first", "second with blank"}));

  platform::setCommandLine(u"lumenvale.exe");
  EXPECT_TRUE(host::CollectLaunchArguments().empty());

  // The lone surrogate makes the middle argument unconvertible. It stays as an empty string, so
  // "c" keeps its place.
  platform::setCommandLine(std::u16string(u"lumenvale.exe a ") + char16_t(0xD800) + u" c");
  EXPECT_EQ(host::CollectLaunchArguments(), (std::vector<std::string>{"a", "", "c"}));

  platform::setCommandLine(u"");
  EXPECT_TRUE(host::CollectLaunchArguments().empty());
}

// Goes from argv to one quoted string and back. The count of 6 includes the program name and the
// empty last argument, which survives only if it is quoted.
TEST(CommandLine, ArgvRoundTripsThroughQuoting) {
  const char* argv[] = {"prog", "plain", "with blank", "quote\"inside", "trailing\\", ""};
  platform::setProcessArguments(6, const_cast<char**>(argv));
  auto split = platform::commandLineToArgv(platform::commandLine());
  ASSERT_TRUE(split.has_value());
  ASSERT_EQ(split->size(), 6u);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(host::WideToUtf8((*split)[i].c_str()), argv[i]);
}

namespace {
class FakeConsole : public platform::Console {
 public:
  bool canAllocate = false;
  bool reopenWorks = false;
  std::vector<int> duplicatedOnto;
  bool attachToParent() override { return false; }
  bool debuggerPresent() override { return true; }
  bool allocate() override { return canAllocate; }
  bool reopenStdout() override { return reopenWorks; }
  bool reopenStderr() override { return reopenWorks; }
  void duplicateStdoutOnto(int fd) override { duplicatedOnto.push_back(fd); }
};
}  // namespace

TEST(OpenDebugConsole, FallsBackToDuplicatingStdout) {
  FakeConsole console;
  platform::Console::setInstance(&console);
  host::OpenDebugConsole();  // allocation fails: nothing else happens
  EXPECT_TRUE(console.duplicatedOnto.empty());
  console.canAllocate = true;
  host::OpenDebugConsole();  // reopening fails: stdout and stderr both go to stdout's descriptor
  // The list gathers descriptors over both calls, so the exact match also checks the order.
  EXPECT_EQ(console.duplicatedOnto, (std::vector<int>{1, 2}));
  // The platform holds a pointer to a local object, so it is cleared before that object goes.
  platform::Console::setInstance(nullptr);
}
