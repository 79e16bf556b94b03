/*
 * Drives the package steps of an installation run and checks the commands, dialog boxes, log lines
 * and files they produce. Tests write the global settings and configuration, call a target
 * function, and then read what the recording runner saw. The fixture rebuilds those globals before
 * each test, so cases do not depend on one another. The runner needs its patterns before the call
 * under test. The tests built on ScriptRunTest drop the recording runner and let real bash execute
 * the generated scripts, because retry and exit status rules only show when the script runs.
 */
#include "target/packages.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <re2/re2.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "frame/exit_status.h"
#include "frame/globals.h"
#include "support/capture.h"
#include "support/phase_fixture.h"
#include "utils/strings.h"

namespace {

using testing_support::ExitStatusOf;

namespace fs = std::filesystem;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::Not;
using testing_support::CaptureFd;
using testing_support::ReadFile;
using testing_support::WriteFile;

// Ends in a blank after -c, so the quoted script can be appended directly. With -e bash stops at
// an unguarded failing command; the scripts put apt-get in an && list, which is exempt, so a
// failed package does not stop the loop.
const std::string kPrefix = "LC_ALL=ru_RU.UTF-8 LANG=ru_RU.UTF-8 /usr/sbin/chroot /tmp/tmp.target /bin/bash -e -c ";

// The configuration's package lists and the run's defaults for every test.
class PackagesTest : public testing_support::PhaseTest<> {
 protected:
  PackagesTest() : PhaseTest("zorv-packages-test") {}
  // Assigns fresh structs before filling them in, so a flag or list changed by an earlier test
  // cannot leak into this one. Derived fixtures must call this first and then override what they
  // need.
  void SetUp() override {
    frame::Globals& g = frame::G();
    g.settings = frame::RunSettings{};
    g.settings.UserName = "zorv";
    g.config = frame::TConfig{};
    g.config.CodeName = "bookworm";
    frame::TPack& p = g.config.Pack;
    // The outer blanks exercise trimming: looking up "base" has to give "base-files sudo".
    p.Base = "  base-files sudo ";
    p.Crypt = "cryptsetup";
    p.Zorvutils = "zorv-utils";
    p.Expand = "opt1 opt2";
    p.Server = "srv1 srv2";
    p.Baseserver = "openssh-server";
    p.Purge = "nano";
    p.Zorv = "zorv-release";
    // Filled by position. The first list is the common base, the second is left out with NoHard,
    // the third is taken for bullseye, the fourth for other code names, and the fifth is added
    // with Elvees.
    p.Gui = {"gdm3 mesa libgl1-mesa mesa-utils", "hw-tools", "old-x", "new-x", "elvees-gl"};
    // The first value is the default that selects one of the package lists after it: "bm1000"
    // picks "linux-bm1000". Tests change the default to pick another kernel.
    p.Kernel = {"bm1000", "linux-bm1000", "linux-bs1000", "linux-mcom03", "linux-elpitech"};
    // Stands for the target's /tmp, where the install script's list of failed packages lives.
    // WrapTest checks that it is empty again afterwards.
    fs::create_directory(root_.File("tmp"));
    g.chrootPrefix = kPrefix;
    g.backTitle = "Zorv";
    // Dialog takes the height first, so this size appears in the expected box commands as "16 72".
    g.mainShell = {"bash", {72, 16}};  // 72 columns, 16 rows
  }

  // The steps the runner saw: "install X" / "purge X" for the group boxes, else the command.
  std::vector<std::string> Steps() const {
    // FullMatch needs the surrounding .* because the text before and after the title differs. The
    // alias is one word without blanks, so a title such as "Autoremove pack completed" does not
    // match and that step is reported by its command.
    static const RE2 kBox(R"(.*--progressbox "(Install|Purge) (\S+) pack".*)");
    std::vector<std::string> steps;
    for (const auto& r : runner_.ran()) {
      std::string verb, alias;
      if (r.boxed && RE2::FullMatch(r.box, kBox, &verb, &alias))
        steps.push_back((verb == "Install" ? "install " : "purge ") + alias);
      else
        steps.push_back(r.command);
    }
    // The order is the order of execution, which the group tests compare element by element.
    return steps;
  }
};

// ---- packs ----------------------------------------------------------------------------------

struct PacksCase {
  const char* name;
  const char* alias;
  const char* codeName;
  bool noHard, elvees;
  const char* kernelDefault;
  // Empty when the alias must not resolve; the test then expects the warning instead of the debug
  // line.
  const char* want;
};

class PacksTest : public PackagesTest, public ::testing::WithParamInterface<PacksCase> {};

// The result depends on the global configuration as well as on the argument, so the case's fields
// are stored before the call. An unknown alias gives an empty string and a warning, and does not
// end the run.
TEST_P(PacksTest, ResolvesTheAlias) {
  const PacksCase& c = GetParam();
  frame::Globals& g = frame::G();
  g.config.CodeName = c.codeName;
  g.settings.NoHard = c.noHard;
  g.settings.Elvees = c.elvees;
  g.config.Pack.Kernel.Default = c.kernelDefault;

  // Compares the whole string, so the order of the joined lists and the single blanks between them
  // are part of the contract.
  EXPECT_EQ(target::packs(c.alias), c.want);
  const std::string log = log_.Text();
  EXPECT_THAT(log, HasSubstr("[ TRACE ] - entering to function: packs\n"));
  if (*c.want)
    EXPECT_THAT(log, HasSubstr(std::string("[ DEBUG ] - list of packages for installing: ") + c.want + "\n"));
  else
    EXPECT_THAT(log, HasSubstr("[ WARN ] - getting a list of packages from an alias [ not correct ]\n"));
}

// For "gui" with bookworm and NoHard off, the parts are the base list, "hw-tools" and "new-x".
// Only the exact name "bullseye" selects "old-x"; "bullseye2" and an empty name get "new-x". A
// capital first letter is accepted in aliases and kernel defaults ("Zorvutils", "Mcom03"), but
// full capitals ("BASE", "BM1000") are not.
INSTANTIATE_TEST_SUITE_P(
    Aliases, PacksTest,
    ::testing::Values(
        PacksCase{"gui_hard", "gui", "bookworm", false, false, "bm1000",
                  "gdm3 mesa libgl1-mesa mesa-utils hw-tools new-x"},
        PacksCase{"gui_nohard_bullseye", "gui", "bullseye", true, false, "bm1000",
                  "gdm3 mesa libgl1-mesa mesa-utils old-x"},
        PacksCase{"gui_empty_codename", "gui", "", true, false, "bm1000", "gdm3 mesa libgl1-mesa mesa-utils new-x"},
        PacksCase{"gui_bullseye_prefix_is_not_bullseye", "gui", "bullseye2", true, false, "bm1000",
                  "gdm3 mesa libgl1-mesa mesa-utils new-x"},
        PacksCase{"gui_elvees", "gui", "bookworm", false, true, "bm1000",
                  "gdm3 mesa libgl1-mesa mesa-utils hw-tools new-x elvees-gl"},
        PacksCase{"kernel_bm1000", "kernel", "bookworm", false, false, "bm1000", "linux-bm1000"},
        PacksCase{"kernel_elpitech", "kernel", "bookworm", false, false, "elpitech", "linux-elpitech"},
        PacksCase{"kernel_capitalised", "kernel", "bookworm", false, false, "Mcom03", "linux-mcom03"},
        PacksCase{"kernel_unknown", "kernel", "bookworm", false, false, "bm2000", ""},
        PacksCase{"kernel_all_caps", "kernel", "bookworm", false, false, "BM1000", ""},
        PacksCase{"base_trimmed", "base", "bookworm", false, false, "bm1000", "base-files sudo"},
        PacksCase{"first_letter_upper", "Zorvutils", "bookworm", false, false, "bm1000", "zorv-utils"},
        PacksCase{"server_list", "server", "bookworm", false, false, "bm1000", "srv1 srv2"},
        PacksCase{"all_caps_alias", "BASE", "bookworm", false, false, "bm1000", ""},
        PacksCase{"unknown_alias", "office", "bookworm", false, false, "bm1000", ""},
        PacksCase{"empty_alias", "", "bookworm", false, false, "bm1000", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- the "mesa " filter ---------------------------------------------------------------------

class MesaTest : public PackagesTest, public ::testing::WithParamInterface<std::pair<const char*, const char*>> {};

// DropMesa edits the base list of the gui group in the global configuration, so the change lasts
// for later lookups in the same run.
TEST_P(MesaTest, EveryMesaWithItsBlankDisappears) {
  frame::G().config.Pack.Gui.Base = GetParam().first;
  target::DropMesa();
  EXPECT_EQ(frame::G().config.Pack.Gui.Base, GetParam().second);
}

// The filter works on text, not on words: it removes the five characters "mesa " wherever they
// stand. That turns "libgl1-mesa gdm3" into "libgl1-gdm3", while "mesa-utils" stays because a
// hyphen follows. Two in a row both go, so "mesa mesa mesa-utils" leaves "mesa-utils".
INSTANTIATE_TEST_SUITE_P(Texts, MesaTest,
                         ::testing::Values(std::pair{"mesa gdm3", "gdm3"},
                                           std::pair{"gdm3 mesa-utils", "gdm3 mesa-utils"},
                                           std::pair{"gdm3 mesa", "gdm3 mesa"},  // at the end: no blank
                                           std::pair{"libgl1-mesa gdm3", "libgl1-gdm3"},
                                           std::pair{"mesa mesa mesa-utils", "mesa-utils"},
                                           std::pair{"", ""}));

// ---- the install and purge scripts ----------------------------------------------------------

struct WrapCase {
  const char* name;
  bool purge;
  const char* list;   // Pack.Base
  const char* words;  // what the loop gets
};

class WrapTest : public PackagesTest, public ::testing::WithParamInterface<WrapCase> {};

// Install and purge read the same list through the alias "base", so the two scripts can be
// compared with one pattern that differs in the apt command and in the ending.
TEST_P(WrapTest, ScriptAndBox) {
  const WrapCase& c = GetParam();
  frame::G().config.Pack.Base = c.list;
  // The s flag lets the dot match newlines. Without it this catch-all would miss the scripts,
  // which span several lines.
  runner_.On("(?s).*");
  utils::Err err = c.purge ? target::PurgeWrap("base") : target::InstallWrap("base");
  EXPECT_EQ(err, std::nullopt);
  // The command sits in a loop over {0..1}, so each package gets at most two tries, and break
  // leaves after the first success.
  const std::string apt = c.purge ? "apt-get purge -y" : "apt-get install --no-install-recommends -y";
  // The install loop names the packages it could not install in a file of the target's /tmp.
  const std::string end =
      c.purge ? RE2::QuoteMeta("done;\ndone\"")
              : RE2::QuoteMeta("done;\n\tst=\\$?;\n\t[ \\${st} -eq 0 ] || echo \\${ix} >>'/tmp/zorv-failed-") +
                    "\\w{6}" + RE2::QuoteMeta("';\ndone;\nexit \\${st:-0}\"");
  // The script stands in double quotes, so its dollar signs carry a backslash; otherwise the outer
  // shell would expand ${ix} before the inner bash sets it. The text is matched literally except
  // for the six word characters that end the failure file's name and can differ between runs.
  const std::string want = RE2::QuoteMeta(kPrefix + "\"\nexport DEBIAN_FRONTEND=noninteractive;\nfor ix in " + c.words +
                                          "; do\n\tfor iy in {0..1}; do\n\t\t" + apt +
                                          " \\${ix} 2>/dev/null && break;\n\t") + end;
  // Stops the test here when nothing ran, because the checks below index the first command.
  ASSERT_EQ(runner_.ran().size(), 1u);
  EXPECT_TRUE(RE2::FullMatch(runner_.ran()[0].command, want)) << runner_.ran()[0].command;
  EXPECT_TRUE(fs::is_empty(root_.File("tmp"))) << "the list is gone";
  EXPECT_EQ(frame::G().currentCommand, runner_.ran()[0].command);
  // The empty title is still passed as an argument.
  EXPECT_EQ(runner_.ran()[0].box, std::string("dialog --stdout --backtitle \"Zorv\" --title \"\" --progressbox \"") +
                                      (c.purge ? "Purge" : "Install") + " base pack\" 16 72");
  EXPECT_THAT(log_.Text(), HasSubstr(std::string("[ TRACE ] - entering to function: target::") +
                                     (c.purge ? "PurgeWrap" : "InstallWrap") + " <- base\n"));
}

// With an empty list the loop body never runs and st stays unset, so ${st:-0} makes the script
// exit with 0. Double blanks between names yield no empty word. For "it's" the inner bash must see
// 'it'\''s', and the outer double quotes halve backslashes, hence the doubled one in the expected
// text; a\b becomes 'a\\b' for the same reason.
INSTANTIATE_TEST_SUITE_P(
    Scripts, WrapTest,
    ::testing::Values(WrapCase{"install", false, "base-files  sudo", "'base-files' 'sudo'"},
                      WrapCase{"purge", true, "nano", "'nano'"},
                      WrapCase{"empty_list", false, "", ""},
                      WrapCase{"hostile_names", false, "it's $(reboot) `id` a\\b",
                               R"('it'\\''s' '\$(reboot)' '\`id\`' 'a\\b')"}),
    [](const auto& info) { return std::string(info.param.name); });

// The scripts run by a real bash with a fake apt-get, which alone is on the path: a
// package named "missing" always fails, "flaky" fails once.
class ScriptRunTest : public PackagesTest {
 protected:
  void SetUp() override {
    PackagesTest::SetUp();
    logging::SetCommandRunner(nullptr);  // the real processes
    log_.init().Verbose = true;          // no dialog box: the output goes to the terminal
    fs::create_directory(root_.File("bin"));
    WriteFile(root_.File("bin/apt-get"),
              "#!/bin/bash\necho \"$*\" >>" + root_.File("attempts") +
                  "\n"
                  "case \"${@: -1}\" in\n"
                  "  missing) exit 100 ;;\n"
                  "  flaky) [[ -e " + root_.File("flaky") + " ]] || { : >" + root_.File("flaky") + "; exit 100; } ;;\n"
                  "esac\n");
    ::chmod(root_.File("bin/apt-get").c_str(), 0755);
    // Replaces the chroot but keeps "/bin/bash -e -c ", so the same script text runs under the
    // same shell options. Bash is named by its full path because the narrowed PATH does not
    // contain it.
    frame::G().chrootPrefix = "env PATH=" + root_.File("bin") + " /bin/bash -e -c ";
    frame::G().chrootDir = "";  // the scripts run on this machine's root: its /tmp is the target's
  }
  // One entry per apt-get call, in order, so a retried package appears twice. Text after the last
  // newline would be dropped, but the fake ends each entry with one.
  std::vector<std::string> Attempts() const {
    std::vector<std::string> v;
    std::string text = ReadFile(root_.File("attempts"));
    for (size_t at; (at = text.find('\n')) != std::string::npos; text.erase(0, at + 1))
      v.push_back(text.substr(0, at));
    return v;
  }
};

struct RunCase {
  const char* name;
  const char* zorv;
  int status;  // -1: the step returned
  std::vector<std::string> attempts;
};

class GroupRunTest : public ScriptRunTest, public ::testing::WithParamInterface<RunCase> {};

// The loop's status is that of its last package. For "pkg-a missing" the last one fails twice, the
// run ends with 21 and the kernel group never starts. For "missing pkg-a" the success of pkg-a
// sets the status back to 0 and the kernel group follows.
TEST_P(GroupRunTest, OnlyTheLastPackageDecides) {
  const RunCase& c = GetParam();
  frame::G().config.Pack.Zorv = c.zorv;
  // The default kernel is bm1000, so "linux-x" among the attempts proves that the second group was
  // reached.
  frame::G().config.Pack.Kernel.Bm1000 = "linux-x";
  EXPECT_EQ(ExitStatusOf([] { target::InstallDistributionAndKernel(); }), c.status);
  EXPECT_THAT(Attempts(), ElementsAreArray(c.attempts));
  if (c.status == frame::kExitCommand)
    EXPECT_THAT(log_.Text(), HasSubstr("[ ERROR ] - install Zorv pack [ exit status 100 ]\n"));
  else
    EXPECT_THAT(log_.Text(), HasSubstr("[ INFO ] - install kernel pack: completed ["));
  // Every package that failed both tries is named, whatever the group's status.
  const bool missing = std::string(c.zorv).find("missing") != std::string::npos;
  // Checked in both directions: a package that succeeds on the second try, like "flaky", must not
  // be reported.
  EXPECT_EQ(log_.Text().find("[ WARN ] - package of the zorv group not installed: missing\n") != std::string::npos,
            missing);
}

// What the fake records is its arguments without the program name, so the expected lines start at
// the subcommand.
const std::string kI = "install --no-install-recommends -y ";

INSTANTIATE_TEST_SUITE_P(
    Lists, GroupRunTest,
    ::testing::Values(RunCase{"last_fails_twice", "pkg-a missing", 21, {kI + "pkg-a", kI + "missing", kI + "missing"}},
                      RunCase{"middle_is_passed_over",
                              "missing pkg-a",
                              -1,
                              {kI + "missing", kI + "missing", kI + "pkg-a", kI + "linux-x"}},
                      RunCase{"second_try_succeeds", "flaky", -1, {kI + "flaky", kI + "flaky", kI + "linux-x"}},
                      RunCase{"empty_list_installs_nothing", "", -1, {kI + "linux-x"}},
                      RunCase{"names_reach_apt_literally",
                              "it's $(reboot) `id`",
                              -1,
                              {kI + "it's", kI + "$(reboot)", kI + "`id`", kI + "linux-x"}}),
    [](const auto& info) { return std::string(info.param.name); });

// The purge script has no exit line of its own, so its status is that of the loop, which the last
// package decides. The failure comes back as an error value here and does not end the run.
TEST_F(ScriptRunTest, PurgeOfAMissingLastPackageFails) {
  frame::G().config.Pack.Purge = "nano missing";
  // Verbose output goes to descriptor 1; it is captured so that it does not mix with the test's
  // own output, and the text is then discarded.
  CaptureFd terminal(1);
  utils::Err err = target::PurgeWrap("purge");
  terminal.Take();
  ASSERT_TRUE(err.has_value());
  EXPECT_EQ(err->text, "exit status 100");
  EXPECT_THAT(Attempts(), ElementsAreArray({"purge -y nano", "purge -y missing", "purge -y missing"}));
}

// ---- the group steps ------------------------------------------------------------------------

struct OrderCase {
  const char* name;
  bool server, expandDisable, elvees, wayland, autoLogin;
  std::vector<std::string> steps;
};

class GroupOrderTest : public PackagesTest, public ::testing::WithParamInterface<OrderCase> {};

// The hooks run marker commands through the same shell object as the real steps, so they land in
// the recorded list and their position can be checked.
TEST_P(GroupOrderTest, StepsInOrder) {
  const OrderCase& c = GetParam();
  frame::RunSettings& s = frame::G().settings;
  s.Server = c.server;
  s.ExpandDisable = c.expandDisable;
  s.Elvees = c.elvees;
  s.WaylandDisable = c.wayland;
  s.AutoLogin = c.autoLogin;
  runner_.On("(?s).*");
  target::DesktopHooks hooks{[] { (void)frame::G().mainShell.ShellExec("hook after gui"); },
                             [] { (void)frame::G().mainShell.ShellExec("hook after purge"); }};

  target::InstallPackageGroups(hooks);

  EXPECT_THAT(Steps(), ElementsAreArray(c.steps));
  const std::string log = log_.Text();
  EXPECT_THAT(log, HasSubstr("[ INFO ] - install base pack: completed ["));
  // Servers skip the purge step, so its completion line is expected for desktops only.
  if (!c.server) EXPECT_THAT(log, HasSubstr("[ INFO ] - purge purge pack: completed ["));
}

// Recorded without the chroot prefix, so it runs outside the target. The step follows the base
// group at once.
const std::string kRestart = "systemctl restart console-setup";

// The expand group is dropped by ExpandDisable and also by Elvees, even when ExpandDisable is
// false. The hook after the purge is absent from the plain desktop run and present with
// WaylandDisable or with Elvees and AutoLogin together. A server installs "baseserver" in place of
// the gui, purge and hook steps, even with the Wayland and login flags set.
INSTANTIATE_TEST_SUITE_P(
    Branches, GroupOrderTest,
    ::testing::Values(
        OrderCase{"desktop",
                  false, false, false, false, false,
                  {"install base", kRestart, "install crypt", "install zorvutils", "install expand", "install gui",
                   "hook after gui", "purge purge"}},
        OrderCase{"desktop_wayland_off",
                  false, true, false, true, false,
                  {"install base", kRestart, "install crypt", "install zorvutils", "install gui", "hook after gui",
                   "purge purge", "hook after purge"}},
        OrderCase{"desktop_autologin_elvees",
                  false, false, true, false, true,
                  {"install base", kRestart, "install crypt", "install zorvutils", "install gui", "hook after gui",
                   "purge purge", "hook after purge"}},
        OrderCase{"server",
                  true, false, false, true, true,
                  {"install base", kRestart, "install crypt", "install zorvutils", "install expand",
                   "install baseserver"}},
        OrderCase{"server_without_expand",
                  true, true, false, false, false,
                  {"install base", kRestart, "install crypt", "install zorvutils", "install baseserver"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PackagesTest, MesaLeavesTheGuiGroupOnlyOnVirtualMachines) {
  runner_.On("(?s).*");
  // The filter has to run before the gui lists are joined. Joined first, "libgl1-mesa hw-tools"
  // would contain "mesa " and collapse into "libgl1-hw-tools".
  frame::G().config.Pack.Gui.Base = "gdm3 mesa mesa-utils libgl1-mesa";
  // The run without Virtio has to come first: dropping mesa changes the shared configuration, so
  // the reverse order would leave no mesa for the other run.
  for (bool virtio : {false, true}) {
    frame::G().settings.Virtio = virtio;
    target::InstallPackageGroups({});
  }
  std::vector<std::string> gui;
  for (const auto& r : runner_.ran())
    if (r.box.find("Install gui pack") != std::string::npos) gui.push_back(r.command);
  // One gui script per run, so index 0 is the physical machine and index 1 the virtual one.
  ASSERT_EQ(gui.size(), 2u);
  EXPECT_THAT(gui[0], HasSubstr("for ix in 'gdm3' 'mesa' 'mesa-utils' 'libgl1-mesa' 'hw-tools' 'new-x';"));
  // "mesa " is gone; the mesa at the end of the base list stays though more lists follow it.
  EXPECT_THAT(gui[1], HasSubstr("for ix in 'gdm3' 'mesa-utils' 'libgl1-mesa' 'hw-tools' 'new-x';"));
}

TEST_F(PackagesTest, DistributionAndKernelGroups) {
  runner_.On("(?s).*");
  target::InstallDistributionAndKernel();
  EXPECT_THAT(Steps(), ElementsAreArray({"install zorv", "install kernel"}));
  EXPECT_THAT(runner_.ran()[1].command, HasSubstr("for ix in 'linux-bm1000'; do"));
  EXPECT_THAT(log_.Text(), HasSubstr("[ INFO ] - install Zorv pack: completed ["));
}

struct FatalCase {
  const char* name;
  // Used twice, to make the runner fail and to recognise the recorded command, so it must match
  // the whole command and no earlier step.
  const char* failing;  // the failing command, a whole-line pattern
  const char* message;
};

class GroupFatalTest : public PackagesTest, public ::testing::WithParamInterface<FatalCase> {};

// The three calls run in sequence so that each case can reach its own failing step. A failing
// group ends the process with the command exit status; later steps must not run.
TEST_P(GroupFatalTest, EndsTheRunWith21) {
  const FatalCase& c = GetParam();
  // The specific pattern is added on top of the catch-all and has to win over it; otherwise the
  // step would succeed and the run would go on.
  runner_.On("(?s).*").On(c.failing, "", 100);
  int status = ExitStatusOf([] {
    target::InstallPackageGroups({});
    target::InstallDistributionAndKernel();
    target::Autoremove();
  });
  EXPECT_EQ(status, frame::kExitCommand);
  EXPECT_THAT(log_.Text(), HasSubstr(std::string("[ ERROR ] - ") + c.message + " [ exit status 100 ]\n"));
  std::vector<std::string> commands = runner_.commands();
  // Guards the index below: with fewer than two commands, size() - 2 would wrap around.
  ASSERT_GE(commands.size(), 2u);
  // The failing command is second to last because the exit path runs "tput cnorm", which makes the
  // terminal cursor visible again. Anything else between the two would mean that a step ran after
  // the failure.
  EXPECT_TRUE(RE2::FullMatch(commands[commands.size() - 2], c.failing));
  EXPECT_EQ(commands.back(), "tput cnorm");
}

INSTANTIATE_TEST_SUITE_P(
    Steps, GroupFatalTest,
    ::testing::Values(FatalCase{"base", "(?s).*'base-files' 'sudo'.*", "install base pack"},
                      FatalCase{"console", "systemctl restart console-setup", "restart console-setup"},
                      FatalCase{"crypt", "(?s).*'cryptsetup'.*", "install crypt pack"},
                      FatalCase{"gui", "(?s).*'hw-tools'.*", "install gui pack"},
                      FatalCase{"purge", "(?s).*'nano'.*", "purge packs"},
                      FatalCase{"zorv", "(?s).*'zorv-release'.*", "install Zorv pack"},
                      FatalCase{"kernel", "(?s).*'linux-bm1000'.*", "install kernel pack"},
                      FatalCase{"autoremove", "(?s).*apt -y autoremove.*", "Autoremove pack completed"}),
    [](const auto& info) { return std::string(info.param.name); });

// The command runs through the chroot prefix, inside the target, and in a single call without the
// retry loop.
TEST_F(PackagesTest, AutoremoveInTheTarget) {
  runner_.On("(?s).*");
  target::Autoremove();
  ASSERT_EQ(runner_.ran().size(), 1u);
  EXPECT_EQ(runner_.ran()[0].command, kPrefix + "\"apt -y autoremove 2>/dev/null\"");
  EXPECT_THAT(runner_.ran()[0].box, HasSubstr("--progressbox \"Autoremove pack completed\""));
}

// ---- the check list -------------------------------------------------------------------------

struct ChoiceCase {
  const char* name;
  bool force, elvees, expandDisable, server;
  const char* items;   // "" when no list may be shown
  const char* answer;  // the tags the operator chose
  // The flag's value after the choice; it can differ from expandDisable, which is the value before
  // it.
  bool wantExpandDisable;
  const char* wantExpand;
};

class ChoiceTest : public PackagesTest, public ::testing::WithParamInterface<ChoiceCase> {};

// ChoosePackages passes its result on through two globals, the expand list and ExpandDisable, and
// InstallPackageGroups reads them. Both are called here, in that order, to check that the choice
// reaches the install script.
TEST_P(ChoiceTest, ListAndExpandGroup) {
  const ChoiceCase& c = GetParam();
  // A reference, so the check of ExpandDisable below sees what ChoosePackages changed.
  frame::RunSettings& s = frame::G().settings;
  s.Force = c.force;
  s.Elvees = c.elvees;
  s.ExpandDisable = c.expandDisable;
  s.Server = c.server;
  runner_.On("dialog .*--checklist.*", c.answer);
  runner_.On("(?s).*apt-get (install|purge).*").On(kRestart);

  target::ChoosePackages();
  // A copy taken before the installation adds its own commands, so it holds only what the choice
  // itself ran.
  std::vector<std::string> shown = runner_.commands();
  target::InstallPackageGroups({});

  EXPECT_EQ(s.ExpandDisable, c.wantExpandDisable);
  EXPECT_EQ(frame::G().config.Pack.Expand, c.wantExpand);
  if (*c.items) {
    ASSERT_EQ(shown.size(), 1u);
    // The three numbers are height, width and list height in dialog's order. A package serves as
    // both tag and label, and since the tags are hidden the operator sees each name once. Entries
    // start switched off.
    EXPECT_EQ(shown[0],
              std::string("dialog --stdout --title \"List avaliable packages\" --backtitle \"Zorv\" --no-tags "
                          "--checklist \"Choose an packages\" 16 72 11 ") +
                  c.items);
    EXPECT_THAT(log_.Text(), HasSubstr(std::string("[ DEBUG ] - selected packages: ") + c.answer + "\n"));
  } else {
    EXPECT_TRUE(shown.empty());
  }
  const std::vector<std::string> steps = Steps();
  const bool expandInstalled = std::find(steps.begin(), steps.end(), "install expand") != steps.end();
  // Elvees needs its own term because it keeps the expand group out independently of the flag.
  EXPECT_EQ(expandInstalled, !c.wantExpandDisable && !c.elvees);
  if (expandInstalled) {
    std::string want = "for ix in ";
    // Rebuilds the loop head in the script's quoting. For "srv2 opt1" it gives for ix in 'srv2'
    // 'opt1' with a trailing blank, which the next line turns into the closing semicolon.
    for (const std::string& w : utils::Fields(c.wantExpand)) want += "'" + w + "' ";
    want.back() = ';';
    bool found = false;
    for (const auto& r : runner_.ran())
      if (r.box.find("Install expand pack") != std::string::npos)
        found = r.command.find(want) != std::string::npos;
    EXPECT_TRUE(found) << want;
  }
}

// Force and Elvees suppress the list and switch the expand group off. An empty choice also
// switches it off but leaves the configured list as it was. On a server the server packages come
// before the expand packages in one list, and the chosen names replace the expand list, so "srv2
// opt1" is installed as the expand group.
INSTANTIATE_TEST_SUITE_P(
    Runs, ChoiceTest,
    ::testing::Values(
        ChoiceCase{"force_never_shows_nor_installs", true, false, false, false, "", "", true, "opt1 opt2"},
        ChoiceCase{"elvees_never_shows_nor_installs", false, true, false, false, "", "", true, "opt1 opt2"},
        ChoiceCase{"no_expand_option", false, false, true, false, "", "", true, "opt1 opt2"},
        ChoiceCase{"desktop_choice", false, false, false, false, "'opt1' 'opt1' off 'opt2' 'opt2' off ", "opt2",
                   false, "opt2"},
        ChoiceCase{"server_packages_first", false, false, false, true,
                   "'srv1' 'srv1' off 'srv2' 'srv2' off 'opt1' 'opt1' off 'opt2' 'opt2' off ", "srv2 opt1", false,
                   "srv2 opt1"},
        ChoiceCase{"nothing_chosen", false, false, false, false, "'opt1' 'opt1' off 'opt2' 'opt2' off ", "", true,
                   "opt1 opt2"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- the one-shot entry ---------------------------------------------------------------------

const char* const kEntry =
    "\n[Desktop Entry]\nVersion=1.0\nName=OneShot\nComment=Fist congigure desktop\n"
    "Exec=desktop_icons enable<T>&& \\\n<T> window_buttons enable<T>&& \\\n<T> display_sleep_off<T><T>&& \\\n"
    "<T> gnome_rdp enable<T><T>&& \\\n<T> set_timezone<T><T><T>&& \\\n"
    "<T> rm -f /home/anna/.config/autostart/oneshot.desktop\n\nTerminal=false\nType=Application\n"
    "#Actions=Quit;\n#X-GNOME-UsesNotifications=true\n";

TEST_F(PackagesTest, OneShotEntryBelongsToTheUser) {
  const std::string home = root_.File("home/anna");
  fs::create_directories(home + "/.config");
  // Giving a directory to another user needs root, so the test stops here without it. The two ids
  // differ, which would reveal a swap of user and group.
  ASSERT_EQ(::chown(home.c_str(), 1234, 1235), 0);
  runner_.On("(?s).*");
  frame::G().settings.OneShot = true;
  frame::G().settings.UserName = "anna";
  target::InstallPackageGroups({});

  const std::string dir = home + "/.config/autostart";
  // The path written inside the entry is the one valid in the installed system, /home/anna,
  // without the test root in front of it.
  EXPECT_EQ(ReadFile(dir + "/oneshot.desktop"), utils::ReplaceAll(kEntry, "<T>", "\t"));
  // The new directory is checked as well as the file: both must belong to the owner of the home
  // directory.
  for (const std::string& path : {dir, dir + "/oneshot.desktop"}) {
    struct stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 1234u) << path;
    EXPECT_EQ(st.st_gid, 1235u) << path;
  }
  struct stat st;
  ASSERT_EQ(::stat(dir.c_str(), &st), 0);
  // The mask removes the file type bits that stat returns along with the permissions.
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  EXPECT_THAT(log_.Text(), Not(HasSubstr("one-shot")));
}

// Only the last directory level is created. With .config absent the mkdir fails, the error is
// returned, and .config must not appear as a side effect.
TEST_F(PackagesTest, OneShotWithoutConfigDirectoryWritesNothing) {
  fs::create_directories(root_.File("home/anna"));
  utils::Err err = target::MakeOneShot("anna");
  ASSERT_TRUE(err.has_value());
  EXPECT_THAT(err->text, ::testing::StartsWith("Mkdir: mkdir " + root_.File("home/anna/.config/autostart")));
  EXPECT_FALSE(fs::exists(root_.File("home/anna/.config")));

  // In the desktop branch the failure is a warning only.
  runner_.On("(?s).*");
  frame::G().settings.OneShot = true;
  frame::G().settings.UserName = "anna";
  target::InstallPackageGroups({});
  EXPECT_THAT(log_.Text(), HasSubstr("[ WARN ] - one-shot autostart entry: anna [ Mkdir: mkdir "));
}

TEST_F(PackagesTest, OneShotOnlyWithItsOptionAndNotOnServers) {
  fs::create_directories(root_.File("home/zorv/.config"));
  runner_.On("(?s).*");
  for (auto [server, oneShot] : {std::pair{false, false}, std::pair{true, true}}) {
    frame::G().settings.Server = server;
    frame::G().settings.OneShot = oneShot;
    target::InstallPackageGroups({});
  }
  EXPECT_FALSE(fs::exists(root_.File("home/zorv/.config/autostart")));
}

}  // namespace
