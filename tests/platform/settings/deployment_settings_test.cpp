/*
 * Checks how deployment settings come together: built-in defaults, then a JSON file, then
 * environment variables that win over both. The tests work in temporary directories and look at
 * the edge address, the STUN list and whether the cloud is configured. The environment is shared
 * by the whole process, so variables must be set or cleared before the load they are meant to
 * affect.
 */
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "platform/deployment_settings.h"
#include "support/test_env.h"

namespace {

// Holds a variable for one scope. The destructor removes the variable and does not bring back an
// earlier value, so a later test starts without it.
struct EnvGuard {
  QByteArray name;
  explicit EnvGuard(const char* n, const char* value) : name(n) { qputenv(n, value); }
  ~EnvGuard() { qunsetenv(name.constData()); }
};

}  // namespace

TEST(DeploymentSettings, FileThenEnvironment) {
  QTemporaryDir dir;
  const QString path = dir.path() + "/lumenvale.json";
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(R"({"edgeUrl": "http://edge.test/", "stunUrls": ["stun:a:1"],
                 "cloud": {"apiKey": "k", "projectId": "p"}, "company": "Acme"})");
  file.close();

  // A value inherited from the shell would replace the file's list and hide what the file gave.
  qunsetenv("LUMENVALE_STUN_URLS");
  auto fromFile = platform::DeploymentSettings::load(path);
  EXPECT_EQ(fromFile.edgeBaseUrl, "http://edge.test");  // no trailing slash, so paths join cleanly
  EXPECT_EQ(fromFile.stunUrls, QStringList{"stun:a:1"});
  EXPECT_TRUE(fromFile.cloud.configured());
  EXPECT_EQ(fromFile.companyName, "Acme");

  EnvGuard edge("LUMENVALE_EDGE_URL", "http://127.0.0.1:9999");
  EnvGuard stun("LUMENVALE_STUN_URLS", "");
  // An empty key also counts as set: it displaces the file's "k", and without a key the cloud is
  // no longer configured although the project id is still in the file.
  EnvGuard key("LUMENVALE_CLOUD_API_KEY", "");
  auto overridden = platform::DeploymentSettings::load(path);
  EXPECT_EQ(overridden.edgeBaseUrl, "http://127.0.0.1:9999");
  EXPECT_TRUE(overridden.stunUrls.isEmpty());  // set but empty: no STUN server at all
  EXPECT_FALSE(overridden.cloud.configured());
}

TEST(DeploymentSettings, MissingOrBrokenFileGivesDefaultsWithoutCloud) {
  qunsetenv("LUMENVALE_STUN_URLS");
  QTemporaryDir dir;
  auto missing = platform::DeploymentSettings::load(dir.path() + "/none.json");
  EXPECT_EQ(missing.edgeBaseUrl, "http://127.0.0.1:8787");
  EXPECT_EQ(missing.stunUrls.size(), 2);
  EXPECT_FALSE(missing.cloud.configured());

  QFile broken(dir.path() + "/broken.json");
  ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
  // The JSON stops after the colon, so the whole file fails to parse and the edge address falls
  // back to its default.
  broken.write("{\"edgeUrl\": ");
  broken.close();
  EXPECT_EQ(platform::DeploymentSettings::load(broken.fileName()).edgeBaseUrl, "http://127.0.0.1:8787");
}

// Only a regular file is read: a FIFO with no writer would hold the start for ever, and a link to /dev/zero
// would be read until the memory runs out. Both count as broken: the defaults (and the environment) apply.
TEST(DeploymentSettings, AFifoOrADeviceInPlaceOfTheFileIsIgnored) {
  qunsetenv("LUMENVALE_STUN_URLS");
  QTemporaryDir dir;
  const QString fifo = dir.path() + "/fifo.json";
  ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
  const QString zero = dir.path() + "/zero.json";
  ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"), zero));
  // Both paths exist and can be opened, so this is a different case from the missing file above.
  // The time limit turns a blocked or endless read into a failure.
  for (const QString& path : {fifo, zero}) {
    SCOPED_TRACE(path.toStdString());
    platform::DeploymentSettings loaded;
    testenv::finishesWithin(std::chrono::seconds(20), "loading the deployment settings",
                            [&] { loaded = platform::DeploymentSettings::load(path); });
    EXPECT_EQ(loaded.edgeBaseUrl, "http://127.0.0.1:8787");
    EXPECT_FALSE(loaded.cloud.configured());
  }
  // The variable is set only after the loop, because the loop expects the default address.
  EnvGuard edge("LUMENVALE_EDGE_URL", "http://127.0.0.1:9999");
  EXPECT_EQ(platform::DeploymentSettings::load(fifo).edgeBaseUrl, "http://127.0.0.1:9999");
}
