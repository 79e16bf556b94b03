/*
 * Runs target::Bootstrap and target::FinalSources against a temporary root directory and a
 * scripted command runner, then compares the recorded commands, the files below that root, the log
 * text and the exit status. The fixture fills the process-wide frame::Globals with a working
 * configuration and registers successful answers; a test changes a value or registers another
 * answer before it starts the step. An answer registered later takes the place of the fixture's
 * for the same command, and the failure tests rest on that. Tests that call FinalSources alone use
 * the fixture's tree and add what else they need.
 */
#include "target/bootstrap.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <re2/re2.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "frame/exit_status.h"
#include "frame/globals.h"
#include "support/capture.h"
#include "support/phase_fixture.h"
#include "target/sources.h"

namespace {

using testing_support::ExitStatusOf;

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;

const std::string kKeyring = "/usr/share/keyrings/zorv-archive-zorv1.gpg";
const std::string kTrusted = "/etc/apt/trusted.gpg.d/zorv-archive-zorv1.asc";
const std::string kSnapshot = "http://repo.zorv.example/snapshot";
const std::string kInternal = "http://repo.zorv.example/internal";
const std::string kPublic = "http://repo.zorv.example/public";
const std::string kLocal = "file:///repo";

std::string Exact(const std::string& text) { return RE2::QuoteMeta(text); }

// What a source file of the target holds for url.
std::string Sources(const std::string& url) {
  return "Types: deb\nURIs: " + url + "\nSuites: zorv1\nComponents: main\nSigned-By: " + kKeyring + "\n";
}


class BootstrapTest : public testing_support::PhaseTest<> {
 protected:
  void SetUp() override {
    frame::Globals& g = frame::G();
    g.backTitle = "Zorv Linux";
    g.targetRepoUrl.clear();
    g.mainShell.TTYsize = {72, 16};
    g.config.Arch = "arm64";
    g.config.Distribution = "zorv1";
    g.config.Pack.Debootstrap = "libc6 gnupg";
    g.config.RepoUrl = {kSnapshot, kInternal, kPublic, kLocal};
    g.config.Standalone = false;
    g.settings.ToolPaths = {{"DEBOOTSTRAP", "/usr/sbin/debootstrap"}, {"CHROOT", "/usr/sbin/chroot"}};
    g.settings.HostName = "zorv-host";
    g.settings.RepoScope = "public";
    g.settings.TrustedKey = kTrusted;
    g.settings.ArchiveKeyring = kKeyring;
    // What the bootstrap program leaves behind.
    fs::create_directories(Root("/etc/apt/sources.list.d"));
    WriteFile(Root("/etc/apt/sources.list"), "deb " + kLocal + " zorv1 main\n");
    // One answer for each command that a successful run issues. The patterns are regular
    // expressions, hence the escaped bar in the find pattern. The 3000 it prints is the file count
    // that the gauge command later divides by.
    runner_.On("'/usr/sbin/debootstrap' .*")
        .On("cp '/assets/.*")
        .On("gpg --dearmor .*")
        .On("tput cnorm")
        .On("set -o pipefail; cp -rv .*")
        .On("find .*\\|wc -l", "3000")
        .On("exec 3<>.*");
  }

  // The gauge: the one command that ran with a gauge box.
  testing_support::Ran Gauge() const {
    for (const auto& r : runner_.ran())
      if (r.box.find("--gauge") != std::string::npos) return r;
    ADD_FAILURE() << "no gauge";
    return {};
  }

  std::string KeyCopy(const std::string& key) const {
    return "cp '/assets/" + key + "' '" + Root(kTrusted) + "'";
  }
  // Reads the file that KeyCopy's command wrote, so a new key has to be copied first and then
  // converted, or the keyring would keep the older one.
  std::string KeyConversion() const {
    return "gpg --dearmor < '" + Root(kTrusted) + "' >'" + Root(kKeyring) + "'";
  }

  // Must stay declared before paths_: members are initialised in order of declaration, and paths_
  // takes its directories from tmp_.
  TempDir tmp_{"zorv-live-tmp"};
  target::LivePaths paths_{tmp_.path(), tmp_.File("repo"), "/assets"};
};

TEST_F(BootstrapTest, SourcesTextIsFiveDeb822Lines) {
  EXPECT_EQ(target::SourcesText(kPublic, "zorv1", kKeyring) + "\n", Sources(kPublic));
}

struct IncludeCase {
  std::string list, include;
};

class IncludeListTest : public BootstrapTest, public ::testing::WithParamInterface<IncludeCase> {};

// Blanks are replaced one by one, with no merging or trimming: "a  b" holds two and gives "a,,b",
// and " a b " gives ",a,b,". An empty list still passes the option, as --include=''.
TEST_P(IncludeListTest, EachBlankBecomesOneComma) {
  frame::G().config.Pack.Debootstrap = GetParam().list;
  target::Bootstrap(paths_);
  const std::string command = "'/usr/sbin/debootstrap' --arch='arm64' --include='" + GetParam().include +
                              "' 'zorv1' '" + root_.path() + "' '" + kPublic + "'";
  const auto ran = runner_.ran();
  ASSERT_FALSE(ran.empty());
  EXPECT_EQ(ran[0].command, command);
  EXPECT_TRUE(ran[0].boxed);
  EXPECT_THAT(ran[0].box, HasSubstr("--progressbox \"Debootstraping\" 16 72"));
  EXPECT_THAT(log_.Text(), HasSubstr("[ INFO ] - Debootstraping: completed [ "));
}

INSTANTIATE_TEST_SUITE_P(Lists, IncludeListTest,
                         ::testing::Values(IncludeCase{"libc6 gnupg", "libc6,gnupg"}, IncludeCase{"a  b", "a,,b"},
                                           IncludeCase{" a b ", ",a,b,"}, IncludeCase{"single", "single"},
                                           IncludeCase{"", ""}));

TEST_F(BootstrapTest, KeysSourcesAndHostName) {
  target::Bootstrap(paths_);
  EXPECT_THAT(Commands("cp "), ElementsAre(KeyCopy("pub.zorv.brem.key")));
  EXPECT_THAT(Commands("gpg "), ElementsAre(KeyConversion()));
  EXPECT_EQ(ReadFile(Root("/etc/apt/sources.list.d/zorv.sources")), Sources(kPublic));
  EXPECT_EQ(ReadFile(Root("/etc/hostname")), "zorv-host\n");
  for (const char* dir : {"/etc/apt/trusted.gpg.d", "/usr/share/keyrings"}) {
    struct stat st;
    ASSERT_EQ(::stat(Root(dir).c_str(), &st), 0) << dir;
    EXPECT_EQ(st.st_mode & 0777, 0755u) << dir;
  }
  EXPECT_THAT(log_.Text(), HasSubstr("[ DEBUG ] - dir: /etc/apt/trusted.gpg.d\n"));
  EXPECT_THAT(log_.Text(), HasSubstr("[ DEBUG ] - dir: /usr/share/keyrings\n"));
  EXPECT_THAT(Commands("set -o pipefail; cp -rv"), IsEmpty());  // no repository copy without Standalone
}

// dpkg inside the bootstrap already finds the setting that drops its per-file syncs.
TEST_F(BootstrapTest, TheBootstrapRunsWithDpkgsUnsafeIo) {
  std::string seen = "(not run)";
  // The file is read at the moment the command runs; reading it after Bootstrap returned would not
  // show that it was there in time. If the callback is never reached, seen keeps "(not run)" and
  // the comparison fails.
  runner_.When("'/usr/sbin/debootstrap' .*", [&] { seen = ReadFile(Root(target::kUnsafeIo)); });
  target::Bootstrap(paths_);
  EXPECT_EQ(seen, "force-unsafe-io\n");
}

TEST_F(BootstrapTest, AnEmptyHostNameGivesASingleNewline) {
  frame::G().settings.HostName = "";
  target::Bootstrap(paths_);
  EXPECT_EQ(ReadFile(Root("/etc/hostname")), "\n");
}

TEST_F(BootstrapTest, ValuesOfTheConfigurationAreQuoted) {
  frame::G().config.Distribution = "zorv1; reboot";
  // Both values hold text that a shell would act on, a semicolon and a command substitution.
  // Inside single quotes bash passes them on as plain characters, and each value stays one
  // argument.
  frame::G().config.RepoUrl.Public = "http://x/$(reboot)";
  target::Bootstrap(paths_);
  EXPECT_EQ(runner_.ran()[0].command, "'/usr/sbin/debootstrap' --arch='arm64' --include='libc6,gnupg' "
                                      "'zorv1; reboot' '" + root_.path() + "' 'http://x/$(reboot)'");
}

// ---- the repository rule through both moments -----------------------------------------

struct ScopeCase {
  bool standalone;
  std::string scope;
  // The boot values hold after Bootstrap, the final ones after FinalSources. Each key is the asset
  // file that the step is expected to copy at that moment.
  std::string bootUrl, bootKey, finalUrl, finalKey;
  bool snapshot;
};

class ScopeTest : public BootstrapTest, public ::testing::WithParamInterface<ScopeCase> {};

TEST_P(ScopeTest, BootstrapAndFinalSourcesFollowTheRepositoryRule) {
  const ScopeCase& c = GetParam();
  frame::G().config.Standalone = c.standalone;
  frame::G().settings.RepoScope = c.scope;

  target::Bootstrap(paths_);
  EXPECT_EQ(frame::G().targetRepoUrl, c.bootUrl);
  EXPECT_THAT(Commands("'/usr/sbin/debootstrap'")[0], ::testing::EndsWith(" '" + c.bootUrl + "'"));
  EXPECT_EQ(ReadFile(Root("/etc/apt/sources.list.d/zorv.sources")), Sources(c.bootUrl));

  fs::create_directories(Root("/repo/pool/main"));  // the copy, when there is one
  // Written in each case, standalone or not, so that the later check of /repo tells removal from
  // mere absence: a standalone run deletes the directory, the other leaves it alone.
  WriteFile(Root("/repo/pool/main/a.deb"), "deb");
  target::FinalSources(paths_);

  EXPECT_EQ(frame::G().targetRepoUrl, c.finalUrl);
  EXPECT_THAT(Commands("cp '"), ElementsAre(KeyCopy(c.bootKey), KeyCopy(c.finalKey)));
  EXPECT_THAT(Commands("gpg "), ElementsAre(KeyConversion(), KeyConversion()));
  EXPECT_EQ(ReadFile(Root("/etc/apt/sources.list.d/zorv.sources")), Sources(c.finalUrl));
  if (c.snapshot) {
    EXPECT_EQ(ReadFile(Root("/etc/apt/sources.list.d/snapshot.sources")), Sources(kSnapshot));
  } else {
    EXPECT_FALSE(fs::exists(Root("/etc/apt/sources.list.d/snapshot.sources")));
  }
  EXPECT_FALSE(fs::exists(Root("/etc/apt/sources.list")));
  EXPECT_THAT(log_.Text(), HasSubstr("[ INFO ] - remove file: " + Root("/etc/apt/sources.list") + "\n"));
  EXPECT_EQ(fs::exists(Root("/repo")), !c.standalone);
  EXPECT_EQ(Commands("set -o pipefail; cp -rv").size(), c.standalone ? 1u : 0u);
}

// For the bootstrap, Standalone decides: true takes the local copy, false the public repository,
// whatever the scope. For the final sources the scope decides: exactly "internal" gives the
// internal repository plus snapshot.sources, while "public" and "Internal" give the public one.
// The key goes with the URL, and kLocal and kInternal share one. So {true, "public"} starts with
// kLocal and pub.hard.brem.key and ends with kPublic and pub.zorv.brem.key.
INSTANTIATE_TEST_SUITE_P(
    Rule, ScopeTest,
    ::testing::Values(
        ScopeCase{false, "public", kPublic, "pub.zorv.brem.key", kPublic, "pub.zorv.brem.key", false},
        ScopeCase{true, "public", kLocal, "pub.hard.brem.key", kPublic, "pub.zorv.brem.key", false},
        ScopeCase{false, "internal", kPublic, "pub.zorv.brem.key", kInternal, "pub.hard.brem.key", true},
        ScopeCase{true, "internal", kLocal, "pub.hard.brem.key", kInternal, "pub.hard.brem.key", true},
        ScopeCase{false, "Internal", kPublic, "pub.zorv.brem.key", kPublic, "pub.zorv.brem.key", false}));

TEST_F(BootstrapTest, AMissingClassicSourceListIsOnlyLogged) {
  fs::remove(Root("/etc/apt/sources.list"));
  EXPECT_EQ(ExitStatusOf([&] { target::FinalSources(paths_); }), -1);
  const std::string list = Root("/etc/apt/sources.list");
  EXPECT_THAT(log_.Text(),
              HasSubstr("[ INFO ] - remove file: " + list + " [ remove " + list + ": no such file or directory ]\n"));
}

// ---- the repository copy as the bootstrap sees it ------------------------------------

TEST_F(BootstrapTest, StandaloneCopiesTheRepositoryUnderAGaugeBeforeTheBootstrap) {
  frame::G().config.Standalone = true;
  target::Bootstrap(paths_);

  const std::string copy = "cp -rv '" + paths_.repoDir + "' '" + root_.path() + "'";
  const std::string count = "find '" + paths_.repoDir + "'|wc -l";
  const testing_support::Ran gauge = Gauge();
  const std::string dir = tmp_.path() + "/repo-copy.";
  // The gauge takes the lines of the list as a percentage of the 3000 files: 1500 lines give 50,
  // 2999 still give 99, and 3000 give 100, which ends the loop. A percentage is printed when it
  // differs from the one before. The read on descriptor 3 is both the pause of 0.2 seconds and the
  // other way out: a line in the pipe ends the loop even if the total is not reached. Opening with
  // <> keeps the open from waiting for a writer.
  EXPECT_TRUE(RE2::FullMatch(gauge.command,
                             Exact("exec 3<>'" + dir) + "\\w{6}" + Exact("/end'; prev=0; while :; do ix=$(( $(wc -l <'" + dir) +
                                 "\\w{6}" +
                                 Exact("/list')*100/3000 )); (( ix < 100 )) || break; (( ix == prev )) || "
                                       "{ prev=${ix}; echo ${ix}; }; read -r -t 0.2 -u 3 && break; done")))
      << gauge.command;
  EXPECT_EQ(gauge.box,
            "dialog --stdout --backtitle \"Zorv Linux\" --title \"Copying repo\" --gauge \"Please wait...\" 4 36");
  // The copy task and the count run side by side; the bootstrap starts after both.
  const size_t bootstrap = IndexOf("'/usr/sbin/debootstrap'");
  EXPECT_LT(IndexOf("set -o pipefail; " + copy), bootstrap);
  // tee fills the list that the gauge counts. Without pipefail the pipeline would report tee's
  // status and hide a failing cp.
  EXPECT_TRUE(RE2::PartialMatch(Commands("set -o pipefail; cp -rv").at(0),
                                "^set -o pipefail; " + Exact(copy) + " \\| tee '" + Exact(dir) + "\\w{6}/list'$"));
  EXPECT_LT(IndexOf(count), IndexOf("exec 3<>"));
  EXPECT_LT(IndexOf("exec 3<>"), bootstrap);
  EXPECT_THAT(log_.Text(), HasSubstr("[ TRACE ] - Copying repo\n"));
  EXPECT_THAT(log_.Text(), HasSubstr("[ INFO ] - Copying repo: completed [ "));
  EXPECT_TRUE(fs::is_empty(tmp_.path()));  // the list and the pipe are gone with the copy
}

TEST_F(BootstrapTest, TheGaugeSizeFollowsTheTerminalSizeAlsoWhenUnknown) {
  frame::G().config.Standalone = true;
  // The box gets a quarter of the height and half of the width: 16 and 72 give 4 and 36 in the
  // test above. C++ division rounds toward zero, so -9 and -9 give -2 and -4, not -3 and -5.
  frame::G().mainShell.TTYsize = {-9, -9};
  target::Bootstrap(paths_);
  EXPECT_THAT(Gauge().box, ::testing::EndsWith("--gauge \"Please wait...\" -2 -4"));
}

struct CountCase {
  std::string out;
  int status;
};

class UnknownTotalTest : public BootstrapTest, public ::testing::WithParamInterface<CountCase> {};

// Without a positive whole number as total there is no percentage to compute. The gauge command
// then opens the pipe and waits in a single read without a timeout, so its end depends on the copy
// alone.
TEST_P(UnknownTotalTest, TheGaugeWaitsForTheCopyOnly) {
  frame::G().config.Standalone = true;
  runner_.On("find .*\\|wc -l", GetParam().out, GetParam().status);
  target::Bootstrap(paths_);
  const std::string loop = Gauge().command;
  EXPECT_TRUE(RE2::FullMatch(loop, "exec 3<>'" + tmp_.path() + "/repo-copy\\.\\w{6}/end'; read -r -u 3"))
      << loop;
  if (GetParam().status != 0)
    EXPECT_THAT(log_.Text(), HasSubstr("[ WARN ] - find '" + paths_.repoDir + "'|wc -l [ exit status 1 ]\n"));
}

INSTANTIATE_TEST_SUITE_P(Counts, UnknownTotalTest,
                         ::testing::Values(CountCase{"0", 0}, CountCase{"", 1}, CountCase{"12 files", 0},
                                           CountCase{"-5", 0}));

// ---- fatal statuses --------------------------------------------------------------------

class BootstrapFatalTest;

struct FatalCase {
  std::string name;
  // Receives the fixture of the running test, because the table's entries exist independently of
  // it. The forward declaration above is enough for a reference parameter.
  std::function<void(BootstrapFatalTest&)> breakIt;
  int status;
  std::string message;  // "ROOT" stands for the chroot directory
};

class BootstrapFatalTest : public BootstrapTest, public ::testing::WithParamInterface<FatalCase> {
 public:
  void Fail(const std::string& pattern) { runner_.On(pattern, "", 1); }
  // A plain file where a directory is needed makes creating the directory fail for root too, which
  // permission bits would not do.
  void PutFile(const std::string& below) { WriteFile(Root(below), "in the way"); }
  void PutDir(const std::string& below) { fs::create_directories(Root(below)); }
  void Remove(const std::string& below) { fs::remove_all(Root(below)); }
};

TEST_P(BootstrapFatalTest, EndsTheRunWithTheStepsStatus) {
  const FatalCase& c = GetParam();
  c.breakIt(*this);
  EXPECT_EQ(ExitStatusOf([&] { target::Bootstrap(paths_); }), c.status);
  std::string message = c.message;
  RE2::GlobalReplace(&message, "ROOT", root_.path());
  EXPECT_THAT(log_.Text(), HasSubstr("[ ERROR ] - " + message + " [ "));
}

// The status tells the kind of step that failed: a command, a directory or a file. Directory
// messages give the path inside the target, file messages the full path, hence ROOT. The sources
// row removes sources.list.d, which shows that Bootstrap expects to find that directory and does
// not create it.
INSTANTIATE_TEST_SUITE_P(
    Steps, BootstrapFatalTest,
    ::testing::Values(
        FatalCase{"bootstrap", [](auto& t) { t.Fail("'/usr/sbin/debootstrap' .*"); }, frame::kExitCommand,
                  "Debootstraping"},
        FatalCase{"keycopy", [](auto& t) { t.Fail("cp '/assets/.*"); }, frame::kExitCommand, "copying public keys"},
        FatalCase{"conversion", [](auto& t) { t.Fail("gpg .*"); }, frame::kExitCommand,
                  "gpg --dearmor < 'ROOT/etc/apt/trusted.gpg.d/zorv-archive-zorv1.asc' "
                  ">'ROOT/usr/share/keyrings/zorv-archive-zorv1.gpg'"},
        FatalCase{"trusteddir", [](auto& t) { t.Remove("/etc/apt"), t.PutFile("/etc/apt"); }, frame::kExitMakeDir,
                  "make dir: /etc/apt/trusted.gpg.d"},
        FatalCase{"keyringdir", [](auto& t) { t.PutFile("/usr"); }, frame::kExitMakeDir,
                  "make dir: /usr/share/keyrings"},
        FatalCase{"sources", [](auto& t) { t.Remove("/etc/apt/sources.list.d"); }, frame::kExitMakeFile,
                  "making file: ROOT/etc/apt/sources.list.d/zorv.sources"},
        FatalCase{"hostname", [](auto& t) { t.PutDir("/etc/hostname"); }, frame::kExitMakeFile,
                  "making file: ROOT/etc/hostname"}),
    [](const auto& info) { return info.param.name; });

TEST_F(BootstrapTest, AFailedCopyStopsBeforeTheBootstrap) {
  frame::G().config.Standalone = true;
  // Only the copy fails; the count and the gauge keep their successful answers, so the exit status
  // and the logged error must come from the copy.
  runner_.On("set -o pipefail; cp -rv .*", "", 1);
  EXPECT_EQ(ExitStatusOf([&] { target::Bootstrap(paths_); }), frame::kExitCommand);
  EXPECT_THAT(Commands("'/usr/sbin/debootstrap'"), IsEmpty());
  EXPECT_THAT(log_.Text(), HasSubstr("[ ERROR ] - Copying repo: " + paths_.repoDir + " [ exit status 1 ]\n"));
}

// A file that even root cannot remove while the flag is set.
class Immutable {
 public:
  explicit Immutable(const std::string& path) : path_(path) { ok_ = Set(true); }
  // Clears the flag if this object managed to set it. Otherwise the temporary root could not be
  // deleted afterwards. An object local to the test body is destroyed before the fixture's
  // members, so the flag is gone in time.
  ~Immutable() { if (ok_) Set(false); }
  bool ok() const { return ok_; }

 private:
  bool Set(bool on) {
    int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    int flags = 0;
    bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
    // SETFLAGS replaces the whole set, so the flags read before are written back with one bit
    // changed. If reading failed, nothing is written.
    done = done && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    ::close(fd);
    return done;
  }
  std::string path_;
  bool ok_ = false;
};

TEST_F(BootstrapTest, ACopyThatCannotBeRemovedEndsTheRunWith11) {
  frame::G().config.Standalone = true;
  fs::create_directories(Root("/repo/pool"));
  WriteFile(Root("/repo/pool/a.deb"), "deb");
  Immutable pinned(Root("/repo/pool/a.deb"));
  // Setting the flag needs a privilege and a file system that supports it. Where either is missing
  // the removal would succeed, so the test is skipped.
  if (!pinned.ok()) GTEST_SKIP() << "the file system of " << root_.path() << " has no immutable flag";
  EXPECT_EQ(ExitStatusOf([&] { target::FinalSources(paths_); }), frame::kExitRemove);
  EXPECT_THAT(log_.Text(), HasSubstr("[ ERROR ] - remove: " + Root("/repo") + " [ remove " + Root("/repo")));
}

}  // namespace
