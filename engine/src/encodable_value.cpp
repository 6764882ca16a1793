/*
 * Looks up, orders and prints codec values. One ordering underlies both lookup and equality:
 * compare() decides where find() lands in a map, and the equality operators are built on it, so a
 * change there also changes the order in which maps are iterated. Comparing and printing both
 * recurse through nested lists and maps, with no depth limit of their own.
 */
#include "engine/encodable_value.h"

#include <cmath>
#include <sstream>

namespace engine {

const EncodableValue* EncodableValue::find(const std::string& key) const {
  const auto* map = getIf<EncodableMap>();
  if (!map) return nullptr;
  // The key is wrapped as a string value, so an entry keyed by the int32 7 is not found under "7".
  const auto it = map->find(EncodableValue(key));
  return it == map->end() ? nullptr : &it->second;
}

namespace {

void describe(const EncodableValue& value, std::ostringstream& out) {
  std::visit(
      [&out](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          out << "null";
        } else if constexpr (std::is_same_v<T, bool>) {
          out << (v ? "true" : "false");
        } else if constexpr (std::is_same_v<T, int32_t> || std::is_same_v<T, int64_t> ||
                             std::is_same_v<T, double>) {
          out << v;
        } else if constexpr (std::is_same_v<T, std::string>) {
          out << '"' << v << '"';
        } else if constexpr (std::is_same_v<T, ByteList>) {
          out << "bytes[" << v.size() << "]";
        } else if constexpr (std::is_same_v<T, EncodableList>) {
          out << '[';
          for (size_t i = 0; i < v.size(); ++i) {
            if (i) out << ", ";
            describe(v[i], out);
          }
          out << ']';
        } else {
          // The last branch takes whatever kind is left, which is the map; a kind added to the
          // variant would land here too.
          out << '{';
          bool first = true;
          for (const auto& [key, item] : v) {
            if (!first) out << ", ";
            first = false;
            describe(key, out);
            out << ": ";
            describe(item, out);
          }
          out << '}';
        }
      },
      static_cast<const EncodableVariant&>(value));
}

}  // namespace

int EncodableValue::compare(const EncodableValue& a, const EncodableValue& b) {
  // Kinds rank by their position in EncodableVariant, so int32 9 sorts before int64 1, and int32 5
  // and int64 5 are different keys. Past this line both hold the same kind, which std::get below
  // relies on.
  if (a.index() != b.index()) return a.index() < b.index() ? -1 : 1;
  return std::visit(
      [&b](const auto& x) -> int {
        using T = std::decay_t<decltype(x)>;
        const T& y = std::get<T>(b);
        if constexpr (std::is_same_v<T, std::monostate>) {
          return 0;
        } else if constexpr (std::is_same_v<T, EncodableList>) {
          for (size_t i = 0; i < x.size() && i < y.size(); ++i) {
            if (int c = compare(x[i], y[i])) return c;
          }
          // Equal up to the shorter length, so the shorter list comes first: [1, 2] before [1, 2,
          // 0], while [1, 3] was already decided as greater in the loop.
          return x.size() == y.size() ? 0 : (x.size() < y.size() ? -1 : 1);
        } else if constexpr (std::is_same_v<T, EncodableMap>) {
          auto i = x.begin();
          auto j = y.begin();
          for (; i != x.end() && j != y.end(); ++i, ++j) {
            // Pairs are walked in key order, key before value: {a: 1, b: 2} sorts before {a: 1, c:
            // 0} because "b" is less than "c".
            if (int c = compare(i->first, j->first)) return c;
            if (int c = compare(i->second, j->second)) return c;
          }
          return x.size() == y.size() ? 0 : (x.size() < y.size() ? -1 : 1);
        } else if constexpr (std::is_same_v<T, double>) {
          // A total order: NaN sorts after every number and equals itself, so map keys stay distinct.
          const bool xNan = std::isnan(x);
          const bool yNan = std::isnan(y);
          if (xNan || yNan) return xNan == yNan ? 0 : (xNan ? 1 : -1);
          // Neither side is NaN here. 0.0 and -0.0 compare equal, so they are one map key.
          return x < y ? -1 : (y < x ? 1 : 0);
        } else {
          return x < y ? -1 : (y < x ? 1 : 0);
        }
      },
      static_cast<const EncodableVariant&>(a));
}

std::string EncodableValue::debugString() const {
  std::ostringstream out;
  describe(*this, out);
  return out.str();
}

}  // namespace engine
