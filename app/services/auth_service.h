// The sign-in service as the root view sees it: the current user and a stream of sign-in changes.
//
// The cloud sign-in client behind it comes later; the root view and its tests use this interface.
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <QString>
#include <QCoro/QCoroTask>

namespace app {

// A signed-in account (or a guest's anonymous one).
class AuthUser {
 public:
  virtual ~AuthUser() = default;
  virtual bool isAnonymous() const = 0;
  virtual QString displayName() const = 0;
  // The account's ID token; none when it cannot be had. Does not force a refresh.
  virtual QCoro::Task<std::optional<QString>> idToken() = 0;
};

class AuthService {
 public:
  using User = std::shared_ptr<AuthUser>;
  using Listener = std::function<void(const User& user)>;
  using Subscription = quint64;

  virtual ~AuthService() = default;

  // The sign-in stream: each event holds the signed-in user or none. A new listener is told the current state
  // on a later turn of the event loop once the service knows it, then every change.
  virtual Subscription changes(Listener listener) = 0;
  virtual void cancel(Subscription subscription) = 0;

  // The signed-in user now, or none.
  virtual User currentUser() const = 0;
};

}  // namespace app
