// Documents over the database's REST interface: documents:commit with a server-time transform for a set,
// DELETE on the document's name for a delete.
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QNetworkAccessManager>
#include <QUrlQuery>

#include <map>

#include "cloud_core/rest.h"
#include "cloud_database/cloud_database.h"
#include "cloud_database/cloud_database_plugin.h"

namespace cloud_database {

namespace {

// A JSON string literal.
QByteArray quoted(const QString& text) {
  // The text is wrapped in an array so that Qt does the escaping, and the two brackets are then
  // cut off: a"b becomes ["a\"b"] and then "a\"b".
  const QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
  return array.mid(1, array.size() - 2);
}

// One value in the database's typed form; server time stamps are transforms, not values.
QByteArray encodeValue(const FieldValue& value) {
  if (const auto* s = std::get_if<QString>(&value)) return "{\"stringValue\":" + quoted(*s) + "}";
  if (const auto* b = std::get_if<bool>(&value)) return QByteArray("{\"booleanValue\":") + (*b ? "true" : "false") + "}";
  // Sent as a decimal string, because JSON numbers read as doubles lose precision above 2^53.
  if (const auto* i = std::get_if<qint64>(&value)) return "{\"integerValue\":\"" + QByteArray::number(*i) + "\"}";
  // 17 significant digits are enough to read back the same double; 0.1 is written as
  // 0.10000000000000001.
  if (const auto* d = std::get_if<double>(&value)) return "{\"doubleValue\":" + QByteArray::number(*d, 'g', 17) + "}";
  return {};
}

// Path segments are encoded one by one, so that an id cannot step into another collection.
QString encodePath(const QString& path) {
  QStringList parts;
  for (const QString& segment : path.split(QLatin1Char('/'))) {
    // "a b/c?d" becomes "a%20b/c%3Fd". The encoded form is plain ASCII, so fromLatin1 loses
    // nothing.
    parts << QString::fromLatin1(QUrl::toPercentEncoding(segment));
  }
  return parts.join(QLatin1Char('/'));
}

// Expects a reply that did not succeed: either the exchange failed, or the status is outside 200
// to 299.
DatabaseException errorFromReply(const cloud_core::RestReply& reply) {
  if (!reply.ok()) {
    if (reply.timedOut) return DatabaseException(QStringLiteral("deadline-exceeded"), QStringLiteral("The database did not answer in time."));
    return DatabaseException(QStringLiteral("unavailable"), QStringLiteral("The database could not be reached (%1).").arg(reply.transportError));
  }
  // A body that is not JSON, or has no error object, yields empty objects all the way down, and
  // the defaults below step in.
  const QJsonObject error = QJsonDocument::fromJson(reply.body).object().value(QLatin1String("error")).toObject();
  QString status = error.value(QLatin1String("status")).toString();
  QString message = error.value(QLatin1String("message")).toString();
  if (status.isEmpty()) status = QStringLiteral("UNKNOWN");
  if (message.isEmpty()) message = QStringLiteral("The database answered with status %1.").arg(reply.status);
  // The service's PERMISSION_DENIED becomes "permission-denied", and the default UNKNOWN becomes
  // "unknown".
  return DatabaseException(status.toLower().replace(QLatin1Char('_'), QLatin1Char('-')), message);
}

// Each operation builds its request and leaves the token, the deadline and the error check to
// send(). The tasks use members after they have been suspended, so the object must outlive any
// operation still running.
class RestDatabase : public Database {
 public:
  RestDatabase(cloud_core::AppOptions app, QString databaseId, TokenSource tokens)
      : app_(std::move(app)), databaseId_(std::move(databaseId)), tokens_(std::move(tokens)) {
    if (app_.documentsBaseUrl.isEmpty()) app_.documentsBaseUrl = QString::fromLatin1(kDefaultDocumentsBaseUrl);
  }

  QCoro::Task<void> setDocument(QString path, Fields fields, std::chrono::milliseconds timeout) override {
    QElapsedTimer clock;
    // Started first, so that the time spent getting a token counts against the caller's limit.
    clock.start();
    // The path goes into the JSON body here, so it is quoted and not percent-encoded;
    // deleteDocument puts it into the address and encodes it.
    const QString name = databaseName() + QStringLiteral("/documents/") + path;
    // Written by hand so that the fields keep their order.
    QByteArray body = "{\"writes\":[{\"update\":{\"name\":" + quoted(name) + ",\"fields\":{";
    // Time stamps are collected apart from the values, since they go beside "update" and not into
    // its "fields". A text field n holding "A" and a time stamp t give
    // "fields":{"n":{"stringValue":"A"}} and one transform with the fieldPath "t".
    QByteArray transforms;
    bool first = true;
    for (const auto& [field, value] : fields) {
      if (std::holds_alternative<ServerTimestamp>(value)) {
        if (!transforms.isEmpty()) transforms += ',';
        transforms += "{\"fieldPath\":" + quoted(field) + ",\"setToServerValue\":\"REQUEST_TIME\"}";
        continue;
      }
      // Counts written values only, so a time stamp at the head of the list leaves no stray comma.
      if (!first) body += ',';
      first = false;
      body += quoted(field) + ':' + encodeValue(value);
    }
    body += "}}";
    if (!transforms.isEmpty()) body += ",\"updateTransforms\":[" + transforms + "]";
    body += "}]}";
    // Named arguments only in awaited calls: this compiler may destroy a temporary there twice.
    const QByteArray verb("POST");
    const QString target = QStringLiteral("/") + databaseName() + QStringLiteral("/documents:commit");
    co_await send(verb, target, body, timeout, clock);
  }

  QCoro::Task<void> deleteDocument(QString path, std::chrono::milliseconds timeout) override {
    QElapsedTimer clock;
    clock.start();
    const QByteArray verb("DELETE");
    const QString target = QStringLiteral("/") + databaseName() + QStringLiteral("/documents/") + encodePath(path);
    const QByteArray noBody;
    co_await send(verb, target, noBody, timeout, clock);
  }

 private:
  QString databaseName() const {
    return QStringLiteral("projects/") + encodePath(app_.projectId) + QStringLiteral("/databases/") +
           encodePath(databaseId_);
  }

  // Takes its arguments by value because they must survive the waits inside; the copied clock
  // keeps its original start.
  QCoro::Task<void> send(QByteArray verb, QString path, QByteArray body, std::chrono::milliseconds timeout,
                         QElapsedTimer clock) {
    cloud_core::RestHeaders headers;
    headers.emplace_back(QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/json"));
    if (tokens_) {
      std::optional<QString> token;
      try {
        token = co_await tokens_();
      } catch (...) {
        // Whatever the token source throws becomes this one code, so callers deal with
        // DatabaseException alone. A source that returns no token is not an error: the request
        // goes out without the header.
        throw DatabaseException(QStringLiteral("unauthenticated"), QStringLiteral("No sign-in token could be had."));
      }
      if (token) headers.emplace_back("Authorization", "Bearer " + token->toUtf8());
    }
    // With a limit of 10000 ms and 3000 ms spent on the token, the request gets 7000 ms. When
    // nothing is left, no request is sent.
    const auto left = timeout - std::chrono::milliseconds(clock.elapsed());
    if (left <= std::chrono::milliseconds(0)) {
      throw DatabaseException(QStringLiteral("deadline-exceeded"), QStringLiteral("The database did not answer in time."));
    }
    QUrl url = cloud_core::joinUrl(app_.documentsBaseUrl, path);
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("key"), app_.apiKey);
    // Replaces any query the configured base address may have had.
    url.setQuery(query);
    const cloud_core::RestReply reply = co_await cloud_core::restRequest(nam_, verb, url, headers, body, left);
    // Redirects are not followed by restRequest, so a 3xx status ends here as a failure too. The
    // exception reaches the caller through the awaiting setDocument or deleteDocument.
    if (!reply.ok() || reply.status < 200 || reply.status >= 300) throw errorFromReply(reply);
  }

  cloud_core::AppOptions app_;
  QString databaseId_;
  TokenSource tokens_;
  // Belongs to this database alone, so its connections are not shared with other instances.
  QNetworkAccessManager nam_;
};

// Keeps no state, so the one published instance can serve every caller; each call makes a new,
// independent database.
class CloudDatabase : public CloudDatabaseFacility {
 public:
  std::shared_ptr<Database> database(const cloud_core::AppOptions& app, QString databaseId, TokenSource tokens) override {
    return createDatabase(app, std::move(databaseId), std::move(tokens));
  }
};

}  // namespace

std::shared_ptr<Database> createDatabase(const cloud_core::AppOptions& app, QString databaseId, TokenSource tokens) {
  return std::make_shared<RestDatabase>(app, std::move(databaseId), std::move(tokens));
}

}  // namespace cloud_database

void CloudDatabasePluginRegister(engine::PluginRegistrar* registrar) {
  registrar->publish(cloud_database::CloudDatabaseFacility::kFacilityName,
                     std::make_shared<cloud_database::CloudDatabase>());
}
