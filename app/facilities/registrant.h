// Registers the module's six facilities in their fixed order, each tried on its own: a failing one prints
// one diagnostic line to stderr and registration goes on with the next.
#pragma once

namespace app::facilities {

void registerAll();

}  // namespace app::facilities
