/*
 * Runs the disk partitioning phase, and the teardown it starts with, against scripted command
 * answers instead of real disks, then compares the commands issued, the exit status, the plan's
 * UUIDs and the log with what is expected. The Partitioning fixture scripts a machine on which the
 * steps succeed; a test registers its own answers on top, chooses disks with Disks() and starts
 * the phase with Run(). Overrides have to come after SetUp, because the tests rely on a later
 * answer taking the place of an earlier one. Settings, selected disks and the resulting plan
 * travel through the process-wide frame::G(), which the fixture saves and restores around each
 * test. Parameterised fixtures derived from it run one test body over a table of cases, most of
 * them about where a run must stop and what must not have run by then.
 */
#include "disk/partition.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <re2/re2.h>

#include <filesystem>
#include <set>

#include "disk/crypt.h"
#include "disk/plan.h"
#include "disk/teardown.h"
#include "disk/wait.h"
#include "frame/exit_status.h"
#include "frame/globals.h"
#include "support/capture.h"
#include "support/scripted_runner.h"

namespace {

using ::testing::HasSubstr;
using testing_support::ScriptedRunner;
using testing_support::TempDir;
using testing_support::TempLog;
using testing_support::WriteFile;
using Commands = std::vector<std::string>;

// The runner takes these strings as regular expressions, hence the escaped pipe here. The four
// below contain no special characters, so the same constant can also stand for the literal command
// in an expected list.
const char* const kCheckPart = "cat /proc/devices \\|awk .*";
const char* const kBlankVgs = "vgs --noheadings -o vg_name,pv_name";
const char* const kMountTable = "findmnt --raw --noheadings --output MAJ:MIN,SOURCE,TARGET";
const char* const kSerialListing = "lsblk -Jlo name,path,tran,type,fstype,serial,size,vendor,rm,uuid";
const char* const kSerialSettle = "udevadm settle --timeout=30";

// The exact listing command for one disk, with the path in single quotes as the phase writes it.
// It serves both as a pattern to answer and as an entry in expected command lists.
std::string DevicesOf(const std::string& disk) { return "lsblk -Jlpo name,type,maj:min,mountpoint '" + disk + "'"; }

// The JSON answer for a disk without partitions: one entry of type "disk" with a null mountpoint.
// Each disk gets the number 8:0, so tests in which device numbers matter supply a listing of their
// own.
std::string BlankDisk(const std::string& disk) {
  return R"({"blockdevices": [{"name":")" + disk + R"(", "type":"disk", "maj:min":"8:0", "mountpoint":null}]})";
}

// A machine with blank disks: every step of the phase succeeds.
class Partitioning : public testing::Test {
 protected:
  // The answers cover a full run in force mode without encryption on /dev/sda, /dev/mmcblk0 or
  // /dev/nvme0n1. A test that uses another disk, another group name or encryption has to add the
  // answers for the commands that then differ.
  void SetUp() override {
    // A copy of the whole global state, taken before the first change, so that TearDown can put
    // back whatever the test or the phase alters.
    saved_ = frame::G();
    frame::Globals& g = frame::G();
    g.settings.VgName = "brem";
    g.settings.Force = true;
    g.settings.CryptEnabled = false;
    g.settings.ToolPaths["CRYPTSETUP"] = "/sbin/cryptsetup";
    // Appended to the device's base name to form the mapping's name: /dev/sda2 is opened as
    // sda2_crypt.
    g.config.CryptName = "_crypt";
    g.vgFull = false;
    // The three sizes are for swap, root and home in that order. A plain number is in megabytes
    // and a percentage is a share of the free space, so "4096" ends up as --size '4096m' and "50%"
    // as --extents '50%FREE'.
    g.partPlan = disk::InitialPlan(",,", {"4096", "50%", "100%"}, "boot/efi");
    // Waiting is replaced by recording, so that retries and pauses cost no time and their lengths
    // can be checked. The lambda holds this fixture's address, which is why TearDown must put the
    // previous sleeper back.
    previousSleeper_ = disk::SetSleeper([this](std::chrono::milliseconds ms) { waits.push_back(ms.count()); });
    // The defaults describe a machine with no volume groups and a live medium mounted from sdb1.
    // The driver check exits with 1, which gives partition names without a "p", such as sda1. The
    // free space comes as lvm may print it, with leading blanks, a "<" and a decimal comma. UUIDs
    // are answered alike by lsblk and blkid, because the phase accepts one only when the two
    // agree.
    runner.On(kBlankVgs)
        .On(kMountTable, "0:27 overlay /\n8:17 /dev/sdb1 /run/live/medium\n")
        .On(kCheckPart, "", 1)
        .On("sfdisk --delete .*")
        .On("wipefs --all --force .*")
        .On("parted --script .*")
        .On("echo \"2048,512M,U\"\\|sfdisk -N 1 .*")
        .On("echo \",,L\"\\|sfdisk --append .*")
        .On("mkfs\\.vfat .*")
        .On("lsblk --output UUID --noheadings '/dev/(sda|mmcblk0p|nvme0n1p)1'", "AAAA-1111")
        .On("pvcreate -ff -y .*")
        .On("vgcreate .*")
        .On("vgextend .*")
        .On("vgs")
        .On("vgs --noheadings --options vg_free --unit m 'brem'", "  <10000,00m")
        .On("lvcreate .*")
        .On("mkswap -f .*")
        .On("mkfs\\.ext4 -F .*")
        .On("lsblk --output UUID --noheadings '/dev/brem/swap'", "uuid-swap")
        .On("lsblk --output UUID --noheadings '/dev/brem/root'", "uuid-root")
        .On("lsblk --output UUID --noheadings '/dev/brem/home'", "uuid-home")
        .On("lsblk --output UUID --noheadings '/dev/brem/srv'", "uuid-srv")
        .On("udevadm settle --timeout=\\d+")
        .On("udevadm trigger --action=change .*")
        .On("blkid -p -s UUID -o value '/dev/(sda|mmcblk0p|nvme0n1p)1'", "AAAA-1111")
        .On("blkid -p -s UUID -o value '/dev/brem/swap'", "uuid-swap")
        .On("blkid -p -s UUID -o value '/dev/brem/root'", "uuid-root")
        .On("blkid -p -s UUID -o value '/dev/brem/home'", "uuid-home")
        .On("blkid -p -s UUID -o value '/dev/brem/srv'", "uuid-srv")
        .On("tput cnorm");
  }
  // The sleeper goes first because the installed one writes to this object's waits vector, which
  // does not outlive the test.
  void TearDown() override {
    disk::SetSleeper(previousSleeper_);
    frame::G() = saved_;
  }
  // Selects the disks and makes each of them blank. A test that needs partitions or mounts on a
  // disk must register its own DevicesOf answer after this call, or the blank one would replace
  // it.
  void Disks(const Commands& disks) {
    frame::G().selectedDisks = disks;
    for (const auto& d : disks) runner.On(DevicesOf(d), BlankDisk(d));
  }
  // Runs the phase; the exit status of a fatal stop, else -1.
  int Run() {
    // A fatal stop arrives here as a thrown frame::ExitRequest, so a test can check the status
    // without the process ending. The -1 stands for a run that came to its normal end.
    testing_support::CaptureFd screen(1);  // the fatal path clears the screen
    try {
      disk::PartitionDisks(proc.path(), dmi.path());
    } catch (const frame::ExitRequest& e) {
      return e.status;
    }
    return -1;
  }
  // The commands in which the pattern occurs somewhere, in the order they were run. Patterns that
  // are meant to name the program therefore begin with "^"; without it "echo" or "sfdisk" would
  // also match in the middle of a pipeline.
  Commands Matching(const std::string& pattern) const {
    Commands out;
    for (const auto& c : runner.commands())
      if (RE2::PartialMatch(c, pattern)) out.push_back(c);
    return out;
  }
  // Position of the first command equal to the given text, or the number of commands when there is
  // none. Callers that only ask whether a command ran compare the result with the size.
  size_t IndexOf(const std::string& command) const {
    // One copy supplies both iterators, so that the subtraction stays within a single container
    // whatever commands() returns.
    Commands all = runner.commands();
    return std::find(all.begin(), all.end(), command) - all.begin();
  }
  // Every file system is made on the EFI partition of the first disk or on a volume that
  // this run created before.
  void ExpectFormatsOnlyWhatTheRunCreated(const std::string& efi) {
    // The set holds quoted paths because the targets are captured with their quotes. It starts
    // with the EFI partition alone; volumes join as their lvcreate is met.
    std::set<std::string> created{"'" + efi + "'"};
    // The pattern is tied to the group name "brem", so the helper suits only tests that keep that
    // name.
    static const RE2 kLv("lvcreate .* --name '(\\w+)' 'brem'");
    static const RE2 kFs("(?:mkfs\\.vfat|mkfs\\.ext4 -F|mkswap -f) ('[^']*')");
    // The walk follows the order of execution, so a volume formatted before its lvcreate counts as
    // a failure too. For example, lvcreate --size '4096m' --yes --name 'swap' 'brem' adds
    // '/dev/brem/swap', and only after that may mkswap -f '/dev/brem/swap' appear.
    for (const auto& c : runner.commands()) {
      std::string name, target;
      if (RE2::FullMatch(c, kLv, &name)) created.insert("'/dev/brem/" + name + "'");
      if (RE2::FullMatch(c, kFs, &target)) EXPECT_TRUE(created.count(target)) << c;
    }
  }

  frame::Globals saved_;
  disk::Sleeper previousSleeper_;
  // Lengths in milliseconds of the pauses the phase asked for, in order.
  std::vector<long> waits;
  // Stands in for /proc. It starts without process entries, so no process is signalled unless a
  // test creates a numbered directory with a comm file.
  TempDir proc{"zorv-proc"};
  // Stands in for the directory of the board's identification files, from which the passphrase is
  // partly derived.
  TempDir dmi{"zorv-dmi"};
  TempLog log{"trace"};
  ScriptedRunner runner;
};

// The reference run: the list is compared as a whole, so an added, dropped or reordered command
// shows here first. The order also fixes the sizes, because a percentage counts from the space
// still free. In a group of 10000 MB swap takes 4096 and leaves 5904, root's 50% is 2952, and
// home's 100% is the 2952 that remain.
TEST_F(Partitioning, OneDiskInForceMode) {
  Disks({"/dev/sda"});
  EXPECT_EQ(Run(), -1);
  EXPECT_EQ(runner.commands(),
            (Commands{DevicesOf("/dev/sda"), kMountTable,
                      "vgs --noheadings -o vg_name,pv_name",
                      "sfdisk --delete '/dev/sda'",
                      "wipefs --all --force '/dev/sda'",
                      "cat /proc/devices |awk '/( mmc)|( blkext)|( loop)|( device-mapper)/{print $1}'|grep -x \"$(lsblk '/dev/sda' --nodeps "
                      "--noheadings --output MAJ:MIN|awk -F: '{print $1+0}')\"",
                      "parted --script '/dev/sda' select",
                      "parted --script '/dev/sda' mktable gpt",
                      "echo \"2048,512M,U\"|sfdisk -N 1 '/dev/sda'",
                      "echo \",,L\"|sfdisk --append '/dev/sda'",
                      "mkfs.vfat '/dev/sda1'",
                      "udevadm settle --timeout=5",
                      "lsblk --output UUID --noheadings '/dev/sda1'",
                      "blkid -p -s UUID -o value '/dev/sda1'",
                      "pvcreate -ff -y '/dev/sda2'",
                      "vgcreate 'brem' '/dev/sda2'",
                      "vgs",
                      "vgs --noheadings --options vg_free --unit m 'brem'",
                      "lvcreate --size '4096m' --yes --name 'swap' 'brem'",
                      "mkswap -f '/dev/brem/swap'",
                      "udevadm settle --timeout=5",
                      "lsblk --output UUID --noheadings '/dev/brem/swap'",
                      "blkid -p -s UUID -o value '/dev/brem/swap'",
                      "lvcreate --extents '50%FREE' --yes --name 'root' 'brem'",
                      "mkfs.ext4 -F '/dev/brem/root'",
                      "udevadm settle --timeout=5",
                      "lsblk --output UUID --noheadings '/dev/brem/root'",
                      "blkid -p -s UUID -o value '/dev/brem/root'",
                      "lvcreate --extents '100%FREE' --yes --name 'home' 'brem'",
                      "mkfs.ext4 -F '/dev/brem/home'",
                      "udevadm settle --timeout=5",
                      "lsblk --output UUID --noheadings '/dev/brem/home'",
                      "blkid -p -s UUID -o value '/dev/brem/home'"}));
  // The progress boxes name the step.
  std::vector<std::string> boxes;
  // Only steps run inside a dialog progress box carry a box text. Cutting it at --progressbox
  // leaves out the options before it, so the test depends only on the title and the size.
  for (const auto& r : runner.ran())
    if (r.boxed) boxes.push_back(r.box.substr(r.box.find("--progressbox")));
  EXPECT_EQ(boxes.front(), "--progressbox \"Delete disk: /dev/sda\" -1 -1");
  EXPECT_EQ(boxes.back(), "--progressbox \"Formatting partition: HOME\" -1 -1");
  EXPECT_EQ(boxes.size(), 13u);
  // The recorded pauses, which also show that none of the UUID reads needed an extra round on a
  // machine where udev answers correctly at once.
  EXPECT_EQ(waits, (std::vector<long>{100, 100, 100, 100, 100, 100, 250, 500, 750, 500, 750, 500, 750}));
  const disk::PartPlanMap& plan = frame::G().partPlan;
  EXPECT_EQ(plan.at("boot").UUID, "AAAA-1111");
  EXPECT_EQ(plan.at("swap").UUID, "uuid-swap");
  EXPECT_EQ(plan.at("swap").Size, "4096m");
  EXPECT_EQ(plan.at("root").Size, "50%FREE");
  // Home was given all remaining space, so the group counts as full once the last volume is made.
  EXPECT_TRUE(frame::G().vgFull);
  const std::string text = log.Text();
  for (const char* line : {"BOOT UUID: AAAA-1111", "HOME UUID: uuid-home", "ROOT UUID: uuid-root",
                           "SWAP UUID: uuid-swap", "partition /dev/sda1 completed", "correct close",
                           "arguments: --size '4096m' --yes --name 'swap' 'brem'", "SWAP partitions UUID: uuid-swap"})
    EXPECT_THAT(text, HasSubstr(line));
  // The summary at the end lists the volumes in the alphabetical order of their names, not in the
  // order they were made. The search does not hit the earlier record for swap, which reads "SWAP
  // partitions UUID". Presence was checked above, so a missing line is not mistaken for a late
  // one.
  EXPECT_LT(text.find("BOOT UUID"), text.find("HOME UUID"));
  EXPECT_LT(text.find("ROOT UUID"), text.find("SWAP UUID"));
  ExpectFormatsOnlyWhatTheRunCreated("/dev/sda1");
}

// Only the first disk gets a partition table. The second becomes a physical volume as a whole, so
// pvcreate and vgextend name /dev/sdb without a number. Both disks are wiped before the first is
// partitioned. The fixture's mount table names /dev/sdb1, yet sdb may be chosen here: its listing
// contains no such device, and mounts are matched against the devices listed under the selected
// disks.
TEST_F(Partitioning, TheSecondDiskJoinsTheGroupWhole) {
  Disks({"/dev/sda", "/dev/sdb"});
  EXPECT_EQ(Run(), -1);
  EXPECT_EQ(Matching("^(pvcreate|vgcreate|vgextend|parted|sfdisk|wipefs|echo)"),
            (Commands{"sfdisk --delete '/dev/sda'", "wipefs --all --force '/dev/sda'", "sfdisk --delete '/dev/sdb'",
                      "wipefs --all --force '/dev/sdb'", "parted --script '/dev/sda' select",
                      "parted --script '/dev/sda' mktable gpt", "echo \"2048,512M,U\"|sfdisk -N 1 '/dev/sda'",
                      "echo \",,L\"|sfdisk --append '/dev/sda'", "pvcreate -ff -y '/dev/sda2'",
                      "pvcreate -ff -y '/dev/sdb'", "vgcreate 'brem' '/dev/sda2'", "vgextend 'brem' '/dev/sdb'"}));
  // Only the selected disks are touched.
  for (const auto& c : runner.commands()) {
    std::string other;
    EXPECT_FALSE(RE2::PartialMatch(c, "(/dev/sd[c-z])", &other)) << c;
  }
  ExpectFormatsOnlyWhatTheRunCreated("/dev/sda1");
}

// One kind of disk and the partition names that must follow from it: with the separator
// /dev/nvme0n1 gives /dev/nvme0n1p1, without it /dev/sda gives /dev/sda1.
struct FirstDiskCase {
  const char* disk;
  bool partSeparator;  // what /proc/devices says of the disk's major number
  const char* efi;
  const char* pv;
};

class FirstDisk : public Partitioning, public testing::WithParamInterface<FirstDiskCase> {};

TEST_P(FirstDisk, PartitionNamesFollowTheDriver) {
  const FirstDiskCase& c = GetParam();
  Disks({c.disk});
  // The check is a pipeline ending in grep, so exit status 0 means that the disk's major number
  // belongs to one of the listed drivers. The printed number is the same in all the cases; the
  // status alone makes the difference.
  runner.On(kCheckPart, "179", c.partSeparator ? 0 : 1);
  EXPECT_EQ(Run(), -1);
  EXPECT_EQ(IndexOf(std::string("mkfs.vfat '") + c.efi + "'") < runner.commands().size(), true);
  EXPECT_EQ(Matching("^(pvcreate|vgcreate)"),
            (Commands{std::string("pvcreate -ff -y '") + c.pv + "'", std::string("vgcreate 'brem' '") + c.pv + "'"}));
  EXPECT_THAT(log.Text(), HasSubstr(std::string("partition ") + c.efi + " completed"));
}

INSTANTIATE_TEST_SUITE_P(Drivers, FirstDisk,
                         testing::Values(FirstDiskCase{"/dev/mmcblk0", true, "/dev/mmcblk0p1", "/dev/mmcblk0p2"},
                                         FirstDiskCase{"/dev/nvme0n1", true, "/dev/nvme0n1p1", "/dev/nvme0n1p2"},
                                         FirstDiskCase{"/dev/sda", false, "/dev/sda1", "/dev/sda2"}));

// With encryption each physical volume lies on an opened mapping. The passphrases must reach
// cryptsetup on its standard input, differ between the disks and appear in no command line,
// progress box or log record.
TEST_F(Partitioning, EncryptedPhysicalVolumesOnBothDisks) {
  // CheckCryptSecret returns a value when the secret cannot be used, and passphrases cannot be
  // derived then. The test is skipped, not failed, in such a build.
  if (disk::CheckCryptSecret(disk::CryptSecret())) GTEST_SKIP() << "this build has no usable encryption secret";
  frame::G().settings.CryptEnabled = true;
  WriteFile(dmi.File("board_serial"), "BSN-42\n");
  Disks({"/dev/sda", "/dev/sdb"});
  // The serial numbers differ on purpose: sda2 is a partition and has none of its own, while sdb
  // reports SER-B. That is what makes the two passphrases unequal.
  runner.On(kSerialListing,
            R"({"blockdevices":[
                {"name":"sda2","path":"/dev/sda2","tran":null,"type":"part","fstype":null,"serial":null,"size":"9G","vendor":null,"rm":false,"uuid":null},
                {"name":"sdb","path":"/dev/sdb","tran":"sata","type":"disk","fstype":null,"serial":"SER-B","size":"9G","vendor":null,"rm":false,"uuid":null}]})")
      .On("/sbin/cryptsetup .*");
  EXPECT_EQ(Run(), -1);
  // The pattern would also catch pvcreate, and none is expected: vgcreate and vgextend initialise
  // the mappings themselves. Each disk is formatted and opened before the next one is handled, and
  // the group is made only when both mappings exist.
  EXPECT_EQ(Matching("^(/sbin/cryptsetup|pvcreate|vgcreate|vgextend)"),
            (Commands{"/sbin/cryptsetup -q luksFormat -c=gost-ecb /dev/sda2 -", "/sbin/cryptsetup luksOpen /dev/sda2 sda2_crypt -",
                      "/sbin/cryptsetup -q luksFormat -c=gost-ecb /dev/sdb -", "/sbin/cryptsetup luksOpen /dev/sdb sdb_crypt -",
                      "vgcreate 'brem' '/dev/mapper/sda2_crypt'", "vgextend 'brem' '/dev/mapper/sdb_crypt'"}));
  // Computed with the same function and the same directory as in the run, so the comparison needs
  // no fixed passphrase in the test.
  const std::string forSda = disk::generatePassphrase("", dmi.path()).first;
  const std::string forSdb = disk::generatePassphrase("SER-B", dmi.path()).first;
  EXPECT_NE(forSda, forSdb);
  for (const auto& r : runner.ran()) {
    // The device is a separate argument in the directly started commands, so an exact comparison
    // tells the two disks apart: sda's commands carry /dev/sda2. A direct command with any other
    // input, or with none, fails the check below.
    const bool sdb = std::find(r.argv.begin(), r.argv.end(), "/dev/sdb") != r.argv.end();
    if (r.direct) EXPECT_EQ(r.input, sdb ? forSdb : forSda);
    // Looking for the first 30 characters also catches a passphrase that was shortened or broken
    // over lines when it was printed.
    EXPECT_THAT(r.command + r.box, Not(HasSubstr(forSda.substr(0, 30))));
  }
  EXPECT_THAT(log.Text(), Not(HasSubstr(forSda.substr(0, 30))));
  EXPECT_THAT(log.Text(), Not(HasSubstr(forSdb.substr(0, 30))));
  // The serial numbers come from udev's records: each listing is read once udev has
  // processed what partitioning and the previous volume's format changed.
  const Commands all = runner.commands();
  size_t listings = 0;
  // Starts at 1 because the command before each listing is examined. The count below makes sure
  // that the loop has found one listing for each of the two disks and did not pass for want of
  // matches.
  for (size_t i = 1; i < all.size(); ++i)
    if (all[i] == kSerialListing) {
      ++listings;
      EXPECT_EQ(all[i - 1], kSerialSettle);
    }
  EXPECT_EQ(listings, 2u);
}

// udev that does not settle leaves the serial number, and with it the passphrase, unknown:
// the run stops before anything is encrypted.
TEST_F(Partitioning, AnUnsettledUdevStopsTheRunBeforeTheSerialIsRead) {
  frame::G().settings.CryptEnabled = true;
  WriteFile(dmi.File("board_serial"), "BSN-42\n");
  Disks({"/dev/sda"});
  // Only the settle with the 30 second timeout fails. The shorter one used for the UUIDs still
  // succeeds, so the run gets past the EFI partition. The listing and cryptsetup are scripted to
  // succeed, so the failed settle is the only thing that can stop the run.
  runner.On(kSerialSettle, "", 1).On("/sbin/cryptsetup .*").On(kSerialListing, R"({"blockdevices":[
      {"name":"sda2","path":"/dev/sda2","tran":null,"type":"part","fstype":null,"serial":null,"size":"9G","vendor":null,"rm":false,"uuid":null}]})");
  EXPECT_EQ(Run(), frame::kExitCommand);
  EXPECT_THAT(log.Text(), HasSubstr("[ ERROR ] - gost encryption disk: /dev/sda2 [ udev has not settled, the serial "
                                    "number of the device cannot be read: exit status 1 ]"));
  // "-Jlo" is the serial number listing; the disk listing at the start uses "-Jlpo" and does not
  // match.
  EXPECT_EQ(Matching("^(lsblk -Jlo|/sbin/cryptsetup|vgcreate)"), Commands{});
}

struct SizesCase {
  const char *swap, *root, *home;
  Commands volumes;  // the lvcreate commands
};

// Each case replaces the fixture's plan with its own three sizes and checks which volumes come out
// of it in force mode.
class ForceSizes : public Partitioning, public testing::WithParamInterface<SizesCase> {};

TEST_P(ForceSizes, ThePlanDecidesWhichVolumesAreMade) {
  const SizesCase& c = GetParam();
  frame::G().partPlan = disk::InitialPlan(",,", {c.swap, c.root, c.home}, "boot/efi");
  Disks({"/dev/sda"});
  EXPECT_EQ(Run(), -1);
  EXPECT_EQ(Matching("^lvcreate"), c.volumes);
  EXPECT_EQ(Matching("^dialog"), Commands{});  // force mode asks nothing
}

// The free space is 10000 MB in all three plans. In the first, swap takes everything, so root and
// home are not made. In the second, home's size of 0 leaves it out. In the third, swap is left
// out, root's 20000 MB exceed the free space and become 100%FREE, and nothing remains for home's
// 10%.
INSTANTIATE_TEST_SUITE_P(
    Plans, ForceSizes,
    testing::Values(SizesCase{"100%", "20G", "30%", {"lvcreate --extents '100%FREE' --yes --name 'swap' 'brem'"}},
                    SizesCase{"2048", "60%", "0",
                              {"lvcreate --size '2048m' --yes --name 'swap' 'brem'",
                               "lvcreate --extents '60%FREE' --yes --name 'root' 'brem'"}},
                    SizesCase{"0", "20000", "10%",
                              {"lvcreate --extents '100%FREE' --yes --name 'root' 'brem'"}}));

// Walks through the questions of the interactive mode, with an answer the size check refuses, a
// volume that is declined and one that the user adds. The name and the mount point of an added
// volume are asked for before its size.
TEST_F(Partitioning, ManualModeAsksSizesAndExtraVolumes) {
  frame::G().settings.Force = false;
  Disks({"/dev/sda"});
  // Both strings are patterns with a %s for the volume's name, so the question mark and the square
  // brackets are escaped. The doubled percent-free text around them must match the dialog's
  // wording exactly.
  const std::string yesNo = "dialog --stdout --backtitle \"\" --yesno \"Make %s partition\\?\" 0 0";
  const std::string sizeBox = "dialog --stdout --title \"%s\" .*--inputbox \"Choise size partition, \\[MB\\]:\" 0 0 .*";
  // Replaces the first %s only. The pattern must contain one, since find would otherwise return a
  // position outside the string and replace would throw.
  auto fill = [](std::string f, const std::string& v) { return f.replace(f.find("%s"), 2, v); };
  // The answers are used up one by one: the first size box for SWAP gets "4G" and the second
  // "2048". Exit status 0 of a yes/no box is Yes and 1 is No, so the last answer ends the offer of
  // further volumes. The message boxes are answered as often as they come, and their number is not
  // checked.
  runner.On("dialog .*--msgbox.*")
      .Once(fill(yesNo, "SWAP"))
      .Once(fill(sizeBox, "SWAP"), "4G")  // refused: asked again
      .Once(fill(sizeBox, "SWAP"), "2048")
      .Once(fill(sizeBox, "ROOT"), "50%")
      .Once(fill(yesNo, "HOME"), "", 1)  // No
      .Once(fill(yesNo, "next"))
      .Once("dialog .*--title \"Specify the partition name\" .*", "srv")
      .Once("dialog .*--title \"Setup mount point\" .*", "/srv")
      .Once(fill(sizeBox, "SRV"), "100")
      .Once(fill(yesNo, "next"), "", 1);
  EXPECT_EQ(Run(), -1);
  EXPECT_EQ(Matching("^lvcreate"), (Commands{"lvcreate --size '2048m' --yes --name 'swap' 'brem'",
                                              "lvcreate --extents '50%FREE' --yes --name 'root' 'brem'",
                                              "lvcreate --size '100m' --yes --name 'srv' 'brem'"}));
  // The four questions are SWAP, HOME and twice "next", once to add srv and once to finish.
  EXPECT_EQ(Matching("--yesno").size(), 4u);
  EXPECT_EQ(Matching("Make ROOT partition").size(), 0u);  // root is never offered for skipping
  EXPECT_EQ(Matching("--inputbox \"Choise size partition, \\[MB\\]:\" 0 0 ''").size(), 1u);  // the emptied size
  EXPECT_EQ(frame::G().partPlan.at("srv").UUID, "uuid-srv");
  // A declined volume keeps its entry in the plan but gets no UUID.
  EXPECT_EQ(frame::G().partPlan.at("home").UUID, "");
  EXPECT_THAT(log.Text(), HasSubstr("SRV UUID: uuid-srv"));
  ExpectFormatsOnlyWhatTheRunCreated("/dev/sda1");
}

// Root's 100% leaves no free space, so neither the question about HOME nor the one about further
// volumes may follow. The three dialogs are the SWAP question and the sizes of swap and root.
TEST_F(Partitioning, AFullGroupEndsTheOfferOfVolumes) {
  frame::G().settings.Force = false;
  Disks({"/dev/sda"});
  runner.Once("dialog .*--yesno \"Make SWAP partition\\?\" .*")
      .Once("dialog .*--title \"SWAP\" .*--inputbox .*", "2048")
      .Once("dialog .*--title \"ROOT\" .*--inputbox .*", "100%");
  EXPECT_EQ(Run(), -1);
  EXPECT_EQ(Matching("^lvcreate"), (Commands{"lvcreate --size '2048m' --yes --name 'swap' 'brem'",
                                              "lvcreate --extents '100%FREE' --yes --name 'root' 'brem'"}));
  EXPECT_EQ(Matching("^dialog").size(), 3u);
}

// What an interrupted earlier run left on sda: its target directories mounted, swap on,
// its group "old" active on an open encrypted mapping. Beside it, sdc and sdd carry groups
// of their own: none of that is touched.
TEST_F(Partitioning, LeftoversOnTheSelectedDisksAreTornDownBeforeTheWipe) {
  Disks({"/dev/sda"});
  // The listing holds all that is stacked on sda, down to the volumes inside the encrypted
  // mapping. The mount of the old root on /tmp/tmp.OLD2 and the snapshot appear only in the mount
  // table, so the listing alone would leave both mounted. The snapshot's number 0:51 fits no
  // listed device; it is found by its source, once the bracketed part is set aside.
  runner.On(DevicesOf("/dev/sda"), R"({"blockdevices":[
      {"name":"/dev/sda", "type":"disk", "maj:min":"8:0", "mountpoint":null},
      {"name":"/dev/sda1", "type":"part", "maj:min":"8:1", "mountpoint":"/tmp/tmp.OLD1/boot/efi"},
      {"name":"/dev/sda2", "type":"part", "maj:min":"8:2", "mountpoint":null},
      {"name":"/dev/mapper/sda2_crypt", "type":"crypt", "maj:min":"254:0", "mountpoint":null},
      {"name":"/dev/mapper/old-swap", "type":"lvm", "maj:min":"254:1", "mountpoint":"[SWAP]"},
      {"name":"/dev/mapper/old-root", "type":"lvm", "maj:min":"254:2", "mountpoint":"/tmp/tmp.OLD1"},
      {"name":"/dev/mapper/old-home", "type":"lvm", "maj:min":"254:3", "mountpoint":"/tmp/tmp.OLD1/home"}]})")
      // Every mount, also a second one of the root volume and one found by its source only
      // (a btrfs subvolume has a device number of its own); lsblk names one mount point each.
      .On(kMountTable,
          "0:27 overlay /\n8:1 /dev/sda1 /tmp/tmp.OLD1/boot/efi\n254:2 /dev/mapper/old-root /tmp/tmp.OLD1\n"
          "254:3 /dev/mapper/old-home /tmp/tmp.OLD1/home\n254:2 /dev/mapper/old-root /tmp/tmp.OLD2\n"
          "0:51 /dev/mapper/old-root[/@snap] /tmp/tmp.OLD1/my\\x20snap\n8:17 /dev/sdb1 /run/live/medium\n")
      .On(kBlankVgs, "  old   /dev/mapper/sda2_crypt\n  keep  /dev/sdc2\n  data  /dev/sdd\n")
      .On("umount --lazy .*")
      .On("swapoff .*")
      .On("lvchange -an .*")
      .On("vgremove .*", "", 5)  // tolerated
      .On("'/sbin/cryptsetup' --deferred close .*")
      .On("kill -s SIGTERM \\d+");
  // Only the process whose name is exactly gpg-agent may be signalled. The other three names are
  // near misses: one longer, one shorter and one with a letter in front.
  for (auto [pid, comm] : std::vector<std::pair<int, const char*>>{
           {77, "gpg-agent"}, {78, "gpg-agent2"}, {79, "gpg"}, {80, "xgpg-agent"}}) {
    std::filesystem::create_directories(proc.File(std::to_string(pid)));
    WriteFile(proc.File(std::to_string(pid) + "/comm"), std::string(comm) + "\n");
  }
  EXPECT_EQ(Run(), -1);
  const Commands all = runner.commands();
  // Everything before the first wipe is the teardown.
  const Commands teardown(all.begin(), all.begin() + IndexOf("wipefs --all --force '/dev/sda1'"));
  // The order goes from the top layer down, since each layer holds the one below it: mounts and
  // swap, then the volume group, then the encrypted mapping. Nested mounts come off before the
  // directory they are in, so /tmp/tmp.OLD1 is the last of them. The mount table writes the blank
  // in "my snap" as \x20, and umount needs the real character. The failing vgremove does not keep
  // the mapping from being closed.
  EXPECT_EQ(teardown, (Commands{DevicesOf("/dev/sda"), kMountTable,
                                "vgs --noheadings -o vg_name,pv_name",
                                "kill -s SIGTERM 77",
                                "umount --lazy '/tmp/tmp.OLD1/boot/efi'",
                                "umount --lazy '/tmp/tmp.OLD1/my snap'",
                                "umount --lazy '/tmp/tmp.OLD1/home'",
                                "umount --lazy '/tmp/tmp.OLD2'",
                                "umount --lazy '/tmp/tmp.OLD1'",
                                "swapoff '/dev/mapper/old-swap'",
                                "lvchange -an 'old'",
                                "vgremove 'old' -ff -q -y",
                                "'/sbin/cryptsetup' --deferred close '/dev/mapper/sda2_crypt'"}));
  // The old partitions' signatures go before the table that names them.
  EXPECT_EQ(Commands(all.begin() + teardown.size(), all.begin() + teardown.size() + 4),
            (Commands{"wipefs --all --force '/dev/sda1'", "wipefs --all --force '/dev/sda2'",
                      "sfdisk --delete '/dev/sda'", "wipefs --all --force '/dev/sda'"}));
  // The groups "keep" and "data" are listed by vgs together with "old", so the teardown has to
  // pick groups by their physical volumes and not take all that exist.
  for (const auto& c : runner.commands()) {
    EXPECT_THAT(c, Not(HasSubstr("sdc"))) << c;
    EXPECT_THAT(c, Not(HasSubstr("'data'"))) << c;
    EXPECT_FALSE(RE2::PartialMatch(c, "^(lvchange|vgremove).*keep")) << c;
  }
  EXPECT_THAT(log.Text(), HasSubstr("umounting partitions: /tmp/tmp.OLD1"));
  EXPECT_THAT(log.Text(), HasSubstr("kill process: gpg-agent"));
}

// A disk taken from another machine's RAID1 pair: the live system assembled the degraded
// array md127 from sda3 at boot and opened the LUKS volume on it, whose group "far" is
// active. With sdb it is another array, one that also uses sdc, that no run may stop.
const char* const kSdaInAnArray = R"({"blockdevices":[
    {"name":"/dev/sda", "type":"disk", "maj:min":"8:0", "mountpoint":null},
    {"name":"/dev/sda3", "type":"part", "maj:min":"8:3", "mountpoint":null},
    {"name":"/dev/md127", "type":"raid1", "maj:min":"9:127", "mountpoint":null},
    {"name":"/dev/mapper/far", "type":"crypt", "maj:min":"254:0", "mountpoint":null},
    {"name":"/dev/mapper/far-data", "type":"lvm", "maj:min":"254:1", "mountpoint":null}]})";

// The inverse listing shows that everything below md127 is on sda, which was chosen, so the array
// may be stopped.
TEST_F(Partitioning, AnotherSystemsArrayIsStoppedAndItsMemberWipedBeforeTheTable) {
  Disks({"/dev/sda"});
  runner.On(DevicesOf("/dev/sda"), kSdaInAnArray)
      .On("lsblk --inverse --list --noheadings --output PATH,TYPE '/dev/md127'",
          "/dev/md127 raid1\n/dev/sda3  part\n/dev/sda   disk\n")
      .On(kBlankVgs, "  far /dev/mapper/far\n")
      .On("lvchange -an .*")
      .On("vgremove .*")
      .On("'/sbin/cryptsetup' --deferred close .*")
      .On("mdadm --stop .*");
  EXPECT_EQ(Run(), -1);
  const Commands all = runner.commands();
  const size_t from = IndexOf("lvchange -an 'far'");
  // The array can be stopped only after the group on it and the mapping under that group are gone.
  // Its member sda3 is wiped while the old table still names it, because the partition device
  // disappears with the table.
  EXPECT_EQ(Commands(all.begin() + from, all.begin() + from + 7),
            (Commands{"lvchange -an 'far'", "vgremove 'far' -ff -q -y",
                      "'/sbin/cryptsetup' --deferred close '/dev/mapper/far'", "mdadm --stop '/dev/md127'",
                      "wipefs --all --force '/dev/sda3'", "sfdisk --delete '/dev/sda'", "wipefs --all --force '/dev/sda'"}));
  EXPECT_THAT(log.Text(), HasSubstr("stopping md array: /dev/md127"));
}

// One reason for which an md array on a selected disk ends the run, with the record that must
// appear in the log.
struct ArrayCase {
  const char* name;
  const char* below;    // lsblk --inverse of the array
  int stopStatus;       // mdadm --stop's
  const char* logged;   // the error record
};

class ArraysThatStopTheRun : public Partitioning, public testing::WithParamInterface<ArrayCase> {};

TEST_P(ArraysThatStopTheRun, BeforeTheDisksAreWiped) {
  const ArrayCase& c = GetParam();
  Disks({"/dev/sda"});
  // Vgs keeps the fixture's answer of no groups, so the mapping and the array are all there is to
  // take down. The close of the mapping has to be scripted for the case in which the teardown gets
  // as far as mdadm --stop.
  runner.On(DevicesOf("/dev/sda"), kSdaInAnArray)
      .On("lsblk --inverse --list --noheadings --output PATH,TYPE '/dev/md127'", c.below)
      .On("'/sbin/cryptsetup' --deferred close .*")
      .On("mdadm --stop .*", "", c.stopStatus);
  EXPECT_EQ(Run(), frame::kExitCommand);
  EXPECT_THAT(log.Text(), HasSubstr(std::string("[ ERROR ] - ") + c.logged));
  // The promise is that nothing is written to the disk. Closing the mapping is not in the pattern,
  // as it may already have happened when the array refuses to stop.
  EXPECT_EQ(Matching("^(sfdisk|wipefs|parted|mkfs|pvcreate|vgcreate|lvcreate)"), Commands{});
}

// In the first and third case mdadm's status does not matter, because the check of the members
// ends the run earlier. In the third the line has one column where path and type are expected, and
// such a line is an error instead of being ignored.
INSTANTIATE_TEST_SUITE_P(
    Cases, ArraysThatStopTheRun,
    testing::Values(
        // Its other member is on sdc, which was not chosen: nothing is stopped.
        ArrayCase{"member_on_another_disk", "/dev/md127 raid1\n/dev/sda3 part\n/dev/sda disk\n"
                  "/dev/sdc1 part\n/dev/sdc disk\n", 0,
                  "md arrays of the selected disks: [/dev/sda] [ md array also uses another disk /dev/md127: /dev/sdc ]"},
        // Still in use (mounted by hand, say), or the live system has no mdadm.
        ArrayCase{"cannot_be_stopped", "/dev/md127 raid1\n/dev/sda3 part\n/dev/sda disk\n", 1,
                  "stopping md array: /dev/md127 [ exit status 1 ]"},
        ArrayCase{"listing_unreadable", "/dev/md127\n", 0,
                  "block devices cannot be listed: [/dev/sda] [ lsblk --inverse --list --noheadings --output PATH,TYPE "
                  "'/dev/md127': unexpected line: /dev/md127 ]"}),
    [](const testing::TestParamInfo<ArrayCase>& i) { return std::string(i.param.name); });

// Deleting the old table and wiping signatures may fail without ending the run, unlike the steps
// in FatalSteps. The three lvcreate commands show that the phase went on to its last volume.
TEST_F(Partitioning, WipeProblemsAreLoggedAndPassedOver) {
  Disks({"/dev/sda"});
  runner.On("sfdisk --delete .*", "", 1).On("wipefs .*", "", 1);
  EXPECT_EQ(Run(), -1);
  EXPECT_THAT(log.Text(), HasSubstr("Delete disk: /dev/sda [ exit status 1 ]"));
  EXPECT_THAT(log.Text(), HasSubstr("Wipe fs disk: /dev/sda [ exit status 1 ]"));
  EXPECT_EQ(Matching("^lvcreate").size(), 3u);
}

// What the teardown and its guards rely on must be known: a listing that fails or cannot be
// read, and swap that stays on, end the run before anything is written.
struct BlindCase {
  const char* name;
  const char* failing;  // pattern of the command that fails or answers nonsense
  const char* out;
  int status;
  const char* logged;   // the error record
};

class BlindTeardown : public Partitioning, public testing::WithParamInterface<BlindCase> {};

TEST_P(BlindTeardown, StopsBeforeTheWipe) {
  const BlindCase& c = GetParam();
  Disks({"/dev/sda"});
  // The swap partition is there for the swapoff case, the only one that gets beyond the three
  // inquiries.
  runner.On(DevicesOf("/dev/sda"), R"({"blockdevices":[{"name":"/dev/sda", "type":"disk", "maj:min":"8:0",
      "mountpoint":null}, {"name":"/dev/sda2", "type":"part", "maj:min":"8:2", "mountpoint":"[SWAP]"}]})");
  // Must follow the listing above: in the two lsblk cases this answer replaces it.
  runner.On(c.failing, c.out, c.status);
  EXPECT_EQ(Run(), frame::kExitCommand);
  EXPECT_THAT(log.Text(), HasSubstr(std::string("[ ERROR ] - ") + c.logged));
  // Swapoff is left out of the pattern, since the last case runs it. That lvchange and vgremove
  // are in it shows that a swap failure ends the teardown before any group is deactivated.
  EXPECT_EQ(Matching("^(sfdisk|wipefs|parted|mkfs|pvcreate|vgcreate|lvcreate|umount|lvchange|vgremove)"), Commands{});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BlindTeardown,
    testing::Values(
        // util-linux before 2.37 refuses a column it does not know.
        BlindCase{"lsblk_fails", "lsblk -Jlpo .*", "", 1,
                  "block devices cannot be listed: [/dev/sda] [ lsblk -Jlpo name,type,maj:min,mountpoint '/dev/sda': "
                  "exit status 1 ]"},
        BlindCase{"lsblk_not_json", "lsblk -Jlpo .*", "sda disk", 0,
                  "block devices cannot be listed: [/dev/sda] [ lsblk -Jlpo name,type,maj:min,mountpoint '/dev/sda': "
                  "it is impossible to convert disk information to json format: sda disk ]"},
        BlindCase{"findmnt_fails", "findmnt .*", "", 1,
                  "block devices cannot be listed: [/dev/sda] [ findmnt --raw --noheadings --output "
                  "MAJ:MIN,SOURCE,TARGET: exit status 1 ]"},
        BlindCase{"vgs_fails", "vgs --noheadings -o vg_name,pv_name", "", 5,
                  "block devices cannot be listed: [/dev/sda] [ vgs --noheadings -o vg_name,pv_name: exit status 5 ]"},
        BlindCase{"swapoff_fails", "swapoff .*", "", 255, "turning off swap: /dev/sda2 [ exit status 255 ]"}),
    [](const testing::TestParamInfo<BlindCase>& i) { return std::string(i.param.name); });

TEST_F(Partitioning, AnUnreadableProcessListIsReportedAndTheTeardownGoesOn) {
  Disks({"/dev/sda"});
  // Here the two halves of the teardown are called directly: FindLeftovers fills the record and
  // returns nullopt on success, and CorrectClose acts on that record. On a blank disk nothing is
  // left to close, so the commands are the three inquiries only. A process directory that does not
  // exist comes back as an error value and not as an exception.
  disk::Leftovers found;
  ASSERT_EQ(disk::FindLeftovers({"/dev/sda"}, found), std::nullopt);
  auto err = disk::CorrectClose(found, proc.File("missing"));
  ASSERT_TRUE(err);
  EXPECT_THAT(err->text, HasSubstr("cannot read the process list"));
  EXPECT_EQ(runner.commands(), (Commands{DevicesOf("/dev/sda"), kMountTable, kBlankVgs}));
}

TEST_F(Partitioning, ADiskThatTheRunningSystemIsMountedFromIsNotTouched) {
  Disks({"/dev/sda", "/dev/sdb"});
  // The device sdb1, number 8:17, ties the mount on "/" to the second disk. The first disk is
  // blank, and still nothing may be done to it: both disks are examined before the first change,
  // and one bad disk rejects the whole selection.
  runner.On(DevicesOf("/dev/sdb"), R"({"blockdevices":[
      {"name":"/dev/sdb", "type":"disk", "maj:min":"8:16", "mountpoint":null},
      {"name":"/dev/sdb1", "type":"part", "maj:min":"8:17", "mountpoint":null}]})")
      .On(kMountTable, "8:17 /dev/sdb1 /\n");
  EXPECT_EQ(Run(), frame::kExitCommand);
  // After a fatal stop "tput cnorm" makes the cursor visible again, which is why it ends the
  // command list.
  EXPECT_EQ(runner.commands(),
            (Commands{DevicesOf("/dev/sda"), DevicesOf("/dev/sdb"), kMountTable, kBlankVgs, "tput cnorm"}));
  EXPECT_THAT(log.Text(), HasSubstr("[ ERROR ] - a selected disk holds the running system: [/dev/sda /dev/sdb] [ mounted on / ]"));
}

// udev's records of a file system just made (what lsblk reports) may still be the previous
// file system's: a reinstall puts the new EFI partition and volumes where the old ones were.
// A UUID counts only once lsblk and the device itself (blkid -p) agree on it.
struct UdevCase {
  const char* name;
  std::vector<testing_support::Answer> once;   // used once each, in this order
  std::vector<testing_support::Answer> table;  // over the machine's answers
  int status;                                  // -1: the run goes on
  const char* boot;                            // the plan's UUIDs when the run went on
  const char* root;
  const char* logged;                          // a record of the log ("" for none)
  // Counts the rounds spent on the EFI partition: 1 when the first answer settles the matter, 20
  // when the phase gives up. The volume cases have 1, since their trouble starts later.
  size_t efiReads;                             // lsblk's answers about the EFI partition
  // Has to be set in each case that stops, and is read only there. The two UUID fields, in turn,
  // are compared only when the run went on.
  const char* notRun = "";                     // the steps a fatal stop leaves out
};

// Lets googletest show a failing case by its name instead of by its contents. It must stay in the
// namespace of UdevCase, where the library looks for it.
void PrintTo(const UdevCase& c, std::ostream* os) { *os << c.name; }

class UdevRecords : public Partitioning, public testing::WithParamInterface<UdevCase> {};

TEST_P(UdevRecords, TheRecordedUuidIsTheNewFileSystems) {
  const UdevCase& c = GetParam();
  Disks({"/dev/sda"});
  // The table changes an answer for the whole run. The answers in once are consumed first, after
  // which the command falls back to the table's or the fixture's answer.
  for (const auto& a : c.table) runner.On(a.pattern, a.out, a.status);
  for (const auto& a : c.once) runner.Once(a.pattern, a.out, a.status);
  EXPECT_EQ(Run(), c.status);
  if (c.status == -1) {
    EXPECT_EQ(frame::G().partPlan["boot"].UUID, c.boot);
    EXPECT_EQ(frame::G().partPlan["root"].UUID, c.root);
  } else {
    EXPECT_EQ(Matching(c.notRun), Commands{});
  }
  if (*c.logged) EXPECT_THAT(log.Text(), HasSubstr(c.logged));
  EXPECT_EQ(Matching("^lsblk --output UUID --noheadings '/dev/sda1'$").size(), c.efiReads);
  // Every answer that counted came after udev had been asked to settle.
  const Commands all = runner.commands();
  // Checks the command directly before each read. The search from position 0 is a test for the
  // beginning of the string, so the length of the timeout is left open.
  for (size_t i = 0; i < all.size(); ++i)
    if (all[i].starts_with("lsblk --output UUID"))
      EXPECT_EQ(all[i - 1].rfind("udevadm settle --timeout=", 0), 0u) << all[i - 1];
}

// The four constants name the two sources of a UUID, udev's record through lsblk and the device
// itself through blkid, for the EFI partition and for the root volume.
const char* const kEfiUuid = "lsblk --output UUID --noheadings '/dev/sda1'";
const char* const kRootUuid = "lsblk --output UUID --noheadings '/dev/brem/root'";
const char* const kEfiProbe = "blkid -p -s UUID -o value '/dev/sda1'";
const char* const kRootProbe = "blkid -p -s UUID -o value '/dev/brem/root'";

// What decides is agreement, not the presence of an answer. If lsblk gives nothing while the
// device holds a UUID, the phase keeps asking, up to 20 times. If both give nothing, they agree,
// and the run ends after one read with the record "empty". A probe that fails is no agreement
// either and is repeated up to the limit. A problem with root stops the run before home is
// created.
INSTANTIATE_TEST_SUITE_P(
    Cases, UdevRecords,
    testing::Values(
        // The earlier installation's UUIDs until udev has processed the change events.
        UdevCase{"old_efi_uuid_then_the_new_one", {{kEfiUuid, "0LD0-0001"}}, {}, -1, "AAAA-1111", "uuid-root", "", 2},
        UdevCase{"old_volume_uuid_then_the_new_one", {{kRootUuid, "old-root"}, {kRootUuid, "old-root"}}, {}, -1,
                 "AAAA-1111", "uuid-root", "", 1},
        // Not recorded yet: asked again with the same command.
        UdevCase{"efi_uuid_recorded_late", {{kEfiUuid, ""}, {kEfiUuid, ""}}, {}, -1, "AAAA-1111", "uuid-root", "", 3},
        // A settle that times out is no answer: the device decides.
        UdevCase{"settle_times_out_records_agree", {}, {{"udevadm settle .*", "", 1}}, -1, "AAAA-1111", "uuid-root",
                 "[ WARN ] - udev has not settled: /dev/sda1 [ exit status 1 ]", 1},
        // A record that never becomes the file system's ends the run, bounded, naming both.
        UdevCase{"stale_efi_uuid_stays", {}, {{kEfiUuid, "0LD0-0001"}}, frame::kExitCommand, "", "",
                 "[ ERROR ] - UUID boot partition: /dev/sda1 [ udev reports the UUID of another file system: "
                 "lsblk gives 0LD0-0001, /dev/sda1 holds AAAA-1111 ]",
                 20, "^pvcreate"},
        UdevCase{"efi_uuid_never_recorded", {}, {{kEfiUuid, ""}}, frame::kExitCommand, "", "",
                 "[ ERROR ] - UUID boot partition: /dev/sda1 [ udev reports the UUID of another file system: "
                 "lsblk gives \"\", /dev/sda1 holds AAAA-1111 ]",
                 20, "^pvcreate"},
        UdevCase{"stale_volume_uuid_stays", {}, {{kRootUuid, "old-root"}}, frame::kExitCommand, "", "",
                 "[ ERROR ] - partitioning disk [ udev reports the UUID of another file system: "
                 "lsblk gives old-root, /dev/brem/root holds uuid-root ]",
                 1, "^lvcreate .*'home'"},
        UdevCase{"efi_partition_cannot_be_probed", {}, {{kEfiProbe, "", 2}}, frame::kExitCommand, "", "",
                 "[ ERROR ] - UUID boot partition: /dev/sda1 [ the new file system cannot be read from the device: "
                 "blkid -p -s UUID -o value '/dev/sda1': exit status 2 ]",
                 20, "^pvcreate"},
        // Neither udev nor the device has a UUID.
        UdevCase{"efi_partition_without_uuid", {}, {{kEfiUuid, ""}, {kEfiProbe, ""}}, frame::kExitCommand, "", "",
                 "[ ERROR ] - UUID boot partition: /dev/sda1 [ empty ]\n", 1, "^pvcreate"},
        UdevCase{"volume_without_uuid", {}, {{kRootUuid, ""}, {kRootProbe, ""}}, frame::kExitCommand, "", "",
                 "[ ERROR ] - partitioning disk [ UUID root partitions is empty ]", 1,
                 "^lvcreate .*'home'"}),
    [](const testing::TestParamInfo<UdevCase>& i) { return std::string(i.param.name); });

// A record that is not the file system's is asked for again once: udev may have missed the
// device's change (its watch set up after the format).
TEST_F(Partitioning, AStaleRecordIsReadAgainByUdev) {
  Disks({"/dev/sda"});
  // Three stale answers in a row are enough to bring on the trigger; the fourth read falls back to
  // the fixture's correct UUID.
  runner.Once(kEfiUuid, "0LD0-0001").Once(kEfiUuid, "0LD0-0001").Once(kEfiUuid, "0LD0-0001");
  EXPECT_EQ(Run(), -1);
  // Comparing with a list of one element checks two things: the trigger is sent a single time, and
  // it names only the device concerned.
  EXPECT_EQ(Matching("^udevadm trigger"), Commands{"udevadm trigger --action=change '/dev/sda1'"});
  EXPECT_EQ(frame::G().partPlan["boot"].UUID, "AAAA-1111");
}

// Mounts and volume groups that would make the teardown or the new group reach a disk that
// was not chosen stop the run before anything is changed.
struct RefusalCase {
  const char* name;
  std::string devices;  // lsblk of /dev/sda
  std::string mounts;   // findmnt
  std::string groups;   // vgs: group and physical volume per line
  std::string logged;   // the error record
};

class Refusals : public Partitioning, public testing::WithParamInterface<RefusalCase> {};

// The three inquiries are the only commands before the stop, so even the harmless parts of the
// teardown may not have begun. The expected record is closed by the bracket and the line end,
// which shows that no further mount point or device is named.
TEST_P(Refusals, StopBeforeAnythingIsChanged) {
  const RefusalCase& c = GetParam();
  Disks({"/dev/sda"});
  runner.On(DevicesOf("/dev/sda"), c.devices).On(kMountTable, c.mounts).On(kBlankVgs, c.groups);
  EXPECT_EQ(Run(), frame::kExitCommand);
  EXPECT_EQ(runner.commands(), (Commands{DevicesOf("/dev/sda"), kMountTable, kBlankVgs, "tput cnorm"}));
  EXPECT_THAT(log.Text(), HasSubstr("[ ERROR ] - " + c.logged + " ]\n"));
}

const char* const kSdaWithGroup = R"({"blockdevices":[{"name":"/dev/sda", "type":"disk", "maj:min":"8:0",
    "mountpoint":null}, {"name":"/dev/sda1", "type":"part", "maj:min":"8:1", "mountpoint":null}]})";

// Mounts under /tmp/tmp.OLD1 are taken down in the leftovers test, but one on /run/live/medium
// means that the disk is in use by the live system. The group "data" could be removed only
// together with its part on sdc. The name "brem" is the one the new group is to have, so an
// existing group on sdc2 blocks it although that disk was not selected.
INSTANTIATE_TEST_SUITE_P(
    Cases, Refusals,
    testing::Values(
        RefusalCase{"live_mount", kSdaWithGroup, "8:1 /dev/sda1 /run/live/medium\n", "",
                    "a selected disk holds the running system: [/dev/sda] [ mounted on /run/live/medium"},
        RefusalCase{"group_reaching_another_disk", kSdaWithGroup, "", "  data /dev/sda1\n  data /dev/sdc\n",
                    "volume groups of the selected disks: [/dev/sda] [ volume group also uses another disk data: /dev/sdc"},
        RefusalCase{"name_taken_elsewhere", kSdaWithGroup, "", "  brem /dev/sdc2\n",
                    "volume groups of the selected disks: [/dev/sda] [ volume group already exists brem: /dev/sdc2"}),
    [](const testing::TestParamInfo<RefusalCase>& i) { return std::string(i.param.name); });

struct FatalCase {
  const char* failing;  // pattern of the command that fails
  const char* out;
  const char* message;  // the error record's message
  const char* lastRun;  // the last command before "tput cnorm"
};

// Each case makes one command fail and checks that it was the last one run, apart from restoring
// the cursor. The message must name the step or the device; the detail in brackets after it is not
// compared.
class FatalSteps : public Partitioning, public testing::WithParamInterface<FatalCase> {};

TEST_P(FatalSteps, EndTheRunWithStatus21AndTheStepsMessage) {
  const FatalCase& c = GetParam();
  Disks({"/dev/sda"});
  runner.On(c.failing, c.out, 1);
  EXPECT_EQ(Run(), frame::kExitCommand);
  EXPECT_THAT(log.Text(), HasSubstr(std::string("[ ERROR ] - ") + c.message + " [ "));
  Commands all = runner.commands();
  // Guards the access to the last but one element below.
  ASSERT_GE(all.size(), 2u);
  EXPECT_EQ(all.back(), "tput cnorm");
  EXPECT_EQ(all[all.size() - 2], c.lastRun);
}

// The cases follow the order of the steps in a run. When lsblk fails for the EFI partition, its
// output takes the place of the device name in the message, and blkid is not asked. The failures
// while volumes are made share the message "partitioning disk"; swap is the first volume, so its
// commands are the ones that fail.
INSTANTIATE_TEST_SUITE_P(
    Steps, FatalSteps,
    testing::Values(
        FatalCase{"parted --script '/dev/sda' select", "", "Select disk: /dev/sda", "parted --script '/dev/sda' select"},
        FatalCase{"parted .* mktable gpt", "", "Make table gpt: /dev/sda", "parted --script '/dev/sda' mktable gpt"},
        FatalCase{"echo .*sfdisk -N 1 .*", "", "Partitioning disk: /dev/sda1", "echo \"2048,512M,U\"|sfdisk -N 1 '/dev/sda'"},
        FatalCase{"echo .*sfdisk --append .*", "", "Partitioning disk: /dev/sda2", "echo \",,L\"|sfdisk --append '/dev/sda'"},
        FatalCase{"mkfs\\.vfat .*", "", "Formatting partition: /dev/sda1", "mkfs.vfat '/dev/sda1'"},
        FatalCase{"lsblk --output UUID --noheadings '/dev/sda1'", "no such device", "UUID boot partition: no such device",
                  "lsblk --output UUID --noheadings '/dev/sda1'"},
        FatalCase{"pvcreate .*", "", "initialising a physical volume on disk: /dev/sda2", "pvcreate -ff -y '/dev/sda2'"},
        FatalCase{"vgcreate .*", "", "vgcreate 'brem' '/dev/sda2'", "vgcreate 'brem' '/dev/sda2'"},
        FatalCase{"vgs --noheadings --options vg_free .*", "", "checking size",
                  "vgs --noheadings --options vg_free --unit m 'brem'"},
        FatalCase{"lvcreate .*", "", "partitioning disk", "lvcreate --size '4096m' --yes --name 'swap' 'brem'"},
        FatalCase{"mkswap .*", "", "partitioning disk", "mkswap -f '/dev/brem/swap'"},
        FatalCase{"lsblk --output UUID --noheadings '/dev/brem/swap'", "", "partitioning disk",
                  "lsblk --output UUID --noheadings '/dev/brem/swap'"}));

TEST_F(Partitioning, AFailingEncryptionNamesTheDevice) {
  frame::G().settings.CryptEnabled = true;
  Disks({"/dev/sda"});
  // The pattern covers only the serial number listing and not the disk listing with "-Jlpo", so
  // the run gets as far as encrypting sda2. With no serial number there is no passphrase, and
  // cryptsetup must not be started.
  runner.On("lsblk -Jlo .*", "", 32);
  EXPECT_EQ(Run(), frame::kExitCommand);
  EXPECT_THAT(log.Text(), HasSubstr("[ ERROR ] - gost encryption disk: /dev/sda2 [ exit status 32 ]"));
  EXPECT_EQ(Matching("^(pvcreate|vgcreate|/sbin/cryptsetup)").size(), 0u);
}

// A blank in the group name and in the disk's path would split an unquoted argument in two.
TEST_F(Partitioning, ValuesReachCommandLinesQuoted) {
  frame::G().settings.VgName = "my vg";
  frame::G().selectedDisks = {"/dev/disk/by-id/a b"};
  // The fixture's answers name the group "brem" and other disks, so the commands that contain
  // these values are scripted again. The partition number is appended directly to the path: "a b"
  // becomes "a b1" and "a b2".
  runner.On(DevicesOf("/dev/disk/by-id/a b"), BlankDisk("/dev/disk/by-id/a b"))
      .On("lsblk --output UUID --noheadings '/dev/disk/by-id/a b1'", "AAAA")
      .On("vgs --noheadings --options vg_free --unit m 'my vg'", "10000m")
      .On("lsblk --output UUID --noheadings '/dev/my vg/(swap|root|home)'", "U")
      .On("blkid -p -s UUID -o value '/dev/disk/by-id/a b1'", "AAAA")
      .On("blkid -p -s UUID -o value '/dev/my vg/(swap|root|home)'", "U");
  EXPECT_EQ(Run(), -1);
  EXPECT_EQ(IndexOf("vgcreate 'my vg' '/dev/disk/by-id/a b2'") < runner.commands().size(), true);
  EXPECT_EQ(IndexOf("mkfs.ext4 -F '/dev/my vg/root'") < runner.commands().size(), true);
}

}  // namespace
