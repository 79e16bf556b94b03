/*
 * Measures the clock offset with one UDP exchange per address. QueryOffset splits and resolves the
 * server name and hands the addresses to QueryAddress, which sends a request stamped with the
 * local time and waits for a reply; Evaluate checks that reply and works out the offset. A single
 * steady-clock deadline covers all addresses, so a change of the system time does not alter the
 * wait. Times stay in 64-bit NTP form until Diff turns a difference into nanoseconds.
 */
#include "clock/sntp.h"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>

namespace clocksync {
namespace {

using namespace std::chrono;

constexpr size_t kPacketSize = 48;
constexpr int kVersion = 4;
constexpr int kModeClient = 3;
constexpr int kModeServer = 4;
constexpr int64_t kNtpToUnix = 2208988800LL;  // seconds from 1900-01-01 to 1970-01-01
constexpr const char* kDefaultPort = "123";

// Offsets of the timestamps in the packet.
constexpr size_t kOriginAt = 24, kReceiveAt = 32, kTransmitAt = 40;

// Reads errno, so call it straight after the failing system call, before another call can change
// the value.
std::string SysError(const std::string& what) { return what + ": " + std::strerror(errno); }

// A system-clock time as a 64-bit NTP timestamp (32.32 fixed point, seconds since 1900,
// wrapping at era boundaries).
uint64_t ToNtp(system_clock::time_point t) {
  int64_t ns = duration_cast<nanoseconds>(t.time_since_epoch()).count();
  int64_t sec = ns / 1000000000;
  int64_t frac = ns % 1000000000;
  // Division rounds towards zero, so a time before 1970 leaves a negative remainder: -0.25 s gives
  // sec 0 and frac -250000000, corrected here to sec -1 and frac 750000000.
  if (frac < 0) {
    frac += 1000000000;
    --sec;
  }
  uint64_t s = static_cast<uint64_t>(sec + kNtpToUnix);
  // frac is below 2^30, so the shift cannot overflow 64 bits. Half a second, 500000000, becomes
  // 0x80000000.
  uint64_t f = (static_cast<uint64_t>(frac) << 32) / 1000000000;
  return (s << 32) | f;
}

// a - b for two NTP timestamps within 68 years of each other.
nanoseconds Diff(uint64_t a, uint64_t b) {
  // The unsigned subtraction wraps, and reading it as signed gives the short way round, even
  // across an era boundary. For -0.5 s, sec is -1 and the fraction adds 500000000 ns.
  auto d = static_cast<int64_t>(a - b);
  int64_t sec = d >> 32;  // floor: the fraction below is never negative
  auto frac = static_cast<uint64_t>(d) & 0xffffffffULL;
  return seconds(sec) + nanoseconds(static_cast<int64_t>((frac * 1000000000ULL) >> 32));
}

// Reads the bytes most significant first, the network order, whatever the order of the host.
uint64_t Get64(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = (v << 8) | p[i];
  return v;
}

void Put64(uint8_t* p, uint64_t v) {
  for (int i = 7; i >= 0; --i) {
    p[i] = static_cast<uint8_t>(v & 0xff);
    v >>= 8;
  }
}

// "host", "host:port", "[v6]", "[v6]:port"; a bare IPv6 address (several colons) has no port.
utils::Err SplitHostPort(const std::string& name, std::string& host, std::string& port) {
  if (name.empty()) return utils::MakeErr("missing server name");
  port = kDefaultPort;
  if (name[0] == '[') {
    size_t close = name.find(']');
    if (close == std::string::npos) return utils::MakeErr("missing ']' in address: " + name);
    // Drops the brackets, which getaddrinfo does not take: "[::1]:1123" gives host "::1" and port
    // "1123".
    host = name.substr(1, close - 1);
    std::string rest = name.substr(close + 1);
    if (!rest.empty()) {
      if (rest[0] != ':' || rest.size() == 1) return utils::MakeErr("invalid port in address: " + name);
      port = rest.substr(1);
    }
  } else {
    size_t colon = name.find(':');
    // Exactly one colon separates a port, as in "ntp:1123"; with two or more, as in "2001:db8::1",
    // the whole text is the host.
    if (colon != std::string::npos && name.find(':', colon + 1) == std::string::npos) {
      host = name.substr(0, colon);
      port = name.substr(colon + 1);
      if (port.empty()) return utils::MakeErr("missing port in address: " + name);
    } else {
      host = name;
    }
  }
  // Catches "[]" and ":123", which get through the branches above with an empty host.
  if (host.empty()) return utils::MakeErr("missing host in address: " + name);
  return std::nullopt;
}

// Owns the descriptor and closes it on each way out of QueryAddress. Copying is deleted because
// two owners would close the same number twice.
class Socket {
 public:
  explicit Socket(int fd) : fd_(fd) {}
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

// Checks a reply to the request sent at t1 (as it stood in our transmit field) and
// computes the offset from it and the arrival time t4.
utils::Err Evaluate(const uint8_t* b, size_t n, uint64_t t1, uint64_t t4, nanoseconds& offset) {
  // Must come first: the transmit timestamp read below ends at byte 47. Longer replies are
  // accepted.
  if (n < kPacketSize) return utils::MakeErr("invalid reply: " + std::to_string(n) + " bytes");
  // The low three bits are the mode and the next three the version, so 0x24 reads as mode 4,
  // version 4.
  int mode = b[0] & 0x7;
  int version = (b[0] >> 3) & 0x7;
  int stratum = b[1];
  if (mode != kModeServer) return utils::MakeErr("invalid mode in reply: " + std::to_string(mode));
  if (version < 1 || version > kVersion) return utils::MakeErr("invalid version in reply: " + std::to_string(version));
  if (stratum == 0) {
    std::string code;
    for (size_t i = 12; i < 16 && b[i] >= 0x20 && b[i] < 0x7f; ++i) code += static_cast<char>(b[i]);
    return utils::MakeErr("kiss of death received: " + code);
  }
  uint64_t origin = Get64(b + kOriginAt);
  uint64_t t2 = Get64(b + kReceiveAt);
  uint64_t t3 = Get64(b + kTransmitAt);
  if (t3 == 0) return utils::MakeErr("server transmit time is zero");
  // A server copies our transmit time into this field, so an exact match ties the reply to this
  // request.
  if (origin != t1) return utils::MakeErr("server response mismatch");
  // With the local clock 10 s behind and 1 s of travel each way, t1=100, t2=t3=111, t4=102: (11 +
  // 9) / 2 = 10. The travel time cancels out only as far as both directions take equally long.
  offset = (Diff(t2, t1) + Diff(t3, t4)) / 2;
  return std::nullopt;
}

// timedOut tells QueryOffset that the shared time is used up, so that further addresses are not
// tried.
struct Attempt {
  utils::Err err;
  bool timedOut = false;
};

Attempt QueryAddress(const addrinfo& ai, steady_clock::time_point deadline, nanoseconds& offset) {
  Socket sock(::socket(ai.ai_family, ai.ai_socktype | SOCK_CLOEXEC, ai.ai_protocol));
  if (sock.fd() < 0) return {utils::MakeErr(SysError("socket"))};
  // Connected: an ICMP refusal comes back as an error on the next receive.
  if (::connect(sock.fd(), ai.ai_addr, ai.ai_addrlen) != 0) return {utils::MakeErr(SysError("connect"))};

  std::array<uint8_t, kPacketSize> request{};
  request[0] = static_cast<uint8_t>((kVersion << 3) | kModeClient);
  // Taken just before sending, so that socket set-up does not count as travel time. The same value
  // is compared with the reply later.
  uint64_t t1 = ToNtp(system_clock::now());
  Put64(request.data() + kTransmitAt, t1);
  ssize_t sent;
  do sent = ::send(sock.fd(), request.data(), request.size(), 0);
  while (sent < 0 && errno == EINTR);
  if (sent < 0) return {utils::MakeErr(SysError("write"))};

  std::array<uint8_t, 1024> reply{};
  while (true) {
    // The added 999 microseconds round up: 0.4 ms left gives a wait of 1 ms instead of an early
    // time-out. Computed afresh on each pass, so interruptions do not lengthen the wait.
    auto left = duration_cast<milliseconds>(deadline - steady_clock::now() + microseconds(999));
    if (left.count() <= 0) return {utils::MakeErr("i/o timeout"), true};
    pollfd p{sock.fd(), POLLIN, 0};
    int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0) {
      if (errno == EINTR) continue;
      return {utils::MakeErr(SysError("poll"))};
    }
    if (ready == 0) continue;  // the loop head reports the time-out
    ssize_t n = ::recv(sock.fd(), reply.data(), reply.size(), 0);
    // Stamped before the result is looked at, to stay close to the arrival.
    uint64_t t4 = ToNtp(system_clock::now());
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return {utils::MakeErr(SysError("read"))};
    }
    // The first datagram settles this address; if it is rejected, its error goes back to the
    // caller.
    return {Evaluate(reply.data(), static_cast<size_t>(n), t1, t4, offset)};
  }
}

}  // namespace

utils::Err QueryOffset(const std::string& server, nanoseconds& offset, milliseconds timeout) {
  // Starts before the lookup, so a slow lookup leaves less time for the queries.
  auto deadline = steady_clock::now() + timeout;
  std::string host, port;
  if (auto err = SplitHostPort(server, host, port)) return err;

  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_DGRAM;
  hints.ai_protocol = IPPROTO_UDP;
  addrinfo* list = nullptr;
  int rc = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &list);
  if (rc != 0) {
    // EAI_SYSTEM means that the reason is in errno; the other codes have their own texts.
    std::string why = rc == EAI_SYSTEM ? std::strerror(errno) : ::gai_strerror(rc);
    return utils::MakeErr("lookup " + server + ": " + why);
  }
  // Every address of the name in turn, until one answers or the time is up.
  utils::Err last = utils::MakeErr("lookup " + server + ": no address");
  for (addrinfo* ai = list; ai; ai = ai->ai_next) {
    nanoseconds measured{};
    Attempt a = QueryAddress(*ai, deadline, measured);
    if (!a.err) {
      ::freeaddrinfo(list);
      offset = measured;
      return std::nullopt;
    }
    // When no address answers, the caller sees the error of the last one tried.
    last = a.err;
    if (a.timedOut) break;
  }
  ::freeaddrinfo(list);
  return last;
}

}  // namespace clocksync
