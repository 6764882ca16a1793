// The module's URL launcher: forwards to the host's URL-launcher plugin through the engine, else asks
// QDesktopServices.
//
// Only http, https and mailto addresses are opened: addresses reach here from server replies (news links)
// and must not start arbitrary handlers (file:, custom schemes).
#pragma once

#include <QUrl>

namespace app {

class UrlLauncher {
 public:
  virtual ~UrlLauncher() = default;
  // True when the desktop was asked to open the address.
  virtual bool launchUrl(const QUrl& url) = 0;

  static bool isAllowed(const QUrl& url);
};

class EngineUrlLauncher : public UrlLauncher {
 public:
  bool launchUrl(const QUrl& url) override;
};

}  // namespace app
