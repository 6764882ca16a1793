// "News & updates": short news items from the edge service, and which of them the user has seen.
//
// The studio controller owns the one service. The root view loads it at start and the news list each time it
// opens; the banner, the list and the detail dialog read `items`, `seen` and `unread()` and mark items seen.
// Listeners are called synchronously after a change. Everything runs on the UI thread; loads may overlap, and
// each one that succeeds replaces `items` when its reply arrives, so the last successful reply wins.
//
// No failure reaches a caller: a load that fails leaves the previous list, writes the debug line
// "Announcements unavailable: " + the error, and notifies nobody; a failed save of the seen ids is ignored.
// A load reads the stored seen ids and keeps those already marked seen in this run as well (they stay seen
// even when storing them failed).
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

#include <QDateTime>
#include <QJsonObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QCoro/QCoroTask>

#include "app/core/change_notifier.h"

namespace app {

class HttpClient;

// A news item whose JSON cannot be taken (a member of the wrong type, a time stamp out of range).
class AnnouncementFormatError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct Announcement {
  QString id;
  QString title;
  QString body;
  QString linkUrl;
  QString linkLabel;
  std::optional<QDateTime> createdAt;  // local time

  // True exactly when the link begins with "https://".
  bool hasLink() const { return linkUrl.startsWith(QLatin1String("https://")); }

  // Texts: a missing or null member is empty, any other type throws. "createdAt": milliseconds since the
  // epoch (a fraction is cut toward zero); not a number gives none, a number out of range throws.
  static Announcement fromJson(const QJsonObject& json);
};

class AnnouncementService : public ChangeNotifier {
 public:
  static constexpr std::chrono::milliseconds kTimeout{8000};
  static inline const QString kSeenKey = QStringLiteral("seen_announcements");
  static inline const QString kPath = QStringLiteral("/api/announcements");

  struct Options {
    std::optional<QString> baseUrl;  // default: the deployment's edge address at each load
    std::chrono::milliseconds timeout = kTimeout;
    HttpClient* client = nullptr;    // default: the module's shared client
  };

  AnnouncementService();
  explicit AnnouncementService(Options options);
  ~AnnouncementService() override;

  const std::vector<Announcement>& items() const { return items_; }
  // The seen ids, in the order they were added (stored ones first).
  const QStringList& seen() const { return seen_; }
  bool isSeen(const QString& id) const { return seenSet_.contains(id); }
  // The items whose id is not seen, in list order.
  std::vector<Announcement> unread() const;

  // Reads the seen ids, fetches the items and notifies when a list arrived. Never fails.
  QCoro::Task<void> load();
  // Adds the ids to `seen`; when that grew, notifies and stores the whole list. Never fails.
  QCoro::Task<void> markSeen(QStringList ids);

 private:
  QString endpoint() const;
  void setSeen(QStringList ids);

  Options options_;
  std::vector<Announcement> items_;
  QStringList seen_;
  QSet<QString> seenSet_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace app
