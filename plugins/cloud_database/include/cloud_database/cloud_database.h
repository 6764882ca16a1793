// The cloud document database facility: set and delete one document, with server time stamps, over the
// database's REST interface, authorised with the signed-in user's ID token.
//
// Main thread only; operations never block it. Each carries the caller's time limit as the deadline of the
// whole operation (token and request); a failure, the time-out included, is thrown as DatabaseException.
// Error texts never carry a token, a key or an address.
#pragma once

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include <QByteArray>
#include <QString>
#include <QCoro/QCoroTask>

#include "cloud_core/cloud_core.h"

namespace cloud_database {

inline constexpr const char* kFacilityName = "cloud_database";
inline constexpr const char* kDefaultDocumentsBaseUrl = "https://firestore.googleapis.com/v1";

class __attribute__((visibility("default"))) DatabaseException : public std::exception {
 public:
  DatabaseException(QString code, QString message)
      : code_(std::move(code)), message_(std::move(message)), what_((code_ + QStringLiteral(": ") + message_).toUtf8()) {}
  const QString& code() const { return code_; }  // "unavailable", "deadline-exceeded", "permission-denied", ...
  const QString& message() const { return message_; }
  const char* what() const noexcept override { return what_.constData(); }

 private:
  QString code_;
  QString message_;
  QByteArray what_;
};

// The database server's time at the write.
struct ServerTimestamp {
  bool operator==(const ServerTimestamp&) const = default;
};
using FieldValue = std::variant<QString, bool, qint64, double, ServerTimestamp>;
// A document's fields, written in this order.
using Fields = std::vector<std::pair<QString, FieldValue>>;

// The ID token to authorise with, or none (the request then goes without one).
using TokenSource = std::function<QCoro::Task<std::optional<QString>>()>;

class Database {
 public:
  virtual ~Database() = default;
  // Replaces the document at `path` ("users/<id>") with `fields`.
  virtual QCoro::Task<void> setDocument(QString path, Fields fields, std::chrono::milliseconds timeout) = 0;
  virtual QCoro::Task<void> deleteDocument(QString path, std::chrono::milliseconds timeout) = 0;
};

std::shared_ptr<Database> createDatabase(const cloud_core::AppOptions& app, QString databaseId, TokenSource tokens);

class CloudDatabaseFacility {
 public:
  static constexpr const char* kFacilityName = cloud_database::kFacilityName;
  virtual ~CloudDatabaseFacility() = default;
  // The database `databaseId` of the app described by `app`.
  virtual std::shared_ptr<Database> database(const cloud_core::AppOptions& app, QString databaseId,
                                             TokenSource tokens) = 0;
};

}  // namespace cloud_database
