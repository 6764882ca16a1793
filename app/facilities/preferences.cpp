#include "app/facilities/preferences.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

#include "app/facilities/facilities.h"

namespace app {
namespace {

// The file: {"format": 1, "values": {"key": {"type": "string"|"int"|"bool"|"stringList", "value": ...}}}.
// Integers are stored as decimal text so that every 64-bit value survives JSON's doubles.
constexpr int kFormat = 1;

const char* typeName(const Preferences::Value& value) {
  switch (value.index()) {
    case 0: return "string";
    case 1: return "int";
    case 2: return "bool";
    default: return "stringList";
  }
}

QJsonObject encode(const Preferences::Value& value) {
  QJsonObject entry{{QStringLiteral("type"), QString::fromLatin1(typeName(value))}};
  QJsonValue stored;
  if (auto s = std::get_if<QString>(&value)) stored = *s;
  else if (auto i = std::get_if<qint64>(&value)) stored = QString::number(*i);
  else if (auto b = std::get_if<bool>(&value)) stored = *b;
  else stored = QJsonArray::fromStringList(std::get<QStringList>(value));
  entry.insert(QStringLiteral("value"), stored);
  return entry;
}

std::optional<Preferences::Value> decode(const QJsonValue& json) {
  if (!json.isObject()) return std::nullopt;
  const QJsonObject entry = json.toObject();
  const QString type = entry.value(QStringLiteral("type")).toString();
  const QJsonValue stored = entry.value(QStringLiteral("value"));
  if (type == QLatin1String("string") && stored.isString()) return stored.toString();
  if (type == QLatin1String("bool") && stored.isBool()) return stored.toBool();
  if (type == QLatin1String("int") && stored.isString()) {
    bool ok = false;
    const qint64 v = stored.toString().toLongLong(&ok);
    if (ok) return v;
  }
  if (type == QLatin1String("stringList") && stored.isArray()) {
    QStringList list;
    for (const QJsonValue& item : stored.toArray()) {
      if (!item.isString()) return std::nullopt;
      list << item.toString();
    }
    return list;
  }
  return std::nullopt;
}

}  // namespace

Preferences::Preferences(QString filePath) : filePath_(std::move(filePath)) { load(); }

QCoro::Task<std::shared_ptr<Preferences>> Preferences::getInstance() {
  auto prefs = Facilities::get<Preferences>();
  if (!prefs) throw PreferencesError("preferences are not available");
  co_return prefs;
}

QString Preferences::fileNameIn(const QString& applicationSupportDirectory) {
  return applicationSupportDirectory + QStringLiteral("/preferences.json");
}

void Preferences::load() {
  QFile file(filePath_);
  if (!file.exists()) return;
  if (!file.open(QIODevice::ReadOnly)) {
    qWarning().noquote() << "preferences: cannot read" << QFileInfo(filePath_).fileName() << "-" << file.errorString();
    return;
  }
  QJsonParseError error{};
  const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &error);
  if (error.error != QJsonParseError::NoError || !doc.isObject()) {
    qWarning().noquote() << "preferences: the file is corrupt; starting empty";
    return;
  }
  const QJsonObject values = doc.object().value(QStringLiteral("values")).toObject();
  for (auto it = values.begin(); it != values.end(); ++it) {
    if (auto value = decode(it.value())) values_[it.key()] = std::move(*value);
    else qWarning().noquote() << "preferences: skipped a malformed entry" << it.key();
  }
}

void Preferences::save(const std::map<QString, Value>& values) const {
  QJsonObject json;
  for (const auto& [key, value] : values) json.insert(key, encode(value));
  const QByteArray bytes =
      QJsonDocument(QJsonObject{{QStringLiteral("format"), kFormat}, {QStringLiteral("values"), json}})
          .toJson(QJsonDocument::Compact);

  const QFileInfo info(filePath_);
  if (!QDir().mkpath(info.absolutePath())) throw PreferencesError("cannot create the preferences folder");
  QSaveFile file(filePath_);
  if (!file.open(QIODevice::WriteOnly)) {
    throw PreferencesError("cannot write the preferences: " + file.errorString().toStdString());
  }
  if (file.write(bytes) != bytes.size() || !file.commit()) {
    throw PreferencesError("cannot write the preferences: " + file.errorString().toStdString());
  }
}

QStringList Preferences::keys() const {
  QStringList out;
  for (const auto& entry : values_) out << entry.first;
  return out;
}

template <class T>
std::optional<T> Preferences::read(const QString& key, const char* wanted) const {
  auto it = values_.find(key);
  if (it == values_.end()) return std::nullopt;
  if (auto v = std::get_if<T>(&it->second)) return *v;
  throw PreferenceTypeError("preference '" + key.toStdString() + "' holds a " + typeName(it->second) +
                            ", not a " + wanted);
}

std::optional<QString> Preferences::getString(const QString& key) const { return read<QString>(key, "string"); }
std::optional<qint64> Preferences::getInt(const QString& key) const { return read<qint64>(key, "int"); }
std::optional<bool> Preferences::getBool(const QString& key) const { return read<bool>(key, "bool"); }
std::optional<QStringList> Preferences::getStringList(const QString& key) const {
  return read<QStringList>(key, "stringList");
}

void Preferences::put(const QString& key, Value value) {
  auto next = values_;
  next[key] = std::move(value);
  save(next);
  values_ = std::move(next);
}

void Preferences::erase(const QString& key) {
  if (!containsKey(key)) return;
  auto next = values_;
  next.erase(key);
  save(next);
  values_ = std::move(next);
}

QCoro::Task<void> Preferences::setString(const QString& key, const QString& value) {
  put(key, value);
  co_return;
}
QCoro::Task<void> Preferences::setInt(const QString& key, qint64 value) {
  put(key, value);
  co_return;
}
QCoro::Task<void> Preferences::setBool(const QString& key, bool value) {
  put(key, value);
  co_return;
}
QCoro::Task<void> Preferences::setStringList(const QString& key, const QStringList& value) {
  put(key, value);
  co_return;
}
QCoro::Task<void> Preferences::remove(const QString& key) {
  erase(key);
  co_return;
}
QCoro::Task<void> Preferences::clear() {
  save({});
  values_.clear();
  co_return;
}

}  // namespace app
