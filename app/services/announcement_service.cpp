/*
 * Fetches news items over HTTP and keeps track of which ones were seen. A load first merges the
 * stored seen ids with those of this run, then requests the list, checks it and swaps it in as a
 * whole before telling the listeners. Marking items seen updates memory and listeners first and
 * storage last. The seen ids are held twice, as a list for order and as a set for lookup, and
 * setSeen is where both change.
 */
#include "app/services/announcement_service.h"

#include <cmath>

#include <QDebug>
#include <QJsonArray>
#include <QJsonDocument>
#include <QUrl>

#include "app/facilities/preferences.h"
#include "app/services/http_client.h"
#include "platform/deployment_settings.h"

namespace app {
namespace {

// The widest span of time stamps a date can hold: 100,000,000 days either side of the epoch.
constexpr double kMaxEpochMs = 8.64e15;

// Keeps "absent" apart from "wrong type": a missing or null member gives an empty string, while a
// number or object throws and names the key.
QString text(const QJsonObject& json, const char* key) {
  const QJsonValue v = json.value(QLatin1String(key));
  if (v.isUndefined() || v.isNull()) return {};
  if (!v.isString()) {
    throw AnnouncementFormatError(std::string("\"") + key + "\" is not a text");
  }
  return v.toString();
}

}  // namespace

// A wrongly typed text throws, whereas a "createdAt" that is not a number merely leaves the time
// unset.
Announcement Announcement::fromJson(const QJsonObject& json) {
  Announcement a;
  a.id = text(json, "id");
  a.title = text(json, "title");
  a.body = text(json, "body");
  a.linkUrl = text(json, "linkUrl");
  a.linkLabel = text(json, "linkLabel");
  const QJsonValue created = json.value(QLatin1String("createdAt"));
  if (created.isDouble()) {
    const double ms = std::trunc(created.toDouble());
    // The range is checked before the cast, because converting a double that does not fit into
    // qint64 is undefined. The limit is 100,000,000 days times 86,400,000 ms, which is 8.64e15.
    if (!std::isfinite(ms) || std::abs(ms) > kMaxEpochMs) {
      throw AnnouncementFormatError("\"createdAt\" is out of range");
    }
    a.createdAt = QDateTime::fromMSecsSinceEpoch(qint64(ms)).toLocalTime();
  }
  return a;
}

AnnouncementService::AnnouncementService() : AnnouncementService(Options{}) {}

AnnouncementService::AnnouncementService(Options options) : options_(std::move(options)) {}

// Loads still waiting hold their own reference to this flag and read it when they resume, so they
// can stop without touching the destroyed service.
AnnouncementService::~AnnouncementService() { *alive_ = false; }

std::vector<Announcement> AnnouncementService::unread() const {
  std::vector<Announcement> out;
  for (const Announcement& a : items_) {
    if (!isSeen(a.id)) out.push_back(a);
  }
  return out;
}

QString AnnouncementService::endpoint() const {
  // Trailing slashes are cut because kPath begins with one: a base ending in "//" still gives a
  // single slash before "api".
  QString base = options_.baseUrl.value_or(platform::DeploymentSettings::current().edgeBaseUrl);
  while (base.endsWith(QLatin1Char('/'))) base.chop(1);
  return base + kPath;
}

void AnnouncementService::setSeen(QStringList ids) {
  seen_ = std::move(ids);
  seenSet_ = QSet<QString>(seen_.begin(), seen_.end());
}

QCoro::Task<void> AnnouncementService::load() {
  // Copied into the coroutine's frame, so it outlives the service. Each co_await below must be
  // followed by a test of it before a member is used.
  const std::shared_ptr<bool> alive = alive_;
  try {
    // 1. The stored seen ids, with those already seen in this run.
    const std::shared_ptr<Preferences> prefs = co_await Preferences::getInstance();
    if (!*alive) co_return;
    QStringList seen = prefs->getStringList(kSeenKey).value_or(QStringList{});
    seen.removeDuplicates();
    // Stored ids come first, then those known only to this run: stored a, b and current b, c give
    // a, b, c. This happens before the request, so the merged ids hold even if the fetch fails.
    for (const QString& id : seen_) {
      if (!seen.contains(id)) seen << id;
    }
    setSeen(std::move(seen));

    // 2. The reply, within the time-out.
    HttpClient& client = options_.client ? *options_.client : HttpClient::shared();
    const std::chrono::milliseconds timeout = options_.timeout;
    const HttpResult reply = co_await client.get(QUrl(endpoint()), {}, timeout);
    if (!*alive) co_return;
    if (!reply.ok()) {
      // The client's time-out text is replaced by one that states the limit, for the debug line.
      if (reply.error == QLatin1String("timed out")) {
        throw std::runtime_error("timed out after " + std::to_string(timeout.count()) + " ms");
      }
      throw std::runtime_error(reply.error.toStdString());
    }
    // 3. Any other status leaves everything as it was.
    if (reply.status != 200) co_return;

    // 4.-5. The items that are objects with an id and a title, in the reply's order.
    QJsonParseError parseError{};
    const QJsonDocument doc = QJsonDocument::fromJson(reply.body, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
      throw std::runtime_error("the reply is not JSON (" + parseError.errorString().toStdString() + ")");
    }
    if (!doc.isObject()) throw std::runtime_error("the reply is not a JSON object");
    const QJsonValue items = doc.object().value(QLatin1String("items"));
    // A missing or null "items" counts as an empty list, so such a reply clears the news; another
    // type fails the load.
    if (!items.isUndefined() && !items.isNull() && !items.isArray()) {
      throw std::runtime_error("\"items\" is not a list");
    }
    // The new list is built aside, so an exception halfway leaves items_ as it was.
    std::vector<Announcement> list;
    for (const QJsonValue& element : items.toArray()) {
      if (!element.isObject()) continue;
      // An element that is not an object is skipped, but an object with a badly typed member
      // throws and ends the whole load.
      Announcement a = Announcement::fromJson(element.toObject());
      if (!a.id.isEmpty() && !a.title.isEmpty()) list.push_back(std::move(a));
    }
    // 6.
    items_ = std::move(list);
    notifyListeners();
  } catch (const std::exception& e) {
    qDebug().noquote() << QStringLiteral("Announcements unavailable: ") + QString::fromStdString(e.what());
  }
}

QCoro::Task<void> AnnouncementService::markSeen(QStringList ids) {
  QStringList added;
  for (const QString& id : ids) {
    // The second test drops repeats within the call itself, which isSeen cannot know about yet.
    if (!isSeen(id) && !added.contains(id)) added << id;
  }
  if (added.isEmpty()) co_return;
  setSeen(seen_ + added);
  // A snapshot taken before the first wait. From the first co_await on, only this copy and static
  // names are used, so no test of alive_ is needed there.
  const QStringList toStore = seen_;
  notifyListeners();
  try {
    const std::shared_ptr<Preferences> prefs = co_await Preferences::getInstance();
    co_await prefs->setStringList(kSeenKey, toStore);
  } catch (const std::exception&) {
    // The ids stay seen in memory for the rest of the run.
  }
}

}  // namespace app
