// The folders the studio keeps files in.
//
//   temporary:            XDG cache home / product / "tmp", private to the user (mode 0700, made and tightened
//                         when asked for): recordings under way hold conversations, which the shared /tmp
//                         would let every local account read (and a RAM-backed /tmp would keep in memory).
//                         When that folder cannot be made or written, a private folder of the user's (0700)
//                         under the system's temporary folder, "lumenvale-user-<uid>", the same in every run;
//                         one of the run's own ("lumenvale-XXXXXX", locked while the run lasts) only when that
//                         name is taken by anything else
//   application support:  XDG data home / company / product (no company folder when the company is empty or
//                         cannot be a folder name: a slash, longer than a name may be)
//   videos:               the XDG videos folder
//   home:                 the user's home folder
// Paths are returned as they are; callers create the folders they write into (the temporary folder excepted).
#pragma once

#include <memory>
#include <vector>

#include <QString>

namespace platform {
struct DeploymentSettings;
}

namespace app {

class OwnFolder;

// A temporary folder an earlier run may have left recordings in.
struct EarlierTemporaryFolder {
  QString path;
  // A run's own folder ("lumenvale-XXXXXX"): used only when private, and removed once empty. Else the user's
  // folder under the system's temporary folder, shared by every run that falls back to it.
  bool perRun = false;
};

class PlatformFolders {
 public:
  virtual ~PlatformFolders() = default;
  virtual QString temporaryDirectory() const = 0;
  // The temporary folders other than temporaryDirectory() that earlier runs may have used, as found (names
  // only: whoever uses one judges what it is). None by default.
  virtual std::vector<EarlierTemporaryFolder> earlierTemporaryDirectories() const { return {}; }
  virtual QString applicationSupportDirectory() const = 0;
  virtual QString videosDirectory() const = 0;
  virtual QString homeDirectory() const = 0;
};

// The desktop's folders, from the environment at construction.
class XdgPlatformFolders : public PlatformFolders {
 public:
  explicit XdgPlatformFolders(const platform::DeploymentSettings& settings);
  ~XdgPlatformFolders() override;
  XdgPlatformFolders(const XdgPlatformFolders&) = delete;
  XdgPlatformFolders& operator=(const XdgPlatformFolders&) = delete;
  QString temporaryDirectory() const override;
  // The user's folder and the runs' own folders under the system's temporary folder.
  std::vector<EarlierTemporaryFolder> earlierTemporaryDirectories() const override;
  QString applicationSupportDirectory() const override { return applicationSupport_; }
  QString videosDirectory() const override;
  QString homeDirectory() const override;

  // The application-support path for a data home and the deployment's company and product names.
  static QString applicationSupportUnder(const QString& dataHome, const QString& company, const QString& product);
  // The temporary folder for a cache home and the deployment's product name.
  static QString temporaryUnder(const QString& cacheHome, const QString& product);
  // This user's private folder under `parent` ("lumenvale-user-<uid>"), made (0700) when missing and made
  // private again when widened. Empty, with the reason in `why`, when that name is a link, not a folder,
  // another account's, or cannot be written.
  static QString privateFolderUnder(const QString& parent, QString* why = nullptr);

 private:
  // A folder of this run's own under the system's temporary folder, made and locked (shared) for the run, so
  // that a later start's sweep of earlier runs' folders leaves it alone; empty when none could be made.
  QString makeRunFolder() const;

  QString applicationSupport_;
  QString temporary_;
  mutable QString fallback_;
  mutable std::unique_ptr<OwnFolder> runFolder_;  // holds the lock of this run's own folder
};

// Whether a file can be made in `folder` now (tried, not judged from its mode).
bool canWriteIn(const QString& folder);

// Fixed folders (tests).
class FixedPlatformFolders : public PlatformFolders {
 public:
  FixedPlatformFolders(QString temporary, QString support, QString videos, QString home)
      : temporary_(std::move(temporary)), support_(std::move(support)), videos_(std::move(videos)),
        home_(std::move(home)) {}
  QString temporaryDirectory() const override { return temporary_; }
  QString applicationSupportDirectory() const override { return support_; }
  QString videosDirectory() const override { return videos_; }
  QString homeDirectory() const override { return home_; }

 private:
  QString temporary_, support_, videos_, home_;
};

}  // namespace app
