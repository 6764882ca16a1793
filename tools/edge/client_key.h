// The key under which the edge counts what one client may do or hold.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace edge {

// From the address a request came from: an IPv4 address as it is (also when written IPv4-mapped), an IPv6
// address by its /64 prefix (one subscriber's network, whose addresses its hosts choose freely), anything
// else as given.
std::string clientKey(std::string_view address);

// An IP address as 16 bytes, whichever way it is written: an IPv4 address as its IPv4-mapped IPv6 form, so
// that "127.0.0.1" and "::ffff:127.0.0.1" are one address. None when the text is no IP address.
using AddressBytes = std::array<unsigned char, 16>;
std::optional<AddressBytes> addressBytes(std::string_view text);

// The address in one entry of an X-Forwarded-For list: an IPv4 or IPv6 address, or one written with its port
// ("192.0.2.7:5555", "[2001:db8::7]:5555") or in brackets ("[2001:db8::7]"), which name the same client as the
// bare address. None for anything else (a name, "unknown", an obfuscated identifier, an empty entry).
std::optional<std::string> forwardedAddress(std::string_view entry);

}  // namespace edge
