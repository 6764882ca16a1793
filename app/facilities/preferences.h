// Key-value preferences: one typed JSON file in the application-support folder.
//
// Values are strings, 64-bit integers, booleans or string lists. Reading a key that holds another type throws
// PreferenceTypeError; a missing key reads as none. Entries this version cannot read are kept in the file as
// they are. A missing file loads as empty; a file that cannot be read or parsed is first moved aside (the
// same name with ".corrupt-" and the time appended, logged) and the preferences start empty; when it cannot
// be moved aside, nothing is written over it. Only a regular file of at most 64 MiB is read, opened without
// blocking: anything else in its place (a FIFO, a link to a device) counts as a file that cannot be read.
//
// Writing: a change is in memory at once (later reads see it) and the whole file is rewritten on a writer
// thread of its own, never on the caller's: one rewrite per call, however many keys the call changes
// (setValues), and calls that come while a rewrite runs are written together by the next one. Each rewrite
// goes through QSaveFile, so a write that is interrupted (crash, kill, full disk) leaves the previous file in
// place. A task completes when a rewrite holding its change has reached the disk; when that rewrite fails it
// throws PreferencesError and the keys it changed go back to their previous values (unless changed again
// since). Destroying the object waits for the rewrites under way.
//
// One object per file and process, used on the UI thread.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>
#include <variant>
#include <vector>

#include <QJsonValue>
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
  // One change of a batch: the value to store, or none to remove the key.
  using Change = std::pair<QString, std::optional<Value>>;

  // Loads the file at once (see above for missing or unreadable files).
  explicit Preferences(QString filePath);
  ~Preferences();
  Preferences(const Preferences&) = delete;
  Preferences& operator=(const Preferences&) = delete;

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
  // Several changes in one rewrite.
  QCoro::Task<void> setValues(std::vector<Change> changes);

  // The same writes without a task (for code that is not a coroutine): they wait for the rewrite and throw
  // PreferencesError when it fails.
  void put(const QString& key, Value value);
  void erase(const QString& key);
  // Waits until every rewrite asked for so far has finished.
  void flush();
  // Rewrites that reached the disk so far.
  int rewrites() const;

 private:
  struct Writer;
  struct Pending;
  std::shared_ptr<Pending> change(std::vector<Change> changes);
  QCoro::Task<void> finish(std::shared_ptr<Pending> pending);
  void finishNow(const std::shared_ptr<Pending>& pending);
  void settle(const Pending& pending, const QString& error);
  void load();
  template <class T>
  std::optional<T> read(const QString& key, const char* wanted) const;

  QString filePath_;
  std::map<QString, Value> values_;
  std::map<QString, QJsonValue> unreadable_;  // entries kept as they were found
  std::unique_ptr<Writer> writer_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);  // for tasks that outlive the object
};

}  // namespace app
