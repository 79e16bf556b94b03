// Stage A of the target's configuration against a scripted runner and a target directory.
#include "target/configure.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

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
#include "support/scripted_runner.h"
#include "target/account.h"
#include "utils/strings.h"

namespace {

using testing_support::ExitStatusOf;

namespace fs = std::filesystem;
using testing_support::ReadFile;
using testing_support::ScriptedRunner;
using testing_support::TempDir;
using testing_support::TempLog;
using testing_support::WriteFile;
using utils::ShellQuote;

const std::string kUserPass = "pa'ss \"w$rd` \\;ё";
const std::string kRootPass = "R00t'$(id) \\";


class TargetConfigure : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = frame::G();
    frame::Globals& g = frame::G();
    g.chrootDir = root_.path();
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
    runner_.On("tput cnorm");
  }
  void TearDown() override { frame::G() = saved_; }

  std::string Target(const std::string& path) const { return root_.path() + path; }

  void ExpectNoSecrets(const std::string& text, const std::string& where) {
    EXPECT_EQ(text.find(kUserPass), std::string::npos) << where;
    EXPECT_EQ(text.find(kRootPass), std::string::npos) << where;
  }

  frame::Globals saved_;
  TempDir root_{"zorv-target"};
  TempDir live_{"zorv-live"};
  TempLog log_;
  ScriptedRunner runner_;
};

TEST_F(TargetConfigure, KeyboardAnswersFileText) {
  target::WriteKeyboardAnswers();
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
  EXPECT_EQ(ReadFile(Target("/tmp/kbd.conf")), expected);
}

TEST_F(TargetConfigure, KeyboardAnswersThatCannotBeWrittenEndTheRunWith9) {
  fs::remove(root_.File("tmp"));
  EXPECT_EQ(ExitStatusOf(target::WriteKeyboardAnswers), frame::kExitMakeFile);
  EXPECT_NE(log_.Text().find("making file: " + Target("/tmp/kbd.conf")), std::string::npos) << log_.Text();
}

// Looks at the root-only password file while the preconfiguration line runs.
class WatchingRunner : public ScriptedRunner {
 public:
  utils::Err ExecBoxed(const std::string& shell, const std::string& command, const std::string& box) override {
    std::string rel;
    if (RE2::PartialMatch(command, R"(/sbin/chpasswd < '\\''(/tmp/zorv-[A-Za-z0-9]{6}/chpasswd)'\\'';)", &rel)) {
      secretsPath = root + rel;
      struct stat file, dir;
      fileMode = ::lstat(secretsPath.c_str(), &file) == 0 && S_ISREG(file.st_mode) ? file.st_mode & 07777 : -1;
      dirMode = ::lstat(fs::path(secretsPath).parent_path().c_str(), &dir) == 0 ? dir.st_mode & 07777 : -1;
      secrets = ReadFile(secretsPath);
    }
    return ScriptedRunner::ExecBoxed(shell, command, box);
  }
  std::string root, secretsPath, secrets;
  int fileMode = -1, dirMode = -1;
};

// A target root with its /tmp, entered through the chroot prefix, and the account to set.
void PrepareTarget(const TempDir& root) {
  fs::create_directories(root.File("tmp"));
  frame::Globals& g = frame::G();
  g.chrootDir = root.path();
  g.chrootPrefix = "LC_ALL=C LANG=C /usr/sbin/chroot " + root.path() + " /bin/bash -e -c ";
  g.settings.UserName = "zorv";
  g.settings.UserPass = kUserPass;
  g.settings.RootPass = kRootPass;
}

TEST(TargetPreconfigure, PasswordsTravelInARootOnlyFileRemovedAfterwards) {
  for (int status : {0, 1}) {
    SCOPED_TRACE(status);
    frame::Globals saved = frame::G();
    TempDir root("zorv-target");
    TempLog log;
    PrepareTarget(root);
    frame::Globals& g = frame::G();
    WatchingRunner runner;
    runner.root = root.path();
    runner.On("(?s)LC_ALL=C LANG=C /usr/sbin/chroot .*", "", status);

    target::Preconfigure();

    ASSERT_EQ(runner.ran().size(), 1u);
    const testing_support::Ran ran = runner.ran()[0];
    EXPECT_TRUE(ran.boxed);
    EXPECT_NE(ran.box.find("Preconfiguration"), std::string::npos) << ran.box;
    EXPECT_EQ(ran.command.rfind(g.chrootPrefix + "'", 0), 0u) << ran.command;
    EXPECT_EQ(ran.command.back(), '\'');
    EXPECT_EQ(ran.command.find(kUserPass), std::string::npos);
    EXPECT_EQ(ran.command.find(kRootPass), std::string::npos);
    EXPECT_EQ(runner.secrets, "zorv:" + kUserPass + "\nroot:" + kRootPass + "\n");
    EXPECT_EQ(runner.fileMode, 0600);
    EXPECT_EQ(runner.dirMode, 0700);
    EXPECT_FALSE(fs::exists(runner.secretsPath));
    EXPECT_TRUE(fs::is_empty(root.File("tmp"))) << "the secrets directory stays";
    const std::string text = log.Text();
    EXPECT_NE(text.find("[ DEBUG ] - Preconfiguration"), std::string::npos) << text;
    EXPECT_EQ(status != 0, text.find("Preconfiguration [ exit status 1 ]") != std::string::npos) << text;
    EXPECT_EQ(text.find(kUserPass), std::string::npos);
    frame::G() = saved;
  }
}

// Ends the process while the preconfiguration line runs, with the password file in place.
class InterruptingRunner : public ScriptedRunner {
 public:
  utils::Err ExecBoxed(const std::string& shell, const std::string& command, const std::string& box) override {
    if (command.find("/sbin/chpasswd") != std::string::npos && interrupt) interrupt();
    return ScriptedRunner::ExecBoxed(shell, command, box);
  }
  std::function<void()> interrupt;
};

// A way out of the process that runs no destructor.
struct WayOut {
  const char* name;
  int status;
  std::function<void()> setUp;      // in the ending process, before the step
  std::function<void()> interrupt;  // ends the process
};

class PreconfigureWayOutTest : public ::testing::TestWithParam<WayOut> {};

TEST_P(PreconfigureWayOutTest, LeavesNoPasswordFileInTheTarget) {
  const WayOut& way = GetParam();
  frame::Globals saved = frame::G();
  TempDir root("zorv-target");
  TempLog log;
  PrepareTarget(root);
  InterruptingRunner runner;
  runner.On("(?s)LC_ALL=C LANG=C /usr/sbin/chroot .*").On("tput cnorm");
  runner.interrupt = way.interrupt;
  testing_support::CaptureFd out(1);  // both ways clear the screen

  EXPECT_EXIT(
      {
        way.setUp();
        target::Preconfigure();
        std::_Exit(0);  // not reached when the process was ended
      },
      testing::ExitedWithCode(way.status), "");

  (void)out.Take();
  EXPECT_TRUE(fs::is_empty(root.File("tmp"))) << "the password file or its directory stays";
  frame::G() = saved;
}

INSTANTIATE_TEST_SUITE_P(
    Ways, PreconfigureWayOutTest,
    ::testing::Values(WayOut{"Signal", frame::kExitTerminated, frame::StartSignalTask,
                             [] {
                               ::kill(::getpid(), SIGTERM);
                               std::this_thread::sleep_for(std::chrono::seconds(30));
                             }},
                      WayOut{"BackgroundTaskFailure", frame::kExitRemove, [] {},
                             [] {
                               std::thread([] {
                                 frame::ErrorCheck(utils::MakeErr("exit status 1"), "copying repository",
                                                   frame::kExitRemove);
                               }).join();
                             }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TargetConfigure, AccountValuesThatCannotBeSetStopTheRunWith2BeforeAnythingIsWritten) {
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
    EXPECT_EQ(ExitStatusOf([] { target::ConfigureTarget({"/nonexistent"}); }), frame::kExitUsage);
    EXPECT_NE(log_.Text().find(c.message), std::string::npos) << log_.Text();
    EXPECT_FALSE(fs::exists(Target("/tmp/kbd.conf")));
    EXPECT_TRUE(fs::is_empty(root_.File("tmp")));
  }
  for (const std::string& command : runner_.commands()) EXPECT_EQ(command, "tput cnorm");
  EXPECT_EQ(log_.Text().find("one\ntwo"), std::string::npos);
}

TEST(TargetAccount, UserNamesAsUseraddTakesThem) {
  struct Case {
    std::string name;
    bool ok;
  } cases[] = {
      {"zorv", true},  {"Zorv_2.x-y", true}, {"_svc", true},   {"samba$", true},     {".hidden", true},
      {"", false},     {"-n", false},        {"12345", false}, {".", false},         {"..", false},
      {"a:b", false},  {"a\nb", false}, {std::string("a\0b", 3), false},      {"a b", false},   {"a/b", false},       {"a$b", false},
      {"пётр", false}, {"a'b", false},       {"$", false},     {std::string(33, 'a'), false},
      {std::string(32, 'a'), true},
  };
  for (const Case& c : cases) EXPECT_EQ(!target::CheckUserName(c.name), c.ok) << c.name;
  EXPECT_FALSE(target::CheckPassword(kUserPass));
  EXPECT_FALSE(target::CheckPassword(""));
  EXPECT_TRUE(target::CheckPassword("a\nb"));
}

TEST_F(TargetConfigure, RemovingTheKeyboardAnswersIsLoggedWithItsOutcome) {
  WriteFile(Target("/tmp/kbd.conf"), "x\n");
  target::RemoveKeyboardAnswers();
  EXPECT_FALSE(fs::exists(Target("/tmp/kbd.conf")));
  target::RemoveKeyboardAnswers();
  const std::string text = log_.Text();
  const std::string msg = "[ INFO ] - remove file: " + Target("/tmp/kbd.conf");
  size_t first = text.find(msg + "\n");
  EXPECT_NE(first, std::string::npos) << text;
  EXPECT_NE(text.find(msg + " [ remove " + Target("/tmp/kbd.conf") + ": no such file or directory ]"),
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
    const std::string home = root.path() + "/home/" + c.user, ssh = home + "/.ssh";
    if (c.sshDir) fs::create_directories(ssh);
    const std::string keys = live_.File("authorized_keys");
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
  fs::remove(root_.File("home/zorv"));
  WriteFile(root_.File("home/zorv"), "a file where the home should be");
  EXPECT_EQ(ExitStatusOf([&] { target::CopySshKeys(live_.File("authorized_keys")); }), frame::kExitMakeDir);
  EXPECT_NE(log_.Text().find("make dir: " + Target("/home/zorv/.ssh")), std::string::npos) << log_.Text();
}

TEST_F(TargetConfigure, SftpSubsystemLine) {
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
    WriteFile(Target("/etc/ssh/sshd_config"), c.before);
    target::UseInternalSftpServer();
    EXPECT_EQ(ReadFile(Target("/etc/ssh/sshd_config")), c.after);
  }
  EXPECT_EQ(log_.Text().find("WARN"), std::string::npos) << log_.Text();
}

TEST_F(TargetConfigure, MissingSshdConfigIsAWarning) {
  target::UseInternalSftpServer();
  EXPECT_FALSE(fs::exists(Target("/etc/ssh/sshd_config")));
  EXPECT_NE(log_.Text().find("[ WARN ] - read file: " + Target("/etc/ssh/sshd_config") + " [ open "),
            std::string::npos)
      << log_.Text();
}

TEST_F(TargetConfigure, StageAInOrder) {
  WriteFile(live_.File("authorized_keys"), "ssh-ed25519 AAAA test\n");
  WriteFile(Target("/etc/ssh/sshd_config"), "Subsystem sftp /usr/lib/openssh/sftp-server\n");
  runner_.On("(?s)LC_ALL=C LANG=C /usr/sbin/chroot .*").On("(cp|chown|chmod) .*");

  target::ConfigureTarget({live_.File("authorized_keys")});

  std::vector<std::string> commands = runner_.commands();
  ASSERT_EQ(commands.size(), 5u);
  EXPECT_EQ(commands[0].rfind(frame::G().chrootPrefix, 0), 0u);
  EXPECT_EQ(commands[1].rfind("cp " + ShellQuote(live_.File("authorized_keys")), 0), 0u);
  EXPECT_EQ(commands[2].rfind("chown -R ", 0), 0u);
  EXPECT_EQ(commands[3].rfind("chmod 0644 ", 0), 0u);
  EXPECT_EQ(commands[4], "cp /etc/profile.d/{color.sh,aliases.sh,prompt.sh} " + ShellQuote(Target("/etc/profile.d")));
  EXPECT_FALSE(fs::exists(Target("/tmp/kbd.conf")));
  EXPECT_TRUE(fs::is_empty(root_.File("tmp")));
  EXPECT_EQ(ReadFile(Target("/etc/ssh/sshd_config")), "Subsystem sftp internal-sftp\n");
  for (const std::string& c : commands) ExpectNoSecrets(c, c);
  ExpectNoSecrets(log_.Text(), "log");
}

}  // namespace
