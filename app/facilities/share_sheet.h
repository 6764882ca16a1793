// The module's share sheet: forwards to the host's share-sheet plugin through the engine.
//
// Without the plugin (tests, a host without it) the module does the same itself: a text goes to the
// clipboard and files are shown in the file manager (platform/file_manager.h).
#pragma once

#include <QString>
#include <QStringList>

#include "share_sheet/share_sheet.h"

namespace app {

class ShareSheet {
 public:
  virtual ~ShareSheet() = default;
  // Completes once it is known whether anything shows the files (share_sheet/share_sheet.h).
  // `onLateFailure`: see share_sheet::LateFailure.
  virtual QCoro::Task<share_sheet::ShareOutcome> shareFiles(QStringList paths, QString mimeType, QString text,
                                                            share_sheet::LateFailure onLateFailure = {}) = 0;
  // Files each with its own MIME type; by default shareFiles with the first file's type.
  virtual QCoro::Task<share_sheet::ShareOutcome> shareTypedFiles(std::vector<share_sheet::SharedFile> files,
                                                                 QString text,
                                                                 share_sheet::LateFailure onLateFailure = {}) {
    QStringList paths;
    for (const auto& file : files) paths << file.path;
    const QString mimeType = files.empty() ? QString() : files.front().mimeType;
    const share_sheet::ShareOutcome outcome =
        co_await shareFiles(std::move(paths), mimeType, std::move(text), std::move(onLateFailure));
    co_return outcome;
  }
  virtual share_sheet::ShareOutcome shareText(const QString& text) = 0;
};

class EngineShareSheet : public ShareSheet {
 public:
  QCoro::Task<share_sheet::ShareOutcome> shareFiles(QStringList paths, QString mimeType, QString text,
                                                    share_sheet::LateFailure onLateFailure = {}) override;
  QCoro::Task<share_sheet::ShareOutcome> shareTypedFiles(std::vector<share_sheet::SharedFile> files, QString text,
                                                         share_sheet::LateFailure onLateFailure = {}) override;
  share_sheet::ShareOutcome shareText(const QString& text) override;
};

}  // namespace app
