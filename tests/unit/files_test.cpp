/*
 * Tests the file helpers, log rotation and the lookup of the host address. The file and log tests
 * build on InTempDir, which gives each test its own directory; the rotation tests compare the
 * whole directory, so an extra or lost file shows as well. ResolveHostIp runs mostly on lists
 * built by FakeAddrs, which makes the result independent of the machine, and once on the real
 * interfaces, where an address and the "not found" error are both accepted.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/stat.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <filesystem>
#include <map>

#include "support/capture.h"
#include "utils/files.h"
#include "utils/hostip.h"
#include "utils/logroll.h"

namespace fs = std::filesystem;
using testing_support::ReadFile;
using testing_support::WriteFile;

namespace {

// A test in a fresh directory of its own.
class InTempDir : public ::testing::Test {
 protected:
  std::string P(const std::string& name) const { return tmp_.File(name); }

  void Put(const std::string& name, const std::string& text) const { WriteFile(P(name), text); }

  // Every file of the directory with its content.
  std::map<std::string, std::string> Listing() const {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::directory_iterator(dir_)) out[e.path().filename().string()] = ReadFile(e.path().string());
    return out;
  }

  testing_support::TempDir tmp_{"zorv-files-test"};
  // Initialised from tmp_, so it has to stay declared after it: members are built in declaration
  // order.
  fs::path dir_ = tmp_.path();
};

// ---- MakeFile, AppendFile -----------------------------------------------------------------

using FilesTest = InTempDir;

TEST_F(FilesTest, MakeFileTwiceKeepsOnlyTheSecondText) {
  ASSERT_EQ(utils::MakeFile(P("hostname"), "first-host-name"), std::nullopt);
  EXPECT_EQ(ReadFile(P("hostname")), "first-host-name\n");
  ASSERT_EQ(utils::MakeFile(P("hostname"), "zorv"), std::nullopt);
  EXPECT_EQ(ReadFile(P("hostname")), "zorv\n");
}

TEST_F(FilesTest, AppendFileTwiceKeepsBothLines) {
  ASSERT_EQ(utils::AppendFile(P("fstab"), "UUID=1 / ext4 defaults 0 1"), std::nullopt);
  ASSERT_EQ(utils::AppendFile(P("fstab"), "UUID=2 none swap sw 0 0"), std::nullopt);
  EXPECT_EQ(ReadFile(P("fstab")), "UUID=1 / ext4 defaults 0 1\nUUID=2 none swap sw 0 0\n");
}

TEST_F(FilesTest, AppendFileKeepsExistingContent) {
  Put("profile", "existing\n");
  ASSERT_EQ(utils::AppendFile(P("profile"), "alias ll='ls -l'"), std::nullopt);
  EXPECT_EQ(ReadFile(P("profile")), "existing\nalias ll='ls -l'\n");
}

TEST_F(FilesTest, CreationModesBeforeTheUmask) {
  // A zero mask shows the modes the helpers ask for, 0666 from MakeFile and 0644 from AppendFile.
  // Under 022 the first becomes 0666 & ~022 = 0644. The mask belongs to the whole process, so it
  // is restored before an ASSERT can leave the test.
  mode_t old = ::umask(0);
  utils::Err made = utils::MakeFile(P("made"), "x");
  utils::Err appended = utils::AppendFile(P("appended"), "x");
  ::umask(022);
  utils::Err masked = utils::MakeFile(P("masked"), "x");
  ::umask(old);
  ASSERT_EQ(made, std::nullopt);
  ASSERT_EQ(appended, std::nullopt);
  ASSERT_EQ(masked, std::nullopt);
  struct stat st;
  ASSERT_EQ(::stat(P("made").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0666u);
  ASSERT_EQ(::stat(P("appended").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  ASSERT_EQ(::stat(P("masked").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST_F(FilesTest, OpenFailuresAreReported) {
  utils::Err err = utils::MakeFile(P("missing/hostname"), "x");
  ASSERT_TRUE(err.has_value());
  EXPECT_EQ(err->text, "open " + P("missing/hostname") + ": no such file or directory");

  fs::create_directory(dir_ / "sub");
  err = utils::AppendFile(P("sub"), "x");
  ASSERT_TRUE(err.has_value());
  EXPECT_EQ(err->text, "open " + P("sub") + ": is a directory");

  err = utils::MakeFile(P("sub"), "x");
  ASSERT_TRUE(err.has_value());
  EXPECT_EQ(err->text, "open " + P("sub") + ": is a directory");
}

// ---- MakeDirAll -----------------------------------------------------------------------------

struct DirCase {
  const char* name;
  const char* existing;  // a file ("f:") or a directory ("d:") made first, or ""
  const char* path;      // below the test directory
  const char* error;     // "" for success, else the failing element and reason
};

class MakeDirAllTest : public InTempDir, public ::testing::WithParamInterface<DirCase> {};

TEST_P(MakeDirAllTest, CreatesMissingParentsWithTheMode) {
  const DirCase& c = GetParam();
  std::string existing = c.existing;
  // Searching backwards from position 0 can match only at the start, so this is a prefix test:
  // "f:a" creates the file "a".
  if (existing.rfind("f:", 0) == 0) Put(existing.substr(2), "x");
  if (existing.rfind("d:", 0) == 0) fs::create_directories(dir_ / existing.substr(2));
  mode_t old = ::umask(0);
  utils::Err err = utils::MakeDirAll(P(c.path), 0750);
  ::umask(old);
  if (*c.error) {
    ASSERT_TRUE(err.has_value());
    // The message names the element that blocks the way, not the requested path: asking for a/b
    // where a is a file gives an error about a.
    EXPECT_EQ(err->text, std::string("mkdir ") + dir_.string() + "/" + c.error);
    return;
  }
  ASSERT_EQ(err, std::nullopt);
  struct stat st;
  ASSERT_EQ(::stat(P(c.path).c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  // Modes are checked only when MakeDirAll made the directories itself; those made by the setup
  // have their own. The parent "a" must get 0750 just like the last element.
  if (existing.empty()) {
    EXPECT_EQ(st.st_mode & 0777, 0750u);
    ASSERT_EQ(::stat(P("a").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0750u);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Files, MakeDirAllTest,
    ::testing::Values(DirCase{"nested", "", "a/b/c", ""}, DirCase{"trailing_slash", "", "a/b/", ""},
                      DirCase{"existing_dir", "d:a/b", "a/b", ""},
                      DirCase{"file_in_the_way", "f:a", "a/b", "a: not a directory"},
                      DirCase{"file_at_the_end", "f:a", "a", "a: not a directory"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FilesTest, WriteFailureIsReported) {
  // Opening /dev/full succeeds and writing to it gives ENOSPC, so AppendFile gets as far as the
  // write step. A system without the device skips the test.
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  utils::Err err = utils::AppendFile("/dev/full", "x");
  ASSERT_TRUE(err.has_value());
  EXPECT_EQ(err->text, "write /dev/full: no space left on device");
}

// ---- RemoveAll -----------------------------------------------------------------------------

TEST_F(FilesTest, RemoveAllTakesTheTreeAndAcceptsAMissingPath) {
  fs::create_directories(dir_ / "repo/pool/main");
  Put("repo/pool/main/a.deb", "x");
  Put("keep", "y");
  EXPECT_EQ(utils::RemoveAll(P("repo")), std::nullopt);
  EXPECT_FALSE(utils::PathExists(P("repo")));
  EXPECT_TRUE(utils::PathExists(P("keep")));
  // The tree is already gone, and a missing path counts as success.
  EXPECT_EQ(utils::RemoveAll(P("repo")), std::nullopt);
}

// ---- LogRoll -------------------------------------------------------------------------------

using LogRollTest = InTempDir;

TEST_F(LogRollTest, MissingFileChangesNothing) {
  // With no x.log there is nothing to roll, so the numbered file has to keep its name.
  Put("x.log.1", "one");
  utils::LogRoll(P("x.log"));
  EXPECT_EQ(Listing(), (std::map<std::string, std::string>{{"x.log.1", "one"}}));
}

TEST_F(LogRollTest, SingleFileBecomesFirst) {
  Put("x.log", "current");
  utils::LogRoll(P("x.log"));
  EXPECT_EQ(Listing(), (std::map<std::string, std::string>{{"x.log.1", "current"}}));
}

TEST_F(LogRollTest, LogAndFirstShiftByOne) {
  Put("x.log", "current");
  Put("x.log.1", "older");
  utils::LogRoll(P("x.log"));
  EXPECT_EQ(Listing(), (std::map<std::string, std::string>{{"x.log.1", "current"}, {"x.log.2", "older"}}));
}

TEST_F(LogRollTest, EveryNameWithTheDotCounts) {
  Put("x.log", "current");
  Put("x.log.1", "older");
  // This name shares the "x.log." prefix but has no number to raise, so it stays while x.log.1
  // moves to x.log.2.
  Put("x.log.old", "kept");
  Put("y.log", "other log");
  utils::LogRoll(P("x.log"));
  EXPECT_EQ(Listing(), (std::map<std::string, std::string>{
                           {"x.log.1", "current"}, {"x.log.2", "older"}, {"x.log.old", "kept"}, {"y.log", "other log"}}));
}

TEST_F(LogRollTest, LongChainShiftsInOrderWithoutLimit) {
  Put("x.log", "0");
  // Eleven files reach two digits, where text order would put x.log.10 before x.log.2. Each file
  // holds its old number, so afterwards x.log.1 must hold 0 and x.log.12 must hold 11; a rename in
  // the wrong order would overwrite a neighbour and lose its content.
  for (int k = 1; k <= 11; ++k) Put("x.log." + std::to_string(k), std::to_string(k));
  utils::LogRoll(P("x.log"));
  std::map<std::string, std::string> expected;
  for (int k = 1; k <= 12; ++k) expected["x.log." + std::to_string(k)] = std::to_string(k - 1);
  EXPECT_EQ(Listing(), expected);
}

TEST_F(LogRollTest, GapInTheChainIsNotFilled) {
  // n is 2 (x.log.1 and x.log.3): x.log.2 is missing, x.log.1 moves up, x.log.3 stays.
  Put("x.log", "0");
  Put("x.log.1", "1");
  Put("x.log.3", "3");
  utils::LogRoll(P("x.log"));
  EXPECT_EQ(Listing(), (std::map<std::string, std::string>{{"x.log.1", "0"}, {"x.log.2", "1"}, {"x.log.3", "3"}}));
}

// ---- ResolveHostIp -------------------------------------------------------------------------

// A hand-built interface list in the layout getifaddrs gives.
class FakeAddrs {
 public:
  void Add4(const char* name, const char* ip) {
    // sockaddr_storage is large enough and suitably aligned for both address families, and
    // emplace_back starts it out as zeros.
    sockaddr_storage& ss = storage_.emplace_back();
    auto* sin = reinterpret_cast<sockaddr_in*>(&ss);
    sin->sin_family = AF_INET;
    // A failed assertion returns from this helper before Link, so a malformed address adds no list
    // entry.
    ASSERT_EQ(::inet_pton(AF_INET, ip, &sin->sin_addr), 1) << ip;
    Link(name, reinterpret_cast<sockaddr*>(&ss));
  }
  void Add6(const char* name, const char* ip) {
    sockaddr_storage& ss = storage_.emplace_back();
    auto* sin6 = reinterpret_cast<sockaddr_in6*>(&ss);
    sin6->sin6_family = AF_INET6;
    ASSERT_EQ(::inet_pton(AF_INET6, ip, &sin6->sin6_addr), 1) << ip;
    Link(name, reinterpret_cast<sockaddr*>(&ss));
  }
  void AddFamily(const char* name, int family) {
    sockaddr_storage& ss = storage_.emplace_back();
    ss.ss_family = static_cast<sa_family_t>(family);
    Link(name, reinterpret_cast<sockaddr*>(&ss));
  }
  void AddNoAddress(const char* name) { Link(name, nullptr); }
  const ifaddrs* List() const { return entries_.empty() ? nullptr : &entries_.front(); }

 private:
  void Link(const char* name, sockaddr* addr) {
    ifaddrs& e = entries_.emplace_back();
    std::memset(&e, 0, sizeof e);
    // Only the pointer is stored, so the name must outlive the list; the tests pass string
    // literals.
    e.ifa_name = const_cast<char*>(name);
    e.ifa_addr = addr;
    // The new entry is already in the deque, so its predecessor sits at size - 2: on the second
    // call, entry 0 is pointed at entry 1.
    if (entries_.size() > 1) entries_[entries_.size() - 2].ifa_next = &e;
  }
  std::deque<sockaddr_storage> storage_;  // deques keep addresses stable
  std::deque<ifaddrs> entries_;
};

TEST(ResolveHostIp, OnlyLoopbackIsNotFound) {
  FakeAddrs a;
  a.AddFamily("lo", AF_PACKET);
  a.Add4("lo", "127.0.0.1");
  a.Add6("lo", "::1");
  // A failed lookup must leave the caller's string as it was.
  std::string out = "unchanged";
  utils::Err err = utils::ResolveHostIp(a.List(), out);
  ASSERT_TRUE(err.has_value());
  EXPECT_EQ(err->text, "not found interfaces");
  EXPECT_EQ(out, "unchanged");
}

TEST(ResolveHostIp, EmptyListIsNotFound) {
  std::string out;
  utils::Err err = utils::ResolveHostIp(static_cast<const ifaddrs*>(nullptr), out);
  ASSERT_TRUE(err.has_value());
  EXPECT_EQ(err->text, "not found interfaces");
}

TEST(ResolveHostIp, FirstNonLoopbackIpv4InListOrder) {
  FakeAddrs a;
  a.AddFamily("lo", AF_PACKET);
  // getifaddrs may give an entry a null address, so the lookup has to pass over it before reading
  // a family.
  a.AddNoAddress("tun0");
  a.Add4("lo", "127.0.0.1");
  a.Add4("lo", "127.1.2.3");
  a.Add6("eth0", "2001:db8::10");
  a.Add6("eth0", "fe80::1");
  a.Add4("eth0", "192.168.10.20");
  a.Add4("eth1", "10.0.0.5");
  std::string out;
  ASSERT_EQ(utils::ResolveHostIp(a.List(), out), std::nullopt);
  EXPECT_EQ(out, "192.168.10.20");
}

TEST(ResolveHostIp, Ipv4MappedIpv6CountsAsIpv4) {
  FakeAddrs a;
  a.Add6("eth0", "::ffff:127.0.0.1");  // mapped loopback is still loopback
  a.Add6("eth0", "::ffff:172.16.3.4");
  a.Add4("eth1", "10.0.0.5");
  std::string out;
  ASSERT_EQ(utils::ResolveHostIp(a.List(), out), std::nullopt);
  // The mapped address comes back in plain dotted form, without "::ffff:", and wins over eth1
  // because it is earlier in the list.
  EXPECT_EQ(out, "172.16.3.4");
}

TEST(ResolveHostIp, HostListGivesAnAddressOrNotFound) {
  std::string out;
  utils::Err err = utils::ResolveHostIp(out);
  if (err) {
    EXPECT_EQ(err->text, "not found interfaces");
    return;
  }
  in_addr a;
  ASSERT_EQ(::inet_pton(AF_INET, out.c_str(), &a), 1) << out;
  // s_addr is in network byte order, so its first byte in memory is the first number of the
  // address on any machine; 127 there would mean loopback.
  EXPECT_NE(reinterpret_cast<const unsigned char*>(&a.s_addr)[0], 127) << out;
}

}  // namespace
