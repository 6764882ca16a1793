// The key under which the edge counts what one client may do or hold.
#pragma once

#include <string>
#include <string_view>

namespace edge {

// From the address a request came from: an IPv4 address as it is (also when written IPv4-mapped), an IPv6
// address by its /64 prefix (one subscriber's network, whose addresses its hosts choose freely), anything
// else as given.
std::string clientKey(std::string_view address);

}  // namespace edge
