/*
 * Asks a sign-in service over HTTP whether an ID token is good and reduces the answer to valid,
 * invalid or unavailable. The constructor splits the base address once into origin and path;
 * lookup() appends the endpoint to that path and only reads the members. An answer that fits
 * neither valid nor invalid is logged with its status and becomes unavailable.
 */
#include "signin_lookup.h"

#include <iostream>

#include <httplib.h>
#include <nlohmann/json.hpp>

namespace edge {

namespace {

constexpr size_t kMaxTokenBytes = 8192;

// The service's reasons for refusing a token itself, as opposed to refusing the edge (a bad key) or failing.
bool tokenRefusal(const std::string& message) {
  for (const char* reason : {"INVALID_ID_TOKEN", "TOKEN_EXPIRED", "USER_NOT_FOUND", "USER_DISABLED",
                             "MISSING_ID_TOKEN", "CREDENTIAL_TOO_OLD_LOGIN_AGAIN"}) {
    // A prefix match, so text after the reason does no harm: "USER_DISABLED : x" still counts.
    if (message.rfind(reason, 0) == 0) return true;
  }
  return false;
}

}  // namespace

SigninLookup::SigninLookup(std::string baseUrl, std::string apiKey, std::chrono::milliseconds timeout)
    : apiKey_(std::move(apiKey)), timeout_(timeout) {
  while (!baseUrl.empty() && baseUrl.back() == '/') baseUrl.pop_back();
  const auto scheme = baseUrl.find("://");
  // Without a scheme origin_ stays empty, which configured() reports as not set up; an empty
  // address ends here too.
  if (scheme == std::string::npos) return;
  const auto slash = baseUrl.find('/', scheme + 3);
  origin_ = baseUrl.substr(0, slash);
  path_ = slash == std::string::npos ? std::string() : baseUrl.substr(slash);
}

bool SigninLookup::plausibleToken(const std::string& token) {
  if (token.empty() || token.size() > kMaxTokenBytes) return false;
  for (const char c : token) {
    // Where char is signed, bytes from 0x80 up are negative and are refused here as well.
    if (c <= ' ' || c == 0x7F) return false;
  }
  return true;
}

SigninLookup::Result SigninLookup::lookup(const std::string& idToken, std::string& uid) const {
  if (!configured()) return Result::unavailable;
  httplib::Client client(origin_);
  // 2500 ms becomes 2 s and 500000 µs. The limit applies to connecting, reading and writing
  // separately, so a call can last longer than one timeout.
  const auto seconds = timeout_.count() / 1000, micros = (timeout_.count() % 1000) * 1000;
  client.set_connection_timeout(seconds, micros);
  client.set_read_timeout(seconds, micros);
  client.set_write_timeout(seconds, micros);
  const std::string path = path_ + "/accounts:lookup?key=" + httplib::detail::encode_query_param(apiKey_);
  const std::string body = nlohmann::json{{"idToken", idToken}}.dump();
  const auto reply = client.Post(path, body, "application/json");
  if (!reply) {
    std::cerr << "edge: transcribe: the sign-in service did not answer (" << httplib::to_string(reply.error()) << ")"
              << std::endl;
    return Result::unavailable;
  }
  // With exceptions off, a body that is not JSON gives a discarded value, which fails both
  // is_object() tests and ends as unavailable.
  const auto json = nlohmann::json::parse(reply->body, nullptr, false);
  if (reply->status == 200 && json.is_object()) {
    const auto users = json.find("users");
    if (users == json.end() || !users->is_array() || users->empty()) return Result::invalid;
    const auto& first = users->front();
    if (first.is_object() && first.contains("localId") && first["localId"].is_string() &&
        !first["localId"].get<std::string>().empty()) {
      if (first.contains("disabled") && first["disabled"] == true) return Result::invalid;
      uid = first["localId"].get<std::string>();
      return Result::valid;
    }
  } else if (reply->status == 400 && json.is_object() && json.contains("error") && json["error"].is_object()) {
    const auto& message = json["error"]["message"];
    if (message.is_string() && tokenRefusal(message.get<std::string>())) return Result::invalid;
  }
  std::cerr << "edge: transcribe: unexpected answer from the sign-in service (status " << reply->status << ")"
            << std::endl;
  return Result::unavailable;
}

}  // namespace edge
