// Starts the real program from a folder whose data folder is missing or broken: it must exit with 1 and
// say why in one line.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

namespace {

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
    process.waitForFinished();
    return {-1, "timed out"};
  }
  return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -2,
          QString::fromLocal8Bit(process.readAllStandardError())};
}

}  // namespace

TEST(HostProcess, BrokenDataFolderExitsWithOneAndAReason) {
  struct Case {
    const char* what;
    std::function<void(const QString& data)> prepare;
    const char* reason;
  };
  const std::vector<Case> cases = {
      {"no data folder", [](const QString&) {}, "data folder not found"},
      {"no module", [](const QString& data) { QDir().mkpath(data + "/assets"); }, "cannot load"},
      {"module is not a library",
       [](const QString& data) {
         QDir().mkpath(data + "/assets");
         QFile f(data + "/app.so");
         ASSERT_TRUE(f.open(QIODevice::WriteOnly));
         f.write("not a shared object");
       },
       "cannot load"},
      {"module without entry symbols",
       [](const QString& data) {
         QDir().mkpath(data + "/assets");
         // Any shared library without the entry symbols will do.
         ASSERT_TRUE(QFile::copy(QString::fromLocal8Bit(qgetenv("LV_HOST_BINARY")).section('/', 0, -3) +
                                     "/lib/liblvengine.so",
                                 data + "/app.so"));
       },
       "no entry symbols"},
  };
  for (const auto& c : cases) {
    QTemporaryDir dir;
    ASSERT_TRUE(QFile::copy(qEnvironmentVariable("LV_HOST_BINARY"), dir.path() + "/lumenvale"));
    QFile::setPermissions(dir.path() + "/lumenvale", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    c.prepare(dir.path() + "/data");
    const ProcessRun run = runFrom(dir.path());
    EXPECT_EQ(run.exitCode, 1) << c.what << ": " << run.stderrText.toStdString();
    EXPECT_TRUE(run.stderrText.contains(c.reason)) << c.what << ": " << run.stderrText.toStdString();
  }
}

TEST(HostProcess, StartsAndQuitsWithTheTestModule) {
  QTemporaryDir dir;
  ASSERT_TRUE(QFile::copy(qEnvironmentVariable("LV_HOST_BINARY"), dir.path() + "/lumenvale"));
  QFile::setPermissions(dir.path() + "/lumenvale", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  QDir().mkpath(dir.path() + "/data/assets");
  ASSERT_TRUE(QFile::copy(qEnvironmentVariable("LV_TEST_MODULE"), dir.path() + "/data/app.so"));
  QProcess process;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("QT_QPA_PLATFORM", "offscreen");
  process.setProcessEnvironment(env);
  process.start(dir.path() + "/lumenvale", {});
  ASSERT_TRUE(process.waitForStarted());
  // Runs until told to stop; still running after a moment means the window opened.
  EXPECT_FALSE(process.waitForFinished(1500));
  process.terminate();
  process.waitForFinished(10000);
}
