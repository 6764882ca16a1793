/*
 * Turns the textual forms of IP addresses into values that can be compared or counted, with
 * inet_pton deciding what is an address. The functions share no state and can be called in any
 * order. forwardedAddress relies on addressBytes to check each candidate, yet returns the text as
 * written, so two spellings of one address become equal only through addressBytes or clientKey.
 */
#include "client_key.h"

#include <arpa/inet.h>

#include <algorithm>

namespace edge {

std::string clientKey(std::string_view address) {
  std::string text(address);
  in_addr v4{};
  if (inet_pton(AF_INET, text.c_str(), &v4) == 1) return text;
  // inet_pton takes no zone, so "fe80::1%eth0" is parsed as "fe80::1"; without a '%', find gives
  // npos and the whole text is kept.
  const std::string bare = text.substr(0, text.find('%'));  // without a zone
  in6_addr v6{};
  if (inet_pton(AF_INET6, bare.c_str(), &v6) != 1) return text;
  char out[INET6_ADDRSTRLEN] = {};
  if (IN6_IS_ADDR_V4MAPPED(&v6)) {
    // Both sides are in network byte order, so the last four bytes are copied unswapped.
    std::copy_n(v6.s6_addr + 12, 4, reinterpret_cast<unsigned char*>(&v4.s_addr));
    return inet_ntop(AF_INET, &v4, out, sizeof out) ? std::string(out) : text;
  }
  // Clearing the low 64 bits gives a whole network one key: "2001:db8:1:2:3:4:5:6" becomes
  // "2001:db8:1:2::/64".
  std::fill(v6.s6_addr + 8, v6.s6_addr + 16, 0);
  return inet_ntop(AF_INET6, &v6, out, sizeof out) ? std::string(out) + "/64" : text;
}

std::optional<AddressBytes> addressBytes(std::string_view address) {
  const std::string text(address);
  AddressBytes out{};
  in_addr v4{};
  if (inet_pton(AF_INET, text.c_str(), &v4) == 1) {
    out[10] = out[11] = 0xff;
    std::copy_n(reinterpret_cast<const unsigned char*>(&v4.s_addr), 4, out.begin() + 12);
    return out;
  }
  in6_addr v6{};
  // A zone is not cut off here, so an address with one yields nullopt, and forwardedAddress
  // refuses it too.
  if (inet_pton(AF_INET6, text.c_str(), &v6) != 1) return std::nullopt;
  std::copy_n(v6.s6_addr, 16, out.begin());
  return out;
}

namespace {

bool isPort(std::string_view text) {
  // The length and digit checks must come first: they keep std::stoul from throwing, as it sees
  // 99999 at most.
  return !text.empty() && text.size() <= 5 &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
         std::stoul(std::string(text)) <= 65535;
}

}  // namespace

std::optional<std::string> forwardedAddress(std::string_view entry) {
  // Tried before any splitting, since the colons of a bare IPv6 address would otherwise be taken
  // for a port separator.
  if (addressBytes(entry)) return std::string(entry);
  if (!entry.empty() && entry.front() == '[') {
    const auto close = entry.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    const std::string_view inner = entry.substr(1, close - 1);
    const std::string_view rest = entry.substr(close + 1);
    const bool v6 = inner.find(':') != std::string_view::npos && addressBytes(inner);
    if (!v6 || !(rest.empty() || (rest.front() == ':' && isPort(rest.substr(1))))) return std::nullopt;
    return std::string(inner);
  }
  // An IPv4 address and its port: one colon only (an IPv6 address has several and was taken above).
  const auto colon = entry.find(':');
  if (colon == std::string_view::npos || entry.find(':', colon + 1) != std::string_view::npos) return std::nullopt;
  const std::string_view host = entry.substr(0, colon);
  if (host.find_first_not_of("0123456789.") != std::string_view::npos || !addressBytes(host) ||
      !isPort(entry.substr(colon + 1))) {
    return std::nullopt;
  }
  return std::string(host);
}

}  // namespace edge
