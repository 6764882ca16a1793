/*
 * Builds the deployment settings in layers: the defaults of the structure, then a JSON file, then
 * environment variables, each overriding the one before. A missing or rejected file leaves the
 * defaults in place, and the environment is applied either way. Trailing slashes come off the edge
 * URL last, so the trimming covers a value from any layer. current() loads the result on first use
 * and keeps it, so later changes to the file or environment aren't seen; setCurrent() replaces it.
 */
#include "platform/deployment_settings.h"
#include "platform/regular_file.h"

#include <QDebug>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>

#include <memory>

namespace platform {
namespace {

std::unique_ptr<DeploymentSettings> g_current;
// The settings are a few hundred bytes; a larger file is not a settings file.
constexpr qint64 kMaxFileBytes = 1 << 20;

void readString(const QJsonObject& object, const char* key, QString& into) {
  const QJsonValue value = object.value(QLatin1String(key));
  // A missing key or a value of another type leaves the earlier setting as it was, while an empty
  // string overwrites it.
  if (value.isString()) into = value.toString();
}

void readEnv(const char* name, QString& into) {
  // A variable that is set but empty counts as set, so it can blank out a value from the file.
  if (qEnvironmentVariableIsSet(name)) into = qEnvironmentVariable(name);
}

QStringList splitList(const QString& text) {
  QStringList out;
  // Blank entries are dropped and the rest trimmed: "a, ,b" gives a and b.
  for (const QString& part : text.split(',', Qt::SkipEmptyParts)) {
    const QString trimmed = part.trimmed();
    if (!trimmed.isEmpty()) out << trimmed;
  }
  return out;
}

}  // namespace

QString DeploymentSettings::defaultFilePath() {
  if (qEnvironmentVariableIsSet("LUMENVALE_SETTINGS")) return qEnvironmentVariable("LUMENVALE_SETTINGS");
  return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + "/lumenvale.json";
}

DeploymentSettings DeploymentSettings::load(const QString& filePath) {
  DeploymentSettings s;
  // Only a regular file of a sane size: a FIFO or a link to a device in its place is ignored like a broken
  // file instead of holding or exhausting the start-up.
  const RegularFileRead file = readRegularFile(filePath, kMaxFileBytes);
  if (!file.ok() && file.status != RegularFileRead::Status::missing) {
    qWarning().noquote() << "[settings] ignoring" << filePath << ": it" << file.problem;
  }
  if (file.ok()) {
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(file.bytes, &error);
    // The file is taken whole or not at all: a syntax error or a top-level value that isn't an
    // object skips every key in it.
    if (error.error != QJsonParseError::NoError || !doc.isObject()) {
      qWarning().noquote() << "[settings] ignoring" << filePath << ":" << error.errorString();
    } else {
      const QJsonObject root = doc.object();
      readString(root, "edgeUrl", s.edgeBaseUrl);
      if (root.value("stunUrls").isArray()) {
        // An array replaces the earlier list instead of adding to it, so an empty array leaves no
        // servers.
        s.stunUrls.clear();
        for (const auto& v : root.value("stunUrls").toArray()) {
          if (v.isString()) s.stunUrls << v.toString();
        }
      }
      // If "cloud" is absent or not an object, this is an empty object and the reads below change
      // nothing.
      const QJsonObject cloud = root.value("cloud").toObject();
      readString(cloud, "apiKey", s.cloud.apiKey);
      readString(cloud, "appId", s.cloud.appId);
      readString(cloud, "messagingSenderId", s.cloud.messagingSenderId);
      readString(cloud, "projectId", s.cloud.projectId);
      readString(cloud, "authDomain", s.cloud.authDomain);
      readString(cloud, "storageBucket", s.cloud.storageBucket);
      readString(cloud, "authUrl", s.cloud.authBaseUrl);
      readString(cloud, "tokenUrl", s.cloud.tokenBaseUrl);
      readString(cloud, "documentsUrl", s.cloud.documentsBaseUrl);
      readString(root, "webUrl", s.webBaseUrl);
      readString(root, "storeUrl", s.storeListingUrl);
      readString(root, "supportEmail", s.supportEmail);
      readString(root, "company", s.companyName);
      readString(root, "legalNotice", s.legalNotice);
    }
  }
  readEnv("LUMENVALE_EDGE_URL", s.edgeBaseUrl);
  // Replaces the whole list too; a variable set to nothing clears it.
  if (qEnvironmentVariableIsSet("LUMENVALE_STUN_URLS")) s.stunUrls = splitList(qEnvironmentVariable("LUMENVALE_STUN_URLS"));
  readEnv("LUMENVALE_CLOUD_API_KEY", s.cloud.apiKey);
  readEnv("LUMENVALE_CLOUD_APP_ID", s.cloud.appId);
  readEnv("LUMENVALE_CLOUD_SENDER_ID", s.cloud.messagingSenderId);
  readEnv("LUMENVALE_CLOUD_PROJECT_ID", s.cloud.projectId);
  readEnv("LUMENVALE_CLOUD_AUTH_DOMAIN", s.cloud.authDomain);
  readEnv("LUMENVALE_CLOUD_STORAGE_BUCKET", s.cloud.storageBucket);
  readEnv("LUMENVALE_CLOUD_AUTH_URL", s.cloud.authBaseUrl);
  readEnv("LUMENVALE_CLOUD_TOKEN_URL", s.cloud.tokenBaseUrl);
  readEnv("LUMENVALE_CLOUD_DOCUMENTS_URL", s.cloud.documentsBaseUrl);
  readEnv("LUMENVALE_WEB_URL", s.webBaseUrl);
  readEnv("LUMENVALE_STORE_URL", s.storeListingUrl);
  readEnv("LUMENVALE_SUPPORT_EMAIL", s.supportEmail);
  readEnv("LUMENVALE_COMPANY", s.companyName);
  readEnv("LUMENVALE_LEGAL_NOTICE", s.legalNotice);
  while (s.edgeBaseUrl.endsWith('/')) s.edgeBaseUrl.chop(1);
  return s;
}

const DeploymentSettings& DeploymentSettings::current() {
  if (!g_current) g_current = std::make_unique<DeploymentSettings>(load(defaultFilePath()));
  return *g_current;
}

void DeploymentSettings::setCurrent(const DeploymentSettings& settings) {
  // This frees the previous object, so a reference obtained from current() must not be used after
  // this call.
  g_current = std::make_unique<DeploymentSettings>(settings);
}

}  // namespace platform
