// Checks a user's ID token with the sign-in service the edge is configured with: its REST account look-up
// (POST <base>/accounts:lookup?key=<API key> with {"idToken": ...}). The answer names the account's user id.
//
// Threads: lookup() may be called from several worker threads at once; each call uses its own connection.
// Neither the token nor the API key is ever logged.
#pragma once

#include <chrono>
#include <string>

namespace edge {

class SigninLookup {
 public:
  enum class Result {
    valid,       // uid holds the account's user id
    invalid,     // the service refused the token (malformed, expired, account gone or disabled)
    unavailable  // no answer, an unexpected answer, or the edge is not configured for it
  };

  // baseUrl: "https://host[:port]/path" without a trailing slash (the emulator's is
  // "http://127.0.0.1:PORT/identitytoolkit.googleapis.com/v1"). An empty baseUrl means not configured.
  SigninLookup(std::string baseUrl, std::string apiKey, std::chrono::milliseconds timeout);

  bool configured() const { return !origin_.empty(); }
  Result lookup(const std::string& idToken, std::string& uid) const;

  // Whether the text can be a token at all (a bounded run of printable characters without blanks).
  static bool plausibleToken(const std::string& token);

 private:
  std::string origin_;  // scheme://host[:port]
  std::string path_;    // the base address's path
  std::string apiKey_;
  std::chrono::milliseconds timeout_;
};

}  // namespace edge
