// Starts the real program from a folder whose data folder is missing or broken: it must exit with 1 and
// say why in one line.
#include <sys/resource.h>

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

namespace {

// Besides real exit codes, exitCode holds -1 for a run that did not finish in time and -2 for a
// crash, so neither can pass for the expected 1.
struct ProcessRun {
  int exitCode;
  QString stderrText;
};

ProcessRun runFrom(const QString& folder) {
  QProcess process;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("QT_QPA_PLATFORM", "offscreen");
  process.setProcessEnvironment(env);
  process.start(folder + "/lumenvale", {});
  if (!process.waitForFinished(30000)) {
    process.kill();
    // Waits again so the killed child is gone before the QProcess is destroyed.
    process.waitForFinished();
    return {-1, "timed out"};
  }
  // exitCode() means something only after a normal exit, so the status is checked first.
  return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -2,
          QString::fromLocal8Bit(process.readAllStandardError())};
}

}  // namespace

TEST(HostProcess, BrokenDataFolderExitsWithOneAndAReason) {
  struct Case {
    const char* what;
    // Gets the path of a data folder that does not exist yet and creates as much of it as the case
    // needs.
    std::function<void(const QString& data)> prepare;
    const char* reason;
  };
  // Each case gets one step further than the one before: no folder, a folder without app.so, an
  // app.so that is no library, and a library that lacks the symbols.
  const std::vector<Case> cases = {
      {"no data folder", [](const QString&) {}, "data folder not found"},
      {"no module", [](const QString& data) { QDir().mkpath(data + "/assets"); }, "cannot load"},
      {"module is not a library",
       [](const QString& data) {
         QDir().mkpath(data + "/assets");
         QFile f(data + "/app.so");
         // A failed ASSERT leaves only this lambda, not the test. The file is flushed and closed
         // when f goes out of scope, before the program starts.
         ASSERT_TRUE(f.open(QIODevice::WriteOnly));
         f.write("not a shared object");
       },
       "cannot load"},
      {"module without entry symbols",
       [](const QString& data) {
         QDir().mkpath(data + "/assets");
         // Any shared library without the entry symbols will do (not one the program itself loads).
         ASSERT_TRUE(QFile::copy("/lib/x86_64-linux-gnu/libz.so.1", data + "/app.so"));
       },
       "no entry symbols"},
  };
  for (const auto& c : cases) {
    // A new folder for each case, so nothing prepared earlier is left over.
    QTemporaryDir dir;
    // The program is copied next to the prepared data folder. No working directory is set for it,
    // so the location of the binary is what ties the two together.
    ASSERT_TRUE(QFile::copy(qEnvironmentVariable("LV_HOST_BINARY"), dir.path() + "/lumenvale"));
    QFile::setPermissions(dir.path() + "/lumenvale", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    c.prepare(dir.path() + "/data");
    const ProcessRun run = runFrom(dir.path());
    EXPECT_EQ(run.exitCode, 1) << c.what << ": " << run.stderrText.toStdString();
    EXPECT_TRUE(run.stderrText.contains(c.reason)) << c.what << ": " << run.stderrText.toStdString();
  }
}

TEST(HostProcess, ShowsTheWindowAndExitsWithZeroWhenClosed) {
  // At 1.5x the window is 1920x1080 device pixels, which Qt reports as the same 1280x720 logical size:
  // the DPI scale is applied once, not on top of Qt's own.
  for (const char* scale : {"1", "1.5"}) {
  SCOPED_TRACE(scale);
  QTemporaryDir dir;
  ASSERT_TRUE(QFile::copy(qEnvironmentVariable("LV_HOST_BINARY"), dir.path() + "/lumenvale"));
  QFile::setPermissions(dir.path() + "/lumenvale", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  QDir().mkpath(dir.path() + "/data/assets");
  ASSERT_TRUE(QFile::copy(qEnvironmentVariable("LV_TEST_MODULE"), dir.path() + "/data/app.so"));
  QProcess process;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("QT_QPA_PLATFORM", "offscreen");
  // The test never closes the window itself. It relies on this setting to end the program well
  // within the 30 seconds allowed below.
  env.insert("LV_TEST_CLOSE_AFTER_MS", "200");
  env.insert("QT_SCALE_FACTOR", scale);
  process.setProcessEnvironment(env);
  // The list is passed on without a shell, so the second entry arrives as one argument, blanks
  // included.
  process.start(dir.path() + "/lumenvale", {"--ignored", "argument with blank"});
  ASSERT_TRUE(process.waitForFinished(30000)) << "the program did not end after its window was closed";
  EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
  const QString out = QString::fromLocal8Bit(process.readAllStandardOutput());
  EXPECT_TRUE(out.contains("shown title=Lumenvale size=1280x720")) << out.toStdString();
  }
}

// Started under a small soft limit of open descriptors, the program raises it to the hard limit.
TEST(HostProcess, RaisesItsDescriptorLimitToTheHardLimit) {
  // The child inherits these limits, so the hard limit read here is also the one expected of it.
  rlimit own{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &own), 0);
  // At 256 or below, a soft limit of 256 would already equal the hard one or be refused for
  // exceeding it.
  if (own.rlim_max <= 256) GTEST_SKIP() << "the hard limit leaves nothing to raise";
  QTemporaryDir dir;
  ASSERT_TRUE(QFile::copy(qEnvironmentVariable("LV_HOST_BINARY"), dir.path() + "/lumenvale"));
  QFile::setPermissions(dir.path() + "/lumenvale", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  QDir().mkpath(dir.path() + "/data/assets");
  ASSERT_TRUE(QFile::copy(qEnvironmentVariable("LV_TEST_MODULE"), dir.path() + "/data/app.so"));
  QProcess process;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("QT_QPA_PLATFORM", "offscreen");
  // Long enough for the limits to be read while the program is still running.
  env.insert("LV_TEST_CLOSE_AFTER_MS", "5000");
  process.setProcessEnvironment(env);
  // Runs in the child between fork and exec, so the test's own limits stay as they are. The
  // current values are read first to keep the hard limit, and the lowered soft limit survives the
  // exec.
  process.setChildProcessModifier([] {
    rlimit small{};
    getrlimit(RLIMIT_NOFILE, &small);
    small.rlim_cur = 256;
    setrlimit(RLIMIT_NOFILE, &small);
  });
  process.start(dir.path() + "/lumenvale", {});
  ASSERT_TRUE(process.waitForStarted(10000));
  // Once the window shows, the program is past its start.
  QString out;
  // Output may come in pieces, so it is collected until the word appears. The loop also ends after
  // 20 seconds without output or when the program exits.
  while (!out.contains("shown") && process.waitForReadyRead(20000)) {
    out += QString::fromLocal8Bit(process.readAllStandardOutput());
  }
  // Read before waiting for the end, because the /proc entry disappears with the process.
  QFile limits(QStringLiteral("/proc/%1/limits").arg(process.processId()));
  ASSERT_TRUE(limits.open(QIODevice::ReadOnly));
  QString files;
  for (const QString& line : QString::fromLatin1(limits.readAll()).split('\n')) {
    // simplified() reduces the padding between the columns to single blanks, so the line can be
    // compared as plain text.
    if (line.startsWith("Max open files")) files = line.simplified();
  }
  ASSERT_TRUE(process.waitForFinished(30000));
  const QString hard = own.rlim_max == RLIM_INFINITY ? QStringLiteral("unlimited") : QString::number(own.rlim_max);
  // Both %1 take the same value, the soft column and then the hard one. With a hard limit of 4096
  // the line must read "Max open files 4096 4096 files"; a soft limit left at 256 would give "256
  // 4096".
  EXPECT_EQ(files.toStdString(), QStringLiteral("Max open files %1 %1 files").arg(hard).toStdString());
}
