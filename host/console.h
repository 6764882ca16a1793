// The host's start-up helpers: the debugging console and the launch arguments.
#pragma once

#include <string>
#include <vector>

namespace host {

// Opens a console for a debugged process that has none and points the standard streams at it.
void OpenDebugConsole();

// The command line's arguments after the program name, as UTF-8, in order. An argument that cannot be
// converted keeps its place as an empty string.
std::vector<std::string> CollectLaunchArguments();

// UTF-16 (terminated, or null) to UTF-8: at most 32767 units are read; invalid UTF-16 (an unpaired
// surrogate) gives an empty string.
std::string WideToUtf8(const char16_t* text);

}  // namespace host
