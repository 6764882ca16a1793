// Sends a user's bug report to the edge service, and builds the mail link offered when sending fails.
//
// The report carries the text, the reply address, the platform name, the application version and the
// operating system's version; nothing else is attached. The bug-report dialog makes one service each time it
// opens, with the module's HTTP client. A send never throws: it gives none when the report was accepted,
// otherwise a text for the user. The service keeps no state between calls and retries nothing.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <optional>

#include <QByteArray>
#include <QString>
#include <QUrl>
#include <QCoro/QCoroTask>

namespace app {

class HttpClient;

class BugReportService {
 public:
  static constexpr std::chrono::milliseconds kTimeout{15000};
  static constexpr int kMaxSystemVersionLength = 200;
  static inline const QString kPath = QStringLiteral("/api/bug-report");
  // The platform this build runs on.
  static inline const QString kPlatform = QStringLiteral("linux");
  static inline const QString kNotSent = QStringLiteral("Could not send the report.");
  static inline const QString kNoConnection = QStringLiteral("Could not send the report. Check your connection.");

  struct Options {
    std::chrono::milliseconds timeout = kTimeout;
    // The operating system's version text as the platform reports it; by default the distribution's name
    // and the kernel's version.
    std::function<QString()> operatingSystemVersion;
    std::optional<QString> baseUrl;       // default: the deployment's edge address
    std::optional<QString> supportEmail;  // default: the deployment's support address
  };

  explicit BugReportService(HttpClient& client);
  BugReportService(HttpClient& client, Options options);

  // The client the service posts with.
  HttpClient& client;

  // Platform name to label.
  static const std::map<QString, QString>& platformLabels();
  // The label of this build's platform: "Linux".
  static QString platformLabel();
  // The application's version, "1.0.5".
  static QString appVersion();
  // The operating system's version text, cut to its first 200 characters.
  QString systemVersion() const;

  // The request body: "message", "email", "app", "version", "system" in this order, both texts trimmed.
  QByteArray requestBody(const QString& message, const QString& email) const;
  // None when the report was accepted, otherwise a message for the user.
  QCoro::Task<std::optional<QString>> send(QString message, QString email);
  // A new e-mail to the support address with the subject "Lumenvale bug report (<platform> <version>)" and
  // the trimmed message as its body.
  QUrl mailtoUri(const QString& message) const;

 private:
  Options options_;
};

}  // namespace app
