/*
 * Tests the preferences store on real files in a temporary folder. Values go in through one
 * Preferences object and are read through a second one on the same path, which shows that they
 * reached the disk and not only the first one's memory. Other tests put something unusable in the
 * file's place, block its folder or kill a writing process, then check what is kept, logged or
 * thrown. Writes go through tasks that testenv::runTask runs to their end, or through put, which
 * throws when the write fails.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <limits>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <memory>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "app/facilities/preferences.h"
#include "support/test_env.h"

namespace app {
namespace {

// The log lines written while body runs.
QStringList logOf(const std::function<void()>& body) {
  // Qt takes a plain function pointer as handler, so the lambda cannot capture anything and
  // reaches the list through this static pointer.
  static QStringList* lines = nullptr;
  QStringList captured;
  lines = &captured;
  const QtMessageHandler previous =
      qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& text) { lines->append(text); });
  body();
  // The old handler goes back before the pointer is cleared, because the lambda appends through it
  // without a null check.
  qInstallMessageHandler(previous);
  lines = nullptr;
  return captured;
}

class PreferencesTest : public ::testing::Test {
 protected:
  QTemporaryDir dir_;
  // The "support" folder does not exist at first. Preferences makes it when it saves; a test that
  // writes the file by hand has to make it beforehand.
  QString path() const { return dir_.filePath(QStringLiteral("support/preferences.json")); }
};

TEST_F(PreferencesTest, EveryTypeSurvivesAReload) {
  {
    Preferences prefs(path());
    testenv::runTask(prefs.setString(QStringLiteral("s"), QStringLiteral("héllo \"quoted\"")));
    // The two ends of the 64-bit range would come back changed if they passed through a double,
    // which holds whole numbers exactly only up to 2^53.
    testenv::runTask(prefs.setInt(QStringLiteral("max"), std::numeric_limits<qint64>::max()));
    testenv::runTask(prefs.setInt(QStringLiteral("min"), std::numeric_limits<qint64>::min()));
    testenv::runTask(prefs.setInt(QStringLiteral("argb"), 0xFF80FF01ll));
    testenv::runTask(prefs.setBool(QStringLiteral("b"), false));
    // The empty second entry must survive, so that the list comes back with two entries and not
    // one.
    testenv::runTask(prefs.setStringList(QStringLiteral("l"), {QStringLiteral("a"), QString()}));
    testenv::runTask(prefs.setString(QStringLiteral("gone"), QStringLiteral("x")));
    testenv::runTask(prefs.remove(QStringLiteral("gone")));
  }
  Preferences again(path());
  EXPECT_EQ(again.getString(QStringLiteral("s")), QStringLiteral("héllo \"quoted\""));
  EXPECT_EQ(again.getInt(QStringLiteral("max")), std::numeric_limits<qint64>::max());
  EXPECT_EQ(again.getInt(QStringLiteral("min")), std::numeric_limits<qint64>::min());
  EXPECT_EQ(again.getInt(QStringLiteral("argb")), 0xFF80FF01ll);
  EXPECT_EQ(again.getBool(QStringLiteral("b")), false);
  EXPECT_EQ(again.getStringList(QStringLiteral("l")), (QStringList{QStringLiteral("a"), QString()}));
  EXPECT_FALSE(again.containsKey(QStringLiteral("gone")));
  EXPECT_EQ(again.getString(QStringLiteral("missing")), std::nullopt);
}

TEST_F(PreferencesTest, ReadingAnotherTypeIsAnError) {
  Preferences prefs(path());
  // The text looks like a number to show that nothing is converted: "1" is read neither as 1 nor
  // as true, and it is still there after the failed reads.
  testenv::runTask(prefs.setString(QStringLiteral("k"), QStringLiteral("1")));
  EXPECT_THROW(prefs.getInt(QStringLiteral("k")), PreferenceTypeError);
  EXPECT_THROW(prefs.getBool(QStringLiteral("k")), PreferenceTypeError);
  EXPECT_THROW(prefs.getStringList(QStringLiteral("k")), PreferenceTypeError);
  EXPECT_EQ(prefs.getString(QStringLiteral("k")), QStringLiteral("1"));
}

// A file that cannot be parsed is moved aside (".corrupt-" and the time), with a log line, before anything is
// written; the preferences start empty and can be written.
TEST_F(PreferencesTest, CorruptFilesAreKeptAsideAndLoadEmpty) {
  // Four ways to be broken: no content, text that is not JSON, JSON that is not an object, and an
  // object whose "values" is not one.
  const QByteArray bad[] = {"", "{not json", "[1,2]", "{\"values\": 5}"};
  for (const QByteArray& bytes : bad) {
    // Clears the file set aside by the case before, since exactly one is expected below.
    QDir(QFileInfo(path()).absolutePath()).removeRecursively();
    QDir().mkpath(QFileInfo(path()).absolutePath());
    QFile file(path());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
    file.close();
    const QStringList logged = logOf([&] {
      Preferences prefs(path());
      EXPECT_TRUE(prefs.keys().isEmpty()) << bytes.constData();
      testenv::runTask(prefs.setBool(QStringLiteral("ok"), true));
    });
    EXPECT_EQ(Preferences(path()).getBool(QStringLiteral("ok")), true);
    const QStringList aside = QDir(QFileInfo(path()).absolutePath()).entryList({"preferences.json.corrupt-*"});
    ASSERT_EQ(aside.size(), 1) << bytes.constData();
    QFile kept(QFileInfo(path()).absolutePath() + "/" + aside[0]);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), bytes);
    EXPECT_TRUE(logged.join("\n").contains("kept as " + aside[0])) << logged.join("\n").toStdString();
  }
  // A path with no file is an ordinary first start: the store is simply empty.
  EXPECT_TRUE(Preferences(dir_.filePath(QStringLiteral("nowhere.json"))).keys().isEmpty());
}

// Only a regular file is read. A FIFO put in the file's place (no writer: opening it would wait for ever) and a
// link to /dev/zero (read without end) count as broken files: kept aside, and the preferences start empty and
// can be written.
TEST_F(PreferencesTest, AFifoOrADeviceInPlaceOfTheFileIsKeptAside) {
  const struct {
    const char* what;
    std::function<bool(const QString&)> make;
  } cases[] = {
      {"a FIFO", [](const QString& p) { return ::mkfifo(QFile::encodeName(p).constData(), 0600) == 0; }},
      {"a link to /dev/zero", [](const QString& p) { return QFile::link(QStringLiteral("/dev/zero"), p); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const QString folder = QFileInfo(path()).absolutePath();
    QDir(folder).removeRecursively();
    QDir().mkpath(folder);
    ASSERT_TRUE(c.make(path()));
    std::unique_ptr<Preferences> prefs;
    const QStringList logged = logOf([&] {
      // Opening the FIFO or reading the device could block for good, so the limit turns a hang
      // into a failure.
      testenv::finishesWithin(std::chrono::seconds(20), c.what, [&] { prefs = std::make_unique<Preferences>(path()); });
    });
    EXPECT_TRUE(prefs->keys().isEmpty());
    testenv::runTask(prefs->setBool(QStringLiteral("ok"), true));
    prefs.reset();
    EXPECT_EQ(Preferences(path()).getBool(QStringLiteral("ok")), true);
    // QDir lists FIFOs and links to devices only with the System filter; Files alone would find
    // nothing here.
    const QStringList aside = QDir(folder).entryList({"preferences.json.corrupt-*"}, QDir::System | QDir::Files);
    EXPECT_EQ(aside.size(), 1);
    EXPECT_TRUE(logged.join("\n").contains("not a regular file")) << logged.join("\n").toStdString();
  }
}

// An entry this version cannot read is not lost: it stays in the file through later writes.
TEST_F(PreferencesTest, AnUnreadableEntryStaysInTheFile) {
  QDir().mkpath(QFileInfo(path()).absolutePath());
  QFile file(path());
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write("{\"format\": 1, \"values\": {\"k\": {\"type\": \"int\", \"value\": \"12x\"}, "
             "\"n\": {\"type\": \"string\", \"value\": \"Alice\"}}}");
  file.close();
  {
    Preferences prefs(path());
    // The entry "k" claims to be an integer but "12x" is none, so it is hidden from the keys while
    // its text stays in the file.
    EXPECT_EQ(prefs.keys(), QStringList{QStringLiteral("n")});
    testenv::runTask(prefs.setBool(QStringLiteral("ok"), true));
  }
  // Read as raw bytes, because Preferences itself does not show the entry.
  QFile again(path());
  ASSERT_TRUE(again.open(QIODevice::ReadOnly));
  const QByteArray text = again.readAll();
  EXPECT_TRUE(text.contains("\"12x\"")) << text.constData();
  Preferences reloaded(path());
  EXPECT_EQ(reloaded.getString(QStringLiteral("n")), QStringLiteral("Alice"));
  EXPECT_EQ(reloaded.getBool(QStringLiteral("ok")), true);
}

TEST_F(PreferencesTest, AFailedWriteThrowsAndKeepsThePreviousValues) {
  Preferences prefs(path());
  testenv::runTask(prefs.setString(QStringLiteral("k"), QStringLiteral("old")));
  // The folder becomes a file: nothing can be saved there any more.
  const QString blocked = dir_.filePath(QStringLiteral("blocked"));
  QFile(blocked).open(QIODevice::WriteOnly);
  Preferences stuck(blocked + QStringLiteral("/preferences.json"));
  EXPECT_THROW(stuck.put(QStringLiteral("k"), QStringLiteral("new")), PreferencesError);
  // The new value must not stay in memory when it could not be saved, or this run would see a
  // setting that the next one has lost.
  EXPECT_FALSE(stuck.containsKey(QStringLiteral("k")));
  EXPECT_EQ(prefs.getString(QStringLiteral("k")), QStringLiteral("old"));
}

// A writer killed at any moment leaves a file that loads, holding one of the values it wrote.
TEST_F(PreferencesTest, AKilledWriterNeverLeavesABrokenFile) {
  {
    Preferences seed(path());
    // A child killed before its first write still leaves an "n" to read.
    seed.put(QStringLiteral("n"), qint64(0));
  }
  for (int round = 0; round < 5; ++round) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      Preferences prefs(path());
      const QString filler(4096, QLatin1Char('x'));  // big enough that a write takes a moment
      for (qint64 i = 1;; ++i) {
        try {
          prefs.put(QStringLiteral("filler"), filler);
          prefs.put(QStringLiteral("n"), i);
        } catch (...) {
          // The child must never return into the test runner. _exit also skips the exit handlers
          // it inherited, and the status of 3 lets the parent tell a failed write from the kill.
          _exit(3);
        }
      }
    }
    // The kill comes after 20, 27, 34, 41 and 48 ms, so the rounds hit different moments of the
    // writing.
    usleep(static_cast<useconds_t>(20000 + round * 7000));
    ASSERT_EQ(kill(child, SIGKILL), 0);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer stopped on its own";

    Preferences loaded(path());
    ASSERT_TRUE(loaded.getInt(QStringLiteral("n")).has_value()) << "round " << round;
    // Nothing stricter can be asked: each child counts from 1 again, so the value may be lower
    // than the one left by the round before.
    EXPECT_GE(*loaded.getInt(QStringLiteral("n")), 0);
  }
}

}  // namespace
}  // namespace app
