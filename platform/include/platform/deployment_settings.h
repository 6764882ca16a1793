// Deployment settings: values the studio is deployed with, never secrets compiled in.
//
// Read once from the settings file (LUMENVALE_SETTINGS, else lumenvale.json in the XDG config folder), then
// overridden by environment variables, which is how tests point the studio at local services:
//   LUMENVALE_EDGE_URL, LUMENVALE_STUN_URLS (comma-separated; set but empty means none),
//   LUMENVALE_CLOUD_API_KEY, LUMENVALE_CLOUD_APP_ID, LUMENVALE_CLOUD_SENDER_ID, LUMENVALE_CLOUD_PROJECT_ID,
//   LUMENVALE_CLOUD_AUTH_DOMAIN, LUMENVALE_CLOUD_STORAGE_BUCKET, LUMENVALE_CLOUD_AUTH_URL,
//   LUMENVALE_CLOUD_TOKEN_URL, LUMENVALE_CLOUD_DOCUMENTS_URL, LUMENVALE_WEB_URL, LUMENVALE_STORE_URL,
//   LUMENVALE_SUPPORT_EMAIL, LUMENVALE_COMPANY, LUMENVALE_LEGAL_NOTICE.
// The file holds the same names in lowerCamelCase under one JSON object ({"edgeUrl": ..., "cloud": {...}}).
// Only a regular file of at most 1 MiB is read (opened without blocking); anything else counts as broken.
#pragma once

#include <QString>
#include <QStringList>

namespace platform {

struct CloudOptions {
  QString apiKey;
  QString appId;
  QString messagingSenderId;
  QString projectId;
  QString authDomain;
  QString storageBucket;
  // REST base addresses of the cloud's sign-in, token and document services; none by default.
  QString authBaseUrl{};
  QString tokenBaseUrl{};
  QString documentsBaseUrl{};

  // The cloud starts only with an API key and a project id.
  bool configured() const { return !apiKey.isEmpty() && !projectId.isEmpty(); }
};

struct DeploymentSettings {
  QString edgeBaseUrl = QStringLiteral("http://127.0.0.1:8787");
  // Two public STUN servers, the first on port 3478 and the second on 19302.
  QStringList stunUrls = {QStringLiteral("stun:stun.cloudflare.com:3478"),
                          QStringLiteral("stun:stun.l.google.com:19302")};
  CloudOptions cloud;
  QString webBaseUrl = QStringLiteral("https://lumenvale.app");
  QString storeListingUrl = QStringLiteral("https://lumenvale.app/download");
  QString supportEmail = QStringLiteral("support@lumenvale.app");
  QString companyName = QStringLiteral("Lumenvale");
  QString legalNotice;
  QString productName = QStringLiteral("Lumenvale");
  QString version = QStringLiteral("1.0.5+6");

  // The settings of this process, loaded on first use.
  static const DeploymentSettings& current();
  // Replaces the settings of this process (tests).
  static void setCurrent(const DeploymentSettings& settings);
  // Loads from a file (missing or unreadable: defaults) and then the environment.
  static DeploymentSettings load(const QString& filePath);
  static QString defaultFilePath();
};

}  // namespace platform
