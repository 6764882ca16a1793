/*
 * Keeps typed values in a map and passes whole copies of it to a background thread that writes
 * them out as JSON. A setter goes through change(), which edits the map and queues a snapshot,
 * then through finish() or finishNow(), which wait for the write and let settle() undo the edit if
 * it failed. The map has no lock, so calls must stay on one thread; the writer's mutex guards the
 * queued snapshot, the counters and the waiting promises. Loading comes after the writer is built,
 * because a broken file that cannot be moved blocks writes through it.
 */
#include "app/facilities/preferences.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFuture>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPromise>
#include <QSaveFile>
#include <QCoro/QCoroFuture>

#include "app/facilities/facilities.h"
#include "platform/regular_file.h"

namespace app {
namespace {

// The file: {"format": 1, "values": {"key": {"type": "string"|"int"|"bool"|"stringList", "value": ...}}}.
// Integers are stored as decimal text so that every 64-bit value survives JSON's doubles.
constexpr int kFormat = 1;
// Far above what the settings and saved scripts take; a larger file is not ours.
constexpr qint64 kMaxFileBytes = 64LL << 20;

// The case numbers are the positions of the alternatives in Preferences::Value, so reordering
// those means changing this switch. The names are stored in the file and matched by decode();
// renaming one makes existing entries unreadable.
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

// The type name and the JSON kind must agree: an "int" whose value is a bare number gives none,
// because encode() writes digits as text. On none, load() keeps the raw entry.
std::optional<Preferences::Value> decode(const QJsonValue& json) {
  if (!json.isObject()) return std::nullopt;
  const QJsonObject entry = json.toObject();
  const QString type = entry.value(QStringLiteral("type")).toString();
  const QJsonValue stored = entry.value(QStringLiteral("value"));
  if (type == QLatin1String("string") && stored.isString()) return stored.toString();
  if (type == QLatin1String("bool") && stored.isBool()) return stored.toBool();
  if (type == QLatin1String("int") && stored.isString()) {
    bool ok = false;
    // ok turns false for text that is not a number or does not fit, such as "9223372036854775808",
    // one above the largest qint64.
    const qint64 v = stored.toString().toLongLong(&ok);
    if (ok) return v;
  }
  if (type == QLatin1String("stringList") && stored.isArray()) {
    QStringList list;
    for (const QJsonValue& item : stored.toArray()) {
      // One item of another kind rejects the whole list, so the entry stays as found instead of
      // being saved back shortened.
      if (!item.isString()) return std::nullopt;
      list << item.toString();
    }
    return list;
  }
  return std::nullopt;
}

// What one rewrite puts into the file.
struct Snapshot {
  // Full copies, so the writer thread never reads the maps that the owner goes on changing.
  std::map<QString, Preferences::Value> values;
  std::map<QString, QJsonValue> unreadable;
};

// Rewrites the file through QSaveFile; empty when written, else why not.
QString save(const QString& path, const Snapshot& snapshot) {
  QJsonObject json;
  // Unreadable entries go in first: insert() replaces, so a proper value under the same key would
  // win.
  for (const auto& [key, value] : snapshot.unreadable) json.insert(key, value);
  for (const auto& [key, value] : snapshot.values) json.insert(key, encode(value));
  const QByteArray bytes =
      QJsonDocument(QJsonObject{{QStringLiteral("format"), kFormat}, {QStringLiteral("values"), json}})
          .toJson(QJsonDocument::Compact);
  const QFileInfo info(path);
  if (!QDir().mkpath(info.absolutePath())) return QStringLiteral("cannot create the preferences folder");
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly)) return "cannot write the preferences: " + file.errorString();
  // A short write skips commit(), and without commit() QSaveFile leaves the old file untouched.
  if (file.write(bytes) != bytes.size() || !file.commit()) return "cannot write the preferences: " + file.errorString();
  return QString();
}

}  // namespace

// The writer thread. The UI thread hands it the latest snapshot; it writes the newest one it has and answers
// every request that snapshot covers.
struct Preferences::Writer {
  explicit Writer(QString filePath) : path(std::move(filePath)), thread([this] { run(); }) {}

  ~Writer() {
    {
      // Set under the mutex, or the thread could test its condition, miss the change and sleep
      // through the notification.
      std::lock_guard lock(mutex);
      stopping = true;
    }
    wake.notify_all();
    // run() looks for a queued snapshot before it gives up, so a change queued just before
    // destruction is still written.
    thread.join();
  }

  QFuture<QString> write(Snapshot snapshot) {
    auto promise = std::make_shared<QPromise<QString>>();
    promise->start();
    QFuture<QString> future = promise->future();
    {
      std::lock_guard lock(mutex);
      // A refused request is answered at once and not counted in requested, so wait() does not
      // hang on it.
      if (!refusal.isEmpty()) {
        promise->addResult(refusal);
        promise->finish();
        return future;
      }
      // Replacing a snapshot that has not been picked up loses nothing, since each holds every
      // key. If requests 4 and 5 arrive while 3 is being saved, only the snapshot of 5 is written
      // and both promises are answered by it.
      next = std::move(snapshot);
      ++requested;
      waiting.emplace_back(requested, std::move(promise));
    }
    wake.notify_all();
    return future;
  }

  // Returns at once when nothing is outstanding. A failed rewrite counts as done too.
  void wait() {
    std::unique_lock lock(mutex);
    idle.wait(lock, [&] { return done == requested; });
  }

  void run() {
    std::unique_lock lock(mutex);
    for (;;) {
      wake.wait(lock, [&] { return next.has_value() || stopping; });
      if (!next) return;  // stopping, and everything asked for is written
      Snapshot snapshot = std::move(*next);
      next.reset();
      // Read under the same lock that took the snapshot, so it numbers the last request the
      // snapshot covers. With generation 5, a request 6 that arrives during the save stays in
      // waiting for the next round.
      const uint64_t generation = requested;
      // The disk work runs unlocked, so write() does not block its caller for the length of a
      // save.
      lock.unlock();
      const QString error = save(path, snapshot);
      // Counted before the promises are answered, so a caller whose write has succeeded finds it
      // included in rewrites().
      if (error.isEmpty()) ++rewrites;
      lock.lock();
      done = generation;
      for (auto it = waiting.begin(); it != waiting.end();) {
        if (it->first > generation) {
          ++it;
          continue;
        }
        it->second->addResult(error);
        it->second->finish();
        it = waiting.erase(it);
      }
      idle.notify_all();
    }
  }

  const QString path;
  std::mutex mutex;
  std::condition_variable wake, idle;
  std::optional<Snapshot> next;
  uint64_t requested = 0, done = 0;
  std::vector<std::pair<uint64_t, std::shared_ptr<QPromise<QString>>>> waiting;
  bool stopping = false;
  QString refusal;  // set before any write: why nothing may be written
  std::atomic<int> rewrites{0};
  std::thread thread;  // last: it starts running at once
};

// One call's changes: what the keys held before, what they were set to, and the rewrite that writes them.
struct Preferences::Pending {
  // Both lists have the same order and length; settle() pairs them by index.
  std::vector<Change> before;
  std::vector<Change> after;
  QFuture<QString> written;
};

Preferences::Preferences(QString filePath) : filePath_(std::move(filePath)) {
  writer_ = std::make_unique<Writer>(filePath_);
  load();
}

// The flag is cleared before the writer is drained, so a finish() that resumes afterwards leaves
// without touching the destroyed members.
Preferences::~Preferences() {
  *alive_ = false;
  writer_.reset();  // waits for the rewrites under way
}

QCoro::Task<std::shared_ptr<Preferences>> Preferences::getInstance() {
  auto prefs = Facilities::get<Preferences>();
  if (!prefs) throw PreferencesError("preferences are not available");
  co_return prefs;
}

QString Preferences::fileNameIn(const QString& applicationSupportDirectory) {
  return applicationSupportDirectory + QStringLiteral("/preferences.json");
}

void Preferences::load() {
  // Only a regular file of a sane size is read; a FIFO, a device or a huge file put in its place counts as
  // broken like one that cannot be parsed.
  const platform::RegularFileRead file = platform::readRegularFile(filePath_, kMaxFileBytes);
  if (file.status == platform::RegularFileRead::Status::missing) return;
  QString problem;
  QJsonDocument doc;
  if (!file.ok()) {
    problem = file.problem;
  } else {
    QJsonParseError error{};
    doc = QJsonDocument::fromJson(file.bytes, &error);
    if (error.error != QJsonParseError::NoError) problem = "is not JSON (" + error.errorString() + ")";
    else if (!doc.isObject() || !doc.object().value(QStringLiteral("values")).isObject()) problem = "holds no values";
  }
  if (!problem.isEmpty()) {
    // Kept aside before anything is written over it: the user's settings may still be in there.
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString aside = filePath_ + ".corrupt-" + stamp;
    // The stamp is only exact to the second, and QFile::rename does not overwrite. A second broken
    // file within that second gets "-2", a third "-3".
    for (int n = 2; QFileInfo::exists(aside); ++n) aside = filePath_ + ".corrupt-" + stamp + "-" + QString::number(n);
    if (QFile::rename(filePath_, aside)) {
      qWarning().noquote() << "preferences: the file" << problem << "- kept as" << QFileInfo(aside).fileName()
                           << "and starting empty";
    } else {
      qWarning().noquote() << "preferences: the file" << problem << "and cannot be kept aside; it is not written over";
      std::lock_guard lock(writer_->mutex);
      // From here on write() answers each request with this text, so setters fail and settle()
      // takes their changes back out of memory.
      writer_->refusal = QStringLiteral("the preferences file could not be read or kept aside");
    }
    return;
  }
  const QJsonObject values = doc.object().value(QStringLiteral("values")).toObject();
  for (auto it = values.begin(); it != values.end(); ++it) {
    if (auto value = decode(it.value())) {
      values_[it.key()] = std::move(*value);
    } else {
      qWarning().noquote() << "preferences: kept an entry this version cannot read:" << it.key();
      // save() puts these raw entries back into each rewrite until their key is set or removed.
      unreadable_[it.key()] = it.value();
    }
  }
}

// Sorted by key, as the map is. Unreadable entries are not listed.
QStringList Preferences::keys() const {
  QStringList out;
  for (const auto& entry : values_) out << entry.first;
  return out;
}

// T must be one of the alternatives of Value; wanted serves only the message. A wrong type throws
// instead of reading as none, so callers can tell it from a key that was never set.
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

std::shared_ptr<Preferences::Pending> Preferences::change(std::vector<Change> changes) {
  auto pending = std::make_shared<Pending>();
  for (auto& [key, value] : changes) {
    auto it = values_.find(key);
    pending->before.emplace_back(key, it == values_.end() ? std::nullopt : std::optional<Value>(it->second));
    // Copied, not moved: settle() later compares the held value with this one.
    if (value) values_[key] = *value;
    else values_.erase(key);
    unreadable_.erase(key);  // the new value (or its absence) replaces what could not be read
  }
  pending->after = std::move(changes);
  // Queued after the loop, so one snapshot carries the whole batch.
  pending->written = writer_->write(Snapshot{values_, unreadable_});
  return pending;
}

void Preferences::settle(const Pending& pending, const QString& error) {
  if (error.isEmpty()) return;
  // Back to what the keys held, unless a later call changed them again.
  for (size_t i = 0; i < pending.after.size(); ++i) {
    const auto& [key, set] = pending.after[i];
    auto it = values_.find(key);
    const std::optional<Value> now = it == values_.end() ? std::nullopt : std::optional<Value>(it->second);
    // If this call set a key from 1 to 2 and a later one made it 3, the failure of this one finds
    // 3, not 2, and leaves it alone.
    if (now != set) continue;
    if (const auto& before = pending.before[i].second) values_[key] = *before;
    else values_.erase(key);
  }
}

// The task shares ownership of pending and of the alive flag, since the object may be destroyed
// while it is suspended. In that case it ends quietly, even if the write failed.
QCoro::Task<void> Preferences::finish(std::shared_ptr<Pending> pending) {
  auto alive = alive_;
  const QString error = co_await pending->written;
  if (!*alive) co_return;
  settle(*pending, error);
  if (!error.isEmpty()) throw PreferencesError(error.toStdString());
}

void Preferences::finishNow(const std::shared_ptr<Pending>& pending) {
  // Blocking here cannot deadlock on the event loop: the writer thread finishes the promise by
  // itself.
  pending->written.waitForFinished();
  const QString error = pending->written.result();
  settle(*pending, error);
  if (!error.isEmpty()) throw PreferencesError(error.toStdString());
}

// change() runs before the coroutine starts, so the new values are readable as soon as this
// returns.
QCoro::Task<void> Preferences::setValues(std::vector<Change> changes) { return finish(change(std::move(changes))); }
QCoro::Task<void> Preferences::setString(const QString& key, const QString& value) { return setValues({{key, value}}); }
QCoro::Task<void> Preferences::setInt(const QString& key, qint64 value) { return setValues({{key, value}}); }
QCoro::Task<void> Preferences::setBool(const QString& key, bool value) { return setValues({{key, value}}); }
QCoro::Task<void> Preferences::setStringList(const QString& key, const QStringList& value) {
  return setValues({{key, value}});
}
QCoro::Task<void> Preferences::remove(const QString& key) { return setValues({{key, std::nullopt}}); }

QCoro::Task<void> Preferences::clear() {
  std::vector<Change> changes;
  for (const auto& entry : values_) changes.emplace_back(entry.first, std::nullopt);
  // Emptied before change() copies it into the snapshot, or the old entries would be written back.
  unreadable_.clear();
  return finish(change(std::move(changes)));
}

void Preferences::put(const QString& key, Value value) { finishNow(change({{key, std::move(value)}})); }

void Preferences::erase(const QString& key) {
  // An absent key costs no rewrite here, whereas remove() queues one regardless.
  if (!containsKey(key)) return;
  finishNow(change({{key, std::nullopt}}));
}

// Does not report failed rewrites; those reach the callers that asked for them.
void Preferences::flush() { writer_->wait(); }

int Preferences::rewrites() const { return writer_->rewrites.load(); }

}  // namespace app
