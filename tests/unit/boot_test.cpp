/*
 * Tests the boot set-up at two levels: the text helpers on their own through tables of cases, and
 * the phase SetUpBoot as a whole. For the phase, the fixture fills the global settings, puts a
 * kernel and an initrd into a temporary root and gives the command runner its answers for the
 * tools. A test then changes a setting, a file or an answer, calls RunPhase and compares the
 * returned exit status, the recorded commands, the log and the files left behind. The settings
 * live in the shared frame::G(), so they must be changed before RunPhase.
 */
#include "target/boot.h"

#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <re2/re2.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "frame/exit_status.h"
#include "frame/globals.h"
#include "support/capture.h"
#include "support/phase_fixture.h"

namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;

// ---- kernel version ---------------------------------------------------------------------

struct VersionCase {
  std::vector<const char*> files;
  const char* stem;
  const char* version;  // nullptr: an error is expected
  const char* error;    // a part of the error text
};

class KernelVersionTest : public testing::TestWithParam<VersionCase> {};

TEST_P(KernelVersionTest, OneImageGivesTheTextAfterTheFirstDash) {
  const VersionCase& c = GetParam();
  TempDir dir;
  for (const char* f : c.files) WriteFile(dir.File(f), "");
  // A marker value: on an error KernelVersion must leave the output argument as it was.
  std::string version = "unchanged";
  utils::Err err = target::KernelVersion(dir.path(), c.stem, version);
  if (c.version) {
    ASSERT_FALSE(err) << err->text;
    EXPECT_EQ(version, c.version);
  } else {
    ASSERT_TRUE(err);
    EXPECT_THAT(err->text, HasSubstr(c.error));
    EXPECT_EQ(version, "unchanged");
  }
}

// The version starts after the first dash of the name, not after the stem: stem linux-image with
// linux-image-6.1.0 gives image-6.1.0. Files of another stem do not count, two matches are an
// error that lists both, and a name with no dash or nothing behind it holds no version.
INSTANTIATE_TEST_SUITE_P(
    Images, KernelVersionTest,
    testing::Values(VersionCase{{"vmlinuz-6.1.0-1-arm64", "initrd.img-6.1.0-1-arm64", ".notrm"}, "vmlinuz",
                                "6.1.0-1-arm64", ""},
                    VersionCase{{"linux-image-6.1.0"}, "linux-image", "image-6.1.0", ""},
                    VersionCase{{"initrd.img-6.1.0-1-arm64"}, "vmlinuz", nullptr, "no kernel image"},
                    VersionCase{{"vmlinuz-6.1.0-1-arm64", "vmlinuz-6.1.0-2-arm64"}, "vmlinuz", nullptr,
                                "[vmlinuz-6.1.0-1-arm64 vmlinuz-6.1.0-2-arm64]"},
                    VersionCase{{"vmlinuz"}, "vmlinuz", nullptr, "no version in the kernel image name"},
                    VersionCase{{"vmlinuz-"}, "vmlinuz", nullptr, "no version in the kernel image name"}));

// ---- command line -------------------------------------------------------------------------

struct CmdLineCase {
  // The section's default text, which names the board entry to pick.
  const char* def;
  bool crypt;
  const char* expected;  // nullptr: no entry is picked
};

class KernelCmdLineTest : public testing::TestWithParam<CmdLineCase> {};

TEST_P(KernelCmdLineTest, FirstLetterCaseOnlyAndTrimmedEntry) {
  const CmdLineCase& c = GetParam();
  // Each entry has its own console and its own padding, so the result shows which one was picked
  // and that the blanks and tabs around it were removed.
  frame::TBoardTexts section{c.def, "  console=ttyS0 \t", " console=ttyS1", "console=ttyS2 "};
  std::string out = "unchanged";
  utils::Err err = target::KernelCmdLine(section, c.crypt, out);
  if (c.expected) {
    ASSERT_FALSE(err) << err->text;
    EXPECT_EQ(out, c.expected);
  } else {
    ASSERT_TRUE(err);
    EXPECT_THAT(err->text, HasSubstr(c.def));
    EXPECT_EQ(out, "unchanged");
  }
}

// The first letter may have either case, the rest must match: bm1000 and Bm1000 pick the first
// board entry, BM1000 none. The crypt flag is appended as iscrypt=true or iscrypt=false after the
// trimmed text, and default gives the default text itself.
INSTANTIATE_TEST_SUITE_P(Picks, KernelCmdLineTest,
                         testing::Values(CmdLineCase{"bm1000", false, "console=ttyS0 iscrypt=false"},
                                         CmdLineCase{"Bm1000", true, "console=ttyS0 iscrypt=true"},
                                         CmdLineCase{"BM1000", false, nullptr},
                                         CmdLineCase{"bs1000", true, "console=ttyS1 iscrypt=true"},
                                         CmdLineCase{"Mcom03", false, "console=ttyS2 iscrypt=false"},
                                         CmdLineCase{"default", false, "default iscrypt=false"},
                                         CmdLineCase{"elpitech", false, nullptr}));

// ---- earlycon ------------------------------------------------------------------------------

struct EarlyconCase {
  const char* in;
  const char* out;
};

class StripEarlyconTest : public testing::TestWithParam<EarlyconCase> {};

TEST_P(StripEarlyconTest, WordAndItsSpaceGo) {
  EXPECT_EQ(target::StripEarlycon(GetParam().in), GetParam().out);
}

// The word goes together with the space behind it, with or without a value and wherever it stands
// in the line: the third case loses two. Without a space behind it, as before a line end, it
// stays.
INSTANTIATE_TEST_SUITE_P(
    Lines, StripEarlyconTest,
    testing::Values(
        EarlyconCase{"console=ttyS0 earlycon=uart8250,mmio32,0x1 root=x\n", "console=ttyS0 root=x\n"},
        EarlyconCase{"console=ttyS0 earlycon=uart8250,mmio32,0x1\n", "console=ttyS0 earlycon=uart8250,mmio32,0x1\n"},
        EarlyconCase{"a earlycon root=x earlycon=y b\n", "a root=x b\n"},
        // A word at the end of a line is not joined with the next line's words.
        EarlyconCase{"a earlycon=x\nroot=y quiet\n", "a earlycon=x\nroot=y quiet\n"},
        EarlyconCase{"a earlycon=x\r\nroot=y quiet\r\n", "a earlycon=x\r\nroot=y quiet\r\n"},
        EarlyconCase{"no such word\n", "no such word\n"}));

// ---- GRUB configuration ------------------------------------------------------------------

TEST(GrubConfigTest, TemplateFilledWithTheFixedProductDirectory) {
  // The two identifiers differ so that a swap shows: ABCD-1234 belongs in the search line,
  // 0f1e-root in root=UUID=. The kernel and initrd names are each joined to the version with a
  // dash.
  target::GrubEntry e{"vmlinuz", "initrd.img", "6.1.0-1-arm64", "ABCD-1234", "0f1e-root", "console=ttyS0 iscrypt=false"};
  EXPECT_EQ(target::GrubConfig(e),
            "\n"
            "set default=0\n"
            "set timeout=3\n"
            "\n"
            "set menu_color_normal=white/black\n"
            "set menu_color_highlight=black/light-gray\n"
            "set GRUB_TERMINAL=console\n"
            "\n"
            "loadfont unicode\n"
            "menuentry \"Zorv Linux\" {\n"
            "\techo \"Welcome to Zorv Linux\"\n"
            "\tsearch --fs-uuid --set root --no-floppy ABCD-1234\n"
            "\tlinux ($root)/EFI/zorv_linux/vmlinuz-6.1.0-1-arm64 root=UUID=0f1e-root console=ttyS0 iscrypt=false\n"
            "\tinitrd ($root)/EFI/zorv_linux/initrd.img-6.1.0-1-arm64\n"
            "}\n");
}

// ---- the phase ---------------------------------------------------------------------------

const std::string kVersion = "6.1.0-1-arm64";
// A regular expression, because the root directory after -p is temporary and changes from run to
// run; BootBranchTest matches it against the whole command.
const std::string kMknsh = "mknsh -p '.*' -vg 'vg0' -k '6.1.0-1-arm64' -ll 'info' --cmdline 'console=ttyS0 iscrypt=false'";
const std::string kMkefimenu =
    "mkefimenu -vg 'vg0' -k '6.1.0-1-arm64' -ll 'info' -c --cmdline 'console=ttyS0 iscrypt=false' --label 'My Label'";

// Gives each phase test a starting point that succeeds: a physical machine without GRUB menu, one
// kernel image and tools that answer with success. A test changes just what it is about. The
// members root_, runner_ and log_ come from PhaseTest.
class SetUpBootTest : public testing_support::PhaseTest<> {
 protected:
  SetUpBootTest() : PhaseTest("zorv-boot", "debug") {}
  void SetUp() override {
    frame::Globals& g = frame::G();
    g.config.BootPath = "boot/efi";
    g.config.KernelName = "vmlinuz";
    g.config.InitrdName = "initrd.img";
    g.config.ZorvLabel = "My Label";
    g.config.CmdLine = {"bm1000", " console=ttyS0 ", "", ""};
    g.settings.LabelDir = "my_label";
    g.settings.VgName = "vg0";
    g.settings.LogLevel = "info";
    // Shorter than the version in the image name, so a test can tell whether the phase replaced
    // it.
    g.settings.KernelVer = "6.1.0";
    g.settings.CryptEnabled = false;
    g.settings.Virtio = g.settings.Elvees = g.settings.GrubMenu = false;
    g.partPlan["boot"].UUID = "ABCD-1234";
    g.partPlan["root"].UUID = "0f1e-root";
    std::filesystem::create_directories(ProductDir());
    WriteFile(ProductDir() + "/vmlinuz-" + kVersion, "MZ");
    WriteFile(ProductDir() + "/initrd.img-" + kVersion, "");
    runner_.On("mknsh .*").On("mkefimenu .*").On("cp .*").On("tput cnorm");
  }

  std::string Efi() const { return root_.path() + "/boot/efi/EFI"; }
  std::string ProductDir() const { return Efi() + "/my_label"; }

  // Runs the phase; the exit status when it ends the run.
  std::optional<int> RunPhase() {
    testing_support::CaptureFd terminal(1);  // the fatal path clears the screen
    try {
      target::SetUpBoot();
    } catch (const frame::ExitRequest& e) {
      return e.status;
    }
    return std::nullopt;
  }
};

TEST_F(SetUpBootTest, MarkerOverwrittenVersionReplacedAndCommandsQuoted) {
  // Longer than the new text, so leftovers would show if the file were not truncated.
  WriteFile(ProductDir() + "/.notrm", "an older text that is longer");
  frame::G().config.CmdLine.Bm1000 = "console=ttyS0 it's";
  ASSERT_EQ(RunPhase(), std::nullopt);
  EXPECT_EQ(ReadFile(ProductDir() + "/.notrm"), "do not delete this system file\n");
  EXPECT_EQ(frame::G().settings.KernelVer, kVersion);
  EXPECT_THAT(log_.Text(), HasSubstr("get kernel version: " + kVersion));
  const std::string q = "'console=ttyS0 it'\\''s iscrypt=false'";
  // ElementsAre also fixes the order and the number: startup.nsh is made before the firmware
  // entry, and nothing else runs.
  EXPECT_THAT(runner_.commands(),
              ElementsAre("mknsh -p '" + root_.path() + "' -vg 'vg0' -k '" + kVersion + "' -ll 'info' --cmdline " + q,
                          "mkefimenu -vg 'vg0' -k '" + kVersion + "' -ll 'info' -c --cmdline " + q +
                              " --label 'My Label'"));
}

TEST_F(SetUpBootTest, MissingProductDirectoryFailsTheMarkerWith9) {
  // Without the directory the marker file cannot be created. The phase must stop there, before
  // either tool runs, so the sole command is the one that shows the cursor again.
  std::filesystem::remove_all(ProductDir());
  EXPECT_EQ(RunPhase(), frame::kExitMakeFile);
  EXPECT_THAT(log_.Text(), HasSubstr("making file: " + ProductDir() + "/.notrm"));
  EXPECT_THAT(runner_.commands(), ElementsAre("tput cnorm"));
}

struct FatalVersionCase {
  std::vector<const char*> extra;  // files beside the installed kernel
  bool removeKernel;
  const char* logged;
};

class SetUpBootVersionTest : public SetUpBootTest, public testing::WithParamInterface<FatalVersionCase> {};

TEST_P(SetUpBootVersionTest, NoneOrSeveralImagesEndTheRunWith21) {
  if (GetParam().removeKernel) std::filesystem::remove(ProductDir() + "/vmlinuz-" + kVersion);
  for (const char* f : GetParam().extra) WriteFile(ProductDir() + "/" + f, "");
  EXPECT_EQ(RunPhase(), frame::kExitCommand);
  EXPECT_THAT(log_.Text(), HasSubstr("get kernel version"));
  EXPECT_THAT(log_.Text(), HasSubstr(GetParam().logged));
  // The setting keeps its old value when no single version was found, and neither tool has been
  // called with a wrong one.
  EXPECT_EQ(frame::G().settings.KernelVer, "6.1.0");
  EXPECT_THAT(runner_.commands(), ElementsAre("tput cnorm"));
}

INSTANTIATE_TEST_SUITE_P(Images, SetUpBootVersionTest,
                         testing::Values(FatalVersionCase{{}, true, "no kernel image"},
                                         FatalVersionCase{{"vmlinuz-6.1.0-2-arm64"}, false,
                                                          "[vmlinuz-6.1.0-1-arm64 vmlinuz-6.1.0-2-arm64]"}));

TEST_F(SetUpBootTest, DefaultNamingNoEntryEndsTheRunWith19) {
  // Only the first letter may be in either case, so BM1000 names no entry and the run ends before
  // a tool gets a command line.
  frame::G().config.CmdLine.Default = "BM1000";
  EXPECT_EQ(RunPhase(), frame::kExitConfigDecode);
  EXPECT_THAT(log_.Text(), HasSubstr("kernel command line"));
  EXPECT_THAT(log_.Text(), HasSubstr("BM1000"));
  EXPECT_THAT(runner_.commands(), ElementsAre("tput cnorm"));
}

// The first three fields are the settings, the last four the steps expected from them.
struct BranchCase {
  bool virtio, elvees, grub;
  bool earlycon, elveesFiles, efiMenu, grubConfig;
};

class BootBranchTest : public SetUpBootTest, public testing::WithParamInterface<BranchCase> {};

TEST_P(BootBranchTest, StepsFollowMachineAndBoard) {
  const BranchCase& c = GetParam();
  frame::G().settings.Virtio = c.virtio;
  frame::G().settings.Elvees = c.elvees;
  frame::G().settings.GrubMenu = c.grub;
  // The decision is checked on its own first, then through the commands and files of a full run,
  // so a failure shows which of the two went wrong.
  target::BootSteps steps = target::BootStepsFor(c.virtio, c.elvees, c.grub);
  EXPECT_EQ(steps.earlycon, c.earlycon);
  EXPECT_EQ(steps.elveesFiles, c.elveesFiles);
  EXPECT_EQ(steps.efiMenu, c.efiMenu);
  EXPECT_EQ(steps.grubConfig, c.grubConfig);

  ASSERT_EQ(RunPhase(), std::nullopt);
  const std::vector<std::string> cmds = runner_.commands();
  ASSERT_FALSE(cmds.empty());
  EXPECT_TRUE(RE2::FullMatch(cmds[0], kMknsh)) << cmds[0];
  EXPECT_EQ(std::filesystem::exists(root_.File("lib/firmware/ast_dp501_fw.bin")), c.earlycon);
  const std::string bootCp = "cp /usr/local/libexec/assets/bootaa64.efi '" + Efi() + "/boot'";
  const std::string shellCp = "cp /usr/local/libexec/assets/shellaa64.efi '" + Efi() + "/boot/grubaa64.efi'";
  const std::string efiCp = "cp /usr/local/libexec/assets/*.efi '" + Efi() + "/boot'";
  // The first command was matched by pattern above and is taken over as it is. The rest must
  // follow in this order: Elvees copies, firmware entry, GRUB files.
  std::vector<std::string> expected = {cmds[0]};
  if (c.elveesFiles) expected.insert(expected.end(), {bootCp, shellCp});
  if (c.efiMenu) expected.push_back(kMkefimenu);
  if (c.grubConfig) expected.push_back(efiCp);
  EXPECT_EQ(cmds, expected);
  EXPECT_EQ(std::filesystem::exists(Efi() + "/debian/grub.cfg"), c.grubConfig);
  // Both kinds of copy go into EFI/boot, so the directory exists exactly when one of them is made.
  EXPECT_EQ(std::filesystem::is_directory(Efi() + "/boot"), c.elveesFiles || c.grubConfig);
}

// All eight combinations of the three settings. Virtio alone decides the earlycon step and Elvees
// alone its files; the firmware entry needs both off, and the GRUB configuration needs GrubMenu on
// as well. With Virtio and GrubMenu on, for instance, GrubMenu has no effect.
INSTANTIATE_TEST_SUITE_P(Settings, BootBranchTest,
                         testing::Values(BranchCase{true, false, false, true, false, false, false},
                                         BranchCase{true, false, true, true, false, false, false},
                                         BranchCase{true, true, false, true, true, false, false},
                                         BranchCase{true, true, true, true, true, false, false},
                                         BranchCase{false, true, false, false, true, false, false},
                                         BranchCase{false, true, true, false, true, false, false},
                                         BranchCase{false, false, false, false, false, true, false},
                                         BranchCase{false, false, true, false, false, true, true}));

TEST_F(SetUpBootTest, VirtualMachineScriptLosesEarlyconAndMissingScriptOnlyWarns) {
  frame::G().settings.Virtio = true;
  // No startup.nsh exists in this first run: the failed read is logged and the phase still returns
  // normally.
  ASSERT_EQ(RunPhase(), std::nullopt);
  EXPECT_EQ(ReadFile(root_.File("lib/firmware/ast_dp501_fw.bin")), "\n");
  EXPECT_THAT(log_.Text(), HasSubstr("read file: " + root_.path() + "/boot/efi/startup.nsh"));

  const std::string script = root_.path() + "/boot/efi/startup.nsh";
  WriteFile(script, "@echo -off\nvmlinuz console=ttyS0 earlycon=uart8250,mmio32,0x1 root=x\n");
  // Executable before the second run, so that the check for 0644 below shows the mode being set
  // and not merely kept.
  std::filesystem::permissions(script, static_cast<std::filesystem::perms>(0755));
  ASSERT_EQ(RunPhase(), std::nullopt);
  EXPECT_EQ(ReadFile(script), "@echo -off\nvmlinuz console=ttyS0 root=x\n");
  EXPECT_EQ(std::filesystem::status(script).permissions(), static_cast<std::filesystem::perms>(0644));
}

TEST_F(SetUpBootTest, ElveesDeviceTreesCopiedWhenTheKernelHasThem) {
  frame::G().settings.Elvees = true;
  // The path holds the version found in the image name, not the 6.1.0 from the settings. Without
  // this directory no cp -r is run, as the Elvees rows of BootBranchTest show.
  const std::string dtb = root_.path() + "/usr/lib/linux-image-" + kVersion + "/elvees";
  std::filesystem::create_directories(dtb);
  ASSERT_EQ(RunPhase(), std::nullopt);
  EXPECT_THAT(runner_.commands(), Contains("cp -r '" + dtb + "' '" + root_.path() + "/boot/efi/dtb'"));
}

struct FatalCopyCase {
  const char* failing;  // pattern of the failing command
  const char* message;
};

class ElveesCopyTest : public SetUpBootTest, public testing::WithParamInterface<FatalCopyCase> {};

TEST_P(ElveesCopyTest, FailingCopyEndsTheRunWith21) {
  frame::G().settings.Elvees = true;
  // The device tree directory must exist, or the third case would never reach its copy.
  std::filesystem::create_directories(root_.path() + "/usr/lib/linux-image-" + kVersion + "/elvees");
  // Added after the fixture's general cp rule; the test needs this later, narrower answer to win.
  runner_.On(GetParam().failing, "", 1);
  EXPECT_EQ(RunPhase(), frame::kExitCommand);
  EXPECT_THAT(log_.Text(), HasSubstr(GetParam().message));
}

INSTANTIATE_TEST_SUITE_P(Copies, ElveesCopyTest,
                         testing::Values(FatalCopyCase{"cp .*/bootaa64.efi .*", "copying bootaa64.efi"},
                                         FatalCopyCase{"cp .*/shellaa64.efi .*", "copying shellaa64.efi"},
                                         FatalCopyCase{"cp -r .*", "copying dtb"}));

// The machine must keep a way to start the installed system: none made ends the run, one
// failed beside another is shown to the operator and the run goes on.
struct BootPathCase {
  // Becomes the end of the test's name, so GoogleTest wants letters, digits and underscores here,
  // and each name must be unique.
  const char* name;
  bool virtio, elvees, grub;
  bool nshFails, menuFails, grubFilesFail;
  bool fatal;
  const char* shown;  // what the error box says; nullptr: no box
};

class BootPathTest : public SetUpBootTest, public testing::WithParamInterface<BootPathCase> {};

TEST_P(BootPathTest, NoWayToStartIsFatalAFailedOneIsShown) {
  const BootPathCase& c = GetParam();
  frame::G().settings.Virtio = c.virtio;
  frame::G().settings.Elvees = c.elvees;
  frame::G().settings.GrubMenu = c.grub;
  runner_.On("mknsh .*", "", c.nshFails ? 1 : 0).On("mkefimenu .*", "", c.menuFails ? 2 : 0);
  // The star is escaped, so this answers the copy of *.efi for GRUB and leaves the two single-file
  // copies for Elvees alone. The dialog rule answers the error box.
  runner_.On("cp .*\\*\\.efi .*", "", c.grubFilesFail ? 1 : 0).On("dialog .*--msgbox.*");
  EXPECT_EQ(RunPhase(), c.fatal ? std::optional<int>(frame::kExitCommand) : std::nullopt);
  std::vector<std::string> boxes;
  for (const auto& cmd : runner_.commands())
    if (cmd.find("--msgbox") != std::string::npos) boxes.push_back(cmd);
  if (c.fatal) EXPECT_THAT(log_.Text(), HasSubstr("[ ERROR ] - boot set-up [ not made: ["));
  if (!c.shown) {
    EXPECT_THAT(boxes, IsEmpty());
    return;
  }
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_THAT(boxes[0], HasSubstr(c.shown));
  EXPECT_THAT(log_.Text(), HasSubstr(std::string("[ ERROR ] - ") + c.shown));

  // In the stdout mode the line on the terminal is all: no box waits for a key.
  const size_t before = runner_.commands().size();
  frame::G().settings.Verbose = true;
  EXPECT_EQ(RunPhase(), std::nullopt);
  const std::vector<std::string> all = runner_.commands();
  // The runner still holds the first run's commands, box included, so the look starts behind them.
  for (size_t i = before; i < all.size(); ++i) EXPECT_THAT(all[i], Not(HasSubstr("--msgbox")));
}

// The ways to start are startup.nsh, the firmware entry and GRUB. In grub_left the first two fail
// and GRUB remains, so the run goes on with a box; physical_grub_none loses all three and ends.
// Virtual machines and Elvees boards get no firmware entry, so a failed script alone is fatal
// there.
INSTANTIATE_TEST_SUITE_P(
    Machines, BootPathTest,
    testing::Values(
        BootPathCase{"all_made", false, false, true, false, false, false, false, nullptr},
        BootPathCase{"script_failed_entry_made", false, false, false, true, false, false, false,
                     "boot set-up: not made: [startup.nsh]; the machine starts through: [firmware boot entry]"},
        BootPathCase{"entry_failed_script_made", false, false, false, false, true, false, false,
                     "boot set-up: not made: [firmware boot entry]; the machine starts through: [startup.nsh]"},
        BootPathCase{"grub_left", false, false, true, true, true, false, false,
                     "boot set-up: not made: [startup.nsh firmware boot entry]; the machine starts through: [GRUB]"},
        BootPathCase{"physical_none", false, false, false, true, true, false, true, nullptr},
        BootPathCase{"physical_grub_none", false, false, true, true, true, true, true, nullptr},
        BootPathCase{"virtual_machine_script_failed", true, false, false, true, false, false, true, nullptr},
        BootPathCase{"elvees_script_failed", false, true, false, true, false, false, true, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

struct ToolLevelCase {
  const char* runLevel;   // -ll of the installer
  const char* toolLevel;  // -ll of mknsh and mkefimenu
};

class BootToolLevelTest : public SetUpBootTest, public testing::WithParamInterface<ToolLevelCase> {};

TEST_P(BootToolLevelTest, ToolsGetALevelTheyAcceptAndTheirFailureIsAnError) {
  frame::G().settings.LogLevel = GetParam().runLevel;
  // Both tools fail, yet both must be called: the first failure alone does not end the run.
  runner_.On("mknsh .*", "", 2).On("mkefimenu .*", "", 2);
  EXPECT_EQ(RunPhase(), frame::kExitCommand);  // no way left to start the system
  const std::string ll = std::string(" -ll '") + GetParam().toolLevel + "' ";
  std::vector<std::string> cmds = runner_.commands();
  std::erase(cmds, "tput cnorm");
  ASSERT_EQ(cmds.size(), 2u);
  EXPECT_EQ(cmds[0].rfind("mknsh ", 0), 0u);
  EXPECT_THAT(cmds[0], HasSubstr(ll));
  EXPECT_EQ(cmds[1].rfind("mkefimenu ", 0), 0u);
  EXPECT_THAT(cmds[1], HasSubstr(ll));
  EXPECT_THAT(log_.Text(), HasSubstr("[ ERROR ] - make startup.nsh [ exit status 2 ]\n"));
  EXPECT_THAT(log_.Text(), HasSubstr("[ ERROR ] - make EFI menu [ exit status 2 ]\n"));
}

// Upper case is accepted and lowered, as in DEBUG and Trace; a level outside the tools' set, such
// as warning, becomes info. The text debug; reboot is replaced as a whole, not cut at the
// semicolon. The tests are named by index because these texts hold characters that GoogleTest does
// not allow in a name.
INSTANTIATE_TEST_SUITE_P(Levels, BootToolLevelTest,
                         testing::Values(ToolLevelCase{"info", "info"}, ToolLevelCase{"debug", "debug"},
                                         ToolLevelCase{"DEBUG", "debug"}, ToolLevelCase{"Trace", "trace"},
                                         ToolLevelCase{"warning", "info"}, ToolLevelCase{"", "info"},
                                         ToolLevelCase{"debug; reboot", "info"}),
                         [](const auto& info) { return "Case" + std::to_string(info.index); });

TEST_F(SetUpBootTest, GrubConfigurationFileEndsWithTwoNewlines) {
  frame::G().settings.GrubMenu = true;
  ASSERT_EQ(RunPhase(), std::nullopt);
  const std::string text = ReadFile(Efi() + "/debian/grub.cfg");
  EXPECT_THAT(text, HasSubstr("\tlinux ($root)/EFI/zorv_linux/vmlinuz-" + kVersion +
                              " root=UUID=0f1e-root console=ttyS0 iscrypt=false\n"));
  // GrubConfig itself ends with one newline after the brace, so the second one is added when the
  // phase writes the file.
  EXPECT_EQ(text.substr(text.size() - 3), "}\n\n");
}

}  // namespace
