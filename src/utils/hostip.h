// The host's IPv4 address, shown in the start banner.
#pragma once

#include <string>

#include "utils/error.h"

struct ifaddrs;

namespace utils {

// The first IPv4 interface address that is not a loopback address, in the order the
// system lists them, as dotted text. An IPv4-mapped IPv6 address counts as IPv4.
// Error "not found interfaces" when none qualifies.
Err ResolveHostIp(std::string& out);

// The same choice over a given address list (the system's list in ResolveHostIp).
Err ResolveHostIp(const struct ifaddrs* list, std::string& out);

}  // namespace utils
