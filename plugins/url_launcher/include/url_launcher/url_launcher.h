// The URL-launcher facility the host's URL-launcher plugin publishes for the module.
//
// Opens an address in the desktop's default application for its scheme (the browser for web pages, the mail
// program for mailto:). Called on the UI thread; returns once the desktop has been asked, not when the
// application has opened.
#pragma once

#include <QUrl>

namespace url_launcher {

class UrlLauncherFacility {
 public:
  static constexpr const char* kFacilityName = "url_launcher";

  virtual ~UrlLauncherFacility() = default;

  // True when the desktop accepted the request.
  virtual bool launch(const QUrl& url) = 0;
};

}  // namespace url_launcher
