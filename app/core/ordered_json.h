// A JSON object that keeps its keys in the order they were first set.
//
// Room signals and bug reports go out with their keys in a fixed order that peers (and people reading what
// was stored) see; a QJsonObject sorts its keys, so those bodies are written with this instead. Values are
// JSON scalars or arrays (QJsonValue) or nested ordered objects. Reading needs no order and uses QJsonDocument.
#pragma once

#include <memory>
#include <vector>

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringList>

namespace app {

class OrderedJsonObject {
 public:
  // Sets a key: a key already present keeps its place, a new one goes last.
  OrderedJsonObject& insert(const QString& key, const QJsonValue& value);
  OrderedJsonObject& insert(const QString& key, const OrderedJsonObject& object);

  bool contains(const QString& key) const;
  QStringList keys() const;
  bool isEmpty() const { return members_.empty(); }

  // Compact UTF-8 JSON text with the keys in order.
  QByteArray toJson() const;
  // The same content as an (unordered) Qt object, for reading it back.
  QJsonObject toJsonObject() const;

 private:
  struct Member {
    QString key;
    QJsonValue value;                                // used when object is null
    std::shared_ptr<const OrderedJsonObject> object;  // a nested ordered object
  };
  Member* find(const QString& key);
  void write(QByteArray& out) const;

  std::vector<Member> members_;
};

}  // namespace app
