// The folders the studio keeps files in.
//
//   temporary:            XDG cache home / product / "tmp", private to the user (mode 0700, made and tightened
//                         when asked for): recordings under way hold conversations, which the shared /tmp
//                         would let every local account read (and a RAM-backed /tmp would keep in memory).
//                         When that folder cannot be made or written, a private folder of the user's (0700)
//                         under the system's temporary folder, "lumenvale-user-<uid>", the same in every run;
//                         one of the run's own only when that name is taken by anything else
//   application support:  XDG data home / company / product (no company folder when the company is empty or
//                         cannot be a folder name: a slash, longer than a name may be)
//   videos:               the XDG videos folder
//   home:                 the user's home folder
// Paths are returned as they are; callers create the folders they write into (the temporary folder excepted).
#pragma once

#include <QString>

namespace platform {
struct DeploymentSettings;
}

namespace app {

class PlatformFolders {
 public:
  virtual ~PlatformFolders() = default;
  virtual QString temporaryDirectory() const = 0;
  virtual QString applicationSupportDirectory() const = 0;
  virtual QString videosDirectory() const = 0;
  virtual QString homeDirectory() const = 0;
};

// The desktop's folders, from the environment at construction.
class XdgPlatformFolders : public PlatformFolders {
 public:
  explicit XdgPlatformFolders(const platform::DeploymentSettings& settings);
  QString temporaryDirectory() const override;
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
  QString applicationSupport_;
  QString temporary_;
  mutable QString fallback_;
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
