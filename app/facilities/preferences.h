// Key-value preferences: one typed JSON file in the application-support folder.
//
// Values are strings, 64-bit integers, booleans or string lists. Reading a key that holds another type throws
// PreferenceTypeError; a missing key reads as none. A missing or unreadable file loads as empty (a corrupt one
// is logged and replaced on the next write). Every change rewrites the whole file through QSaveFile, so a
// write that is interrupted (crash, kill, full disk) leaves the previous file in place; a failed write throws
// PreferencesError and leaves the values in memory as they were before the call.
//
// One object per file and process, used on the UI thread. The writers are tasks so that callers can await
// them in order; they finish before returning.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <variant>

#include <QString>
#include <QStringList>
#include <QCoro/QCoroTask>

namespace app {

class PreferencesError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class PreferenceTypeError : public PreferencesError {
 public:
  using PreferencesError::PreferencesError;
};

class Preferences {
 public:
  using Value = std::variant<QString, qint64, bool, QStringList>;

  // Loads the file at once (see above for missing or corrupt files).
  explicit Preferences(QString filePath);

  // The registered preferences; throws PreferencesError when none are registered.
  static QCoro::Task<std::shared_ptr<Preferences>> getInstance();
  // The file name inside the application-support folder.
  static QString fileNameIn(const QString& applicationSupportDirectory);

  const QString& filePath() const { return filePath_; }

  bool containsKey(const QString& key) const { return values_.count(key) != 0; }
  QStringList keys() const;

  std::optional<QString> getString(const QString& key) const;
  std::optional<qint64> getInt(const QString& key) const;
  std::optional<bool> getBool(const QString& key) const;
  std::optional<QStringList> getStringList(const QString& key) const;

  QCoro::Task<void> setString(const QString& key, const QString& value);
  QCoro::Task<void> setInt(const QString& key, qint64 value);
  QCoro::Task<void> setBool(const QString& key, bool value);
  QCoro::Task<void> setStringList(const QString& key, const QStringList& value);
  QCoro::Task<void> remove(const QString& key);
  QCoro::Task<void> clear();

  // The same writes without a task (for code that is not a coroutine); they throw PreferencesError.
  void put(const QString& key, Value value);
  void erase(const QString& key);

 private:
  void load();
  void save(const std::map<QString, Value>& values) const;
  template <class T>
  std::optional<T> read(const QString& key, const char* wanted) const;

  QString filePath_;
  std::map<QString, Value> values_;
};

}  // namespace app
