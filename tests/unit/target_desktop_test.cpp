// Stage B of the target's configuration: the phosh link and the gdm options.
#include "target/desktop.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "frame/exit_status.h"
#include "frame/globals.h"
#include "logging/shell.h"
#include "support/capture.h"
#include "support/scripted_runner.h"
#include "target/conf_edits.h"
#include "utils/strings.h"

namespace {

namespace fs = std::filesystem;
using testing_support::ReadFile;
using testing_support::ScriptedRunner;
using testing_support::TempDir;
using testing_support::TempLog;
using testing_support::WriteFile;

// Debian's daemon.conf as gdm3 installs it, trimmed.
const std::string kDaemonConf =
    "# GDM configuration storage\n"
    "\n"
    "[daemon]\n"
    "# Uncomment the line below to force the login screen to use Xorg\n"
    "#WaylandEnable=false\n"
    "\n"
    "# Enabling automatic login\n"
    "#  AutomaticLoginEnable = true\n"
    "#  AutomaticLogin = user1\n"
    "\n"
    "# Enabling timed login\n"
    "#  TimedLoginEnable = true\n"
    "#  TimedLogin = user1\n"
    "\n"
    "[security]\n";

// Gives each test a temporary directory as the target system. The code under test finds its target
// through the global state that frame::G() returns, so the fixture points chrootDir at the
// directory and puts the old state back afterwards. The tests read messages back through log_.
class TargetDesktop : public ::testing::Test {
 protected:
  // The settings are emptied first, so an option set by an earlier test cannot switch on an edit
  // here. Only the gdm3 directory is created: a test that needs daemon.conf or the phosh unit
  // writes it itself.
  void SetUp() override {
    saved_ = frame::G();
    frame::G().chrootDir = root_.path();
    frame::G().settings = {};
    frame::G().settings.UserName = "zorv";
    fs::create_directories(root_.File("etc/gdm3"));
  }
  void TearDown() override { frame::G() = saved_; }

  // Plain concatenation, so the path must begin with a slash.
  std::string Target(const std::string& path) const { return root_.path() + path; }

  frame::Globals saved_;
  TempDir root_{"zorv-target"};
  TempLog log_;
};

// Runs the real ln and looks at the link on disk as well as the recorded command.
TEST_F(TargetDesktop, PhoshUnitIsLinkedRelativelyIntoTheGraphicalTarget) {
  const std::string unit = Target("/usr/lib/systemd/system/phosh.service");
  fs::create_directories(fs::path(unit).parent_path());
  fs::create_directories(Target("/etc/systemd/system/graphical.target.wants"));
  WriteFile(unit, "[Unit]\n");
  logging::Reset();  // the real runner, plain ln on the temporary target

  target::LinkPhosh();

  const std::string link = Target("/etc/systemd/system/graphical.target.wants/phosh.service");
  ASSERT_TRUE(fs::is_symlink(link));
  // The four steps up leave graphical.target.wants, system, systemd and etc, which ends at the
  // target's root. Being relative, the link still resolves when that directory is mounted
  // elsewhere or becomes the root.
  EXPECT_EQ(fs::read_symlink(link), "../../../../usr/lib/systemd/system/phosh.service");
  // Reading through the link shows that it resolves and does not merely carry the expected text.
  EXPECT_EQ(ReadFile(link), "[Unit]\n");
  EXPECT_EQ(frame::G().currentCommand,
            "ln -sfr " + utils::ShellQuote(unit) + " " +
                utils::ShellQuote(Target("/etc/systemd/system/graphical.target.wants/")));
}

TEST_F(TargetDesktop, FailingPhoshLinkEndsTheRunWith21) {
  const std::string unit = Target("/usr/lib/systemd/system/phosh.service");
  fs::create_directories(fs::path(unit).parent_path());
  WriteFile(unit, "[Unit]\n");
  ScriptedRunner runner;
  // The scripted ln answers with no output and status 1, so the missing wants directory plays no
  // part in the failure.
  runner.On("ln -sfr .*", "", 1).On("tput cnorm");
  // A value the exit path does not use, so a LinkPhosh that returns normally fails the comparison
  // below.
  int status = -1;
  {
    testing_support::CaptureFd screen(1);
    try {
      target::LinkPhosh();
    } catch (const frame::ExitRequest& e) {
      status = e.status;
    }
  }
  EXPECT_EQ(status, frame::kExitCommand);
  EXPECT_NE(log_.Text().find("[ ERROR ] - " + runner.commands().at(0) + " [ exit status 1 ]"), std::string::npos)
      << log_.Text();
}

// SetUp creates no unit file, so the lookup fails. The expected text stops after "[ stat ",
// leaving the rest of the message open.
TEST_F(TargetDesktop, MissingPhoshUnitIsAWarningAndNothingRuns) {
  ScriptedRunner runner;
  target::LinkPhosh();
  EXPECT_TRUE(runner.commands().empty());
  EXPECT_NE(log_.Text().find("[ WARN ] - not found: " + Target("/usr/lib/systemd/system/phosh.service") + " [ stat "),
            std::string::npos)
      << log_.Text();
}

// The expected texts are cut from kDaemonConf around the replaced lines, so the comparison also
// covers the lines that must stay, such as the commented TimedLogin pair.
TEST_F(TargetDesktop, DisplayManagerOptions) {
  // The first line feed after gnome-xorg.desktop belongs to the replacement, the second is the one
  // that ended the replaced line. With the blank line that already followed, the file has two
  // blank lines there.
  const std::string wayland = "WaylandEnable=false\nDefaultSession=gnome-xorg.desktop\n\n";
  struct Case {
    const char* name;
    bool wayland, autoLogin;
    std::string user, expected;
  } cases[] = {
      {"neither", false, false, "zorv", kDaemonConf},
      {"Wayland only", true, false, "zorv",
       "# GDM configuration storage\n\n[daemon]\n# Uncomment the line below to force the login screen to use Xorg\n" +
           wayland + "\n" + kDaemonConf.substr(kDaemonConf.find("# Enabling automatic"))},
      {"automatic login only", false, true, "zorv",
       kDaemonConf.substr(0, kDaemonConf.find("#  AutomaticLoginEnable")) +
           "AutomaticLoginEnable = true\nAutomaticLogin = zorv\n" + kDaemonConf.substr(kDaemonConf.find("\n# Enabling timed"))},
      {"both", true, true, "zorv",
       "# GDM configuration storage\n\n[daemon]\n# Uncomment the line below to force the login screen to use Xorg\n" +
           wayland + "\n# Enabling automatic login\nAutomaticLoginEnable = true\nAutomaticLogin = zorv\n" +
           kDaemonConf.substr(kDaemonConf.find("\n# Enabling timed"))},
      {"user name taken literally", false, true, "a/b&c\\1\\n",
       kDaemonConf.substr(0, kDaemonConf.find("#  AutomaticLoginEnable")) +
           "AutomaticLoginEnable = true\nAutomaticLogin = a/b&c\\1\\n\n" + kDaemonConf.substr(kDaemonConf.find("\n# Enabling timed"))},
  };
  // The edit changes the file in place, so each case starts from a fresh copy. The last case's
  // name holds a slash, an ampersand, \1 and \n as plain characters, all special in a sed
  // replacement, and they must arrive unchanged.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(Target("/etc/gdm3/daemon.conf"), kDaemonConf);
    frame::G().settings.WaylandDisable = c.wayland;
    frame::G().settings.AutoLogin = c.autoLogin;
    frame::G().settings.UserName = c.user;
    target::EditDisplayManager();
    EXPECT_EQ(ReadFile(Target("/etc/gdm3/daemon.conf")), c.expected);
  }
}

// Covers no option at all, then options set on a server, which must win over them.
TEST_F(TargetDesktop, DisplayManagerUntouchedWithoutOptionsOrOnAServer) {
  struct Case {
    bool wayland, autoLogin, server;
  } cases[] = {{false, false, false}, {true, true, true}, {false, true, true}};
  for (const Case& c : cases) {
    frame::G().settings.WaylandDisable = c.wayland;
    frame::G().settings.AutoLogin = c.autoLogin;
    frame::G().settings.Server = c.server;
    target::EditDisplayManager();  // the file does not exist: a read would warn
  }
  EXPECT_EQ(log_.Text().find("read file"), std::string::npos) << log_.Text();
  // The counter-check: with Server cleared and one option on, the same call does log the read
  // failure. This shows that the silence above came from skipping the file and that the searched
  // text is the right one.
  frame::G().settings = {};
  frame::G().settings.AutoLogin = true;
  target::EditDisplayManager();
  EXPECT_NE(log_.Text().find("[ WARN ] - read file: " + Target("/etc/gdm3/daemon.conf")), std::string::npos)
      << log_.Text();
}

// The edits give what sed gives with the display-manager expressions.
TEST(TargetConfEdits, SameAsTheSedExpressions) {
  // There is no fixture here, and sed must really run for the comparison to mean anything.
  logging::Reset();
  // The third sample puts two settings on one line: its second line becomes just
  // "AutomaticLoginEnable = true", and the second expression then finds no AutomaticLogin followed
  // by an equals sign. In the fourth, the tabbed and the commented AutomaticLogin lines are
  // replaced, while AutomaticLogins and AutomaticLoginX stay.
  const std::string samples[] = {
      kDaemonConf,
      "WaylandEnable=true",  // no final line feed
      "x WaylandEnable=1 AutomaticLogin=old\n  AutomaticLoginEnable=false AutomaticLogin = y\n",
      "AutomaticLogin\t=\tbob\nAutomaticLogins = no\n#AutomaticLogin=\nAutomaticLoginX=1\n\n\n",
  };
  // Pairs a sed command with the function that must match it. The command ends in a space because
  // the quoted file name is appended when it runs.
  struct Edit {
    const char* sed;
    std::function<std::string(const std::string&)> edit;
  } edits[] = {
      {"sed -i 's/^.*\\(WaylandEnable=\\).*$/\\1false\\nDefaultSession=gnome-xorg.desktop\\n/' ",
       [](const std::string& t) { return target::DisableWayland(t); }},
      {"sed -i 's/^.*\\(AutomaticLoginEnable\\).*/\\1 = true/;s/^.*\\(AutomaticLogin\\s*=\\).*/AutomaticLogin = zorv/' ",
       [](const std::string& t) { return target::EnableAutoLogin(t, "zorv"); }},
  };
  TempDir dir;
  for (const std::string& sample : samples)
    for (const Edit& e : edits) {
      SCOPED_TRACE(e.sed + sample);
      // Rewritten for each pair, since sed -i leaves its result in the same file.
      WriteFile(dir.File("daemon.conf"), sample);
      // Stops at a failed sed, as the file would then hold no valid reference to compare with.
      ASSERT_FALSE(logging::TlogShell{}.ShellExec(e.sed + utils::ShellQuote(dir.File("daemon.conf"))).err);
      EXPECT_EQ(e.edit(sample), ReadFile(dir.File("daemon.conf")));
    }
}

}  // namespace
