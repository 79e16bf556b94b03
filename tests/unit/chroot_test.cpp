/*
 * Drives the steps that mount the target's volumes (MountChroot, MountRoot, MountRest) and the
 * ones that end the installation (UmountTmpFs, Finish), with a temporary directory as the target's
 * root. Mounts are scripted, so nothing is really mounted, while tar runs for real and moves real
 * files. The steps take volumes and disks from frame::Globals, which the fixture fills before each
 * test, and MountRest stores the chroot command prefix there. Much of what is checked is order:
 * parents before children, archive before mount, and barriers and clean-up before the final flush.
 */
#include "target/chroot.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <re2/re2.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "frame/exit_status.h"
#include "frame/globals.h"
#include "support/capture.h"
#include "support/phase_fixture.h"
#include "support/scripted_runner.h"
#include "target/bootstrap.h"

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

std::string Exact(const std::string& text) { return RE2::QuoteMeta(text); }

// The command of CheckPart for disk (answered "179" for an MMC disk, failing otherwise).
std::string CheckPartCommand(const std::string& disk) {
  // The first half lists the major numbers of the drivers named in the pattern, the second reads
  // the disk's own from lsblk. For "179:0" awk splits at the colon, and adding 0 drops any
  // padding, which leaves 179. With -x grep compares whole lines, so 8 does not match 18. A match
  // means that partition names take a "p", as in /dev/mmcblk0p1; a failure means that they do not,
  // as in /dev/sda1.
  return "cat /proc/devices |awk '/( mmc)|( blkext)|( loop)|( device-mapper)/{print $1}'|grep -x \"$(lsblk '" + disk +
         "' --nodeps --noheadings --output MAJ:MIN|awk -F: '{print $1+0}')\"";
}

// Scripted answers for every command, but tar really runs: the archive handling is observable.
class TarRunner : public testing_support::ScriptedRunner {
 public:
  // The scripted call comes first for tar as well, because it records the command for the order
  // checks. For a command that starts with "tar " its answer is then dropped and the real result
  // returned, so a scripted tar failure would have no effect.
  logging::ExecResult Exec(const std::string& shell, const std::string& command) override {
    logging::ExecResult scripted = ScriptedRunner::Exec(shell, command);
    if (command.rfind("tar ", 0) == 0) return logging::ProcessRunner().Exec(shell, command);
    return scripted;
  }
};


class ChrootTest : public testing_support::PhaseTest<TarRunner> {
 protected:
  void SetUp() override {
    frame::Globals& g = frame::G();
    g.backTitle = "Zorv Linux";
    g.settings.VgName = "zorv";
    g.settings.ToolPaths = {{"CHROOT", "/usr/sbin/chroot"}};
    g.config.Region = "ru_RU.UTF-8";
    // The boot partition is expected on the first disk, here an MMC one, so its device name needs
    // the separator.
    g.selectedDisks = {"/dev/mmcblk0", "/dev/sda"};
    g.chrootPrefix.clear();
    // Each entry holds mount point, size and an identifier. An empty identifier marks a volume
    // that was not created, and MountRest and Finish pass over it; tests use that with "opt".
    g.partPlan = {{"boot", {"/boot/efi", "512m", "B007-0001"}},
                  {"swap", {"none", "2048m", "5a5a-0001"}},
                  {"root", {"/", "20%FREE", "7007-0001"}},
                  {"home", {"/home", "100%FREE", "4043-0001"}}};
    runner_.On("mount .*").On("tput cnorm").On(Exact(CheckPartCommand("/dev/mmcblk0")), "179");
  }

  std::string Archive(const std::string& name) const { return tmp_.File(name + ".tgz"); }

  // The mount commands in the order they ran.
  std::vector<std::string> Mounts() const { return Commands("mount "); }

  TempDir tmp_{"zorv-live-tmp"};
  target::LivePaths paths_{tmp_.path(), "/nonexistent/repo", "/nonexistent/assets"};
};

TEST_F(ChrootTest, SwapRunsNothing) {
  EXPECT_EQ(target::MountChroot("swap", paths_), std::nullopt);
  EXPECT_THAT(runner_.commands(), IsEmpty());
}

struct VolumeCase {
  std::string name, mountpoint;
  std::string device;  // what is mounted
  std::string text;    // the progress box text
  std::string options = "-o nobarrier ";  // the group's ext4 volumes go without write barriers
};

class MountVolumeTest : public ChrootTest, public ::testing::WithParamInterface<VolumeCase> {};

TEST_P(MountVolumeTest, MountsTheDeviceOnTheMountPointInAProgressBox) {
  const VolumeCase& c = GetParam();
  frame::G().partPlan[c.name] = {c.mountpoint, "10%FREE", "0000-1111"};
  // Answers the check for the second disk with a failure, meaning no separator. The boot case must
  // still give /dev/mmcblk0p1, since it depends on the first disk.
  runner_.On(Exact(CheckPartCommand("/dev/sda")), "", 1);

  ASSERT_EQ(target::MountChroot(c.name, paths_), std::nullopt);

  const std::string mountCommand = "mount " + c.options + "'" + c.device + "' '" + Root(c.mountpoint) + "'";
  EXPECT_THAT(Mounts(), ElementsAre(mountCommand));
  const auto ran = runner_.ran();
  auto boxed = std::find_if(ran.begin(), ran.end(), [&](const auto& r) { return r.command == mountCommand; });
  ASSERT_NE(boxed, ran.end());
  EXPECT_TRUE(boxed->boxed);
  EXPECT_THAT(boxed->box, HasSubstr("--progressbox \"" + c.text + "\""));
  EXPECT_THAT(log_.Text(), HasSubstr("[ INFO ] - " + c.text + "\n"));
  // The mount point exists (created with its parents when it was missing); nothing was archived.
  EXPECT_TRUE(fs::is_directory(Root(c.mountpoint)));
  // An archive is made when the mount point already has content. Here it is empty or missing, so
  // tar must not run at all.
  EXPECT_FALSE(fs::exists(Archive(c.name)));
  for (const auto& cmd : runner_.commands()) EXPECT_THAT(cmd, Not(HasSubstr("tar ")));
}

INSTANTIATE_TEST_SUITE_P(
    Volumes, MountVolumeTest,
    ::testing::Values(VolumeCase{"root", "/", "/dev/zorv/root", "Mounting ROOT partition"},
                      VolumeCase{"home", "/home", "/dev/zorv/home", "Mounting HOME partition"},
                      VolumeCase{"data", "/srv/data", "/dev/zorv/data", "Mounting DATA partition"},
                      VolumeCase{"boot", "/boot/efi", "/dev/mmcblk0p1", "Mounting BOOT partition", ""}),
    [](const auto& info) { return info.param.name; });

TEST_F(ChrootTest, BootOfADiskWithoutSeparator) {
  frame::G().selectedDisks = {"/dev/sda"};
  // The failing check is a normal answer, not an error: MountChroot goes on and appends the
  // partition number directly to the disk name.
  runner_.On(Exact(CheckPartCommand("/dev/sda")), "", 1);
  ASSERT_EQ(target::MountChroot("boot", paths_), std::nullopt);
  EXPECT_THAT(Mounts(), ElementsAre("mount '/dev/sda1' '" + Root("/boot/efi") + "'"));
}

TEST_F(ChrootTest, ContentOfTheMountPointIsArchivedAndRestoredOntoTheMountedVolume) {
  fs::create_directories(Root("/home/user"));
  WriteFile(Root("/home/user/.profile"), "alias ll='ls -l'\n");
  WriteFile(Root("/home/readme"), "zorv\n");
  runner_.On("tar .*");

  ASSERT_EQ(target::MountChroot("home", paths_), std::nullopt);

  const std::string mp = "'" + Root("/home") + "'";
  const std::string archive = "'" + Archive("home") + "'";
  // The order protects the content. The first tar packs the files and removes them from the mount
  // point, then the volume is mounted, and the second tar unpacks onto it. Unpacking before the
  // mount would leave the files hidden beneath the volume. As the mount is scripted, they return
  // to the same directory here.
  EXPECT_THAT(runner_.commands(),
              ElementsAre("tar cfz " + archive + " --remove-files -C " + mp + " .",
                          "mount -o nobarrier '/dev/zorv/home' " + mp, "tar xfz " + archive + " -C " + mp));
  EXPECT_EQ(ReadFile(Root("/home/user/.profile")), "alias ll='ls -l'\n");
  EXPECT_EQ(ReadFile(Root("/home/readme")), "zorv\n");
  EXPECT_FALSE(fs::exists(Archive("home")));
  EXPECT_THAT(log_.Text(), HasSubstr("[ INFO ] - tar: home\n"));
  EXPECT_THAT(log_.Text(), HasSubstr("[ INFO ] - untar: home\n"));
}

TEST_F(ChrootTest, AFailedMountKeepsTheArchive) {
  fs::create_directories(Root("/home"));
  WriteFile(Root("/home/readme"), "zorv\n");
  runner_.On("tar .*").On("mount -o nobarrier '/dev/zorv/home'.*", "", 32);
  utils::Err err = target::MountChroot("home", paths_);
  EXPECT_EQ(utils::ErrText(err), "exit status 32");
  // tar has already removed the files from the mount point, so after a failed mount the archive is
  // their one remaining copy and must not be deleted.
  EXPECT_TRUE(fs::exists(Archive("home")));
  EXPECT_FALSE(fs::exists(Root("/home/readme")));
}

struct StaleCase {
  std::string name, mountpoint;
};

class StaleArchiveTest : public ChrootTest, public ::testing::WithParamInterface<StaleCase> {};

TEST_P(StaleArchiveTest, AnArchiveLeftByAnEarlierRunIsNotUnpacked) {
  const StaleCase& c = GetParam();
  frame::G().partPlan[c.name] = {c.mountpoint, "10%FREE", "0000-1111"};
  TempDir old{"zorv-old-run"};
  WriteFile(old.File("stale"), "an earlier run\n");
  ASSERT_EQ(std::system(("tar cfz '" + Archive(c.name) + "' -C '" + old.path() + "' .").c_str()), 0);
  // Lets tar succeed, so that a wrong unpacking would really place the file "stale" in the target.
  // The mount point is empty, which means that a tar command here could come only from the old
  // archive.
  runner_.On("tar .*");

  ASSERT_EQ(target::MountChroot(c.name, paths_), std::nullopt);

  for (const auto& cmd : runner_.commands()) EXPECT_THAT(cmd, Not(HasSubstr("tar ")));
  EXPECT_FALSE(fs::exists(Root(c.mountpoint + "/stale")));
  EXPECT_THAT(log_.Text(), Not(HasSubstr("untar")));
}

INSTANTIATE_TEST_SUITE_P(Volumes, StaleArchiveTest,
                         ::testing::Values(StaleCase{"root", "/"}, StaleCase{"home", "/home"},
                                           StaleCase{"data", "/srv/data"}),
                         [](const auto& info) { return info.param.name; });

// ---- mount points that would lead out of the target -----------------------------------

struct EscapeCase {
  std::string name, mountpoint;
  std::string link, target;  // a symbolic link below the root and where it points
};

// Link targets standing for the live system's directory, absolute or relative.
const char* const kLive = "LIVE";
const char* const kLiveRelative = "LIVE-RELATIVE";

class MountPointEscapeTest : public ChrootTest, public ::testing::WithParamInterface<EscapeCase> {
 protected:
  // Where the links point: a directory of the live system with a file in it.
  TempDir live_{"zorv-live"};
};

TEST_P(MountPointEscapeTest, IsRefusedBeforeAnythingRuns) {
  const EscapeCase& c = GetParam();
  fs::create_directories(live_.File("run"));
  WriteFile(live_.File("run/pid"), "1\n");
  // Gives the link "../run" of the last case a place to lead to: from /var/lock it resolves to the
  // target's /run. That case is refused although it stays inside the target.
  fs::create_directories(Root("/run"));  // the target's own /run
  fs::create_directories(fs::path(Root(c.link)).parent_path());
  std::string target = c.target;
  if (target == kLive) target = live_.File("run");
  // The link is /opt, so its own directory is the temporary root. One step up is the directory
  // that holds both temporary directories, and from there the path goes down into the live one.
  // This works as long as both are created side by side.
  if (target == kLiveRelative) target = "../" + fs::path(live_.path()).filename().string() + "/run";
  fs::create_symlink(target, Root(c.link));
  frame::G().partPlan[c.name] = {c.mountpoint, "10%FREE", "0000-1111"};
  // With tar running for real, a mount point that was not refused would have its files packed and
  // removed from the live directory. The checks of run/pid would notice that.
  runner_.On("tar .*");

  utils::Err err = target::MountChroot(c.name, paths_);

  ASSERT_TRUE(err);
  // The error names the link itself, which need not be the mount point: for /srv/data it is /srv.
  EXPECT_THAT(err->text, HasSubstr(Root(c.link)));
  EXPECT_THAT(runner_.commands(), IsEmpty());
  EXPECT_EQ(ReadFile(live_.File("run/pid")), "1\n");
  EXPECT_FALSE(fs::exists(Archive(c.name)));
  // The same refusal through the driver step: the error that MountChroot returns becomes a log
  // record and the end of the run.
  EXPECT_EQ(ExitStatusOf([&] { target::MountRest(paths_); }), frame::kExitMountVolume);
  EXPECT_THAT(log_.Text(), HasSubstr("[ ERROR ] - mounting " + c.name + " into chrootdir ["));
  EXPECT_EQ(ReadFile(live_.File("run/pid")), "1\n");
}

INSTANTIATE_TEST_SUITE_P(
    Links, MountPointEscapeTest,
    ::testing::Values(EscapeCase{"varrun", "/var/run", "/var/run", kLive},       // the mount point itself
                      EscapeCase{"data", "/srv/data", "/srv", kLive},            // a parent
                      EscapeCase{"up", "/opt/up", "/opt", kLiveRelative},        // relative, upwards
                      EscapeCase{"inside", "/var/lock", "/var/lock", "../run"}),  // even inside the target
    [](const auto& info) { return info.param.name; });

// ---- the driver steps -----------------------------------------------------------------

TEST_F(ChrootTest, MountRestMountsCreatedVolumesParentsFirstThenTheVirtualFileSystems) {
  frame::Globals& g = frame::G();
  g.partPlan["data"] = {"/srv/data", "10%FREE", "da7a-0001"};
  g.partPlan["srv"] = {"/srv", "10%FREE", "5e7f-0001"};
  g.partPlan["aaa"] = {"/srv/data/aaa", "1%FREE", "aaaa-0001"};
  g.partPlan["opt"] = {"/opt", "10%FREE", ""};  // never created

  target::MountRest(paths_);

  const std::string r = root_.path();
  // The order follows the depth of the mount point, not the volume's name: "aaa" sorts first by
  // name but comes last of the volumes, because /srv/data/aaa can be mounted only once /srv and
  // /srv/data are. Root is absent because MountRoot handles it, and swap has no mount point. In
  // the same way devpts comes after devtmpfs, since /dev/pts lies inside /dev.
  EXPECT_THAT(Mounts(), ElementsAre("mount -o nobarrier '/dev/zorv/home' '" + r + "/home'",
                                    "mount -o nobarrier '/dev/zorv/srv' '" + r + "/srv'",
                                    "mount '/dev/mmcblk0p1' '" + r + "/boot/efi'",
                                    "mount -o nobarrier '/dev/zorv/data' '" + r + "/srv/data'",
                                    "mount -o nobarrier '/dev/zorv/aaa' '" + r + "/srv/data/aaa'",
                                    "mount -t proc chproc '" + r + "/proc'", "mount -t sysfs chsys '" + r + "/sys'",
                                    "mount -t devtmpfs chdev '" + r + "/dev'",
                                    "mount -t devpts chpts '" + r + "/dev/pts'"));
  EXPECT_THAT(log_.Text(), Not(HasSubstr("OPT")));
  EXPECT_FALSE(fs::exists(Root("/opt")));
  // Ends with "-c " and a blank so that a quoted command can be appended as the next word. With -e
  // the inner bash stops at the first command that fails.
  EXPECT_EQ(g.chrootPrefix, "LC_ALL='ru_RU.UTF-8' LANG='ru_RU.UTF-8' '/usr/sbin/chroot' '" + r + "' /bin/bash -e -c ");
  EXPECT_THAT(log_.Text(), HasSubstr("[ INFO ] - Mounting DEVPTS virtual fs\n"));
}

TEST_F(ChrootTest, AVolumeThatDoesNotMountEndsTheRunWith3) {
  runner_.On("mount -o nobarrier '/dev/zorv/home'.*", "", 32);
  EXPECT_EQ(ExitStatusOf([&] { target::MountRest(paths_); }), frame::kExitMountVolume);
  EXPECT_THAT(log_.Text(), HasSubstr("[ ERROR ] - mounting home into chrootdir [ exit status 32 ]\n"));
  // The prefix is still empty after a failed mount, so it is set only once the volumes are in
  // place.
  EXPECT_TRUE(frame::G().chrootPrefix.empty());
}

TEST_F(ChrootTest, TheRootVolumeThatDoesNotMountEndsTheRunWith21) {
  runner_.On("mount -o nobarrier '/dev/zorv/root'.*", "", 32);
  // The same log text as for the other volumes but another status: MountRoot ends with
  // kExitCommand, MountRest with kExitMountVolume.
  EXPECT_EQ(ExitStatusOf([&] { target::MountRoot(paths_); }), frame::kExitCommand);
  EXPECT_THAT(log_.Text(), HasSubstr("[ ERROR ] - mounting root into chrootdir [ exit status 32 ]\n"));
}

struct VirtualCase {
  std::string failing;                   // the file system type whose mount fails ("" none)
  std::vector<std::string> mounted;      // the types tried, in order
};

class VirtualFsTest : public ChrootTest, public ::testing::WithParamInterface<VirtualCase> {};

TEST_P(VirtualFsTest, TheFirstFailureStopsTheSequenceAndEndsTheRunWith21) {
  const VirtualCase& c = GetParam();
  frame::G().partPlan = {{"root", {"/", "", "7007-0001"}}};
  if (!c.failing.empty()) runner_.On("mount -t " + c.failing + " .*", "", 32);

  int status = ExitStatusOf([&] { target::MountRest(paths_); });

  std::vector<std::string> types;
  // "mount -t " has 9 characters, so the type starts at index 9 and runs to the next blank. In
  // "mount -t proc chproc" that blank is at 13, and 13 - 9 gives the 4 letters of "proc".
  for (const auto& m : Mounts()) types.push_back(m.substr(9, m.find(' ', 9) - 9));
  EXPECT_EQ(types, c.mounted);
  if (c.failing.empty()) {
    EXPECT_EQ(status, -1);
  } else {
    EXPECT_EQ(status, frame::kExitCommand);
    EXPECT_THAT(log_.Text(), HasSubstr("[ ERROR ] - mounting proc|sys|dev into chrootdir [ exit status 32 ]\n"));
  }
}

// The expected list includes the type that failed, because it was tried. The name function turns
// the empty string into "none", as a test name must not be empty.
INSTANTIATE_TEST_SUITE_P(
    Sequence, VirtualFsTest,
    ::testing::Values(VirtualCase{"", {"proc", "sysfs", "devtmpfs", "devpts"}}, VirtualCase{"proc", {"proc"}},
                      VirtualCase{"sysfs", {"proc", "sysfs"}}, VirtualCase{"devpts", {"proc", "sysfs", "devtmpfs", "devpts"}}),
    [](const auto& info) { return info.param.failing.empty() ? std::string("none") : info.param.failing; });

// A volume may be called "tmpfs": it is mounted like any other, and the virtual file
// systems once each.
TEST_F(ChrootTest, AVolumeNamedTmpfsIsAVolume) {
  frame::G().partPlan = {{"root", {"/", "", "7007-0001"}}, {"tmpfs", {"/srv/scratch", "100%FREE", "7e7e-0001"}}};

  EXPECT_EQ(ExitStatusOf([&] { target::MountRest(paths_); }), -1);

  const std::string r = root_.path();
  EXPECT_THAT(Mounts(), ElementsAre("mount -o nobarrier '/dev/zorv/tmpfs' '" + r + "/srv/scratch'",
                                    "mount -t proc chproc '" + r + "/proc'", "mount -t sysfs chsys '" + r + "/sys'",
                                    "mount -t devtmpfs chdev '" + r + "/dev'",
                                    "mount -t devpts chpts '" + r + "/dev/pts'"));
}

TEST_F(ChrootTest, UmountTmpFsWithNothingMountedRunsNoUnmount) {
  const std::string probe = "grep -q '" + root_.path() + "/[(dev)(sys)(proc)]' /proc/mounts";
  // grep's status 1 means that no line matched. UmountTmpFs takes it as nothing to do and reports
  // no error.
  runner_.On(Exact(probe), "", 1);
  EXPECT_EQ(target::UmountTmpFs(root_.path()), std::nullopt);
  EXPECT_THAT(runner_.commands(), ElementsAre(probe));
}

TEST_F(ChrootTest, FinishDetachesTheVirtualFileSystemsAndFlushes) {
  // The braces stand outside the quotes so that bash expands them into three paths, while the
  // quotes keep a blank in the root path from splitting it.
  const std::string umount = "umount --lazy '" + root_.path() + "'/{dev,sys,proc}";
  runner_.On("grep -q .*").On(Exact(umount), "", 32).On("sync --file-system");
  EXPECT_EQ(ExitStatusOf([] { target::Finish(); }), -1);  // a failing unmount is not reported
  const auto ran = runner_.ran();
  ASSERT_GE(ran.size(), 3u);  // the probe, the unmount, ..., the flush
  EXPECT_EQ(ran[1].command, umount);
  EXPECT_THAT(ran[1].box, HasSubstr("--progressbox \"Unmounting dev|sys|proc\""));
  EXPECT_EQ(ran.back().command, "sync --file-system");
}

// The volumes were filled without write barriers: every ext4 volume that was mounted gets
// them back before the flush, or the flush would not reach the medium. The EFI partition
// (mounted as it is), swap and a volume never created are left alone.
TEST_F(ChrootTest, FinishTurnsTheVolumesWriteBarriersOnBeforeTheFlush) {
  frame::Globals& g = frame::G();
  g.partPlan["data"] = {"/srv/data", "10%FREE", "da7a-0001"};
  g.partPlan["opt"] = {"/opt", "10%FREE", ""};
  runner_.On("grep -q .*", "", 1).On("sync --file-system");
  EXPECT_EQ(ExitStatusOf([] { target::Finish(); }), -1);
  const std::string r = root_.path();
  EXPECT_THAT(runner_.commands(),
              ElementsAre("grep -q '" + r + "/[(dev)(sys)(proc)]' /proc/mounts",
                          "mount -o remount,barrier '" + r + "/'", "mount -o remount,barrier '" + r + "/home'",
                          "mount -o remount,barrier '" + r + "/srv/data'", "sync --file-system"));
}

TEST_F(ChrootTest, AVolumeWhoseBarriersStayOffEndsTheRunWith21BeforeTheFlush) {
  runner_.On("grep -q .*", "", 1).On("mount -o remount,barrier '.*/home'", "", 32);
  EXPECT_EQ(ExitStatusOf([] { target::Finish(); }), frame::kExitCommand);
  // A flush without barriers might not reach the medium, so the run ends before it instead of
  // finishing as if the data were stored.
  EXPECT_THAT(Commands("sync"), IsEmpty());
  EXPECT_THAT(log_.Text(), HasSubstr("[ ERROR ] - mounting home into chrootdir [ exit status 32 ]\n"));
}

// The installed system keeps dpkg's syncs: the installation's setting is gone before the
// flush that makes the target durable; one already gone is no error.
TEST_F(ChrootTest, FinishDropsDpkgsUnsafeIoBeforeTheFlush) {
  for (bool present : {true, false}) {
    SCOPED_TRACE(present ? "present" : "already gone");
    // The second round needs no preparation, because the first Finish has already removed the
    // file.
    if (present) {
      fs::create_directories(fs::path(Root(target::kUnsafeIo)).parent_path());
      WriteFile(Root(target::kUnsafeIo), "force-unsafe-io\n");
    }
    // Starts as true so that the check fails if the flush is never run. The callback looks at the
    // file during the flush, since its absence after Finish returned would not prove the order.
    bool atFlush = true;
    runner_.On("grep -q .*", "", 1).On("sync --file-system").When("sync --file-system", [&] {
      atFlush = fs::exists(Root(target::kUnsafeIo));
    });
    EXPECT_EQ(ExitStatusOf([] { target::Finish(); }), -1);
    EXPECT_FALSE(atFlush);
  }
}

TEST_F(ChrootTest, AnUnsafeIoSettingThatCannotBeRemovedEndsTheRunWith11BeforeTheFlush) {
  // The entry "x" inside also keeps the directory from being removed as an empty one, so the
  // removal fails either way.
  fs::create_directories(Root(target::kUnsafeIo) + "/x");  // a directory: unlink fails
  runner_.On("grep -q .*", "", 1);
  EXPECT_EQ(ExitStatusOf([] { target::Finish(); }), frame::kExitRemove);
  EXPECT_THAT(Commands("sync"), IsEmpty());
  EXPECT_THAT(log_.Text(), HasSubstr("[ ERROR ] - remove: " + Root(target::kUnsafeIo)));
}

TEST_F(ChrootTest, AFailingFlushEndsTheRunWith21) {
  runner_.On("grep -q .*", "", 1).On("sync --file-system", "", 1);
  EXPECT_EQ(ExitStatusOf([] { target::Finish(); }), frame::kExitCommand);
  EXPECT_THAT(log_.Text(), HasSubstr("[ ERROR ] - synchronization file system [ exit status 1 ]\n"));
}

TEST_F(ChrootTest, ThePrefixQuotesEveryValue) {
  frame::G().config.Region = "ru_RU.UTF-8; reboot";
  // The blank would split the path into two arguments if the prefix left it unquoted, and the
  // semicolon in the region would start a new command.
  frame::G().chrootDir = "/tmp/tmp.a b";
  EXPECT_EQ(target::ChrootPrefix(),
            "LC_ALL='ru_RU.UTF-8; reboot' LANG='ru_RU.UTF-8; reboot' '/usr/sbin/chroot' '/tmp/tmp.a b' /bin/bash -e -c ");
}

}  // namespace
