// The start-up recovery of recordings a killed studio left behind, and the clean-up of old temporary
// recordings, in temporary folders that other accounts may have put things into: only this account's own
// regular files inside the folder are cut, copied or removed; links, hard links, fifos, foreign files and
// markers that name something outside are left as they are. Earlier runs' own folders under the system's
// temporary folder are reached too, and removed once empty.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "app/controllers/studio_controller.h"
#include "app/facilities/facilities.h"
#include "app/facilities/platform_folders.h"
#include "app/live/live_session.h"
#include "app/live/recording_marker.h"
#include "app/ui/kit/overlay.h"
#include "engine/binary_messenger.h"
#include "platform/deployment_settings.h"
#include "platform/media/mp4_fragments.h"
#include "platform/media/test_recording.h"
#include "support/test_env.h"

namespace app {
namespace {

constexpr uid_t kOtherAccount = 65534;

QByteArray contentsOf(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256)
                                        : QByteArray();
}

// Whether anything is at `path`, a link included (not followed).
bool present(const QString& path) {
  struct stat st {};
  return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

// Moves the modification time of whatever is at `path` (a link itself, not where it leads) back by hours.
void age(const QString& path, int hours = 49) {
  const timespec old{::time(nullptr) - hours * 3600, 0};
  const timespec times[2] = {old, old};
  EXPECT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, AT_SYMLINK_NOFOLLOW), 0) << path.toStdString();
}

bool giveAway(const QString& path) {
  return ::lchown(QFile::encodeName(path).constData(), kOtherAccount, kOtherAccount) == 0;
}

QStringList filesUnder(const QString& folder) {
  QStringList found;
  QDirIterator all(folder, QDir::Files | QDir::System | QDir::Hidden, QDirIterator::Subdirectories);
  while (all.hasNext()) found << all.next();
  return found;
}

// A recording cut off in its last fragment, as a killed studio leaves it: the recovery would cut it.
void writeTornRecording(const QString& path) {
  ASSERT_TRUE(mediatest::writeTestRecording(path, 160, 120, 24, 2.0));
  QFile file(path);
  ASSERT_TRUE(file.resize(file.size() - 1500));
  ASSERT_TRUE(platform::media::ReadMp4Contents(path.toStdString()).torn());
}

class TemporaryRecoveryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root.resize(1000, 700);
    overlay = OverlayHost::install(&root);
    root.show();
  }
  void TearDown() override {
    if (session) session->dispose();
    Facilities::clear();
  }
  LiveSession& make() {
    if (session) session->dispose();
    session = std::make_unique<LiveSession>(controller, LiveSessionEnvironment{nullptr, &messenger, nullptr, clock.factory()});
    return *session;
  }
  void closeDialog() {
    if (!overlay->topEntry()) return;
    overlay->topEntry()->close();
    ASSERT_TRUE(testenv::waitUntil([&] { return overlay->topEntry() == nullptr; }));
  }

  engine::BinaryMessenger messenger;
  ManualClock clock;
  StudioController controller;
  QWidget root;
  OverlayHost* overlay = nullptr;
  std::unique_ptr<LiveSession> session;
};

// Each case plants, in a temporary folder another account could write in, a marker of an abandoned
// recording and what it stands for, all of it old enough for the clean-up. Nothing is recovered, nothing is
// cut, copied or removed, and the user is told nothing. (A planted link used to lead the recovery to cut the
// user's file elsewhere and copy it into the videos folder; the clean-up removed what it found.)
TEST_F(TemporaryRecoveryTest, OnlyTheAccountsOwnRegularFilesInsideTheFolderAreTouched) {
  const QString video = QStringLiteral("lumenvale_1700000000001.mp4");
  const struct {
    const char* name;
    bool needsChown;
    // Plants in `tmp` and returns what must stay; `target` is the user's recording outside the folder.
    std::function<QStringList(const QString& tmp, const QString& target)> plant;
  } cases[] = {
      {"link to a file outside", false,
       [&](const QString& tmp, const QString& target) {
         EXPECT_TRUE(QFile::link(target, tmp + "/" + video));
         { auto marker = RecordingMarker::create(tmp + "/" + video); }
         return QStringList{tmp + "/" + video, tmp + "/" + video + ".recording"};
       }},
      {"hard link to a file outside", false,
       [&](const QString& tmp, const QString& target) {
         EXPECT_EQ(::link(QFile::encodeName(target).constData(), QFile::encodeName(tmp + "/" + video).constData()), 0);
         { auto marker = RecordingMarker::create(tmp + "/" + video); }
         return QStringList{tmp + "/" + video, tmp + "/" + video + ".recording"};
       }},
      {"marker of another account", true,
       [&](const QString& tmp, const QString&) {
         writeTornRecording(tmp + "/" + video);  // the user's own
         { auto marker = RecordingMarker::create(tmp + "/" + video); }
         EXPECT_TRUE(giveAway(tmp + "/" + video + ".recording"));
         return QStringList{tmp + "/" + video + ".recording"};
       }},
      {"video of another account", true,
       [&](const QString& tmp, const QString&) {
         writeTornRecording(tmp + "/" + video);
         EXPECT_TRUE(giveAway(tmp + "/" + video));
         { auto marker = RecordingMarker::create(tmp + "/" + video); }
         return QStringList{tmp + "/" + video, tmp + "/" + video + ".recording"};
       }},
      {"marker naming the folder above", false,
       [&](const QString& tmp, const QString&) {
         QFile marker(tmp + "/...recording");
         EXPECT_TRUE(marker.open(QIODevice::WriteOnly));
         QFile self(tmp + "/.recording");
         EXPECT_TRUE(self.open(QIODevice::WriteOnly));
         return QStringList{tmp + "/...recording", tmp + "/.recording"};
       }},
      {"fifo", false,
       [&](const QString& tmp, const QString&) {
         EXPECT_EQ(::mkfifo(QFile::encodeName(tmp + "/" + video).constData(), 0600), 0);
         { auto marker = RecordingMarker::create(tmp + "/" + video); }
         return QStringList{tmp + "/" + video, tmp + "/" + video + ".recording"};
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needsChown && ::geteuid() != 0) {
      std::cout << "[  SKIPPED ] " << c.name << ": giving a file to another account needs root\n";
      continue;
    }
    QTemporaryDir dir;
    for (const char* sub : {"tmp", "videos", "home", "support", "elsewhere"}) QDir(dir.path()).mkpath(sub);
    const QString tmp = dir.filePath("tmp");
    ASSERT_EQ(::chmod(QFile::encodeName(tmp).constData(), 0777), 0);  // widened: anyone could plant things here
    Facilities::set<PlatformFolders>(std::make_shared<FixedPlatformFolders>(tmp, dir.filePath("support"),
                                                                          dir.filePath("videos"), dir.filePath("home")),
                                     "platform_folders");
    const QString target = dir.filePath("elsewhere/interview.mp4");
    writeTornRecording(target);
    age(target);
    const qint64 targetBytes = QFileInfo(target).size();
    const QByteArray targetContents = contentsOf(target);
    QStringList planted = c.plant(tmp, target);
    std::map<QString, QByteArray> plantedContents;
    for (const QString& path : planted) {
      age(path);
      plantedContents[path] = QFileInfo(path).isFile() && !QFileInfo(path).isSymLink() ? contentsOf(path) : QByteArray();
    }

    testenv::runTask(make()._cleanOldTemp());

    EXPECT_EQ(QFileInfo(target).size(), targetBytes);
    EXPECT_EQ(contentsOf(target), targetContents);
    for (const QString& path : planted) {
      EXPECT_TRUE(present(path)) << path.toStdString() << " was removed";
      if (!plantedContents[path].isEmpty()) EXPECT_EQ(contentsOf(path), plantedContents[path]) << path.toStdString();
    }
    EXPECT_EQ(filesUnder(dir.filePath("videos")), QStringList());
    EXPECT_EQ(filesUnder(dir.filePath("home")), QStringList());
    EXPECT_EQ(filesUnder(dir.filePath("support")), QStringList());
    EXPECT_EQ(overlay->topEntry(), nullptr) << "the user was told of a recovery";
    closeDialog();
    EXPECT_EQ(QFileInfo(tmp).permissions() & (QFileDevice::WriteOther | QFileDevice::WriteGroup), 0)
        << "the widened folder was left open";
    session.reset();
    Facilities::clear();
  }
}

// A recording left behind with its marker, in `folder`: what a studio killed while recording leaves.
void leaveRecording(const QString& folder, const QString& name) {
  writeTornRecording(folder + "/" + name);
  auto marker = RecordingMarker::create(folder + "/" + name);
  ASSERT_NE(marker, nullptr);
}

// With the cache unusable and the user's folder name under the system's temporary folder taken, each run
// works in a folder of its own there. A later run recovers what a killed run left in its folder, cleans up
// old files there like in its own, and removes the folder once it is empty; a folder still used by a
// running studio, another account's, one others may read, and a link are left alone. (Such folders used
// to be reached by nothing: recordings stayed unsaved and the folders piled up.)
TEST_F(TemporaryRecoveryTest, EarlierRunsOwnFoldersAreRecoveredCleanedAndRemovedOnceEmpty) {
  QTemporaryDir cache, system, home, elsewhere;
  ASSERT_EQ(::chmod(QFile::encodeName(system.path()).constData(), 01777), 0);  // shared, as /tmp is
  testenv::ScopedEnv cacheHome("XDG_CACHE_HOME", cache.path().toUtf8()), tmpdir("TMPDIR", system.path().toUtf8()),
      homeDir("HOME", home.path().toUtf8()), config("XDG_CONFIG_HOME", home.filePath("config").toUtf8()),
      data("XDG_DATA_HOME", home.filePath("data").toUtf8());
  QFile blocker(cache.filePath("Lumenvale"));  // a file where the product's cache folder should be
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  QFile taken(system.filePath(QStringLiteral("lumenvale-user-%1").arg(::geteuid())));  // the user's name, taken
  ASSERT_TRUE(taken.open(QIODevice::WriteOnly));
  platform::DeploymentSettings settings;
  settings.productName = QStringLiteral("Lumenvale");
  auto start = [&] {
    auto folders = std::make_shared<XdgPlatformFolders>(settings);
    Facilities::set<PlatformFolders>(folders, "platform_folders");
    return folders;
  };
  const QString videos = home.filePath("Videos/Lumenvale");

  // The killed run: a recording under way, and an old companion of an earlier one.
  QString killedRun;
  {
    auto folders = start();
    killedRun = folders->temporaryDirectory();
    ASSERT_TRUE(QFileInfo(killedRun).fileName().startsWith("lumenvale-")) << killedRun.toStdString();
    leaveRecording(killedRun, "lumenvale_1700000000003.mp4");
    QFile old(killedRun + "/lumenvale_1700000000000.wav");
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.close();
    age(old.fileName());
  }
  // Not this account's own to sweep: each holds a recording left behind.
  QStringList untouched;
  auto plantFolder = [&](const QString& name, mode_t mode) {
    const QString path = system.filePath(name);
    EXPECT_EQ(::mkdir(QFile::encodeName(path).constData(), mode), 0);
    EXPECT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0);
    leaveRecording(path, "lumenvale_1700000000004.mp4");
    untouched << path + "/lumenvale_1700000000004.mp4" << path + "/lumenvale_1700000000004.mp4.recording";
    return path;
  };
  plantFolder("lumenvale-Open12", 0755);
  leaveRecording(elsewhere.path(), "lumenvale_1700000000004.mp4");
  untouched << elsewhere.filePath("lumenvale_1700000000004.mp4") << elsewhere.filePath("lumenvale_1700000000004.mp4.recording");
  ASSERT_TRUE(QFile::link(elsewhere.path(), system.filePath("lumenvale-Link12")));
  if (::geteuid() == 0) {
    const QString foreign = plantFolder("lumenvale-Other1", 0700);
    for (const QString& path : {foreign, foreign + "/lumenvale_1700000000004.mp4", foreign + "/lumenvale_1700000000004.mp4.recording"}) {
      EXPECT_TRUE(giveAway(path));
    }
  } else {
    std::cout << "[  SKIPPED ] another account's folder: giving a folder away needs root\n";
  }
  std::map<QString, QByteArray> before;
  for (const QString& path : untouched) before[path] = contentsOf(path);

  // The next run saves the recording and tells the user; the old companion goes, the folder stays (it still
  // holds the temporary recording).
  auto running = start();
  const QString ownRun = running->temporaryDirectory();
  ASSERT_NE(ownRun, killedRun);
  testenv::runTask(make()._cleanOldTemp());
  const QString saved = videos + "/lumenvale_1700000000003.mp4";
  EXPECT_TRUE(QFileInfo::exists(saved));
  ASSERT_NE(overlay->topEntry(), nullptr);
  QStringList told;
  for (auto* label : overlay->topEntry()->findChildren<QLabel*>()) told << label->text();
  EXPECT_EQ(told.join("\n").toStdString(), ("Recording recovered\nLumenvale closed before your last recording was saved. "
                                             "It was saved to " + saved).toStdString());
  closeDialog();
  EXPECT_FALSE(present(killedRun + "/lumenvale_1700000000000.wav"));
  EXPECT_FALSE(present(killedRun + "/lumenvale_1700000000003.mp4.recording"));
  EXPECT_TRUE(present(killedRun + "/lumenvale_1700000000003.mp4"));
  for (const QString& path : untouched) {
    EXPECT_TRUE(present(path)) << path.toStdString();
    EXPECT_EQ(contentsOf(path), before[path]) << path.toStdString();
  }
  EXPECT_EQ(QDir(videos).entryList(QDir::Files), QStringList{"lumenvale_1700000000003.mp4"});

  // Two days on, a third run (the second still running) cleans the killed run's folder out and removes it;
  // the running one's folder stays, empty as it is.
  age(killedRun + "/lumenvale_1700000000003.mp4");
  {
    auto third = std::make_shared<XdgPlatformFolders>(settings);
    Facilities::set<PlatformFolders>(third, "platform_folders");
    testenv::runTask(make()._cleanOldTemp());
    EXPECT_FALSE(present(killedRun));
    EXPECT_TRUE(present(ownRun));
    EXPECT_EQ(overlay->topEntry(), nullptr);
    Facilities::clear();
  }
  // Once the second run has ended too, its empty folder goes as well.
  running.reset();
  auto fourth = start();
  testenv::runTask(make()._cleanOldTemp());
  EXPECT_FALSE(present(ownRun));
  for (const QString& path : untouched) EXPECT_TRUE(present(path)) << path.toStdString();
  session->dispose();
  session.reset();
  Facilities::clear();
}

}  // namespace
}  // namespace app
