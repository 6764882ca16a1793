// The share-sheet facility the host's share plugin publishes for the module.
//
// The desktop has no share sheet: files are revealed in the file manager (org.freedesktop.FileManager1
// ShowItems when that service runs or can be started, else their folder is opened; platform/file_manager.h),
// and a text shared alone is put on the clipboard so that the caller can say so in a snack bar. Called on the
// UI thread; none of the calls blocks it. Sharing files completes once it is known whether anything shows
// them (the folder's opener is judged by how it ends), so that the caller can fall back when nothing did; an
// opener that counted as showing them because it was still running, and that ends in failure later, is
// reported then through the call's LateFailure.
#pragma once

#include <functional>
#include <vector>

#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

namespace share_sheet {

// One file to share and its MIME type.
struct SharedFile {
  QString path;
  QString mimeType;
};

// What the share did, so that the caller can tell the user.
enum class ShareOutcome {
  revealedInFileManager,  // the file manager was asked to show the files
  openedFolder,           // the files' folder was opened instead
  copiedToClipboard,      // the text was put on the clipboard
  failed,                 // nothing could be done (no files, nothing to open)
};

// Called once, on the UI thread, when files reported as shown (openedFolder) turn out not to be after all.
using LateFailure = std::function<void()>;

class ShareSheetFacility {
 public:
  static constexpr const char* kFacilityName = "share_sheet";

  virtual ~ShareSheetFacility() = default;

  // Offers files (absolute paths) of one MIME type with an accompanying text (may be empty).
  virtual QCoro::Task<ShareOutcome> shareFiles(QStringList paths, QString mimeType, QString text,
                                              LateFailure onLateFailure = {}) = 0;
  // Offers files each with its own MIME type. The desktop reveals them all the same way, so by default this is
  // shareFiles with the first file's type.
  virtual QCoro::Task<ShareOutcome> shareTypedFiles(std::vector<SharedFile> files, QString text,
                                                   LateFailure onLateFailure = {}) {
    QStringList paths;
    for (const SharedFile& file : files) paths << file.path;
    const QString mimeType = files.empty() ? QString() : files.front().mimeType;
    const ShareOutcome outcome = co_await shareFiles(std::move(paths), mimeType, std::move(text), std::move(onLateFailure));
    co_return outcome;
  }
  // Offers a text alone.
  virtual ShareOutcome shareText(const QString& text) = 0;
};

}  // namespace share_sheet
