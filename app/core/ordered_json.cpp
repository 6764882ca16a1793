/*
 * Keeps members in a vector, so insertion order is output order, and looks keys up by a linear
 * scan. A member holds either a plain value or a nested ordered object; write() recurses through
 * the nested ones into one shared buffer.
 */
#include "app/core/ordered_json.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace app {

namespace {

// A scalar or array as compact JSON text; Qt escapes strings and formats numbers.
void writeValue(QByteArray& out, const QJsonValue& value) {
  if (value.isObject()) {
    out += QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact);
    return;
  }
  // A QJsonDocument holds only an object or an array at its top, so a scalar goes in as an array
  // of one: 5 becomes [5], and dropping the first and last byte leaves 5.
  const QByteArray wrapped = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
  out += wrapped.mid(1, wrapped.size() - 2);  // without the array's brackets
}

}  // namespace

OrderedJsonObject::Member* OrderedJsonObject::find(const QString& key) {
  for (auto& m : members_) {
    if (m.key == key) return &m;
  }
  return nullptr;
}

OrderedJsonObject& OrderedJsonObject::insert(const QString& key, const QJsonValue& value) {
  if (Member* m = find(key)) {
    m->value = value;
    // Both writers prefer the nested object when there is one, so a leftover one would hide the
    // new value.
    m->object.reset();
  } else {
    members_.push_back({key, value, nullptr});
  }
  return *this;
}

OrderedJsonObject& OrderedJsonObject::insert(const QString& key, const OrderedJsonObject& object) {
  // A copy is stored: later changes to the caller's object do not show here, and inserting an
  // object into itself makes no cycle.
  auto nested = std::make_shared<const OrderedJsonObject>(object);
  if (Member* m = find(key)) {
    m->value = QJsonValue();
    m->object = std::move(nested);
  } else {
    members_.push_back({key, QJsonValue(), std::move(nested)});
  }
  return *this;
}

bool OrderedJsonObject::contains(const QString& key) const {
  for (const auto& m : members_) {
    if (m.key == key) return true;
  }
  return false;
}

QStringList OrderedJsonObject::keys() const {
  QStringList out;
  for (const auto& m : members_) out << m.key;
  return out;
}

void OrderedJsonObject::write(QByteArray& out) const {
  out += '{';
  bool first = true;
  for (const auto& m : members_) {
    if (!first) out += ',';
    first = false;
    // Keys take the same path as values so that quotes and control characters in them are escaped.
    writeValue(out, QJsonValue(m.key));
    out += ':';
    if (m.object) m.object->write(out);
    else writeValue(out, m.value);
  }
  out += '}';
}

QByteArray OrderedJsonObject::toJson() const {
  QByteArray out;
  write(out);
  return out;
}

QJsonObject OrderedJsonObject::toJsonObject() const {
  QJsonObject out;
  for (const auto& m : members_) out.insert(m.key, m.object ? QJsonValue(m.object->toJsonObject()) : m.value);
  return out;
}

}  // namespace app
