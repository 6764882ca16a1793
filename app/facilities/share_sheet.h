// The module's share sheet: forwards to the host's share-sheet plugin through the engine.
//
// Without the plugin (tests, a host without it) the module does the same itself: a text goes to the
// clipboard and files have their folder opened.
#pragma once

#include <QString>
#include <QStringList>

#include "share_sheet/share_sheet.h"

namespace app {

class ShareSheet {
 public:
  virtual ~ShareSheet() = default;
  virtual share_sheet::ShareOutcome shareFiles(const QStringList& paths, const QString& mimeType,
                                               const QString& text) = 0;
  virtual share_sheet::ShareOutcome shareText(const QString& text) = 0;
};

class EngineShareSheet : public ShareSheet {
 public:
  share_sheet::ShareOutcome shareFiles(const QStringList& paths, const QString& mimeType,
                                       const QString& text) override;
  share_sheet::ShareOutcome shareText(const QString& text) override;
};

}  // namespace app
