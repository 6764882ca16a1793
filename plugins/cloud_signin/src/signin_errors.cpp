/*
 * Turns a failed sign-in request into an AuthException holding a code and a readable message.
 * errorFromReply takes the message text out of the JSON body, splits off an optional detail, looks
 * the name up in a constant table and, when it is not there, derives a code from the name itself.
 * networkError needs no input, since there is no reply to read. Both return the exception by value
 * and leave throwing it to the caller.
 */
#include "signin_errors.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

namespace cloud_signin {
namespace {

// A row matches on the bare service name, without any detail. Several rows may lead to one code,
// as EMAIL_NOT_FOUND and USER_NOT_FOUND do. The strings are read as Latin-1, so keep them to
// ASCII.
struct KnownError {
  const char* server;
  const char* code;
  const char* message;
};

// The service's error names and what the client reports for each.
constexpr KnownError kKnownErrors[] = {
    {"EMAIL_EXISTS", "email-already-in-use", "The email address is already in use by another account."},
    {"INVALID_PASSWORD", "wrong-password", "The password is invalid or the user does not have a password."},
    {"INVALID_LOGIN_CREDENTIALS", "invalid-credential", "The supplied credentials are incorrect or have expired."},
    {"INVALID_IDP_RESPONSE", "invalid-credential", "The supplied credentials are incorrect or have expired."},
    {"EMAIL_NOT_FOUND", "user-not-found", "There is no user record corresponding to this identifier."},
    {"USER_NOT_FOUND", "user-not-found", "There is no user record corresponding to this identifier."},
    {"INVALID_EMAIL", "invalid-email", "The email address is badly formatted."},
    {"MISSING_EMAIL", "missing-email", "An email address must be provided."},
    {"MISSING_PASSWORD", "missing-password", "A non-empty password must be provided."},
    {"WEAK_PASSWORD", "weak-password", "The password must be 6 characters long or more."},
    {"TOO_MANY_ATTEMPTS_TRY_LATER", "too-many-requests",
     "Requests from this device are blocked for a while due to unusual activity. Try again later."},
    {"CREDENTIAL_TOO_OLD_LOGIN_AGAIN", "requires-recent-login",
     "This operation is sensitive and requires recent authentication. Sign in again before retrying."},
    {"USER_DISABLED", "user-disabled", "The user account has been disabled by an administrator."},
    {"TOKEN_EXPIRED", "user-token-expired", "The user's credential is no longer valid. The user must sign in again."},
    {"INVALID_REFRESH_TOKEN", "invalid-user-token",
     "The user's credential is not valid for this project. The user must sign in again."},
    {"INVALID_ID_TOKEN", "invalid-user-token",
     "The user's credential is not valid for this project. The user must sign in again."},
    {"USER_MISMATCH", "user-mismatch", "The supplied credentials do not belong to the signed-in user."},
    {"OPERATION_NOT_ALLOWED", "operation-not-allowed", "This sign-in method is not enabled for this project."},
    {"ADMIN_ONLY_OPERATION", "admin-restricted-operation", "This operation is restricted to administrators only."},
    {"INVALID_API_KEY", "invalid-api-key", "The cloud project's API key is not valid."},
    {"API_KEY_INVALID", "invalid-api-key", "The cloud project's API key is not valid."},
};

}  // namespace

AuthException networkError() {
  return AuthException(QStringLiteral("network-request-failed"),
                       QStringLiteral("A network error (such as a time-out, an interrupted connection or an "
                                      "unreachable host) has occurred."));
}

AuthException errorFromReply(int httpStatus, const QByteArray& body) {
  // A body that is not JSON, or lacks one of these levels, falls through the chain as empty
  // objects and ends as an empty text, so no separate parse check is needed.
  const QJsonObject error = QJsonDocument::fromJson(body).object().value(QLatin1String("error")).toObject();
  QString text = error.value(QLatin1String("message")).toString();
  // The status is used only here: an HTML page sent with status 502 gives "The sign-in service
  // answered with status 502."
  if (text.isEmpty()) {
    return AuthException(QStringLiteral("internal-error"),
                         QStringLiteral("The sign-in service answered with status %1.").arg(httpStatus));
  }
  // "WEAK_PASSWORD : Password should be at least 6 characters": the name, then an optional detail.
  QString detail;
  // Only the first separator counts, and it needs its spaces. In "WEAK_PASSWORD : Password should
  // be..." it is found at 13, so the name is the first 13 characters and the detail starts at 16.
  const qsizetype colon = text.indexOf(QLatin1String(" : "));
  if (colon >= 0) {
    detail = text.mid(colon + 3).trimmed();
    text = text.left(colon).trimmed();
  }
  // This error comes as a sentence. Without the rewrite it would miss the table and end as
  // "internal-error".
  if (text.startsWith(QLatin1String("API key not valid"))) text = QStringLiteral("INVALID_API_KEY");
  for (const KnownError& known : kKnownErrors) {
    // The comparison is exact and case-sensitive. On a match the table's message is used and the
    // service's detail is dropped.
    if (text == QLatin1String(known.server)) {
      return AuthException(QString::fromLatin1(known.code), QString::fromLatin1(known.message));
    }
  }
  // An error this client has no name for: its own name in the client's spelling, with the service's detail;
  // a reply in words rather than a name keeps its words as the message.
  static const QRegularExpression name(QStringLiteral("^[A-Z0-9_]+$"));
  if (!name.match(text).hasMatch()) return AuthException(QStringLiteral("internal-error"), text);
  // "QUOTA_EXCEEDED : Try later" gives the code "quota-exceeded" with the message "Try later"; a
  // name without a detail leaves the message empty.
  return AuthException(text.toLower().replace(QLatin1Char('_'), QLatin1Char('-')), detail);
}

}  // namespace cloud_signin
