// How the sign-in service's error replies become AuthException codes and texts.
#pragma once

#include <QByteArray>

#include "cloud_signin/cloud_signin.h"

namespace cloud_signin {

// The exception for an error reply's body ({"error": {"message": "EMAIL_EXISTS : detail"}}). A body that is
// not such a reply gives "internal-error".
AuthException errorFromReply(int httpStatus, const QByteArray& body);

// The exception for a request that never got a reply (unreachable, refused, timed out).
AuthException networkError();

}  // namespace cloud_signin
