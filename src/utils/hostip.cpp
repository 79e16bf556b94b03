/*
 * Picks the host's IPv4 address by walking the interface list and taking the first entry that
 * passes. The overload without a list fetches one from the system, delegates the choice and frees
 * it. On failure out keeps its old value.
 */
#include "utils/hostip.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

namespace utils {
namespace {

// The IPv4 address of an entry, when it has one.
bool Ipv4Of(const sockaddr* addr, in_addr& out) {
  // getifaddrs may list interfaces that have no address.
  if (addr == nullptr) return false;
  if (addr->sa_family == AF_INET) {
    out = reinterpret_cast<const sockaddr_in*>(addr)->sin_addr;
    return true;
  }
  if (addr->sa_family == AF_INET6) {
    const in6_addr& a6 = reinterpret_cast<const sockaddr_in6*>(addr)->sin6_addr;
    if (!IN6_IS_ADDR_V4MAPPED(&a6)) return false;
    // A mapped address carries the IPv4 address in the last 4 of its 16 bytes, already in network
    // order.
    std::memcpy(&out, a6.s6_addr + 12, sizeof out);
    return true;
  }
  return false;
}

}  // namespace

Err ResolveHostIp(const struct ifaddrs* list, std::string& out) {
  for (const ifaddrs* ifa = list; ifa != nullptr; ifa = ifa->ifa_next) {
    in_addr a4;
    if (!Ipv4Of(ifa->ifa_addr, a4)) continue;
    // s_addr is in network order, so the first byte is the leading octet on any machine.
    const auto* bytes = reinterpret_cast<const unsigned char*>(&a4.s_addr);
    if (bytes[0] == 127) continue;  // 127.0.0.0/8
    char text[INET_ADDRSTRLEN];
    if (::inet_ntop(AF_INET, &a4, text, sizeof text) == nullptr) continue;
    out = text;
    return std::nullopt;
  }
  return MakeErr("not found interfaces");
}

Err ResolveHostIp(std::string& out) {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return MakeErr(std::string("getifaddrs: ") + std::strerror(errno));
  Err err = ResolveHostIp(list, out);
  ::freeifaddrs(list);
  return err;
}

}  // namespace utils
