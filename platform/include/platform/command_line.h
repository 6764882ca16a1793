// The command line as UTF-16, the way the host's start-up reads it.
//
// The process's argv is decoded by the locale into UTF-16 and joined into one command line with the usual
// quoting (arguments with blanks or quotes are quoted, embedded quotes escaped). commandLineToArgv splits a
// command line back with the same rules; it fails (returns none) only for an empty command line.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace platform {

// Records argv at start; call once from main.
void setProcessArguments(int argc, char** argv);
// Replaces the command line (tests).
void setCommandLine(std::u16string commandLine);

std::u16string commandLine();
std::optional<std::vector<std::u16string>> commandLineToArgv(const std::u16string& commandLine);

}  // namespace platform
