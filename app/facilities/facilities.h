// The module's registry of platform facilities, keyed by the facility's interface type.
//
// The registrant fills it once at start-up; tests install fakes with set() and empty it with clear().
// Everything here runs on the UI thread.
#pragma once

#include <memory>
#include <string>
#include <typeindex>
#include <vector>

namespace app {

class Facilities {
 public:
  // The facility registered for the interface T, or null.
  template <class T>
  static std::shared_ptr<T> get() {
    return std::static_pointer_cast<T>(find(std::type_index(typeid(T))));
  }

  // Registers (or replaces) the facility for the interface T; name is what diagnostics call it.
  template <class T>
  static void set(std::shared_ptr<T> facility, std::string name = {}) {
    put(std::type_index(typeid(T)), std::static_pointer_cast<void>(std::move(facility)), std::move(name));
  }

  // Drops every facility.
  static void clear();

  // Names of the registered facilities in the order they were first registered.
  static std::vector<std::string> names();

 private:
  static std::shared_ptr<void> find(std::type_index type);
  static void put(std::type_index type, std::shared_ptr<void> facility, std::string name);
};

}  // namespace app
