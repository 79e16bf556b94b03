/*
 * Checks the two stages that write system files into an installed tree, target::WriteSystemFiles
 * and target::WriteServices, against a temporary target directory. The fixture loads frame::G()
 * with a boot path, a partition plan and a chroot prefix; a scripted runner then answers the shell
 * commands of a stage and records them, so the tests can compare the commands, the files left in
 * the tree and the log. The answers must be registered before the stage runs. Two tests also
 * replay recorded commands in a real shell.
 */
#include "target/sysfiles.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <re2/re2.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "frame/exit_status.h"
#include "frame/globals.h"
#include "support/capture.h"
#include "support/phase_fixture.h"
#include "support/scripted_runner.h"
#include "utils/strings.h"

namespace {

using testing_support::ExitStatusOf;

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::Not;
using testing_support::CaptureFd;
using testing_support::ReadFile;
using testing_support::ScriptedRunner;
using testing_support::WriteFile;

// The texts as the installed system must get them; <T> stands for a tab.
const char* const kConsole = R"~(
if [[ -f %[1]s/etc/default/console-setup ]]; then
<T>sed -i -e 's/CHARMAP=.*/CHARMAP="UTF-8"/' -e 's/CODESET=.*/CODESET="CyrSlav"/' %[1]s/etc/default/console-setup;
else
<T>echo -e 'CHARMAP="UTF-8"\nCODESET="CyrSlav"' >%[1]s/etc/default/console-setup;
fi;
echo 'LANG="ru_RU.UTF-8"' >>%[1]s/etc/environment;
sed -i 's/\(#.*\)\(ru_RU\|en_US\)\(\.UTF-8 UTF-8\)/\2\3/' %[1]s/etc/locale.gen;
echo 'LANG="ru_RU.UTF-8"' >%[1]s/etc/locale.conf;
ln -srf %[1]s/usr/share/zoneinfo/Europe/Moscow %[1]s/etc/localtime)~";
// dmidecode is asked first; lscpu fills in both values when either one is empty. The last sed adds
// the two lines after each processor line, and the result is bind-mounted over /proc/cpuinfo,
// which cannot be edited in place.
const char* const kCpuinfo = R"~(#!/bin/bash

which dmidecode && { \
<T>dmidecode >/dev/null 2>&1 && { \
<T><T>vendor_id=$(dmidecode -s processor-manufacturer)
<T><T>model_name=$(dmidecode -s processor-version)
<T>}
}

[[ -z ${vendor_id} || -z ${model_name} ]] && { \
<T>vendor_id=$(lscpu |awk -F: '/Vendor ID/{print $2}'|sed -e 's/ \{2,\}//g')
<T>model_name=$(lscpu |awk -F: '/Model name/{print $2}'|sed -n '1s/ \{2,\}//gp')
}

sed "s/^\(processor.*\)$/\1\nvendor_id       : ${vendor_id}\nmodel name      : ${model_name}/g" /proc/cpuinfo >/etc/cpuinfo

mount --bind --no-mtab /etc/cpuinfo /proc/cpuinfo

)~";
// RemainAfterExit keeps the unit active after its script has exited, which fits a bind mount that
// outlasts the script. WantedBy names the target whose wants directory gets the link in
// ServicesAndMessages.
const char* const kService = R"~(
[Unit]
Description=Service for adding information about the processor
Requires=local-fs.target
After=local-fs.target

[Service]
Type=oneshot
ExecStart=/usr/local/bin/cpuinfo.sh
RemainAfterExit=true

[Install]
WantedBy=multi-user.target

)~";
// The colour variables are not set here, so they have to come from the sourced color.sh, which
// stage A copies into the target. The memory figure is used over total: 512 of 2048 prints as
// 25.0% of 2048MB.
const char* const kMotd = R"~(#!/bin/bash

. /etc/profile.d/color.sh

echo -e ${BLUE}
figlet -f slant $(awk '{gsub("-", " - ", $1); print $1}' /etc/issue.net)
echo -e ${RESET}

UPTIME=$(uptime -p | sed 's/up //')
LOAD=$(cat /proc/loadavg | awk '{print $1" "$2" "$3}')
MEM_INFO=$(free -m | awk '/Mem:/ { printf("%3.1f%% of %dMB", $3/$2*100, $2) }')
DISK_INFO=$(df -h / | awk '/\// { printf("%s of %s", $(NF-1), $2) }')
IP_ADDR=$(hostname -I | awk '{print $1}')

# 3. ВЫВОД ТАБЛИЦЫ
echo "------------------------------------------------------------"
printf "${GREEN}%-15s${RESET} %-20s ${GREEN}%-12s${RESET} %s\n" "System load:" "$LOAD" "IP addr:" "$IP_ADDR"
printf "${GREEN}%-15s${RESET} %-20s ${GREEN}%-12s${RESET} %s\n" "Memory usage:" "$MEM_INFO" "Disk usage:" "$DISK_INFO"
printf "${GREEN}%-15s${RESET} %-20s\n" "Up time:" "$UPTIME"
echo "------------------------------------------------------------"

)~";

// A raw string would keep \t as two characters, so the tabs are marked in the texts and put in
// here.
std::string Tabs(const char* text) { return utils::ReplaceAll(text, "<T>", "\t"); }

const std::string kPrefix = "LC_ALL=C.UTF-8 LANG=C.UTF-8 /usr/sbin/chroot /tmp/tmp.t /bin/bash -e -c ";

// A target tree with the directories the packages would have made.
class SysFilesTest : public testing_support::PhaseTest<> {
 protected:
  SysFilesTest() : PhaseTest("zorv-sysfiles-test") {}
  void SetUp() override {
    // frame::G() is shared by the tests of the process, so settings and config go back to their
    // defaults first; otherwise Elvees or BootPath from an earlier test could change the commands.
    frame::Globals& g = frame::G();
    g.settings = frame::RunSettings{};
    g.config = frame::TConfig{};
    g.config.BootPath = "boot/efi";
    g.chrootPrefix = kPrefix;
    g.backTitle = "Zorv";
    // Width 72, then height 16; dialog takes them the other way round, so the expected boxes end
    // in 16 72.
    g.mainShell = {"bash", {72, 16}};
    // Each entry holds mount point, size and UUID, the last being what the table writes after
    // UUID=.
    g.partPlan = {{"boot", {"/boot/efi", "512", "B-1"}},
                  {"swap", {"none", "2G", "S-2"}},
                  {"root", {"/", "20G", "R-3"}},
                  {"home", {"/home", "30%FREE", "H-4"}}};
    // The stages write files into these directories without making them, so a missing one makes
    // the step fail; the failure tests depend on that.
    for (const char* d : {"etc/profile.d", "etc/default", "etc/update-motd.d", "usr/local/bin",
                          "lib/systemd/system/multi-user.target.wants"})
      fs::create_directories(root_.File(d));
  }
};

// ---- stage C --------------------------------------------------------------------------------

struct FstabCase {
  const char* name;
  // No leading slash. The boot entry's mount point is taken from here and not from the plan: in
  // no_swap the plan says /boot/efi, yet the table gets /boot.
  const char* bootPath;
  frame::PartPlanMap plan;
  const char* want;  // <T> for tabs
};

class FstabTest : public SysFilesTest, public ::testing::WithParamInterface<FstabCase> {};

TEST_P(FstabTest, BuiltFromThePlan) {
  const FstabCase& c = GetParam();
  frame::G().config.BootPath = c.bootPath;
  frame::G().partPlan = c.plan;
  WriteFile(Root("/etc/fstab"), "# an old table\n");
  // (?s) lets the dot match line feeds, without which the multi-line console script would not be
  // covered.
  runner_.On("(?s).*");
  target::WriteSystemFiles();
  EXPECT_EQ(ReadFile(Root("/etc/fstab")), Tabs(c.want));
}

const frame::TPart kBoot{"/boot/efi", "512", "B-1"}, kSwap{"none", "2G", "S-2"}, kRoot{"/", "20G", "R-3"},
    kHome{"/home", "30%", "H-4"};

// Root comes first, then swap, then boot, then the remaining entries in name order: in
// extra_volume data precedes home though it is listed last. The final field is the fsck pass, 1
// for root, 2 for the other file systems and 0 for swap. An entry whose UUID is empty gets no
// line, since UUID= with nothing after it could not be mounted.
INSTANTIATE_TEST_SUITE_P(
    Plans, FstabTest,
    ::testing::Values(
        FstabCase{"standard", "boot/efi", {{"boot", kBoot}, {"swap", kSwap}, {"root", kRoot}, {"home", kHome}},
                  "UUID=R-3<T>/<T>ext4<T>defaults<T>1<T>1\nUUID=S-2<T>none<T>swap<T>sw<T>0<T>0\n"
                  "UUID=B-1<T>/boot/efi<T>vfat<T>defaults<T>1<T>2\nUUID=H-4<T>/home<T>ext4<T>defaults<T>1<T>2\n"},
        FstabCase{"no_swap", "boot", {{"boot", kBoot}, {"swap", {"none", "0", ""}}, {"root", kRoot}, {"home", kHome}},
                  "UUID=R-3<T>/<T>ext4<T>defaults<T>1<T>1\nUUID=B-1<T>/boot<T>vfat<T>defaults<T>1<T>2\n"
                  "UUID=H-4<T>/home<T>ext4<T>defaults<T>1<T>2\n"},
        FstabCase{"extra_volume",
                  "boot/efi",
                  {{"boot", kBoot}, {"swap", kSwap}, {"root", kRoot}, {"home", kHome}, {"data", {"/srv/data", "10%", "D-5"}}},
                  "UUID=R-3<T>/<T>ext4<T>defaults<T>1<T>1\nUUID=S-2<T>none<T>swap<T>sw<T>0<T>0\n"
                  "UUID=B-1<T>/boot/efi<T>vfat<T>defaults<T>1<T>2\nUUID=D-5<T>/srv/data<T>ext4<T>defaults<T>1<T>2\n"
                  "UUID=H-4<T>/home<T>ext4<T>defaults<T>1<T>2\n"},
        FstabCase{"entry_without_uuid_skipped",
                  "boot/efi",
                  {{"boot", kBoot}, {"swap", kSwap}, {"root", kRoot}, {"home", {"/home", "0", ""}}},
                  "UUID=R-3<T>/<T>ext4<T>defaults<T>1<T>1\nUUID=S-2<T>none<T>swap<T>sw<T>0<T>0\n"
                  "UUID=B-1<T>/boot/efi<T>vfat<T>defaults<T>1<T>2\n"}),
    [](const auto& info) { return std::string(info.param.name); });

class StageCTest : public SysFilesTest, public ::testing::WithParamInterface<bool> {};

TEST_P(StageCTest, CommandsAndProfile) {
  const bool elvees = GetParam();
  frame::G().settings.Elvees = elvees;
  runner_.On("(?s).*");
  target::WriteSystemFiles();

  // The command list must match in number and order. The console text gets the target path at each
  // %[1]s. In the link command the boot path stands in quotes of its own, and the blank before the
  // second path sits inside the first Root argument.
  std::vector<std::string> want = {utils::ReplaceAll(Tabs(kConsole), "%[1]s", root_.path()), kPrefix + "locale-gen",
                                   "ln -sr " + Root("/'boot/efi'/EFI ") + Root("/boot/EFI")};
  if (elvees) want.push_back("cp /usr/local/libexec/assets/*.fw " + Root("/lib/firmware/rtl_nic/"));
  EXPECT_THAT(runner_.commands(), ElementsAreArray(want));
  const auto ran = runner_.ran();
  EXPECT_THAT(ran[0].box, HasSubstr("--progressbox \"Locale console setup\" 16 72"));
  EXPECT_THAT(ran[1].box, HasSubstr("--progressbox \"Locale generation\" 16 72"));
  EXPECT_FALSE(ran[2].boxed);
  EXPECT_EQ(ReadFile(Root("/etc/profile.d/zorv.sh")), "alias setupclient=\"sysmonconf -c prom $@\"\n");
  EXPECT_TRUE(fs::is_directory(Root("/boot/efi/EFI")));
  EXPECT_EQ(fs::is_directory(Root("/lib/firmware/rtl_nic")), elvees);
}

INSTANTIATE_TEST_SUITE_P(Boards, StageCTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "elvees" : "other"; });

// With the EFI system partition at /boot the link would point at itself (ln fails on vfat).
TEST_F(SysFilesTest, NoLinkWhenTheEfiPartitionIsBoot) {
  frame::G().config.BootPath = "boot";
  runner_.On("(?s).*");
  target::WriteSystemFiles();
  for (const auto& c : runner_.commands()) EXPECT_THAT(c, Not(HasSubstr("/EFI"))) << c;
  EXPECT_TRUE(fs::is_directory(Root("/boot/EFI")));
}

// The console script and the EFI link as real bash runs them on a target tree.
TEST_F(SysFilesTest, ConsoleLocaleAndLinkInTheTarget) {
  // The two rounds take the two branches of the console script: editing an existing console-setup,
  // then creating one.
  for (bool consoleExists : {true, false}) {
    // Without this the second round would meet the console-setup file and the EFI link of the
    // first, and ln -sr has no -f to replace a link.
    fs::remove_all(Root("/etc"));
    fs::remove_all(Root("/boot"));
    fs::create_directories(Root("/etc/profile.d"));
    fs::create_directories(Root("/etc/default"));
    fs::create_directories(Root("/usr/share/zoneinfo/Europe"));
    WriteFile(Root("/usr/share/zoneinfo/Europe/Moscow"), "TZif");
    if (consoleExists)
      WriteFile(Root("/etc/default/console-setup"), "ACTIVE_CONSOLES=\"/dev/tty[1-6]\"\nCHARMAP=\"ISO-8859-15\"\nCODESET=\"Lat15\"\n");
    WriteFile(Root("/etc/environment"), "PATH=/usr/bin\n");
    // Only a line with ru_RU or en_US directly before .UTF-8 UTF-8 loses its comment mark, so the
    // en_US line becomes en_US.UTF-8 UTF-8. The ISO-8859-5 line lacks that suffix and de_DE is not
    // among the names, so both stay.
    WriteFile(Root("/etc/locale.gen"), "# de_DE.UTF-8 UTF-8\n# en_US.UTF-8 UTF-8\n# ru_RU.UTF-8 UTF-8\n# ru_RU ISO-8859-5\n");
    // A runner of its own for each round, so that indexes 0 and 2 below count from this round's
    // first command.
    ScriptedRunner local;
    local.On("(?s).*");
    target::WriteSystemFiles();
    // With the scripted runner removed, ShellExec reaches a real shell. The returned pointer is
    // kept because the runner has to be put back after the replay.
    logging::CommandRunner* scripted = logging::SetCommandRunner(nullptr);
    // Index 1 is left out: locale-gen goes through the chroot prefix, whose root is not this tree.
    for (const std::string& command : {local.commands()[0], local.commands()[2]}) {
      logging::ExecResult r = frame::G().mainShell.ShellExec(command);
      EXPECT_EQ(r.err, std::nullopt) << command;
    }
    logging::SetCommandRunner(scripted);

    EXPECT_EQ(ReadFile(Root("/etc/default/console-setup")),
              consoleExists ? "ACTIVE_CONSOLES=\"/dev/tty[1-6]\"\nCHARMAP=\"UTF-8\"\nCODESET=\"CyrSlav\"\n"
                            : "CHARMAP=\"UTF-8\"\nCODESET=\"CyrSlav\"\n");
    EXPECT_EQ(ReadFile(Root("/etc/environment")), "PATH=/usr/bin\nLANG=\"ru_RU.UTF-8\"\n");
    EXPECT_EQ(ReadFile(Root("/etc/locale.gen")), "# de_DE.UTF-8 UTF-8\nen_US.UTF-8 UTF-8\nru_RU.UTF-8 UTF-8\n# ru_RU ISO-8859-5\n");
    EXPECT_EQ(ReadFile(Root("/etc/locale.conf")), "LANG=\"ru_RU.UTF-8\"\n");
    // Relative links keep their meaning once the target tree becomes the root directory; an
    // absolute one would carry the temporary path.
    EXPECT_EQ(fs::read_symlink(Root("/etc/localtime")), "../usr/share/zoneinfo/Europe/Moscow");
    EXPECT_EQ(fs::read_symlink(Root("/boot/EFI")), "efi/EFI");
  }
}

struct StageCFailure {
  const char* name;
  const char* failing;  // a command pattern that fails, or ""
  const char* blocker;  // a file put where a directory must go, or ""
  // 9 for a file that cannot be made, 10 for a directory, 21 for a command that fails.
  int status;
  const char* message;  // %D stands for the target directory
};

class StageCFatalTest : public SysFilesTest, public ::testing::WithParamInterface<StageCFailure> {};

TEST_P(StageCFatalTest, EndsTheRun) {
  const StageCFailure& c = GetParam();
  frame::G().settings.Elvees = true;
  // A plain file where a directory belongs makes the step fail even when the tests run as root,
  // which permission bits would not do.
  if (*c.blocker) {
    fs::remove_all(root_.File(c.blocker));
    WriteFile(root_.File(c.blocker), "x");
  }
  runner_.On("(?s).*");
  // Registered after the catch-all, the failing pattern has to win over it.
  if (*c.failing) runner_.On(c.failing, "", 1);
  EXPECT_EQ(ExitStatusOf([] { target::WriteSystemFiles(); }), c.status);
  EXPECT_THAT(log_.Text(), HasSubstr("[ ERROR ] - " + utils::ReplaceAll(c.message, "%D", root_.path()) + " ["));
  // tput cnorm shows the cursor again on the way out; as the last command it proves that no later
  // step ran after the failure.
  EXPECT_EQ(runner_.commands().back(), "tput cnorm");
}

INSTANTIATE_TEST_SUITE_P(
    Steps, StageCFatalTest,
    ::testing::Values(
        StageCFailure{"fstab", "", "etc", 9, "making file: %D/etc/fstab"},
        StageCFailure{"console", "(?s)\nif .*", "", 21, "Locale console setup"},
        StageCFailure{"locale_gen", ".*locale-gen", "", 21, "Locale generation"},
        StageCFailure{"profile", "", "etc/profile.d", 9, "making file: %D/etc/profile.d/zorv.sh"},
        StageCFailure{"efi_dir", "", "boot", 10, "make dir: boot/efi/EFI"},
        StageCFailure{"efi_link", "ln -sr .*", "", 21, "creating link: boot/efi"},
        StageCFailure{"firmware_dir", "", "lib/firmware", 10, "make dir: /lib/firmware/rtl_nic"},
        StageCFailure{"firmware_copy", "cp .*", "", 21, "copying rtl_nic fw"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- stage D --------------------------------------------------------------------------------

TEST_F(SysFilesTest, ServicesAndMessages) {
  WriteFile(Root("/etc/default/ntpsec"), "# ntpsec\n#IGNORE_DHCP=no\nNTPD_OPTS='-g -N'\n");
  WriteFile(Root("/etc/motd"), "old message\n");
  runner_.On("(?s).*");
  target::WriteServices();

  EXPECT_EQ(ReadFile(Root("/usr/local/bin/cpuinfo.sh")), Tabs(kCpuinfo));
  EXPECT_EQ(ReadFile(Root("/lib/systemd/system/cpuinfo.service")), Tabs(kService));
  EXPECT_EQ(ReadFile(Root("/etc/update-motd.d/30-zorv-style")), Tabs(kMotd));
  EXPECT_EQ(ReadFile(Root("/etc/default/ntpsec")), "# ntpsec\n#IGNORE_DHCP=\"yes\"\nNTPD_OPTS='-g -N'\n");
  // ElementsAre also fails on a missing, extra or reordered command. Removing and touching motd
  // leaves an empty file in place of the old message.
  EXPECT_THAT(runner_.commands(),
              ElementsAre("chmod +x " + Root("/usr/local/bin/cpuinfo.sh"),
                          "ln -sfr " + Root("/lib/systemd/system/cpuinfo.service") + " " +
                              Root("/lib/systemd/system/multi-user.target.wants/"),
                          "chmod +x " + Root("/etc/update-motd.d/30-zorv-style"), "rm -f " + Root("/etc/motd"),
                          "touch " + Root("/etc/motd")));
  // The commands as they act on the tree.
  logging::CommandRunner* scripted = logging::SetCommandRunner(nullptr);
  // None of these commands goes through the chroot prefix, so they can be replayed on the
  // temporary tree as they stand.
  for (const std::string& command : runner_.commands())
    EXPECT_EQ(frame::G().mainShell.ShellExec(command).err, std::nullopt) << command;
  logging::SetCommandRunner(scripted);
  EXPECT_EQ(ReadFile(Root("/etc/motd")), "");
  EXPECT_EQ(fs::read_symlink(Root("/lib/systemd/system/multi-user.target.wants/cpuinfo.service")), "../cpuinfo.service");
  EXPECT_NE(fs::status(Root("/usr/local/bin/cpuinfo.sh")).permissions() & fs::perms::owner_exec, fs::perms::none);
}

struct StageDFailure {
  const char* name;
  const char* failing;
  const char* blocker;
  int status;           // -1: the stage goes on to its end
  const char* message;  // the error record, or for -1 the warning; %D is the target directory
};

class StageDFailureTest : public SysFilesTest, public ::testing::WithParamInterface<StageDFailure> {};

TEST_P(StageDFailureTest, FatalOrWarning) {
  const StageDFailure& c = GetParam();
  // Present by default, so that the read warning can arise in ntpsec_missing alone.
  WriteFile(Root("/etc/default/ntpsec"), "IGNORE_DHCP=no\n");
  // Removing the directory is enough here: the stage does not make it again, so the write into it
  // fails.
  if (*c.blocker) fs::remove_all(root_.File(c.blocker));
  runner_.On("(?s).*");
  if (*c.failing) runner_.On(c.failing, "", 1);
  EXPECT_EQ(ExitStatusOf([] { target::WriteServices(); }), c.status);
  const std::string message = utils::ReplaceAll(c.message, "%D", root_.path());
  if (c.status == -1) {
    EXPECT_THAT(log_.Text(), HasSubstr("[ WARN ] - " + message + " ["));
    // The touch is the stage's last command, so finding it shows that the warning did not cut the
    // stage short.
    EXPECT_EQ(runner_.commands().back(), "touch " + Root("/etc/motd"));
  } else {
    EXPECT_THAT(log_.Text(), HasSubstr("[ ERROR ] - " + message + " ["));
    EXPECT_EQ(runner_.commands().back(), "tput cnorm");
  }
}

// The steps for the processor service are fatal, as is writing the message script; from its chmod
// onwards a failure is logged as a warning and the stage goes on.
INSTANTIATE_TEST_SUITE_P(
    Steps, StageDFailureTest,
    ::testing::Values(
        StageDFailure{"script_file", "", "usr/local/bin", 9, "making file: %D/usr/local/bin/cpuinfo.sh"},
        StageDFailure{"script_chmod", "chmod .*cpuinfo.sh", "", 21, "chmod +x %D/usr/local/bin/cpuinfo.sh"},
        StageDFailure{"unit_file", "", "lib/systemd/system", 9, "making file: %D/lib/systemd/system/cpuinfo.service"},
        StageDFailure{"unit_link", "ln .*", "", 21,
                      "ln -sfr %D/lib/systemd/system/cpuinfo.service %D/lib/systemd/system/multi-user.target.wants/"},
        StageDFailure{"motd_file", "", "etc/update-motd.d", 9, "making file: %D/etc/update-motd.d/30-zorv-style"},
        StageDFailure{"motd_chmod", "chmod .*30-zorv-style", "", -1, "chmod +x %D/etc/update-motd.d/30-zorv-style"},
        StageDFailure{"motd_remove", "rm .*", "", -1, "rm -f %D/etc/motd"},
        StageDFailure{"motd_create", "touch .*", "", -1, "touch %D/etc/motd"},
        StageDFailure{"ntpsec_missing", "", "etc/default", -1, "read file: %D/etc/default/ntpsec"}),
    [](const auto& info) { return std::string(info.param.name); });

// The fixture makes etc/default but no ntpsec file, and a failed read must not end in writing a
// new one.
TEST_F(SysFilesTest, MissingNtpsecLeavesNoFile) {
  runner_.On("(?s).*");
  target::WriteServices();
  EXPECT_FALSE(fs::exists(Root("/etc/default/ntpsec")));
  EXPECT_THAT(log_.Text(), HasSubstr("[ WARN ] - read file: " + Root("/etc/default/ntpsec") + " [ open "));
}

}  // namespace
