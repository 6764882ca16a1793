/*
 * Builds a bug report and sends it with a single post, or packs the same text into a mail link.
 * The sending path puts the address and body together, waits once, and then reduces every outcome
 * to either none or a text for the user. The platform name, application version and system version
 * are read afresh for each report, and the options may replace the system version, the edge
 * address and the support address.
 */
#include "app/services/bug_report_service.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSysInfo>

#include "app/core/ordered_json.h"
#include "app/facilities/package_info.h"
#include "app/services/firebase_service.h"
#include "app/services/http_client.h"
#include "platform/deployment_settings.h"

namespace app {
namespace {

QString defaultOperatingSystemVersion() {
  return QSysInfo::prettyProductName() + QStringLiteral(", kernel ") + QSysInfo::kernelVersion();
}

}  // namespace

BugReportService::BugReportService(HttpClient& httpClient) : BugReportService(httpClient, Options{}) {}

BugReportService::BugReportService(HttpClient& httpClient, Options options)
    : client(httpClient), options_(std::move(options)) {}

const std::map<QString, QString>& BugReportService::platformLabels() {
  static const std::map<QString, QString> labels = {
      {QStringLiteral("android"), QStringLiteral("Android")}, {QStringLiteral("ios"), QStringLiteral("iPhone")},
      {QStringLiteral("macos"), QStringLiteral("Mac")},       {QStringLiteral("windows"), QStringLiteral("Windows")},
      {QStringLiteral("linux"), QStringLiteral("Linux")},
  };
  return labels;
}

// The lookup throws when kPlatform is not a key of the table, so a build for another platform
// needs its entry there.
QString BugReportService::platformLabel() { return platformLabels().at(kPlatform); }

QString BugReportService::appVersion() {
  return PackageInfo::fromSettings(platform::DeploymentSettings::current()).version;
}

QString BugReportService::systemVersion() const {
  QString version = options_.operatingSystemVersion ? options_.operatingSystemVersion() : defaultOperatingSystemVersion();
  if (version.size() > kMaxSystemVersionLength) {
    qsizetype cut = kMaxSystemVersionLength;
    // When the 200th unit is the first half of a surrogate pair, its second half would be cut off,
    // so the text ends at 199 units instead.
    if (version.at(cut - 1).isHighSurrogate()) --cut;  // never half a character
    version.truncate(cut);
  }
  return version;
}

QByteArray BugReportService::requestBody(const QString& message, const QString& email) const {
  // A QJsonObject would sort its keys by name; this type keeps the order of the inserts below.
  OrderedJsonObject body;
  body.insert(QStringLiteral("message"), message.trimmed());
  body.insert(QStringLiteral("email"), email.trimmed());
  body.insert(QStringLiteral("app"), kPlatform);
  body.insert(QStringLiteral("version"), appVersion());
  body.insert(QStringLiteral("system"), systemVersion());
  return body.toJson();
}

QCoro::Task<std::optional<QString>> BugReportService::send(QString message, QString email) {
  // Everything the request needs is taken now: the dialog that owns this service may close while it waits.
  QString base = options_.baseUrl.value_or(platform::DeploymentSettings::current().edgeBaseUrl);
  while (base.endsWith(QLatin1Char('/'))) base.chop(1);
  // kPath begins with a slash, so the base has lost its trailing ones by now and the address gets
  // exactly one between the two.
  const QUrl url(base + kPath);
  HttpHeaders headers;
  headers.emplace_back(QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/json"));
  HttpResult reply;
  try {
    // The body is built before the coroutine suspends. After this wait only locals and static
    // constants are used, because the service may be gone by then; keep members out of the code
    // below.
    reply = co_await client.post(url, requestBody(message, email), std::move(headers), options_.timeout);
  } catch (const std::exception&) {
    co_return kNoConnection;
  }
  if (!reply.ok()) co_return kNoConnection;

  const QJsonDocument doc = QJsonDocument::fromJson(reply.body);
  const std::optional<QJsonObject> value = doc.isObject() ? std::optional(doc.object()) : std::nullopt;
  // Acceptance takes both status 200 and a JSON true under "ok"; the string "true" or an empty
  // body does not count.
  if (reply.status == 200 && value && value->value(QLatin1String("ok")) == QJsonValue(true)) co_return std::nullopt;
  // The service's own error text is passed on, also from a 200 reply whose "ok" is false, but a
  // 404 always gives the general text.
  if (value && reply.status != 404) {
    const QJsonValue error = value->value(QLatin1String("error"));
    if (error.isString() && !error.toString().isEmpty()) co_return error.toString();
  }
  co_return kNotSent;
}

QUrl BugReportService::mailtoUri(const QString& message) const {
  const QString support = options_.supportEmail.value_or(platform::DeploymentSettings::current().supportEmail);
  const QString subject = QStringLiteral("Lumenvale bug report (") + platformLabel() + QLatin1Char(' ') +
                          appVersion() + QLatin1Char(')');
  // Both texts are encoded on their own, so that an "&" or "#" typed by the user cannot end the
  // body field early. The whole is then parsed as already encoded.
  const QString uri = QStringLiteral("mailto:") + support + QStringLiteral("?subject=") +
                      FirebaseService::encodeUriComponent(subject) + QStringLiteral("&body=") +
                      FirebaseService::encodeUriComponent(message.trimmed());
  return QUrl::fromEncoded(uri.toUtf8());
}

}  // namespace app
