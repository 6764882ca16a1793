/*
 * Stores facilities as untyped shared pointers in one list, with at most one entry per interface
 * type. The cast back in get() is sound because set() erased a pointer of the same type under the
 * same key.
 */
#include "app/facilities/facilities.h"

#include <algorithm>

namespace app {
namespace {

struct Entry {
  std::type_index type;
  std::shared_ptr<void> facility;
  std::string name;
};

std::vector<Entry>& registry() {
  // Built on first use, so it is ready even for a call made during static initialization.
  static std::vector<Entry> entries;
  return entries;
}

}  // namespace

std::shared_ptr<void> Facilities::find(std::type_index type) {
  for (const auto& entry : registry()) {
    if (entry.type == type) return entry.facility;
  }
  return nullptr;
}

void Facilities::put(std::type_index type, std::shared_ptr<void> facility, std::string name) {
  auto& entries = registry();
  auto it = std::find_if(entries.begin(), entries.end(), [&](const Entry& e) { return e.type == type; });
  if (it != entries.end()) {
    it->facility = std::move(facility);
    // Replacing without a name keeps the earlier one, and the entry keeps its place in names().
    if (!name.empty()) it->name = std::move(name);
    return;
  }
  entries.push_back({type, std::move(facility), std::move(name)});
}

void Facilities::clear() { registry().clear(); }

std::vector<std::string> Facilities::names() {
  std::vector<std::string> out;
  for (const auto& entry : registry()) out.push_back(entry.name);
  return out;
}

}  // namespace app
