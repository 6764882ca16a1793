// Registers the module's six facilities in their fixed order, each tried on its own: a failing one prints
// one diagnostic line to stderr and registration goes on with the next.
#pragma once

#include <cstdio>
#include <span>

namespace app::facilities {

struct RegistrationStep {
  const char* package;  // named in the diagnostic
  void (*run)();
};

void registerAll();

// Runs each step on its own; a step that throws writes one diagnostic line to `diagnostics`.
void registerEach(std::span<const RegistrationStep> steps, std::FILE* diagnostics = stderr);

}  // namespace app::facilities
