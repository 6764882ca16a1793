// Values carried by the standard method codec: null, bool, int32, int64, float64, string, byte list, list
// and map. Maps are ordered by key so that encoding is deterministic.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <variant>
#include <vector>

namespace engine {

class EncodableValue;
// Map keys are ordered by EncodableValue::compare (kind first, then content; NaN after every number).
struct EncodableLess {
  bool operator()(const EncodableValue& a, const EncodableValue& b) const;
};
using EncodableList = std::vector<EncodableValue>;
using EncodableMap = std::map<EncodableValue, EncodableValue, EncodableLess>;
using ByteList = std::vector<uint8_t>;

using EncodableVariant = std::variant<std::monostate, bool, int32_t, int64_t, double, std::string, ByteList,
                                      EncodableList, EncodableMap>;

class EncodableValue : public EncodableVariant {
 public:
  using EncodableVariant::EncodableVariant;
  using EncodableVariant::operator=;

  EncodableValue() = default;
  // A string literal is a string, not a bool.
  EncodableValue(const char* text) : EncodableVariant(std::string(text)) {}

  bool isNull() const { return std::holds_alternative<std::monostate>(*this); }

  template <class T>
  bool is() const {
    return std::holds_alternative<T>(*this);
  }
  template <class T>
  const T* getIf() const {
    return std::get_if<T>(this);
  }
  template <class T>
  T* getIf() {
    return std::get_if<T>(this);
  }

  // The map entry under a string key, or null when this is not a map or the key is missing.
  const EncodableValue* find(const std::string& key) const;
  EncodableValue* find(const std::string& key) {
    return const_cast<EncodableValue*>(static_cast<const EncodableValue*>(this)->find(key));
  }

  // Text for logs and test failures; byte lists print their length only.
  std::string debugString() const;

  // Equality and ordering are written out by hand: the recursive variant's own comparison operators cannot
  // be instantiated. Order values with compare() or EncodableLess.
  friend bool operator==(const EncodableValue& a, const EncodableValue& b) { return compare(a, b) == 0; }
  friend bool operator!=(const EncodableValue& a, const EncodableValue& b) { return compare(a, b) != 0; }

  static int compare(const EncodableValue& a, const EncodableValue& b);
};

inline bool EncodableLess::operator()(const EncodableValue& a, const EncodableValue& b) const {
  return EncodableValue::compare(a, b) < 0;
}

}  // namespace engine
