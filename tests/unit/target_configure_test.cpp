// Stage A of the target's configuration against a scripted runner and a target directory.
#include "target/configure.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <re2/re2.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "frame/exit_status.h"
#include "frame/fatal.h"
#include "frame/globals.h"
#include "frame/signals.h"
#include "support/capture.h"
#include "support/phase_fixture.h"
#include "support/scripted_runner.h"
#include "target/account.h"
#include "utils/strings.h"

namespace {

using testing_support::ExitStatusOf;

namespace fs = std::filesystem;
using testing_support::ReadFile;
using testing_support::ScriptedRunner;
using testing_support::TempDir;
using testing_support::WriteFile;
using utils::ShellQuote;

// Quotes, a dollar sign, backticks and backslashes would be changed by a shell that read them
// unquoted, so an exact match on chpasswd's input shows that none did.
const std::string kUserPass = "pa'ss \"w$rd` \\;ё";
const std::string kRootPass = "R00t'$(id) \\";


// Runs the steps of stage A one at a time or together through ConfigureTarget. root_, log_ and
// runner_ come from the base class; a step's files are looked up under root_, its commands in
// runner_ and its messages in log_.
class TargetConfigure : public testing_support::PhaseTest<> {
 protected:
  TargetConfigure() : PhaseTest("zorv-target") {}
  void SetUp() override {
    frame::Globals& g = frame::G();
    // The prefix holds the temporary path, so patterns built from it go through RE2::QuoteMeta; a
    // dot in it would otherwise match other characters as well.
    g.chrootPrefix = "LC_ALL=C LANG=C /usr/sbin/chroot " + root_.path() + " /bin/bash -e -c ";
    g.backTitle = "Zorv Linux";
    g.config.ZorvLabel = "Zorv";
    g.settings.UserName = "zorv";
    g.settings.UserPass = kUserPass;
    g.settings.RootPass = kRootPass;
    g.settings.ArchiveKeyring = "/usr/share/keyrings/zorv-archive-zorv.gpg";
    g.settings.TrustedKey = "/etc/apt/trusted.gpg.d/zorv-archive-zorv.asc";
    fs::create_directories(root_.File("tmp"));
    fs::create_directories(root_.File("etc/ssh"));
    fs::create_directories(root_.File("home/zorv"));
    // A fatal end runs this command to show the cursor again, so it is answered for every test of
    // the class.
    runner_.On("tput cnorm");
  }
  void ExpectNoSecrets(const std::string& text, const std::string& where) {
    EXPECT_EQ(text.find(kUserPass), std::string::npos) << where;
    EXPECT_EQ(text.find(kRootPass), std::string::npos) << where;
  }

  // Stands for the running system, from which authorized_keys is copied into the target.
  TempDir live_{"zorv-live"};
};

TEST_F(TargetConfigure, KeyboardAnswersFileText) {
  target::WriteKeyboardAnswers();
  // Each line is in debconf's selection format: owner, question, type, value. The lone comma in
  // variantcode pairs with us,ru in layoutcode: one empty variant for each layout.
  const char* lines[] = {
      "keyboard-configuration  keyboard-configuration/unsupported_config_layout        boolean true",
      "keyboard-configuration  keyboard-configuration/xkb-keymap       select  us",
      "keyboard-configuration  keyboard-configuration/model    select  Generic 105-key PC (intl.)",
      "keyboard-configuration  keyboard-configuration/switch   select  No temporary switch",
      "keyboard-configuration  keyboard-configuration/toggle   select  Alt+Shift",
      "keyboard-configuration  keyboard-configuration/variantcode      string  ,",
      "keyboard-configuration  keyboard-configuration/optionscode      string  grp:alt_shift_toggle,grp_led:scroll",
      "keyboard-configuration  keyboard-configuration/compose  select  No compose key",
      "keyboard-configuration  keyboard-configuration/unsupported_options      boolean true",
      "keyboard-configuration  keyboard-configuration/layoutcode       string  us,ru",
      "keyboard-configuration  keyboard-configuration/layout   select  Russian",
      "keyboard-configuration  keyboard-configuration/unsupported_config_options       boolean true",
      "keyboard-configuration  keyboard-configuration/altgr    select  The default for the keyboard layout",
      "keyboard-configuration  keyboard-configuration/variant  select  Russian",
      "keyboard-configuration  keyboard-configuration/modelcode        string  pc105",
      "keyboard-configuration  keyboard-configuration/store_defaults_in_debconf_db     boolean true",
      "keyboard-configuration  keyboard-configuration/ctrl_alt_bksp    boolean false",
      "keyboard-configuration  keyboard-configuration/unsupported_layout       boolean true",
  };
  std::string expected = "\n";  // an empty first line
  for (const char* line : lines) expected += std::string(line) + "\n";
  expected += "\n";  // an empty last line
  EXPECT_EQ(ReadFile(Root("/tmp/kbd.conf")), expected);
}

TEST_F(TargetConfigure, KeyboardAnswersThatCannotBeWrittenEndTheRunWith9) {
  fs::remove(root_.File("tmp"));
  EXPECT_EQ(ExitStatusOf(target::WriteKeyboardAnswers), frame::kExitMakeFile);
  EXPECT_NE(log_.Text().find("making file: " + Root("/tmp/kbd.conf")), std::string::npos) << log_.Text();
}

// The account first, each step fatal, the passwords on chpasswd's standard input only;
// then the rest of the script, whose failure is only logged.
struct PreconfigureCase {
  const char* name;
  int useradd, chpasswd, rest;  // exit statuses
  int status;                   // the run's end, -1: the step returned
  const char* logged;
};

class PreconfigureTest : public TargetConfigure, public ::testing::WithParamInterface<PreconfigureCase> {};

// Each case gives the three commands their exit statuses and checks how far the step gets. A
// failing useradd or chpasswd ends the run; a failing rest is logged and the step returns, seen as
// -1.
TEST_P(PreconfigureTest, AccountStepsThenTheRest) {
  const PreconfigureCase& c = GetParam();
  frame::Globals& g = frame::G();
  // With this path set, chpasswd's command begins with /usr/sbin/chroot; StageAInOrder leaves it
  // unset and gets plain chroot.
  g.settings.ToolPaths["CHROOT"] = "/usr/sbin/chroot";
  // The target's own user and group files are consulted before useradd, so they must not contain
  // zorv here.
  WriteFile(root_.File("etc/passwd"), "root:x:0:0:root:/root:/bin/bash\n_apt:x:42:65534::/nonexistent:/usr/sbin/nologin\n");
  WriteFile(root_.File("etc/group"), "root:x:0:\nsudo:x:27:\n");
  const std::string prefix = RE2::QuoteMeta(g.chrootPrefix);
  runner_.On(prefix + "(?s).*useradd.*", "", c.useradd)
      .On(RE2::QuoteMeta("/usr/sbin/chroot " + root_.path() + " /sbin/chpasswd"), "", c.chpasswd)
      .On(prefix + "(?s).*debconf-set-selections.*", "", c.rest);

  EXPECT_EQ(ExitStatusOf(target::Preconfigure), c.status);

  const std::vector<testing_support::Ran> ran = runner_.ran();
  ASSERT_GE(ran.size(), 1u);
  EXPECT_TRUE(ran[0].boxed);
  EXPECT_EQ(ran[0].command, g.chrootPrefix + ShellQuote(target::UseraddScript("Zorv", "zorv")));
  if (c.useradd == 0) {
    ASSERT_GE(ran.size(), 2u);
    // Started from an argument list and not through the shell prefix; the passwords travel in
    // input, one user:password line for each account.
    EXPECT_TRUE(ran[1].direct);
    EXPECT_EQ(ran[1].argv, (std::vector<std::string>{"/usr/sbin/chroot", root_.path(), "/sbin/chpasswd"}));
    EXPECT_EQ(ran[1].input, "zorv:" + kUserPass + "\nroot:" + kRootPass + "\n");
  }
  // The rest may run only after both account steps have succeeded, so a third command is expected
  // in just those cases.
  if (c.useradd == 0 && c.chpasswd == 0) {
    ASSERT_GE(ran.size(), 3u);
    EXPECT_THAT(ran[2].command, ::testing::HasSubstr("debconf-set-selections /tmp/kbd.conf;"));
  }
  for (const auto& r : ran) {
    if (r.direct) continue;
    ExpectNoSecrets(r.command, "a command line");
  }
  // The keyboard answers are not in tmp either: Preconfigure has that file read, but
  // WriteKeyboardAnswers, which makes it, is a separate step.
  EXPECT_TRUE(fs::is_empty(root_.File("tmp"))) << "nothing is written to the target for the passwords";
  EXPECT_THAT(log_.Text(), ::testing::HasSubstr(c.logged));
  ExpectNoSecrets(log_.Text(), "the log");
}

// useradd_fails shows both numbers: the tool's 9 goes into the log, while the run itself ends with
// kExitCommand. rest_fails keeps the DEBUG level of a success and just gains the bracketed status.
INSTANTIATE_TEST_SUITE_P(
    Steps, PreconfigureTest,
    ::testing::Values(PreconfigureCase{"all_done", 0, 0, 0, -1, "[ DEBUG ] - Preconfiguration\n"},
                      PreconfigureCase{"rest_fails", 0, 0, 1, -1, "[ DEBUG ] - Preconfiguration [ exit status 1 ]\n"},
                      PreconfigureCase{"useradd_fails", 9, 0, 0, frame::kExitCommand,
                                       "[ ERROR ] - account step: useradd zorv [ exit status 9 ]\n"},
                      PreconfigureCase{"chpasswd_fails", 0, 1, 0, frame::kExitCommand,
                                       "[ ERROR ] - account step: chpasswd [ exit status 1 ]\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// A hashed root password beside a clear one: chpasswd -e sets it, on its input only.
TEST_F(TargetConfigure, AHashedPasswordIsSetWithChpasswdE) {
  frame::Globals& g = frame::G();
  g.settings.ToolPaths["CHROOT"] = "/usr/sbin/chroot";
  const std::string hash = "$y$j9T$F5Jx5fExrKuPp53xLKQ..1$qQ2mIOBeMLoAsikrTDgq7W/RfjyYtbCBB0F3tpDTgR2";
  g.settings.RootPass = hash;
  WriteFile(root_.File("etc/passwd"), "root:x:0:0:root:/root:/bin/bash\n");
  WriteFile(root_.File("etc/group"), "root:x:0:\n");
  runner_.On(RE2::QuoteMeta(g.chrootPrefix) + "(?s).*", "", 0)
      .On(RE2::QuoteMeta("/usr/sbin/chroot " + root_.path() + " /sbin/chpasswd") + "( -e)?", "", 0);
  EXPECT_EQ(ExitStatusOf(target::Preconfigure), -1);
  const std::vector<testing_support::Ran> ran = runner_.ran();
  ASSERT_GE(ran.size(), 3u);
  EXPECT_EQ(ran[1].argv, (std::vector<std::string>{"/usr/sbin/chroot", root_.path(), "/sbin/chpasswd"}));
  // The -e option applies to the whole input, so clear and hashed lines cannot share a call; the
  // clear one goes first.
  EXPECT_EQ(ran[1].input, "zorv:" + kUserPass + "\n");
  EXPECT_EQ(ran[2].argv, (std::vector<std::string>{"/usr/sbin/chroot", root_.path(), "/sbin/chpasswd", "-e"}));
  EXPECT_EQ(ran[2].input, "root:" + hash + "\n");
  for (const auto& r : ran) EXPECT_EQ(r.command.find(hash), std::string::npos) << r.command;
  EXPECT_EQ(log_.Text().find(hash), std::string::npos);
}

// A name the bootstrapped system has already (as a user or as a group) stops the run before
// useradd could fail on it.
TEST_F(TargetConfigure, ANameTheTargetHasAlreadyIsRefused) {
  // First the name is taken as a user with a free group name, then as a group alone, where useradd
  // would fail on creating the user's own group.
  WriteFile(root_.File("etc/passwd"), "root:x:0:0:root:/root:/bin/bash\nzorv:x:998:998::/:/bin/false\n");
  WriteFile(root_.File("etc/group"), "root:x:0:\n");
  EXPECT_EQ(ExitStatusOf(target::Preconfigure), frame::kExitUsage);
  WriteFile(root_.File("etc/passwd"), "root:x:0:0:root:/root:/bin/bash\n");
  WriteFile(root_.File("etc/group"), "root:x:0:\nzorv:x:999:\n");
  EXPECT_EQ(ExitStatusOf(target::Preconfigure), frame::kExitUsage);
  EXPECT_THAT(log_.Text(), ::testing::HasSubstr("[ ERROR ] - invalid user name: zorv [ a group of the installed system ]"));
  for (const std::string& command : runner_.commands()) EXPECT_EQ(command, "tput cnorm");
}

TEST_F(TargetConfigure, AccountValuesThatCannotBeSetStopTheRunWith2BeforeAnythingIsWritten) {
  // A colon in the name or a line feed in either value would shift the user:password lines that
  // chpasswd reads: zo:rv with x would read as user zo with password rv:x. A leading dash would be
  // taken as an option by useradd.
  struct Case {
    std::string user, userPass, rootPass, message;
  } cases[] = {
      {"zo:rv", "x", "y", "invalid user name: zo:rv"},
      {"zo\nrv", "x", "y", "invalid user name: zo\\nrv"},  // the log shows the line feed escaped
      {"-zorv", "x", "y", "invalid user name: -zorv"},
      {"zorv", "one\ntwo", "y", "invalid password: zorv"},
      {"zorv", "x", "one\ntwo", "invalid password: root"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    frame::G().settings.UserName = c.user;
    frame::G().settings.UserPass = c.userPass;
    frame::G().settings.RootPass = c.rootPass;
    // The key file does not exist and is not reached: the account values are judged first.
    EXPECT_EQ(ExitStatusOf([] { target::ConfigureTarget({"/nonexistent"}); }), frame::kExitUsage);
    EXPECT_NE(log_.Text().find(c.message), std::string::npos) << log_.Text();
    EXPECT_FALSE(fs::exists(Root("/tmp/kbd.conf")));
    EXPECT_TRUE(fs::is_empty(root_.File("tmp")));
  }
  for (const std::string& command : runner_.commands()) EXPECT_EQ(command, "tput cnorm");
  // The message names the account and leaves the password itself out.
  EXPECT_EQ(log_.Text().find("one\ntwo"), std::string::npos);
}

// -check hears of every value a run would refuse, each with its option, and nothing runs.
TEST_F(TargetConfigure, ACheckNotesEveryRefusedAccountValueWithItsOption) {
  // Three refused values at once: a real run would end at the first, while a check must report
  // them together.
  frame::G().settings.UserName = "operator";
  frame::G().settings.UserPass = "one\ntwo";
  frame::G().settings.RootPass = "three\nfour";
  // Constructed with true, Refusals collects problems instead of ending the run, so the test goes
  // on after CheckAccount.
  frame::Refusals check(true);
  target::CheckAccount(check);
  std::vector<std::string> found;
  for (const frame::Problem& p : check.Found())
    found.push_back(std::to_string(p.status) + " " + p.msg + " [ " + utils::ErrText(p.err) + " ]");
  EXPECT_THAT(found, ::testing::ElementsAre("2 option -u: invalid user name: operator [ a user or group of the base system ]",
                                            "2 option -p: invalid password: operator [ contains a line feed ]",
                                            "2 option -r: invalid password: root [ contains a line feed ]"));
  EXPECT_TRUE(runner_.commands().empty());
  EXPECT_EQ(log_.Text(), "");

  frame::G().settings.UserName = "zorv";
  frame::G().settings.UserPass = kUserPass;
  frame::G().settings.RootPass = kRootPass;
  frame::Refusals clean(true);
  target::CheckAccount(clean);
  EXPECT_THAT(clean.Found(), ::testing::IsEmpty());
}

TEST(TargetAccount, UserNamesAsUseraddTakesThem) {
  // ok tells whether the name is accepted. Length ends at 32: that many letters pass and 33 fail.
  // A dollar sign is allowed at the very end, as in samba$, but not inside or alone. The name with
  // a NUL needs the explicit length 3, or the string would stop at a. The base system's names are
  // compared whole and by case, so operator2 and Staff pass.
  struct Case {
    std::string name;
    bool ok;
  } cases[] = {
      {"zorv", true},  {"Zorv_2.x-y", true}, {"_svc", true},   {"samba$", true},     {".hidden", true},
      {"", false},     {"-n", false},        {"12345", false}, {".", false},         {"..", false},
      {"a:b", false},  {"a\nb", false}, {std::string("a\0b", 3), false},      {"a b", false},   {"a/b", false},       {"a$b", false},
      {"пётр", false}, {"a'b", false},       {"$", false},     {std::string(33, 'a'), false},
      {std::string(32, 'a'), true},
      // Users and groups of Debian's base system: useradd refuses them in the target.
      {"operator", false}, {"staff", false}, {"root", false}, {"sudo", false}, {"_apt", false},
      {"systemd-journal", false}, {"messagebus", false}, {"users", false}, {"nobody", false},
      {"operator2", true}, {"Staff", true},
  };
  // The checks return an error, empty when the value is accepted, hence the negation.
  for (const Case& c : cases) EXPECT_EQ(!target::CheckUserName(c.name), c.ok) << c.name;
  // Names the packages of the lists create as system users or groups after the account is
  // made: adduser --system refuses to reuse a normal user's name.
  const std::vector<std::string> lists = {"sudo ntpsec less", "xserver-xorg lightdm", "nginx postgresql docker.io",
                                          "", "vim-tiny=2:9.0 ntp:arm64"};
  // A user can be named otherwise than its package: postgresql brings postgres and docker.io
  // brings docker. Version and architecture are cut off, so ntp:arm64 still refuses ntp and
  // vim-tiny=2:9.0 refuses vim-tiny. A longer name such as nginx2 passes, and so does avahi, whose
  // package is in none of the lists.
  const std::pair<std::string, bool> users[] = {{"ntpsec", false}, {"lightdm", false}, {"postgres", false},
                                                {"docker", false},  {"ntp", false},     {"vim-tiny", false},
                                                {"zorv", true},     {"nginx2", true},   {"postgresql2", true},
                                                {"avahi", true}};
  for (const auto& [user, ok] : users) EXPECT_EQ(!target::CheckNotPackageUser(user, lists), ok) << user;
  // What chpasswd sets through PAM: 1 to 511 bytes, one line.
  const std::pair<std::string, bool> passwords[] = {
      {kUserPass, true}, {"x", true}, {std::string(511, 'p'), true}, {"", false}, {std::string(512, 'p'), false},
      {"a\nb", false},   {"пароль: с двоеточием", true}};
  for (const auto& [password, ok] : passwords) EXPECT_EQ(!target::CheckPassword(password), ok) << password.size();
}

// A password given as a crypt(3) hash, as Debian 12's libcrypt makes them (mkpasswd,
// openssl passwd), is set as it stands; one that begins as a hash but is not one of its
// method's form is refused.
TEST_F(TargetConfigure, HashesAreJudgedByTheirMethodsForm) {
  const std::string sha512 =
      "$6$QiaFIfFHuDqEvwsy$ooMzQRou2N.iFq.p4X1Iskk0JWEi0ZlD9aHHc5zE7qchuOh5auqmsAGj1wiCiIy5pkNZtg41o/esXzZ3AGlI0.";
  const std::string yescrypt = "$y$j9T$F5Jx5fExrKuPp53xLKQ..1$qQ2mIOBeMLoAsikrTDgq7W/RfjyYtbCBB0F3tpDTgR2";
  // The table pairs whole hashes with damaged ones. A SHA-512 digest has 86 characters, so 85 are
  // refused, and so are 86 under $5$, where 43 belong. A round count of 5000 passes and 50 does
  // not; bcrypt cost 12 passes and 03 does not. A colon in the salt would split the user:password
  // line.
  const std::pair<std::string, bool> cases[] = {
      {sha512, true},
      {"$6$rounds=5000$saltsalt$28oAFc.sc4mxxQrQPeOzj7ajzcJBx0fm6i0krPg/D5/KEDJ9GKBriCSdpEHuEtb9CptfiCbw9r0.vL.PlzgMa/",
       true},
      {"$5$kvIdssUUQopGRqCI$6mEfHjTPHaKFFL5EKVsJ2VsqXjloZV0dy0P8ul.ffM8", true},
      {"$2b$12$nDJQaxulqJYAjXVtKooqnOAYeNtRBO0yQYL0sJN/eVMVuRgC.cHSi", true},
      {yescrypt, true},
      {sha512.substr(0, sha512.size() - 1), false},   // a digest cut short (a copy and paste)
      {sha512 + "\n", false},                          // a line feed would end chpasswd's line
      {"$6$QiaFIfFHuDqEvwsy", false},                  // the salt alone
      {"$6$rounds=50$saltsalt$" + std::string(86, 'a'), false},
      {"$6$salt:with:colons$" + std::string(86, 'a'), false},
      {"$5$kvIdssUUQopGRqCI$" + std::string(86, 'a'), false},  // SHA-512's length under SHA-256
      {"$2b$03$nDJQaxulqJYAjXVtKooqnOAYeNtRBO0yQYL0sJN/eVMVuRgC.cHSi", false},
      {"$y$j9T$F5Jx5fExrKuPp53xLKQ..1$qQ2mIOBeMLoAsikrTDgq7W", false},
      {"$y$", false},
      // Clear passwords that merely contain a dollar sign, or another method's prefix.
      {"$1$abc", true}, {"pa$6$word", true}, {"$$", true}};
  for (const auto& [password, ok] : cases) {
    utils::Err err = target::CheckPassword(password);
    EXPECT_EQ(!err, ok) << password;
    // The refusal has to mention the hash, so that a user whose clear password just looks like one
    // learns why it was turned down.
    if (err) EXPECT_THAT(err->text, ::testing::HasSubstr("crypt(3) hash")) << password;
  }
  EXPECT_TRUE(target::IsPasswordHash(yescrypt));
  // $1$ is not among the recognised prefixes, so this value counts as a clear password.
  EXPECT_FALSE(target::IsPasswordHash("$1$abc"));
}

TEST_F(TargetConfigure, HashedAndClearPasswordsGoToChpasswdEachAsItTakesThem) {
  const std::string hash = "$5$kvIdssUUQopGRqCI$6mEfHjTPHaKFFL5EKVsJ2VsqXjloZV0dy0P8ul.ffM8";
  using Calls = std::vector<std::pair<bool, std::string>>;
  // Reduces each planned call to its hashed flag and its input, in the order in which the calls
  // are returned.
  auto calls = [](const std::string& user, const std::string& root) {
    Calls out;
    for (const auto& c : target::ChpasswdCalls("anna", user, root)) out.emplace_back(c.hashed, c.input);
    return out;
  };
  // Equal kinds share one call, with the user's line ahead of root's. With mixed kinds the clear
  // call comes first whichever account it belongs to: a hashed user and a clear root give root's
  // line first, then anna's with the hashed flag set.
  EXPECT_EQ(calls("clear 1", "clear 2"), (Calls{{false, "anna:clear 1\nroot:clear 2\n"}}));
  EXPECT_EQ(calls(hash, hash), (Calls{{true, "anna:" + hash + "\nroot:" + hash + "\n"}}));
  EXPECT_EQ(calls(hash, "clear 2"), (Calls{{false, "root:clear 2\n"}, {true, "anna:" + hash + "\n"}}));
  EXPECT_EQ(calls("clear 1", hash), (Calls{{false, "anna:clear 1\n"}, {true, "root:" + hash + "\n"}}));
}

TEST_F(TargetConfigure, RemovingTheKeyboardAnswersIsLoggedWithItsOutcome) {
  WriteFile(Root("/tmp/kbd.conf"), "x\n");
  target::RemoveKeyboardAnswers();
  EXPECT_FALSE(fs::exists(Root("/tmp/kbd.conf")));
  // The second removal finds no file: the message stays at INFO and gains the error, and the run
  // goes on.
  target::RemoveKeyboardAnswers();
  const std::string text = log_.Text();
  const std::string msg = "[ INFO ] - remove file: " + Root("/tmp/kbd.conf");
  size_t first = text.find(msg + "\n");
  EXPECT_NE(first, std::string::npos) << text;
  EXPECT_NE(text.find(msg + " [ remove " + Root("/tmp/kbd.conf") + ": no such file or directory ]"),
            std::string::npos)
      << text;
}

TEST_F(TargetConfigure, SshKeysGoToTheUsersHomeOwnedLikeItsBashrc) {
  struct Case {
    std::string user;
    bool keys, sshDir;
  } cases[] = {{"zorv", true, false}, {"anna", true, true}, {"zorv", false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.user + (c.keys ? " keys" : " no keys") + (c.sshDir ? " .ssh" : ""));
    TempDir root("zorv-target");
    frame::G().chrootDir = root.path();
    frame::G().settings.UserName = c.user;
    // In the first round the home itself is missing as well, so CopySshKeys has to make the
    // parents too.
    const std::string home = root.path() + "/home/" + c.user, ssh = home + "/.ssh";
    if (c.sshDir) fs::create_directories(ssh);
    const std::string keys = live_.File("authorized_keys");
    // live_ outlasts a round, so the file of the round before has to go in the case without keys.
    if (c.keys) WriteFile(keys, "ssh-ed25519 AAAA test\n");
    else fs::remove(keys);
    ScriptedRunner runner;
    runner.On(".*");

    target::CopySshKeys(keys);

    if (!c.keys) {
      EXPECT_TRUE(runner.commands().empty());
      EXPECT_FALSE(fs::exists(ssh));
      EXPECT_FALSE(fs::exists(home));
      continue;
    }
    EXPECT_TRUE(fs::is_directory(ssh));
    EXPECT_EQ(fs::status(ssh).permissions(), fs::perms(0755));
    // These commands run outside the chroot, where the target's user may be unknown by name, so
    // the owner is copied from .bashrc. chown comes after cp so that the copied file gets that
    // owner as well.
    std::vector<std::string> expected = {
        "cp " + ShellQuote(keys) + " " + ShellQuote(ssh),
        "chown -R --reference=" + ShellQuote(home + "/.bashrc") + " " + ShellQuote(ssh),
        "chmod 0644 " + ShellQuote(ssh + "/authorized_keys"),
    };
    EXPECT_EQ(runner.commands(), expected);
  }
}

TEST_F(TargetConfigure, SshDirectoryThatCannotBeMadeEndsTheRunWith10) {
  WriteFile(live_.File("authorized_keys"), "ssh-ed25519 AAAA test\n");
  // The empty home from SetUp gives way to a plain file, under which no .ssh can be made, whatever
  // the permissions.
  fs::remove(root_.File("home/zorv"));
  WriteFile(root_.File("home/zorv"), "a file where the home should be");
  EXPECT_EQ(ExitStatusOf([&] { target::CopySshKeys(live_.File("authorized_keys")); }), frame::kExitMakeDir);
  EXPECT_NE(log_.Text().find("make dir: " + Root("/home/zorv/.ssh")), std::string::npos) << log_.Text();
}

TEST_F(TargetConfigure, SftpSubsystemLine) {
  // A line changes when it begins with Subsystem, then blanks or tabs, then sftp, and it is
  // replaced whole, arguments included. A comment mark or blank before it, or no gap between the
  // words, leaves it alone. The bytes \r and \xff and a missing final line feed must survive, so
  // the file cannot be assumed to be valid UTF-8.
  struct Case {
    const char* name;
    std::string before, after;
  } cases[] = {
      {"tab and server path", "Port 22\nSubsystem\tsftp\t/usr/lib/openssh/sftp-server\nX11Forwarding yes\n",
       "Port 22\nSubsystem sftp internal-sftp\nX11Forwarding yes\n"},
      {"spaces, no final line feed", "Subsystem   sftp /usr/lib/sftp-server -l INFO",
       "Subsystem sftp internal-sftp"},
      {"commented line kept", "#Subsystem sftp /usr/lib/openssh/sftp-server\n",
       "#Subsystem sftp /usr/lib/openssh/sftp-server\n"},
      {"other lines byte for byte", "  Subsystem sftp x\r\nSubsystemsftp x\n\tMatch User \xff\n\n",
       "  Subsystem sftp x\r\nSubsystemsftp x\n\tMatch User \xff\n\n"},
      {"every matching line", "Subsystem sftp a\nSubsystem \t sftp b\n",
       "Subsystem sftp internal-sftp\nSubsystem sftp internal-sftp\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(Root("/etc/ssh/sshd_config"), c.before);
    target::UseInternalSftpServer();
    EXPECT_EQ(ReadFile(Root("/etc/ssh/sshd_config")), c.after);
  }
  EXPECT_EQ(log_.Text().find("WARN"), std::string::npos) << log_.Text();
}

TEST_F(TargetConfigure, MissingSshdConfigIsAWarning) {
  // etc/ssh exists but holds no file: the step warns, goes on and does not create one.
  target::UseInternalSftpServer();
  EXPECT_FALSE(fs::exists(Root("/etc/ssh/sshd_config")));
  EXPECT_NE(log_.Text().find("[ WARN ] - read file: " + Root("/etc/ssh/sshd_config") + " [ open "),
            std::string::npos)
      << log_.Text();
}

TEST_F(TargetConfigure, StageAInOrder) {
  WriteFile(live_.File("authorized_keys"), "ssh-ed25519 AAAA test\n");
  WriteFile(Root("/etc/ssh/sshd_config"), "Subsystem sftp /usr/lib/openssh/sftp-server\n");
  runner_.On("(?s)LC_ALL=C LANG=C /usr/sbin/chroot .*").On("chroot .* /sbin/chpasswd").On("(cp|chown|chmod) .*");

  target::ConfigureTarget({live_.File("authorized_keys")});

  std::vector<std::string> commands = runner_.commands();
  // useradd, chpasswd, the rest of the script, three commands for the keys, then the profile copy.
  // The account has to come before the keys, whose owner is taken from a home that useradd makes.
  ASSERT_EQ(commands.size(), 7u);
  EXPECT_EQ(commands[0].rfind(frame::G().chrootPrefix, 0), 0u);
  EXPECT_EQ(commands[1], "chroot " + root_.path() + " /sbin/chpasswd");
  EXPECT_EQ(commands[2].rfind(frame::G().chrootPrefix, 0), 0u);
  EXPECT_EQ(commands[3].rfind("cp " + ShellQuote(live_.File("authorized_keys")), 0), 0u);
  EXPECT_EQ(commands[4].rfind("chown -R ", 0), 0u);
  EXPECT_EQ(commands[5].rfind("chmod 0644 ", 0), 0u);
  // The braces stay unquoted so that the shell expands them to three files; the destination is
  // quoted.
  EXPECT_EQ(commands[6], "cp /etc/profile.d/{color.sh,aliases.sh,prompt.sh} " + ShellQuote(Root("/etc/profile.d")));
  // The stage writes this file for debconf-set-selections and has removed it again by its end.
  EXPECT_FALSE(fs::exists(Root("/tmp/kbd.conf")));
  EXPECT_TRUE(fs::is_empty(root_.File("tmp")));
  EXPECT_EQ(ReadFile(Root("/etc/ssh/sshd_config")), "Subsystem sftp internal-sftp\n");
  for (const std::string& c : commands) ExpectNoSecrets(c, c);
  ExpectNoSecrets(log_.Text(), "log");
}

}  // namespace
