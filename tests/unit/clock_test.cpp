#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <re2/re2.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

#include "clock/clock_phase.h"
#include "clock/sntp.h"
#include "frame/exit_status.h"
#include "frame/globals.h"
#include "logging/logger.h"
#include "support/capture.h"
#include "support/scripted_runner.h"

namespace {

using namespace std::chrono;
using namespace std::chrono_literals;
using Packet = std::vector<uint8_t>;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::TempLog;
using testing_support::WriteFile;

// The braces run when ntp.service is not active or its stop fails. The final sleep sets the exit
// status of the whole command, so a machine where neither service is active does not make it fail.
const std::string kStop =
    "systemctl --quiet is-active ntp.service && systemctl stop ntp.service || { systemctl --quiet is-active "
    "ntpsec.service && systemctl stop ntpsec.service; }; sleep 0.1";
const std::string kStart = "systemctl start ntp.service";
// The exit status is the answer: the tests script 0 for an active service and 3 for an inactive
// one.
const std::string kProbeNm = "systemctl --quiet is-active NetworkManager.service";
// Exit status 0 means a dhclient process was found, 1 that there is none; the tests script both.
const std::string kPidof = "pidof dhclient";

// ---- a local SNTP responder ---------------------------------------------------------

uint64_t NtpStamp(system_clock::time_point t) {
  // NTP counts seconds from 1900 and Unix time from 1970, hence the added 2208988800. The fraction
  // is in units of 1/2^32 second: for half a second, 500000000 * 2^32 / 10^9 gives 2^31. Shifting
  // the nanoseconds first keeps the precision, and the product stays below 2^62, so it cannot
  // overflow. Times before 1970 would give a negative remainder and are not handled.
  int64_t ns = duration_cast<nanoseconds>(t.time_since_epoch()).count();
  uint64_t sec = static_cast<uint64_t>(ns / 1000000000 + 2208988800LL);
  uint64_t frac = (static_cast<uint64_t>(ns % 1000000000) << 32) / 1000000000;
  return (sec << 32) | frac;
}

void Put64(Packet& p, size_t at, uint64_t v) {
  // Writes in network byte order: the lowest byte goes to at + 7, then v moves down 8 bits for the
  // byte before it. The packet must already hold at + 8 bytes.
  for (int i = 7; i >= 0; --i, v >>= 8) p[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v);
}

// A valid server reply to request from a server whose clock runs `shift` ahead of ours.
Packet ServerReply(const Packet& request, nanoseconds shift) {
  // The request must have at least 48 bytes, because its transmit stamp is copied from bytes 40 to
  // 47. Shifted checks this before it calls here.
  Packet r(48, 0);
  r[0] = (4 << 3) | 4;  // no leap warning, version 4, mode 4 (server)
  r[1] = 2;             // stratum
  r[12] = 'L', r[13] = 'O', r[14] = 'C', r[15] = 'L';
  auto now = system_clock::now() + duration_cast<system_clock::duration>(shift);
  // The upper 32 bits of a stamp are whole seconds, so taking away 1 << 32 moves it back by
  // exactly one second.
  Put64(r, 16, NtpStamp(now) - (1ULL << 32));              // reference: a second earlier
  std::copy(request.begin() + 40, request.begin() + 48, r.begin() + 24);  // origin = our transmit
  // Receive and transmit share one stamp, as if the server needed no time to answer. With a shift
  // of 3s and 10ms each way, the usual SNTP formula gives (3.01s + 2.99s) / 2 = 3s, so the network
  // delay cancels out.
  Put64(r, 32, NtpStamp(now));                              // receive
  Put64(r, 40, NtpStamp(now));                              // transmit
  return r;
}

// Answers every datagram with whatever the handler returns (nothing: no answer).
class Responder {
 public:
  using Handler = std::function<std::optional<Packet>(const Packet&)>;

  // family AF_INET binds 127.0.0.1, AF_INET6 binds ::1; port 0 picks an ephemeral one.
  explicit Responder(Handler handler, int family = AF_INET) : handler_(std::move(handler)) {
    // After any failure here fd_ is -1 and no thread runs, which ok() reports. Tests ask ok()
    // first, since port() is then still 0.
    fd_ = ::socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return;
    sockaddr_storage ss{};
    socklen_t len;
    if (family == AF_INET) {
      auto* a = reinterpret_cast<sockaddr_in*>(&ss);
      a->sin_family = AF_INET;
      a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      len = sizeof *a;
    } else {
      auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
      a->sin6_family = AF_INET6;
      a->sin6_addr = in6addr_loopback;
      len = sizeof *a;
    }
    // The port was left at 0 for the bind, so getsockname is needed to learn which one the kernel
    // chose.
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&ss), len) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&ss), &len) != 0) {
      ::close(fd_);
      fd_ = -1;
      return;
    }
    port_ = ntohs(family == AF_INET ? reinterpret_cast<sockaddr_in*>(&ss)->sin_port
                                    : reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port);
    // Started last, when the socket and port_ are ready and all members are constructed, including
    // mu_ and requests_, which are declared after thread_.
    thread_ = std::thread([this] { Serve(); });
  }

  ~Responder() {
    // The order matters: set the flag, wait for the thread, then close. Closing first would leave
    // Serve polling a descriptor number that another socket could already have taken over.
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) ::close(fd_);
  }

  bool ok() const { return fd_ >= 0; }
  int port() const { return port_; }
  std::string Name() const { return "127.0.0.1:" + std::to_string(port_); }
  // Returns a copy made under the lock, so a test can look through it while the thread goes on
  // receiving.
  std::vector<Packet> requests() const {
    std::lock_guard lock(mu_);
    return requests_;
  }

 private:
  void Serve() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      // The 20ms limit lets the loop look at stop_ again when no datagram comes, which bounds how
      // long the destructor waits in join.
      if (::poll(&p, 1, 20) <= 0) continue;
      uint8_t buf[512];
      sockaddr_storage peer{};
      socklen_t plen = sizeof peer;
      // A datagram longer than 512 bytes is cut to that size. An empty one gives n = 0 and is
      // recorded and handled as an empty request.
      ssize_t n = ::recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&peer), &plen);
      if (n < 0) continue;
      Packet request(buf, buf + n);
      {
        // Recorded before the reply is sent, so a client that has its answer finds its request in
        // requests(). The lock is released before the handler runs.
        std::lock_guard lock(mu_);
        requests_.push_back(request);
      }
      // No value means silence, while an empty packet is still sent, as a datagram of 0 bytes. The
      // "empty" row of the table below depends on this difference. The handler runs on the
      // responder's thread.
      if (std::optional<Packet> reply = handler_(request))
        ::sendto(fd_, reply->data(), reply->size(), 0, reinterpret_cast<sockaddr*>(&peer), plen);
    }
  }

  Handler handler_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  mutable std::mutex mu_;
  std::vector<Packet> requests_;
};

Responder::Handler Shifted(nanoseconds shift) {
  return [shift](const Packet& req) -> std::optional<Packet> {
    // Too short a request gets no answer, because ServerReply reads up to byte 47.
    if (req.size() < 48) return std::nullopt;
    return ServerReply(req, shift);
  };
}

// A UDP port on 127.0.0.1 where nothing listens: queries to it are refused.
int ClosedPort() {
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  // With port 0 the kernel picks a free port. Once the socket is closed nothing receives there,
  // and on loopback the sender learns of it as "connection refused".
  EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), len), 0);
  EXPECT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len), 0);
  ::close(fd);
  return ntohs(a.sin_port);
}

// ---- QueryOffset ----------------------------------------------------------------------

TEST(QueryOffset, MeasuresServerAheadAsPositiveOffset) {
  Responder server(Shifted(3s));
  ASSERT_TRUE(server.ok());
  nanoseconds offset{};
  utils::Err err = clocksync::QueryOffset(server.Name(), offset);
  ASSERT_FALSE(err) << err->text;
  // Half a second on either side of the shift leaves room for scheduling delays on a busy machine.
  EXPECT_GT(offset, 2500ms);
  EXPECT_LT(offset, 3500ms);

  // The request is one SNTP version 4 client packet with our transmit time set.
  std::vector<Packet> reqs = server.requests();
  ASSERT_EQ(reqs.size(), 1u);
  ASSERT_EQ(reqs[0].size(), 48u);
  // The first byte holds the version in bits 3 to 5 and the mode in bits 0 to 2: (4 << 3) | 3 is
  // 35, version 4 and mode 3 for a client.
  EXPECT_EQ(reqs[0][0], (4 << 3) | 3);
  EXPECT_NE(Packet(reqs[0].begin() + 40, reqs[0].end()), Packet(8, 0));
}

TEST(QueryOffset, MeasuresServerBehindAsNegativeOffset) {
  Responder server(Shifted(-90s));
  ASSERT_TRUE(server.ok());
  nanoseconds offset{};
  utils::Err err = clocksync::QueryOffset(server.Name(), offset);
  ASSERT_FALSE(err) << err->text;
  // A server behind us gives a negative offset, so the bounds swap: the result has to lie between
  // -90.5s and -89.5s.
  EXPECT_LT(offset, -89500ms);
  EXPECT_GT(offset, -90500ms);
}

TEST(QueryOffset, ServerInSyncGivesOffsetNearZero) {
  Responder server(Shifted(0s));
  ASSERT_TRUE(server.ok());
  // Starts far from zero, so a query that reports success without writing the offset fails the
  // checks below.
  nanoseconds offset = 1h;
  ASSERT_FALSE(clocksync::QueryOffset(server.Name(), offset));
  EXPECT_LT(offset, 500ms);
  EXPECT_GT(offset, -500ms);
}

TEST(QueryOffset, BracketedIpv6AddressWithPort) {
  Responder server(Shifted(3s), AF_INET6);
  // Without ::1 the bind fails and the test is skipped, as that says nothing about how the
  // bracketed name is parsed.
  if (!server.ok()) GTEST_SKIP() << "no IPv6 loopback";
  nanoseconds offset{};
  utils::Err err = clocksync::QueryOffset("[::1]:" + std::to_string(server.port()), offset);
  ASSERT_FALSE(err) << err->text;
  EXPECT_GT(offset, 2500ms);
}

TEST(QueryOffset, HostNameIsLookedUp) {
  Responder server(Shifted(3s));
  ASSERT_TRUE(server.ok());
  nanoseconds offset{};
  // localhost may list ::1 first, where nothing listens: the next address is tried.
  utils::Err err = clocksync::QueryOffset("localhost:" + std::to_string(server.port()), offset);
  ASSERT_FALSE(err) << err->text;
  EXPECT_GT(offset, 2500ms);
}

TEST(QueryOffset, SilentServerTimesOut) {
  Responder server([](const Packet&) { return std::nullopt; });
  ASSERT_TRUE(server.ok());
  // An odd starting value shows whether a failed query touched the caller's offset; it has to
  // remain 42s.
  nanoseconds offset = 42s;
  utils::Err err = clocksync::QueryOffset(server.Name(), offset, 200ms);
  ASSERT_TRUE(err);
  EXPECT_THAT(err->text, HasSubstr("timeout"));
  EXPECT_EQ(offset, 42s);
  // A single request shows that the query waits out its 200ms without sending again.
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST(QueryOffset, RefusedPortFails) {
  nanoseconds offset = 42s;
  utils::Err err = clocksync::QueryOffset("127.0.0.1:" + std::to_string(ClosedPort()), offset, 3s);
  ASSERT_TRUE(err);
  // The text tells a refusal from a timeout: the error comes from the refused port and not from
  // the 3s running out.
  EXPECT_THAT(err->text, HasSubstr("refused"));
  EXPECT_EQ(offset, 42s);
}

TEST(QueryOffset, MalformedNamesFail) {
  // In order: nothing at all, an empty port, an unclosed bracket, text after the bracket where a
  // colon belongs, an empty port after brackets, and an empty host without and with brackets.
  for (const std::string name : {"", "127.0.0.1:", "[::1", "[::1]x", "[::1]:", ":123", "[]:123"}) {
    nanoseconds offset = 42s;
    EXPECT_TRUE(clocksync::QueryOffset(name, offset, 200ms)) << "name: '" << name << "'";
    EXPECT_EQ(offset, 42s) << name;
  }
}

// One way to damage a good reply. spoil changes the packet in place and errorPart has to occur in
// the error text. name becomes part of the test's name, so it may hold just letters, digits and
// underscores and must be unique in the table.
struct BadReply {
  const char* name;
  std::function<void(Packet&)> spoil;
  const char* errorPart;
};

class InvalidReply : public ::testing::TestWithParam<BadReply> {};

TEST_P(InvalidReply, IsAnErrorNeverAnOffset) {
  const BadReply& c = GetParam();
  Responder server([&c](const Packet& req) -> std::optional<Packet> {
    // Starts from a reply that would be accepted, so the error can be put down to what spoil
    // changed.
    Packet r = ServerReply(req, 3s);
    c.spoil(r);
    return r;
  });
  ASSERT_TRUE(server.ok());
  nanoseconds offset = 42s;
  utils::Err err = clocksync::QueryOffset(server.Name(), offset, 2s);
  ASSERT_TRUE(err) << c.name;
  EXPECT_THAT(err->text, HasSubstr(c.errorPart));
  EXPECT_EQ(offset, 42s);
}

// Where several fields are bad, the expected word shows which check comes first. In "zeros" the
// mode and the version are both 0 and the error names the mode. In "garbage" 0xA5 is 10 100 101 in
// binary: version 4 passes but mode 5 is no server reply. "wrong_origin" flips a single bit in
// byte 31, the last byte of the origin stamp, so a match has to cover the stamp down to its lowest
// bit.
INSTANTIATE_TEST_SUITE_P(
    Sntp, InvalidReply,
    ::testing::Values(
        BadReply{"short", [](Packet& p) { p.resize(47); }, "47 bytes"},
        BadReply{"empty", [](Packet& p) { p.clear(); }, "0 bytes"},
        BadReply{"garbage", [](Packet& p) { std::fill(p.begin(), p.end(), 0xA5); }, "mode"},
        BadReply{"zeros", [](Packet& p) { std::fill(p.begin(), p.end(), 0); }, "mode"},
        BadReply{"client_mode", [](Packet& p) { p[0] = (4 << 3) | 3; }, "mode"},
        BadReply{"broadcast_mode", [](Packet& p) { p[0] = (4 << 3) | 5; }, "mode"},
        BadReply{"version_0", [](Packet& p) { p[0] = 4; }, "version"},
        BadReply{"version_5", [](Packet& p) { p[0] = (5 << 3) | 4; }, "version"},
        BadReply{"kiss_of_death",
                 [](Packet& p) {
                   // With stratum 0, bytes 12 to 15 hold a code in ASCII instead of a reference
                   // name, and the error has to repeat it.
                   p[1] = 0;
                   p[12] = 'R', p[13] = 'A', p[14] = 'T', p[15] = 'E';
                 },
                 "kiss of death received: RATE"},
        BadReply{"zero_transmit", [](Packet& p) { std::fill(p.begin() + 40, p.begin() + 48, 0); }, "transmit"},
        BadReply{"wrong_origin", [](Packet& p) { p[31] ^= 1; }, "mismatch"},
        BadReply{"zero_origin", [](Packet& p) { std::fill(p.begin() + 24, p.begin() + 32, 0); }, "mismatch"}),
    [](const ::testing::TestParamInfo<BadReply>& i) { return std::string(i.param.name); });

TEST(QueryOffset, ValidReplyWithTrailingBytesIsAccepted) {
  // The control row of the table above: the unspoilt reply (with an extension tail) passes.
  Responder server([](const Packet& req) -> std::optional<Packet> {
    Packet r = ServerReply(req, 3s);
    // 48 bytes are a minimum and not an exact size: the 20 zero bytes added here are ignored.
    r.resize(68, 0);
    return r;
  });
  ASSERT_TRUE(server.ok());
  nanoseconds offset{};
  utils::Err err = clocksync::QueryOffset(server.Name(), offset, 2s);
  ASSERT_FALSE(err) << err->text;
  EXPECT_GT(offset, 2500ms);
}

// ---- the phase --------------------------------------------------------------------------

std::string Quote(const std::string& s) { return RE2::QuoteMeta(s); }

// Fixture for whole phases. It replaces the process-wide sleeper with one that notes each pause,
// so the fixed 5 second wait costs no time, and it starts in stdout mode, where notices go to the
// log instead of a dialog box.
class ClockPhase : public ::testing::Test {
 protected:
  void SetUp() override {
    // Copies the settings before anything is changed; TearDown assigns the copy back as a whole.
    saved_ = frame::G();
    // The lambda refers to this fixture, so TearDown has to put the old sleeper back before the
    // object is gone.
    previousSleeper_ = clocksync::SetSleeper([this](milliseconds d) { sleeps_.push_back(d); });
    frame::G().settings.Verbose = true;
    frame::G().backTitle = "Zorv Linux";
  }

  void TearDown() override {
    clocksync::SetSleeper(previousSleeper_);
    frame::G() = saved_;
  }

  // The log's lines without their time stamps.
  std::vector<std::string> LogLines() {
    std::vector<std::string> lines;
    std::istringstream in(log_.Text());
    std::string line;
    static const RE2 kStamp(R"(^\d\d:\d\d:\d\d )");
    while (std::getline(in, line)) {
      // Removes a leading "hh:mm:ss " where there is one, so lines can be compared as plain text
      // whatever the time. Continuation lines without a stamp pass unchanged.
      RE2::Replace(&line, kStamp, "");
      lines.push_back(line);
    }
    return lines;
  }

  std::string Defaults(const std::string& text) {
    std::string path = dir_.File("ntpsec");
    WriteFile(path, text);
    return path;
  }

  TempDir dir_{"zorv-clock-test"};
  // At this threshold the DEBUG records appear and the TRACE records do not. The exact line counts
  // in the tests below rely on it.
  TempLog log_{"debug"};
  testing_support::ScriptedRunner runner_;
  std::vector<milliseconds> sleeps_;
  clocksync::Sleeper previousSleeper_;
  frame::Globals saved_;
};

TEST_F(ClockPhase, DeadServerThenLiveServer) {
  Responder live(Shifted(3s));
  ASSERT_TRUE(live.ok());
  // Picked while live still holds its own port, so the two addresses cannot be the same.
  const std::string dead = "127.0.0.1:" + std::to_string(ClosedPort());
  frame::G().config.ServersNtp = dead + " " + live.Name();
  // The runner takes regular expressions. Quote escapes the bars, braces and dots of kStop, so
  // they stand for themselves.
  runner_.On(Quote(kStop)).On(Quote(kStart));

  clocksync::SyncClock(Defaults("IGNORE_DHCP=no\n"));

  EXPECT_THAT(runner_.commands(), ElementsAre(kStop, kStart));
  // ElementsAre compares with kStop itself, so an edit made alike here and in the phase would pass
  // it. The length still shows one that adds or removes characters.
  EXPECT_EQ(runner_.commands()[0].size(), 164u);
  EXPECT_THAT(sleeps_, ElementsAre(5000ms));
  std::vector<std::string> lines = LogLines();
  ASSERT_EQ(lines.size(), 4u) << log_.Text();
  EXPECT_EQ(lines[0], "[ INFO ] - NTP synchronization");
  EXPECT_EQ(lines[1], "[ WARN ] - server not available [ " + dead + " ]");
  EXPECT_EQ(lines[2], "[ INFO ] - sync w/ server: " + live.Name());
  std::string offsetText;
  ASSERT_TRUE(RE2::FullMatch(lines[3], R"(\[ INFO \] - ClockOffset: (.*))", &offsetText)) << lines[4];
  // Accepts the offset in seconds on either side of the shift, such as 2.999s or 3.001s, and a
  // bare 3s.
  EXPECT_TRUE(RE2::FullMatch(offsetText, R"([23]\.\d+s|3s)")) << offsetText;
  EXPECT_EQ(live.requests().size(), 1u);
}

TEST_F(ClockPhase, StopsAtTheFirstServerThatAnswers) {
  Responder first(Shifted(-250ms));
  Responder second(Shifted(3s));
  ASSERT_TRUE(first.ok() && second.ok());
  frame::G().config.ServersNtp = first.Name() + " " + second.Name();
  runner_.On(Quote(kStop)).On(Quote(kStart));

  clocksync::SyncClock(Defaults(""));

  // The first answer ends the search, so the second server receives nothing, although its name is
  // in the list too.
  EXPECT_EQ(first.requests().size(), 1u);
  EXPECT_THAT(second.requests(), IsEmpty());
  std::string log = log_.Text();
  EXPECT_THAT(log, HasSubstr("[ INFO ] - sync w/ server: " + first.Name() + "\n"));
  // Just the leading digit is compared, since a value such as 249 or 251 is equally right.
  EXPECT_THAT(log, HasSubstr("[ INFO ] - ClockOffset: -2"));  // about -250ms
  EXPECT_THAT(log, ::testing::Not(HasSubstr("server not available")));
}

TEST_F(ClockPhase, DoubleBlankGivesAnEmptyNameThatFails) {
  Responder live(Shifted(3s));
  ASSERT_TRUE(live.ok());
  const std::string dead = "127.0.0.1:" + std::to_string(ClosedPort());
  // The list is split at each single blank, so two blanks in a row enclose an empty name. It is
  // tried like any other name and gives a warning with empty brackets, and the search then goes on
  // to the live server.
  frame::G().config.ServersNtp = dead + "  " + live.Name();
  runner_.On(Quote(kStop)).On(Quote(kStart));

  clocksync::SyncClock(Defaults(""));

  std::vector<std::string> lines = LogLines();
  ASSERT_EQ(lines.size(), 5u) << log_.Text();
  EXPECT_EQ(lines[1], "[ WARN ] - server not available [ " + dead + " ]");
  EXPECT_EQ(lines[2], "[ WARN ] - server not available [  ]");
  EXPECT_EQ(lines[3], "[ INFO ] - sync w/ server: " + live.Name());
  EXPECT_THAT(lines[4], ::testing::StartsWith("[ INFO ] - ClockOffset: "));
}

TEST_F(ClockPhase, NoServerAnswersEndsWithoutFurtherMessage) {
  // An empty list still holds one name, the empty one, which explains the single warning below.
  // The start command is issued although no server answered.
  frame::G().config.ServersNtp = "";
  runner_.On(Quote(kStop)).On(Quote(kStart));

  clocksync::SyncClock(Defaults(""));

  EXPECT_THAT(runner_.commands(), ElementsAre(kStop, kStart));
  EXPECT_THAT(LogLines(), ElementsAre("[ INFO ] - NTP synchronization", "[ WARN ] - server not available [  ]"));
}

TEST_F(ClockPhase, TraceRecordsAtTraceThreshold) {
  // Lowers the threshold after the log was set up with "debug", so the next call of the phase logs
  // its TRACE records too.
  log_.init().LogLevel = "trace";
  frame::G().config.ServersNtp = "";
  runner_.On(Quote(kStop)).On(Quote(kStart));

  clocksync::SyncClock(Defaults(""));

  std::vector<std::string> lines = LogLines();
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines[0], "[ TRACE ] - entering to function: clocksync::SyncClock");
  EXPECT_EQ(lines[1], "[ INFO ] - NTP synchronization");
  EXPECT_EQ(lines[2], "[ TRACE ] - pause 5000 ms");  // the fixed wait, counted by bench/run
  EXPECT_EQ(lines[3], "[ TRACE ] - starting ntp synchronization");
}

TEST_F(ClockPhase, NoticeIsAnInfoBoxOutsideStdoutMode) {
  frame::G().settings.Verbose = false;
  frame::G().backTitle = "Zorv \"Linux\" $HOME";
  frame::G().config.ServersNtp = "";
  // The command goes through a shell, so the quotes and the dollar sign of the title must arrive
  // escaped: the shell reads \"Linux\" and \$HOME and passes on the title as it was set.
  const std::string box =
      "dialog --stdout --backtitle \"Zorv \\\"Linux\\\" \\$HOME\" --title \"NTP synchronization\" "
      "--infobox \"Please wait...\" 0 0";
  runner_.On(Quote(kStop)).On(Quote(kStart)).On(Quote(box));

  clocksync::SyncClock(Defaults(""));

  // The box comes before the services are stopped, so the user sees it during the wait. In this
  // mode the notice does not go to the log.
  EXPECT_THAT(runner_.commands(), ElementsAre(box, kStop, kStart));
  EXPECT_THAT(log_.Text(), ::testing::Not(HasSubstr("NTP synchronization")));
}

// A defaults file before and after the phase; name ends up in the test's name.
struct DefaultsCase {
  const char* name;
  std::string before;
  std::string after;
};

class DefaultsFile : public ClockPhase, public ::testing::WithParamInterface<DefaultsCase> {};

TEST_P(DefaultsFile, IgnoreDhcpIsSetToYes) {
  frame::G().config.ServersNtp = "";
  runner_.On(Quote(kStop)).On(Quote(kStart));
  std::string path = Defaults(GetParam().before);
  ASSERT_EQ(::chmod(path.c_str(), 0600), 0);

  clocksync::SyncClock(path);

  EXPECT_EQ(ReadFile(path), GetParam().after);
  // Both warnings contain the word, in "read file:" and "write file:", so its absence shows that
  // neither step failed.
  EXPECT_THAT(log_.Text(), ::testing::Not(HasSubstr("file")));
}

// The value is replaced up to the end of the line, so a comment behind it goes too, while the
// newline stays. Each matching line is changed. A file without the key is not given one, and a
// last line without a newline, as in "already_yes", does not gain one.
INSTANTIATE_TEST_SUITE_P(
    Ntpsec, DefaultsFile,
    ::testing::Values(
        DefaultsCase{"no_to_yes", "# ntpsec\nIGNORE_DHCP=no\nNTPD_OPTS='-g -N'\n",
                     "# ntpsec\nIGNORE_DHCP=\"yes\"\nNTPD_OPTS='-g -N'\n"},
        DefaultsCase{"empty_value", "IGNORE_DHCP=\n", "IGNORE_DHCP=\"yes\"\n"},
        DefaultsCase{"already_yes", "A=1\nIGNORE_DHCP=\"yes\"\nB=2", "A=1\nIGNORE_DHCP=\"yes\"\nB=2"},
        DefaultsCase{"rest_of_line_goes", "IGNORE_DHCP=no # keep DHCP servers\nX=1\n", "IGNORE_DHCP=\"yes\"\nX=1\n"},
        // The pattern is not anchored: it matches inside a comment as well.
        DefaultsCase{"commented", "#IGNORE_DHCP=no\n", "#IGNORE_DHCP=\"yes\"\n"},
        DefaultsCase{"two_lines", "IGNORE_DHCP=no\nIGNORE_DHCP=maybe\n", "IGNORE_DHCP=\"yes\"\nIGNORE_DHCP=\"yes\"\n"},
        DefaultsCase{"no_such_line", "NTPD_OPTS='-g -N'\n", "NTPD_OPTS='-g -N'\n"},
        DefaultsCase{"empty_file", "", ""}),
    [](const ::testing::TestParamInfo<DefaultsCase>& i) { return std::string(i.param.name); });

TEST_F(ClockPhase, MissingDefaultsFileWarnsAndContinues) {
  frame::G().config.ServersNtp = "";
  runner_.On(Quote(kStop)).On(Quote(kStart));
  const std::string path = dir_.File("missing");

  clocksync::SyncClock(path);

  // The edit does not create the file when there was none to read.
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_THAT(runner_.commands(), ElementsAre(kStop, kStart));
  std::vector<std::string> lines = LogLines();
  ASSERT_GE(lines.size(), 3u) << log_.Text();
  // The warning stands before the notice, so the defaults file is dealt with before the
  // synchronisation is announced.
  EXPECT_EQ(lines[0], "[ WARN ] - read file: " + path + " [ open " + path + ": no such file or directory ]");
  // The stdout-mode notice carries the read error.
  EXPECT_EQ(lines[1], "[ INFO ] - NTP synchronization");
  // With an error the notice takes two lines, and the second holds just the bracketed reason.
  EXPECT_EQ(lines[2], " [ open " + path + ": no such file or directory ]");
}

TEST_F(ClockPhase, UnreadableDefaultsFileWarnsAndContinues) {
  frame::G().config.ServersNtp = "";
  runner_.On(Quote(kStop)).On(Quote(kStart));
  const std::string path = dir_.File("adir");
  // A directory can be opened for reading but not read, so the message says "read" here where a
  // missing file gives "open".
  ASSERT_TRUE(std::filesystem::create_directory(path));

  clocksync::SyncClock(path);

  EXPECT_TRUE(std::filesystem::is_directory(path));
  EXPECT_THAT(runner_.commands(), ElementsAre(kStop, kStart));
  EXPECT_THAT(log_.Text(), HasSubstr("[ WARN ] - read file: " + path + " [ read " + path + ": is a directory ]"));
}

TEST_F(ClockPhase, UnwritableDefaultsFileWarnsAndContinues) {
  // Readable, but the kernel refuses writes to it.
  const std::string path = "/proc/version";
  if (ReadFile(path).empty()) GTEST_SKIP() << "no " << path;
  frame::G().config.ServersNtp = "";
  runner_.On(Quote(kStop)).On(Quote(kStart));

  clocksync::SyncClock(path);

  EXPECT_THAT(runner_.commands(), ElementsAre(kStop, kStart));
  std::vector<std::string> lines = LogLines();
  ASSERT_GE(lines.size(), 2u);
  // The text of /proc/version has no IGNORE_DHCP line, yet a write is reported, so the phase
  // writes the file back even when nothing was replaced. The reason is left open, as it can differ
  // between root and an ordinary user.
  EXPECT_THAT(lines[0], ::testing::StartsWith("[ WARN ] - write file: /proc/version ["));
  EXPECT_EQ(lines[1], "[ INFO ] - NTP synchronization");
}

// ---- network and date -----------------------------------------------------------------

const std::string kCalendar =
    "dialog --stdout --backtitle \"Zorv \\\"Linux\\\" \\$HOME\" --no-tags --calendar \"Check date...\" 0 0";

class NetworkAndDate : public ClockPhase {
 protected:
  void SetUp() override {
    // Has to come first: it saves the settings before they are changed here, and it would set
    // Verbose back to true if it ran later.
    ClockPhase::SetUp();
    frame::G().settings.Verbose = false;
    frame::G().backTitle = "Zorv \"Linux\" $HOME";
    // By default the calendar gives no answer, so tests about the network leave the date alone.
    runner_.On(Quote(kCalendar), "");
  }
};

TEST_F(NetworkAndDate, NetworkManagerActiveSkipsDhclient) {
  runner_.On(Quote(kProbeNm), "", 0);

  clocksync::CheckNetworkAndDate();

  // An active NetworkManager settles the question: dhclient is neither looked for nor started, and
  // the calendar follows at once.
  EXPECT_THAT(runner_.commands(), ElementsAre(kProbeNm, kCalendar));
  EXPECT_THAT(sleeps_, IsEmpty());
  EXPECT_THAT(LogLines(), ElementsAre("[ DEBUG ] - checking NetworkManager"));
}

TEST_F(NetworkAndDate, RunningDhclientIsNotStartedAgain) {
  // Status 3 from the first probe leads to the second one. Its status 0 means dhclient is already
  // running, so no start and no pause follow.
  runner_.On(Quote(kProbeNm), "", 3).On(Quote(kPidof), "1234", 0);

  clocksync::CheckNetworkAndDate();

  EXPECT_THAT(runner_.commands(), ElementsAre(kProbeNm, kPidof, kCalendar));
  EXPECT_THAT(LogLines(), ElementsAre("[ DEBUG ] - checking NetworkManager [ exit status 3 ]",
                                      "[ DEBUG ] - checking dhclient"));
}

TEST_F(NetworkAndDate, DhclientStartedWhenNothingRuns) {
  runner_.On(Quote(kProbeNm), "", 3).On(Quote(kPidof), "", 1).On("dhclient");

  clocksync::CheckNetworkAndDate();

  EXPECT_THAT(runner_.commands(), ElementsAre(kProbeNm, kPidof, "dhclient", kCalendar));
  // The short pause follows a successful start; the test of a failing start expects none.
  EXPECT_THAT(sleeps_, ElementsAre(100ms));
  EXPECT_THAT(LogLines(), ElementsAre("[ DEBUG ] - checking NetworkManager [ exit status 3 ]",
                                      "[ DEBUG ] - checking dhclient [ exit status 1 ]", "[ DEBUG ] - start dhclient"));
}

TEST_F(NetworkAndDate, FailingDhclientEndsTheRunWith21) {
  runner_.On(Quote(kProbeNm), "", 3).On(Quote(kPidof), "", 1).On("dhclient", "", 2).On("tput cnorm");

  // Stays -1 if nothing is thrown, so a call that returns normally fails the comparison below.
  int status = -1;
  testing_support::CaptureFd terminal(1);  // the fatal path clears the screen
  try {
    clocksync::CheckNetworkAndDate();
  } catch (const frame::ExitRequest& e) {
    status = e.status;
  }

  // The three terminal sequences clear the screen, move the cursor to the top left corner and make
  // it visible again.
  EXPECT_EQ(terminal.Take(), "\033[2J\033[H\033[?25h");
  EXPECT_EQ(status, frame::kExitCommand);
  // The exception leaves before the date part, so the calendar is not among the commands.
  EXPECT_THAT(runner_.commands(), ElementsAre(kProbeNm, kPidof, "dhclient", "tput cnorm"));
  EXPECT_THAT(log_.Text(), HasSubstr("[ ERROR ] - starting dhclient [ exit status 2 ]\n"));
  EXPECT_THAT(sleeps_, IsEmpty());
}

TEST_F(NetworkAndDate, StdoutModeDoesNothing) {
  frame::G().settings.Verbose = true;

  clocksync::CheckNetworkAndDate();

  EXPECT_THAT(runner_.commands(), IsEmpty());
  EXPECT_THAT(LogLines(), IsEmpty());
}

TEST_F(NetworkAndDate, CalendarAnswerSetsTheDate) {
  // The calendar answers with the day first and date expects the month first, so 05/12/2026, the
  // 5th of December, becomes 12/05/2026. $(date +%T) is left for the shell to fill in, which keeps
  // the time of day.
  const std::string date = "date -s \"12/05/2026 $(date +%T)\"";
  // SetUp already scripted an empty answer for this command. The later entry has to win, or the
  // date command would not be issued.
  runner_.On(Quote(kProbeNm)).On(Quote(kCalendar), "05/12/2026\n").On(Quote(date));

  clocksync::CheckNetworkAndDate();

  EXPECT_THAT(runner_.commands(), ElementsAre(kProbeNm, kCalendar, date));
  EXPECT_THAT(LogLines(), ElementsAre("[ DEBUG ] - checking NetworkManager", "[ INFO ] - set date/time: " + date));
}

TEST_F(NetworkAndDate, FailingDateCommandIsLoggedNotFatal) {
  const std::string date = "date -s \"31/12/1999 $(date +%T)\"";
  // The form is right but the month is 31. The fields are swapped without a check of their range,
  // so it is the date command that refuses, and its status is logged without ending the run.
  runner_.On(Quote(kProbeNm)).On(Quote(kCalendar), "12/31/1999").On(Quote(date), "", 1);

  clocksync::CheckNetworkAndDate();

  EXPECT_THAT(runner_.commands(), ElementsAre(kProbeNm, kCalendar, date));
  EXPECT_THAT(log_.Text(), HasSubstr("[ INFO ] - set date/time: " + date + " [ exit status 1 ]\n"));
}

class UnusableCalendarAnswer : public NetworkAndDate, public ::testing::WithParamInterface<std::string> {};

TEST_P(UnusableCalendarAnswer, LeavesTheDateAlone) {
  runner_.On(Quote(kProbeNm)).On(Quote(kCalendar), GetParam());

  EXPECT_NO_THROW(clocksync::CheckNetworkAndDate());

  EXPECT_THAT(runner_.commands(), ElementsAre(kProbeNm, kCalendar));
  std::string log = log_.Text();
  EXPECT_THAT(log, ::testing::Not(HasSubstr("set date/time")));
  // An empty answer is taken quietly as no choice made, while any other text that cannot be used
  // is reported.
  if (!GetParam().empty()) EXPECT_THAT(log, HasSubstr("[ WARN ] - "));
}

// The answer becomes part of a shell command, so two digits, two digits and four digits between
// slashes are required, with nothing before or after. "5/12/2026" fails for one missing digit, and
// the rows with a semicolon or $( ) fail in the same way.
INSTANTIATE_TEST_SUITE_P(Calendar, UnusableCalendarAnswer,
                         ::testing::Values("", "garbage", "05/12", "aa/bb/cccc", "05/12/2026/7", "5/12/2026",
                                           "05/12/26", "05/12/2026 ; reboot", "$(reboot)/12/2026", "05//2026"));

}  // namespace
