/*
 * Drives the choice of target disks without touching a real machine: a scripted runner answers
 * each lsblk, cat and dialog command with fixed text and records what was asked. The phase first
 * finds the devices below the mounted file systems, then lists the disks, then takes the selection
 * from the option or from a check list, and last may ask about defaults and existing partitions.
 * Tests compare the recorded commands, the log and the selected disks in the shared globals, which
 * the fixture saves before each test and restores after it. Exit requests become plain status
 * numbers, so one test can check how the phase ends and what it left behind.
 */
#include "disk/select.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <re2/re2.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "frame/exit_status.h"
#include "frame/globals.h"
#include "logging/shell.h"
#include "support/capture.h"
#include "support/scripted_runner.h"
#include "utils/strings.h"

namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using testing_support::ScriptedRunner;
using testing_support::TempDir;
using testing_support::TempLog;

// These command texts must equal the ones the phase builds, blanks and quotes included, because
// tests both script answers for them and compare them with the recorded commands.
const std::string kProbe = "lsblk --noheadings --output PATH,MOUNTPOINT --list";
const std::string kUuids = "lsblk --noheadings --list --output PATH,UUID";
// The numbers this prints, one a line, come back joined by commas in the next command:
// "8\n179\n259\n" gives --include '8,179,259'.
const std::string kMajors =
    "cat /proc/devices |awk '/( hd)|( sd)|( device-mapper)|( mmc)|( virtblk)|( loop)|( blkext)/{print $1}'";
const std::string kListing = "lsblk --nodeps --noheadings --output PATH,TYPE,SIZE,MODEL,SERIAL --include '8,179,259'";
// With --inverse, lsblk goes from a device down to what it lies on, so a partition is followed by
// its disk: "/dev/sda2 part", then "/dev/sda disk".
std::string Chain(const std::string& dev) { return "lsblk --inverse --list --noheadings --output PATH,TYPE '" + dev + "'"; }
// A disk without partitions gives one line, its own; each device on it adds more, so a count of 1
// means nothing is there.
std::string DeviceLines(const std::string& disk) { return "lsblk --noheadings '" + disk + "'|wc -l"; }
// The runner takes patterns, and these commands contain characters such as | $ ( and {. Quoting
// makes them match literally.
std::string Q(const std::string& s) { return RE2::QuoteMeta(s); }

// A machine whose live system runs from /dev/sda2, with three further disks.
const std::string kMachineListing =
    "/dev/sda   20G LIVE_DISK L1\n/dev/sdb    1T WDC WD10 WD-1\n/dev/sdc  500G Samsung S2\n/dev/sdd    2T Seagate S3\n";

// The listing as lsblk prints it: the type after the path ("loop" for loop devices, "disk"
// for the others) unless the line names one.
std::string Typed(const std::string& listing) {
  // The type must stand directly after the path, so "/dev/mapper/mpatha mpath 2T" passes unchanged
  // while "/dev/sdb 1T WDC" still gets a type.
  static const RE2 kHasType(R"(^\S+ +(disk|loop|lvm|crypt|mpath|dm)\b.*)");
  std::string out;
  for (const std::string& line : utils::Split(listing, "\n")) {
    if (line.empty()) continue;
    if (RE2::FullMatch(line, kHasType)) {
      out += line + "\n";
      continue;
    }
    // Turns "/dev/sda   20G LIVE_DISK L1" into "/dev/sda disk   20G LIVE_DISK L1". A line that is
    // a path alone has no blank: the first substr then takes the whole line, and the check below
    // avoids a second substr at npos, which would throw.
    const size_t blank = line.find(' ');
    const std::string path = line.substr(0, blank);
    out += path + (path.starts_with("/dev/loop") ? " loop" : " disk") +
           (blank == std::string::npos ? "" : line.substr(blank)) + "\n";
  }
  return out;
}
// The box for the machine listing above. /dev/sda is missing because the live system runs from it.
// 16 and 72 are the fixture's terminal size, height first, and 11 is the height of the list.
const std::string kCheckList = "dialog --stdout --title \"List avaliable disks\" --backtitle \"Zorv\" --no-tags "
                               "--checklist \"Choose an disks\" 16 72 11 "
                               "'/dev/sdb' \"1T WDC WD10 WD-1\" on '/dev/sdc' \"500G Samsung S2\" on "
                               "'/dev/sdd' \"2T Seagate S3\" on";
// Exit status 0 from this box means yes and turns Force on; 1 means no and leads to manual mode.
const std::string kDefaults = "dialog --stdout --backtitle \"Zorv\" --yesno \"Use default settings?\" 0 0";
std::string Partitioned(const std::string& disk) {
  return "dialog --stdout --backtitle \"Zorv\" --yesno \"The selected disk " + disk +
         " is already partitioned, continue?\" 0 0";
}

// The base of all suites here. The parameterised classes below add only their case type, so they
// share the same scripted answers, log and clean globals.
class SelectTest : public testing::Test {
 protected:
  // The globals live as long as the process, so a Force flag or a disk list from one test would
  // steer the next one if it were not cleared here. The copy is taken before anything is changed.
  void SetUp() override {
    saved_ = frame::G();
    frame::G().settings = {};
    frame::G().backTitle = "Zorv";
    frame::G().mainShell = logging::TlogShell{"bash", {72, 16}};
    frame::G().selectedDisks.clear();
    runner.On("tput cnorm");
    runner.On(Q(kUuids));  // no file system shared with a mounted one, unless a test says so
  }
  void TearDown() override { frame::G() = saved_; }

  // Answers like the machine above; the listing is replaceable.
  void Machine(const std::string& listing = kMachineListing) {
    runner.On(Q(kProbe), "/dev/sda2 /\n");
    runner.On(Q(Chain("/dev/sda2")), "/dev/sda2 part\n/dev/sda  disk\n");
    // SetUp has already scripted an empty answer for this command; the tests rely on the newest
    // answer for a pattern taking effect. No UUID appears twice here, so no further device joins
    // the live ones.
    runner.On(Q(kUuids), "/dev/sda\n/dev/sda2 5e1f-live\n/dev/sdb\n/dev/sdc\n/dev/sdd\n");
    runner.On(Q(kMajors), "8\n179\n259\n");
    // The listing passes through Typed, so tests can write short lines without the type column.
    runner.On(Q(kListing), Typed(listing));
  }

  // The exit status the phase ends with, -1 when it returns.
  int Status(const std::function<void()>& f) {
    testing_support::CaptureFd terminal(1);  // the fatal path clears the screen
    try {
      f();
    } catch (const frame::ExitRequest& e) {
      return e.status;
    }
    return -1;
  }

  // Drops the time stamp, which differs from run to run, so that whole records can be compared,
  // and leaves trace records out.
  std::vector<std::string> LogLines() {
    std::vector<std::string> lines;
    std::istringstream in(log.Text());
    static const RE2 kStamp(R"(^\d\d:\d\d:\d\d )");
    for (std::string line; std::getline(in, line);) {
      RE2::Replace(&line, kStamp, "");
      if (line.find("[ TRACE ]") == std::string::npos) lines.push_back(line);
    }
    return lines;
  }

  // Keeps the order in which the boxes were shown, so element 0 is the check list in the tests
  // that reach one.
  std::vector<std::string> Dialogs() {
    std::vector<std::string> out;
    for (const auto& c : runner.commands())
      if (c.starts_with("dialog ")) out.push_back(c);
    return out;
  }

  // The members are built before SetUp runs and destroyed after TearDown, so the log and the
  // runner are in place while the globals change.
  frame::Globals saved_;
  // Many expectations read debug records, which a higher level would drop.
  TempLog log{"debug"};
  ScriptedRunner runner;
};

// ---- the live system's devices ----

struct LiveCase {
  // Becomes part of the test's name, after the generator below has replaced its dashes.
  const char* name;
  std::string probe;                                        // the mount probe's output
  std::vector<std::pair<std::string, std::string>> chains;  // mounted device, the kernel's chain below it
  // The expected result in the order of discovery, each device once, at the place where it was
  // first met.
  std::vector<std::string> live;
  std::string uuids = "";                                   // the UUID listing
  std::vector<std::pair<std::string, std::string>> members = {};  // other devices of a mounted file system
};

// Takes both bases, so that each case gets the fixture's SetUp as well as its own parameter.
class LiveDevicesTest : public SelectTest, public testing::WithParamInterface<LiveCase> {};

// Checks result, commands and log record together. A correct device list alone would not show that
// a chain was asked for a swap area or an unrelated disk.
TEST_P(LiveDevicesTest, TakesEveryDeviceBelowEachMountFromTheKernel) {
  const LiveCase& c = GetParam();
  runner.On(Q(kProbe), c.probe).On(Q(kUuids), c.uuids);
  for (const auto& [dev, chain] : c.chains) runner.On(Q(Chain(dev)), chain);
  for (const auto& [dev, chain] : c.members) runner.On(Q(Chain(dev)), chain);

  EXPECT_EQ(disk::FindLiveDevices(), c.live);

  // The order is fixed: the mounts, one chain for each mounted device, the UUIDs, then one chain
  // for each further member of a mounted file system. In the btrfs case that is the probe, the
  // chain of sdb1, the UUID listing and the chain of sdc1, with none for sdd1, whose UUID differs.
  std::vector<std::string> want = {kProbe};
  for (const auto& chain : c.chains) want.push_back(Chain(chain.first));
  want.push_back(kUuids);
  for (const auto& chain : c.members) want.push_back(Chain(chain.first));
  EXPECT_EQ(runner.commands(), want);
  // Joins the names by single blanks. With nothing mounted, the record ends right after the colon
  // and its blank.
  std::string logged = "[ DEBUG ] - root disk: ";
  for (size_t i = 0; i < c.live.size(); ++i) logged += (i ? " " : "") + c.live[i];
  EXPECT_THAT(LogLines(), ::testing::Contains(logged));
}

// In the root-and-efi case the first chain gives vda1 and vda, and the second gives vda2 and vda
// again. The repeated disk is dropped, which leaves three names in the order vda1, vda, vda2.
INSTANTIATE_TEST_SUITE_P(
    Roots, LiveDevicesTest,
    testing::Values(
        LiveCase{"sda2", "/dev/sda2 /", {{"/dev/sda2", "/dev/sda2 part\n/dev/sda disk"}}, {"/dev/sda2", "/dev/sda"}},
        LiveCase{"mmcblk0p2", "/dev/mmcblk0p2 /", {{"/dev/mmcblk0p2", "/dev/mmcblk0p2 part\n/dev/mmcblk0 disk"}},
                 {"/dev/mmcblk0p2", "/dev/mmcblk0"}},
        // A logical volume spread over two disks: both are the live system's.
        LiveCase{"lvm",
                 "/dev/mapper/live-root /",
                 {{"/dev/mapper/live-root",
                   "/dev/mapper/live-root lvm\n/dev/sdb3 part\n/dev/sdb disk\n/dev/nvme0n1p1 part\n/dev/nvme0n1 disk"}},
                 {"/dev/mapper/live-root", "/dev/sdb3", "/dev/sdb", "/dev/nvme0n1p1", "/dev/nvme0n1"}},
        LiveCase{"loop", "/dev/loop0 /", {{"/dev/loop0", "/dev/loop0 loop"}}, {"/dev/loop0"}},
        // The root and the EFI partition on one disk: named once.
        LiveCase{"root-and-efi", "/dev/vda1 /boot/efi\n/dev/vda2 /\n/dev/sda\n",
                 {{"/dev/vda1", "/dev/vda1 part\n/dev/vda disk"}, {"/dev/vda2", "/dev/vda2 part\n/dev/vda disk"}},
                 {"/dev/vda1", "/dev/vda", "/dev/vda2"}},
        // A live image from a DVD or a server's virtual CD: the medium is an optical drive.
        // Swap and an earlier run's target do not hold their disks back.
        LiveCase{"optical-medium",
                 "/dev/sda\n/dev/sr0 /run/live/medium\n/dev/loop0 /run/live/rootfs/filesystem.squashfs\n"
                 "/dev/sdc1 [SWAP]\n/dev/sdd1 /tmp/tmp.AbC123/boot/efi\n",
                 {{"/dev/sr0", "/dev/sr0 rom"}, {"/dev/loop0", "/dev/loop0 loop"}},
                 {"/dev/sr0", "/dev/loop0"}},
        // A mount point with blanks; a mounted device whose name the installer would not
        // put into a command of its own is still the live system's (its chain is asked for,
        // quoted).
        LiveCase{"odd-names", "/dev/sdb1 /media/live medium\n/dev/mapper/a$b /",
                 {{"/dev/sdb1", "/dev/sdb1 part\n/dev/sdb disk"},
                  {"/dev/mapper/a$b", "/dev/mapper/a$b crypt\n/dev/sdc2 part\n/dev/sdc disk"}},
                 {"/dev/sdb1", "/dev/sdb", "/dev/mapper/a$b", "/dev/sdc2", "/dev/sdc"}},
        LiveCase{"nothing-mounted", "/dev/sda\n", {}, {}, "/dev/sda\n/dev/sda1 77aa-01\n"},
        // A btrfs RAID1 over two disks: mountinfo and lsblk name one member, the UUID both.
        // Another file system's UUID (and a disk without one) holds nothing back.
        LiveCase{"btrfs-raid1",
                 "/dev/sdb1 /\n/dev/sdc1\n/dev/sdd1\n",
                 {{"/dev/sdb1", "/dev/sdb1 part\n/dev/sdb disk"}},
                 {"/dev/sdb1", "/dev/sdb", "/dev/sdc1", "/dev/sdc"},
                 "/dev/sda\n/dev/sdb1 0b7e-raid\n/dev/sdc1 0b7e-raid\n/dev/sdd1 77aa-01\n",
                 {{"/dev/sdc1", "/dev/sdc1 part\n/dev/sdc disk"}}}),
    [](const testing::TestParamInfo<LiveCase>& i) {
      // GoogleTest allows only letters, digits and underscores in a parameter name, so
      // "root-and-efi" becomes "root_and_efi".
      std::string n = i.param.name;
      std::replace(n.begin(), n.end(), '-', '_');
      return n;
    });

// Without the listings nothing can be known to be safe: the run ends, naming the command.
TEST_F(SelectTest, ListingsThatFailEndTheRun) {
  // The first listing of all fails, so no chain has been scripted or is needed.
  runner.On(Q(kProbe), "", 1);
  EXPECT_EQ(Status([] { disk::FindLiveDevices(); }), frame::kExitCommand);
  EXPECT_THAT(log.Text(), HasSubstr("[ ERROR ] - block devices cannot be listed: " + kProbe + " [ exit status 1 ]\n"));

  // Now the probe succeeds and the chain of the mounted device fails. The record must name the
  // chain and its status 32, not the probe.
  runner.On(Q(kProbe), "/dev/sda2 /").On(Q(Chain("/dev/sda2")), "", 32);
  EXPECT_EQ(Status([] { disk::FindLiveDevices(); }), frame::kExitCommand);
  EXPECT_THAT(log.Text(), HasSubstr("[ ERROR ] - block devices cannot be listed: " + Chain("/dev/sda2") +
                                    " [ exit status 32 ]\n"));
  // A failed listing must not also be reported as a device name that was turned down.
  EXPECT_THAT(LogLines(), Not(::testing::Contains(HasSubstr("device name refused"))));
}

// A live system whose root is on LVM, beside an earlier run's volumes, a multipath device
// and a loop device: device-mapper and loop devices are offered unless they reach the live
// system or sit on a disk that is offered itself.
TEST_F(SelectTest, StackedDevicesAreOfferedOnlyOnTheirOwn) {
  // live-swap is mounted as swap, so the search for live devices asks no chain for it. It is
  // recognised later, when its own chain reaches /dev/sda2, which the root volume's chain has
  // already marked as live.
  runner.On(Q(kProbe), "/dev/mapper/live-root /\n/dev/mapper/live-swap [SWAP]\n/dev/sda1 /boot/efi\n")
      .On(Q(Chain("/dev/mapper/live-root")), "/dev/mapper/live-root lvm\n/dev/sda2 part\n/dev/sda disk")
      .On(Q(Chain("/dev/sda1")), "/dev/sda1 part\n/dev/sda disk")
      .On(Q(kMajors), "8\n179\n259\n")
      .On(Q(kListing), Typed("/dev/sda 20G LIVE\n/dev/sdb 1T WDC\n/dev/sdc 2T LUN\n/dev/sdd 2T LUN\n"
                             "/dev/mapper/live-swap lvm 2G\n/dev/mapper/brem-root lvm 20G\n"
                             "/dev/mapper/mpatha mpath 2T\n/dev/mapper/mpathb mpath 1T\n/dev/loop1 1G\n"))
      .On(Q(Chain("/dev/mapper/live-swap")), "/dev/mapper/live-swap lvm\n/dev/sda2 part\n/dev/sda disk")
      .On(Q(Chain("/dev/mapper/brem-root")),
          "/dev/mapper/brem-root lvm\n/dev/mapper/sdb2brem-crypt crypt\n/dev/sdb2 part\n/dev/sdb disk")
      .On(Q(Chain("/dev/mapper/mpatha")), "/dev/mapper/mpatha mpath\n/dev/sdc disk\n/dev/sdd disk")
      .On(Q(Chain("/dev/mapper/mpathb")), "/dev/mapper/mpathb mpath\n/dev/sda disk")
      .On(Q(Chain("/dev/loop1")), "/dev/loop1 loop")
      .On("dialog .*--checklist.*", "/dev/loop1")
      .On(Q(kDefaults));

  disk::SelectDisks();

  // Five entries remain of nine. brem-root goes because its disk sdb is in the list, while the
  // multipath device mpatha stays beside its two paths sdc and sdd.
  EXPECT_THAT(Dialogs().at(0), ::testing::EndsWith(" 11 '/dev/sdb' \"1T WDC\" on '/dev/sdc' \"2T LUN\" on '/dev/sdd' "
                                                   "\"2T LUN\" on '/dev/mapper/mpatha' \"2T\" on '/dev/loop1' \"1G\" on"));
  // Each record names the device that decided. For brem-root that is /dev/sdb, the disk at the end
  // of the chain, and not the crypt device or the partition passed on the way.
  EXPECT_THAT(LogLines(), ::testing::IsSupersetOf(
                              {"[ DEBUG ] - not offered: /dev/mapper/live-swap on a device of the running system: "
                               "/dev/sda2",
                               "[ DEBUG ] - not offered: /dev/mapper/brem-root on a disk that is offered itself: "
                               "/dev/sdb",
                               "[ DEBUG ] - not offered: /dev/mapper/mpathb on a device of the running system: "
                               "/dev/sda"}));
  EXPECT_THAT(frame::G().selectedDisks, ElementsAre("/dev/loop1"));

  // The chain of a stacked device is a listing the choice relies on.
  frame::G().settings.Force = true;
  // With Force and a device list no box is shown, so the failure below can come only from the
  // listings.
  frame::G().settings.Screws = "sdb";
  // The wanted disk sdb has nothing to do with loop1, yet the run ends: the list of offered disks
  // cannot be completed without this chain.
  runner.On(Q(Chain("/dev/loop1")), "", 1);
  EXPECT_EQ(Status(disk::SelectDisks), frame::kExitCommand);
  EXPECT_THAT(log.Text(), HasSubstr("[ ERROR ] - block devices cannot be listed: " + Chain("/dev/loop1")));
}

// ---- the check list ----

// The live disk is left out by its exact path: /dev/sdaa stays; eMMC boot areas are left
// out by their name, a model that says "boot" is not.
TEST_F(SelectTest, CheckListOffersEveryDiskButTheLiveOneAndTheBootAreas) {
  // /dev/sdaa begins with the live disk's path, and its model contains "Boot", so a test by prefix
  // or by the whole line would wrongly drop it.
  Machine("/dev/sda 20G LIVE\n/dev/sdaa 1T Boot-Disk B1\n/dev/mmcblk0 58G\n/dev/mmcblk0boot0 4M\n"
          "/dev/mmcblk0boot1 4M\n/dev/loop0 1G\n");
  // Loop devices count as stacked, so their chain is asked for before they are offered.
  runner.On(Q(Chain("/dev/loop0")), "/dev/loop0 loop");
  runner.On("dialog .*--checklist.*", "/dev/sdaa").On(Q(kDefaults));

  disk::SelectDisks();

  std::vector<std::string> boxes = Dialogs();
  ASSERT_FALSE(boxes.empty());
  // The text beside a disk is whatever follows the type: "1T Boot-Disk B1" for sdaa, and the size
  // alone for disks without model and serial.
  EXPECT_THAT(boxes[0], ::testing::EndsWith(" 16 72 11 '/dev/sdaa' \"1T Boot-Disk B1\" on '/dev/mmcblk0' \"58G\" on "
                                            "'/dev/loop0' \"1G\" on"));
  EXPECT_THAT(LogLines(), ::testing::IsSupersetOf({"[ DEBUG ] - root disk: /dev/sda2 /dev/sda", "[ DEBUG ] - list MAJ: 8,179,259",
                                                   "[ DEBUG ] - available disk: '/dev/sdaa' \"1T Boot-Disk B1\" on"}));
}

// Model and serial texts reach the dialog literally: bash itself reads the check list's
// words back (printf in place of dialog), and nothing in them runs.
TEST_F(SelectTest, HostileModelAndSerialReachTheCheckListLiterally) {
  // Holds the two marker files that would appear if the shell ran a command from the model text.
  TempDir dir("zorv-select");
  const std::string x = dir.File("x"), y = dir.File("y");
  // Covers the characters that keep a meaning inside double quotes in bash: the quote itself, the
  // dollar sign, the backquote and the backslash.
  const std::string model = "Evil\"Disk $(touch " + x + ") `touch " + y + "` a\\b ${HOME}";
  // The text is S\"N'1 once the C++ escapes are read: a backslash directly before a quote, then a
  // single quote.
  const std::string serial = "S\\\"N'1";
  Machine("/dev/sdb 1T " + model + " " + serial + "\n");
  runner.On("dialog .*--checklist.*", "/dev/sdb").On(Q(kDefaults));

  disk::SelectDisks();

  std::string box = Dialogs().at(0);
  // The 7 characters cut off are "dialog " with its blank. printf repeats its format for each
  // argument, so every word comes back ended by a NUL, a byte that no argument can contain.
  logging::ExecResult r = logging::ProcessRunner().Exec("bash", "printf '%s\\0' " + box.substr(7));
  ASSERT_FALSE(r.err) << r.err->text;
  // The separator is built with a count because the literal "\0" would convert to an empty string.
  std::vector<std::string> words = utils::Split(r.out, std::string(1, '\0'));
  // The NUL after the last word leaves an empty piece at the end, which is no word of the command.
  if (!words.empty() && words.back().empty()) words.pop_back();
  ASSERT_GE(words.size(), 3u);
  // One disk gives one entry of three words: path, text and state. The options of the box stand
  // before them.
  EXPECT_THAT(std::vector<std::string>(words.end() - 3, words.end()),
              ElementsAre("/dev/sdb", "1T " + model + " " + serial, "on"));
  EXPECT_FALSE(fs::exists(x));
  EXPECT_FALSE(fs::exists(y));
}

// The first three paths contain a dollar sign, a semicolon and "..". Such lines are skipped with a
// warning and the run goes on, unlike a bad name in the option, which ends it.
TEST_F(SelectTest, ListingLinesWithoutAPlainDevicePathAreNotOffered) {
  Machine("/dev/sd$x 1T\n/dev/sdc;reboot 1T\n/dev/../sda 1T\n/dev/sdd 2T Seagate S3\n");
  runner.On("dialog .*--checklist.*", "/dev/sdd").On(Q(kDefaults));

  disk::SelectDisks();

  EXPECT_THAT(Dialogs().at(0), ::testing::EndsWith(" 11 '/dev/sdd' \"2T Seagate S3\" on"));
  // The warning quotes the listing line whole; the word "disk" in it is the type that Typed added.
  EXPECT_THAT(log.Text(), HasSubstr("[ WARN ] - device name refused: /dev/sdc;reboot disk 1T\n"));
}

// ---- -devices ----

struct DevicesCase {
  // Names separated by commas, with or without /dev/ in front. The result has the full path for
  // each, in the order given.
  std::string screws;
  std::vector<std::string> disks;
};

class DevicesOptionTest : public SelectTest, public testing::WithParamInterface<DevicesCase> {};

TEST_P(DevicesOptionTest, GivesDevicePaths) {
  EXPECT_EQ(disk::ParseDevicesOption(GetParam().screws), GetParam().disks);
  // Reading the option asks the machine nothing; whether such a disk exists is checked later,
  // against the listing.
  EXPECT_THAT(runner.commands(), IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(Values, DevicesOptionTest,
                         testing::Values(DevicesCase{"sdb,/dev/sdc", {"/dev/sdb", "/dev/sdc"}},
                                         DevicesCase{"sda", {"/dev/sda"}},
                                         DevicesCase{"/dev/nvme0n1,mmcblk1", {"/dev/nvme0n1", "/dev/mmcblk1"}}));

class HostileDevicesTest : public SelectTest, public testing::WithParamInterface<std::string> {};

TEST_P(HostileDevicesTest, RefusedBeforeAnythingRuns) {
  // GetParam is a static member function, so the lambda can call it without a capture, although
  // the value belongs to the running test.
  EXPECT_EQ(Status([] { disk::ParseDevicesOption(GetParam()); }), frame::kExitTerminated);
  // This one command belongs to the fatal path itself, so nothing ran before the value was
  // refused.
  EXPECT_THAT(runner.commands(), ElementsAre("tput cnorm"));
  EXPECT_THAT(log.Text(), ::testing::ContainsRegex(R"(\[ ERROR \] - (not a plain device name|disk given twice): .* \[ option -devices \])"));
}

// The last two values are well formed but name one disk twice: "sdb" becomes "/dev/sdb" before the
// comparison, so "sdb,/dev/sdb" counts as a repeat. "sdb," and ",sdb" fail because one of their
// parts is empty.
INSTANTIATE_TEST_SUITE_P(Values, HostileDevicesTest,
                         testing::Values("sda;touch /tmp/x", "$(reboot)", "`reboot`", "sda sdb", "", "sdb,", ",sdb",
                                         "/dev/disk/by-id/ata-X", "/dev/../sda", "-rf", "sd'a", "sd\"a", "sda\nsdb",
                                         "sdb,sdb", "sdb,/dev/sdb"));

// The machine is scripted in full, so an option read too late would show up as extra commands and
// not as an unanswered one.
TEST_F(SelectTest, HostileDevicesValueIsRefusedBeforeTheMachineIsExamined) {
  Machine();
  frame::G().settings.Force = true;
  frame::G().settings.Screws = "sdb;reboot";

  EXPECT_EQ(Status(disk::SelectDisks), frame::kExitTerminated);

  EXPECT_THAT(runner.commands(), ElementsAre("tput cnorm"));
  EXPECT_THAT(log.Text(), HasSubstr("[ ERROR ] - not a plain device name: sdb;reboot [ option -devices ]\n"));
}

TEST_F(SelectTest, DevicesWithForceSelectWithoutQuestions) {
  Machine();
  frame::G().settings.Force = true;
  frame::G().settings.Screws = "sdc,/dev/sdb";

  disk::SelectDisks();

  // The order is the one given in the option, sdc first, and not that of the listing.
  EXPECT_THAT(frame::G().selectedDisks, ElementsAre("/dev/sdc", "/dev/sdb"));
  EXPECT_THAT(Dialogs(), IsEmpty());
  // Neither the partition counts nor the defaults question appear here: with Force set, both are
  // skipped.
  EXPECT_THAT(runner.commands(), ElementsAre(kProbe, Chain("/dev/sda2"), kUuids, kMajors, kListing));
  // The records keep the option's text as typed, while the numbered ones show the paths made from
  // it.
  EXPECT_THAT(LogLines(), ::testing::IsSupersetOf({"[ DEBUG ] - Screws: sdc,/dev/sdb, Force: true",
                                                   "[ DEBUG ] - selected disks: sdc,/dev/sdb",
                                                   "[ DEBUG ] - selected disk[0]: /dev/sdc",
                                                   "[ DEBUG ] - selected disk[1]: /dev/sdb"}));
}

struct RefusedDiskCase {
  bool verbose;
  std::string screws;
  std::string message;
};

class RefusedDiskTest : public SelectTest, public testing::WithParamInterface<RefusedDiskCase> {};

// The live disk and disks the machine does not offer are refused, in the stdout mode too.
TEST_P(RefusedDiskTest, EndsTheRunBeforeAnyQuestion) {
  // Gives one disk of each kind: the live one, two that are offered, and a boot area that is not.
  Machine("/dev/sda 20G\n/dev/sdb 1T\n/dev/mmcblk0 58G\n/dev/mmcblk0boot0 4M\n");
  frame::G().settings.Verbose = GetParam().verbose;
  frame::G().settings.Force = true;
  frame::G().settings.Screws = GetParam().screws;

  EXPECT_EQ(Status(disk::SelectDisks), frame::kExitTerminated);

  EXPECT_THAT(Dialogs(), IsEmpty());
  // The listings run in both modes, because only they can tell a live or unknown disk from an
  // offered one. The refusal comes right after them.
  EXPECT_THAT(runner.commands(), ElementsAre(kProbe, Chain("/dev/sda2"), kUuids, kMajors, kListing, "tput cnorm"));
  EXPECT_THAT(log.Text(), HasSubstr("[ ERROR ] - " + GetParam().message + " [ option -devices ]\n"));
  // The selection is stored whole or not at all: in "sdb,sda" the first disk is fine, but it is
  // not kept either.
  EXPECT_THAT(frame::G().selectedDisks, IsEmpty());
}

// sdaa begins with the live disk's name but is a different disk, so it is reported as not
// available and not as part of the running system.
INSTANTIATE_TEST_SUITE_P(
    Disks, RefusedDiskTest,
    testing::Values(RefusedDiskCase{false, "sdb,sda", "disk of the running system: /dev/sda"},
                    RefusedDiskCase{true, "/dev/sda", "disk of the running system: /dev/sda"},
                    RefusedDiskCase{false, "sdx", "not an available disk: /dev/sdx"},
                    RefusedDiskCase{true, "sdb,sdaa", "not an available disk: /dev/sdaa"},
                    RefusedDiskCase{false, "mmcblk0boot0", "not an available disk: /dev/mmcblk0boot0"}));

TEST_F(SelectTest, DevicesWithoutForceAreIgnored) {
  Machine();
  // The option names sdb and the operator picks sdc, so the result shows which of the two was
  // used.
  frame::G().settings.Screws = "sdb";
  runner.On(Q(kCheckList), "/dev/sdc").On(Q(kDefaults));

  disk::SelectDisks();

  EXPECT_THAT(frame::G().selectedDisks, ElementsAre("/dev/sdc"));
  EXPECT_THAT(Dialogs(), ElementsAre(kCheckList, kDefaults));
}

// ---- stdout mode ----

TEST_F(SelectTest, StdoutModeShowsAnEmptyCheckListWithoutDiscovery) {
  frame::G().settings.Verbose = true;
  // The text ends with the blank after the list height, where the entries would follow.
  const std::string empty = "dialog --stdout --title \"List avaliable disks\" --backtitle \"Zorv\" --no-tags "
                            "--checklist \"Choose an disks\" 16 72 11 ";
  runner.On(Q(empty), "");

  // The box answers with status 0 and no text. That is treated as nothing selected and not as a
  // failed command.
  EXPECT_EQ(Status(disk::SelectDisks), frame::kExitTerminated);

  EXPECT_THAT(runner.commands(), ElementsAre(empty, "tput cnorm"));
  EXPECT_THAT(log.Text(), HasSubstr("[ ERROR ] - no disk selected [ no disk selected ]\n"));
}

// ---- the operator's choice and the questions ----

TEST_F(SelectTest, DefaultSettingsTurnForceOnAndSkipThePartitionCheck) {
  Machine();
  // The answer is split at blanks and its line feed is dropped, as the two paths and the log
  // records below show.
  runner.On(Q(kCheckList), "/dev/sdb /dev/sdd\n").On(Q(kDefaults), "", 0);

  disk::SelectDisks();

  EXPECT_TRUE(frame::G().settings.Force);
  EXPECT_THAT(frame::G().selectedDisks, ElementsAre("/dev/sdb", "/dev/sdd"));
  EXPECT_THAT(runner.commands(), ElementsAre(kProbe, Chain("/dev/sda2"), kUuids, kMajors, kListing, kCheckList, kDefaults));
  EXPECT_THAT(LogLines(), ::testing::IsSupersetOf({"[ DEBUG ] - selected disks: /dev/sdb /dev/sdd",
                                                   "[ DEBUG ] - choise disk to partitioned: /dev/sdb /dev/sdd"}));
}

TEST_F(SelectTest, ForceWithoutDevicesShowsTheCheckListOnly) {
  Machine();
  // Force is already on, so the question that would turn it on is not asked.
  frame::G().settings.Force = true;
  runner.On(Q(kCheckList), "/dev/sdb");

  disk::SelectDisks();

  EXPECT_THAT(frame::G().selectedDisks, ElementsAre("/dev/sdb"));
  EXPECT_THAT(Dialogs(), ElementsAre(kCheckList));
  EXPECT_THAT(runner.commands(), Not(::testing::Contains(DeviceLines("/dev/sdb"))));
}

// One row gives the counts, how far the counting must get, and the outcome of the question.
struct PartitionedCase {
  std::string lines[3];      // the device line counts of /dev/sdb, /dev/sdc, /dev/sdd
  // Includes the disk asked about, since its count is what leads to the question.
  int counted;               // how many disks were examined
  std::string asked;         // the disk asked about, empty: no question
  // dialog ends with 0 for yes, 1 for no and 255 for escape or an error; anything but 0 ends the
  // run.
  int answer;                // status of the question
  int status;                // the phase's end: -1 returns
};

class PartitionedTest : public SelectTest, public testing::WithParamInterface<PartitionedCase> {};

// Manual mode: one question, for the first selected disk that carries partitions.
TEST_P(PartitionedTest, AsksOnceForTheFirstPartitionedDisk) {
  const PartitionedCase& c = GetParam();
  Machine();
  runner.On(Q(kCheckList), "/dev/sdb /dev/sdc /dev/sdd").On(Q(kDefaults), "", 1);
  const std::string disks[] = {"/dev/sdb", "/dev/sdc", "/dev/sdd"};
  // All three counts are scripted even where fewer are needed, so that the list of commands, not a
  // missing answer, shows where the counting stopped.
  for (int i = 0; i < 3; ++i) runner.On(Q(DeviceLines(disks[i])), c.lines[i]);
  // Matches the question for any disk; the expected command list below checks which one was named.
  runner.On("dialog .*already partitioned.*", "", c.answer);

  EXPECT_EQ(Status(disk::SelectDisks), c.status);

  // Built in the order the phase must keep: listings, check list, defaults question, counts up to
  // the first partitioned disk, the question, and the cursor command if the run ends.
  std::vector<std::string> want = {kProbe, Chain("/dev/sda2"), kUuids, kMajors, kListing, kCheckList, kDefaults};
  for (int i = 0; i < c.counted; ++i) want.push_back(DeviceLines(disks[i]));
  if (!c.asked.empty()) want.push_back(Partitioned(c.asked));
  if (c.status != -1) want.push_back("tput cnorm");
  EXPECT_EQ(runner.commands(), want);
  EXPECT_FALSE(frame::G().settings.Force);
  EXPECT_THAT(log.Text(), HasSubstr("[ DEBUG ] - manual mode selected\n"));
  if (c.status == -1) {
    EXPECT_THAT(frame::G().selectedDisks, ElementsAre("/dev/sdb", "/dev/sdc", "/dev/sdd"));
  } else {
    EXPECT_THAT(log.Text(), HasSubstr("[ ERROR ] - Terminated by user [ exit status " + std::to_string(c.answer) + " ]\n"));
    // The operator's choice is stored only after the question has been answered with yes.
    EXPECT_THAT(frame::G().selectedDisks, IsEmpty());
  }
}

// In the second row sdb has 1 line and is passed over, then sdc has 3 and is asked about. Yes
// accepts all three disks, so sdd, with 2 lines, is neither counted nor asked about.
INSTANTIATE_TEST_SUITE_P(Answers, PartitionedTest,
                         testing::Values(PartitionedCase{{"1", "1", "1"}, 3, "", 0, -1},
                                         PartitionedCase{{"1", "3", "2"}, 2, "/dev/sdc", 0, -1},
                                         PartitionedCase{{"4", "3", "2"}, 1, "/dev/sdb", 1, frame::kExitTerminated},
                                         PartitionedCase{{"1", "1", "2"}, 3, "/dev/sdd", 255, frame::kExitTerminated},
                                         // A failed count is no proof of an empty disk.
                                         PartitionedCase{{"0", "1", "1"}, 1, "/dev/sdb", 0, -1}));

// ---- the remaining ways the phase ends ----

struct FatalCase {
  const char* name;
  std::string listing;
  std::string answer;  // the check list's answer
  int answerStatus;
  int status;
  // The message and, in brackets, the error or the source of the refused value, as the log shows
  // them.
  std::string record;
};

class FatalTest : public SelectTest, public testing::WithParamInterface<FatalCase> {};

TEST_P(FatalTest, EndsWithItsStatus) {
  const FatalCase& c = GetParam();
  Machine(c.listing);
  // Scripted for every case, although the first two end before a check list is shown.
  runner.On("dialog .*--checklist.*", c.answer, c.answerStatus);

  EXPECT_EQ(Status(disk::SelectDisks), c.status);

  EXPECT_THAT(log.Text(), HasSubstr("[ ERROR ] - " + c.record + "\n"));
  // The cursor command is the last thing to run, so nothing follows once the end is decided.
  EXPECT_EQ(runner.commands().back(), "tput cnorm");
  EXPECT_THAT(Dialogs(), Not(::testing::Contains(::testing::HasSubstr("--yesno"))));
  EXPECT_THAT(frame::G().selectedDisks, IsEmpty());
}

// Leaving the box with status 1 is a failed command, while status 0 without a choice is a refusal;
// the two exit statuses differ. The answer itself is checked like the option: in "/dev/sdb
// /dev/sda" the second path is the live disk, so the run ends and sdb is not kept.
INSTANTIATE_TEST_SUITE_P(
    Cases, FatalTest,
    testing::Values(
        FatalCase{"no_disk", "", "", 0, frame::kExitTerminated, "available disk [ not found ]"},
        FatalCase{"only_the_live_disk", "/dev/sda 20G\n/dev/mmcblk0boot0 4M\n", "", 0, frame::kExitTerminated,
                  "available disk [ not found ]"},
        FatalCase{"cancelled", kMachineListing, "", 1, frame::kExitCommand, "no option selected [ exit status 1 ]"},
        FatalCase{"nothing_chosen", kMachineListing, "", 0, frame::kExitTerminated,
                  "no disk selected [ no disk selected ]"},
        FatalCase{"unknown_answer", kMachineListing, "/dev/sdb /dev/sda", 0, frame::kExitTerminated,
                  "disk of the running system: /dev/sda [ check list answer ]"},
        FatalCase{"answer_twice", kMachineListing, "/dev/sdb /dev/sdb", 0, frame::kExitTerminated,
                  "disk given twice: /dev/sdb [ check list answer ]"}),
    [](const testing::TestParamInfo<FatalCase>& i) { return std::string(i.param.name); });

}  // namespace
