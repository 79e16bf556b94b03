// The preconfiguration line through real bash and a real chroot into a tiny root whose
// useradd, chpasswd, debconf-set-selections, gpg and apt only record how they were called.
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "frame/globals.h"
#include "logging/shell.h"
#include "support/capture.h"
#include "target/configure.h"
#include "utils/strings.h"

namespace {

namespace fs = std::filesystem;
using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::TempLog;
using Call = std::vector<std::string>;

// Each call is one line of the record: the program's name and its arguments, each ended by a NUL.
constexpr const char* kStub = R"(#!/bin/bash
n=${0##*/}
{ printf '%s\0' "$n" "$@"; printf '\n'; } >> /rec/calls
if [ "$n" = chpasswd ]; then IFS= read -r -d '' input; printf '%s' "$input" > /rec/chpasswd.stdin; fi
exit 0
)";

// bash with its libraries and the recording stand-ins, in a merged-/usr layout.
constexpr const char* kMakeRoot = R"(set -e
cd "$1"
mkdir -p usr/bin tmp dev rec
ln -s usr/bin bin; ln -s usr/bin sbin; ln -s bin usr/sbin
cp -L /bin/bash usr/bin/bash
for lib in $(ldd /bin/bash | grep -o '/[^ ]*'); do mkdir -p ".${lib%/*}"; cp -L "$lib" ".$lib"; done
for tool in useradd chpasswd debconf-set-selections gpg apt; do cp stub usr/bin/$tool; chmod 0755 usr/bin/$tool; done
rm stub
)";

// getline splits the record at line feeds into calls and at NULs into arguments, so apt, NUL,
// update, NUL gives {apt, update} with no empty field at the end. An argument holding a line feed
// would break into two calls, so the values below must hold none.
std::vector<Call> Calls(const std::string& path) {
  std::vector<Call> calls;
  std::istringstream in(ReadFile(path));
  std::string line;
  while (std::getline(in, line)) {
    Call call;
    std::string arg;
    std::istringstream fields(line);
    while (std::getline(fields, arg, '\0')) call.push_back(arg);
    calls.push_back(call);
  }
  return calls;
}

TEST(TargetChroot, PreconfigurationReachesTheTargetsToolsLiterally) {
  if (::geteuid() != 0 || !fs::exists("/usr/sbin/chroot")) GTEST_SKIP() << "needs root and /usr/sbin/chroot";
  // There is no fixture here, so the test puts the globals back itself. The assertion below may
  // return early, but that happens before they are changed.
  const frame::Globals saved = frame::G();
  TempDir root("zorv-chroot");
  testing_support::WriteFile(root.File("stub"), kStub);
  {
    logging::Reset();
    // After bash -c the first word, make-root, becomes $0, and the path becomes $1 of the script.
    auto [out, err] = logging::TlogShell{}.ShellExec("bash -c " + utils::ShellQuote(kMakeRoot) + " make-root " +
                                                     utils::ShellQuote(root.path()));
    ASSERT_FALSE(err) << out;
  }

  // Quotes, blanks, $HOME, command substitutions and a glob: a value on a command line passes
  // through the outer shell and the bash inside the chroot, so one missing level of quoting would
  // change what the stubs record.
  const std::string user = "we i'rd\"$HOME`id`\\;&|/*", label = "Zorv 'Linux' \"$(id)\" `x` \\ ;&";
  const std::string userPass = "pa'ss \"w$rd` \\;ё $(reboot)", rootPass = "r'\\\"$`; ж";
  const std::string keyring = "/usr/share/keyrings/zorv archive's.gpg", key = "/etc/apt/key $x.asc";
  frame::Globals& g = frame::G();
  g.chrootDir = root.path();
  // The prefix and chrootDir must name the same root, or files would be written in one tree and
  // looked for in another.
  g.chrootPrefix = "LC_ALL=C LANG=C /usr/sbin/chroot " + root.path() + " /bin/bash -e -c ";
  g.config.ZorvLabel = label;
  g.settings.UserName = user;
  g.settings.UserPass = userPass;
  g.settings.RootPass = rootPass;
  g.settings.ArchiveKeyring = keyring;
  g.settings.TrustedKey = key;
  std::string screen, log;
  {
    // The verbose log and both output streams are captured, since a leaked password could show up
    // in any of them.
    TempLog logFile("trace", /*verbose=*/true);
    testing_support::CaptureFd out(1), errOut(2);
    target::Preconfigure();
    screen = out.Take() + errOut.Take();
    log = logFile.Text();
  }
  frame::G() = saved;

  // chpasswd stands alone: the passwords must reach it on its standard input and not as arguments.
  // The key is imported into two keyrings.
  const std::vector<Call> expected = {
      {"useradd", "--comment", label + " user", "--home-dir", "/home/" + user, "--create-home", "--groups", "sudo",
       "--shell", "/bin/bash", user},
      {"chpasswd"},
      {"debconf-set-selections", "/tmp/kbd.conf"},
      {"gpg", "--no-default-keyring", "--keyring", keyring, "--import", key},
      {"gpg", "--no-default-keyring", "--keyring", "/usr/share/keyrings/debian-archive-keyring.gpg", "--import", key},
      {"apt", "update"},
  };
  EXPECT_EQ(Calls(root.File("rec/calls")), expected) << log;
  EXPECT_EQ(ReadFile(root.File("rec/chpasswd.stdin")), user + ":" + userPass + "\nroot:" + rootPass + "\n");
  EXPECT_TRUE(fs::is_empty(root.File("tmp"))) << "the password file stays in the target";
  // A failed script is logged with its status in brackets after the name, a good one without, so
  // the bracket is what to look for.
  EXPECT_EQ(log.find("Preconfiguration ["), std::string::npos) << "the script failed:\n" << log;
  for (const std::string& secret : {userPass, rootPass}) {
    EXPECT_EQ(ReadFile(root.File("rec/calls")).find(secret), std::string::npos);
    EXPECT_EQ(log.find(secret), std::string::npos) << log;
    EXPECT_EQ(screen.find(secret), std::string::npos) << screen;
  }
}

}  // namespace
