/*
 * Exercises the planning of partition sizes and mount points without touching a disk: commands go
 * to a ScriptedRunner that gives prepared answers and records the command lines. The sizing tests
 * work on program-wide state in frame::G(), which their fixture saves, fills with a volume group
 * and a four-entry plan, and restores. Answers queued with Once play the user's replies, so they
 * are queued first, then the asking function runs, and the plan, the recorded dialogs and the log
 * are checked last.
 */
#include "disk/plan.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frame/globals.h"
#include "support/capture.h"
#include "support/scripted_runner.h"
#include "utils/strings.h"

namespace {

using ::testing::HasSubstr;
using testing_support::ScriptedRunner;
using testing_support::TempLog;

const frame::TSizes kConfigured{"2G", "20G", "30%"};

struct PlanCase {
  const char* sizeList;
  const char *swap, *root, *home;
};

class InitialPlanTest : public testing::TestWithParam<PlanCase> {};

// The size list is read by position as swap, root, home. In 2048,,50% the middle field is empty,
// so root keeps 20G, and a lone 1024 sets only swap. A 0 counts as given, not as empty, and sizes
// enter the plan without being normalised.
TEST_P(InitialPlanTest, EmptyFieldsKeepTheConfiguredSize) {
  const PlanCase& c = GetParam();
  disk::PartPlanMap plan = disk::InitialPlan(c.sizeList, kConfigured, "boot/efi");
  EXPECT_EQ(plan["swap"].Size, c.swap);
  EXPECT_EQ(plan["root"].Size, c.root);
  EXPECT_EQ(plan["home"].Size, c.home);
  EXPECT_EQ(plan["boot"].Mountpoint, "/boot/efi");
  EXPECT_EQ(plan["boot"].Size, "512");
  EXPECT_EQ(plan["swap"].Mountpoint, "none");
  EXPECT_EQ(plan["root"].Mountpoint, "/");
  EXPECT_EQ(plan["home"].Mountpoint, "/home");
  EXPECT_EQ(plan.size(), 4u);
}

INSTANTIATE_TEST_SUITE_P(SizeLists, InitialPlanTest,
                         testing::Values(PlanCase{",,", "2G", "20G", "30%"},
                                         PlanCase{"2048,,50%", "2048", "20G", "50%"},
                                         PlanCase{",,0", "2G", "20G", "0"},
                                         PlanCase{"1024", "1024", "20G", "30%"},  // fewer fields
                                         PlanCase{"", "2G", "20G", "30%"}));

// A volume group "brem" with free space as vgs prints it.
class SizingTest : public testing::Test {
 protected:
  // The copy is taken before any change, so TearDown can put the globals back. vgFull starts
  // false, which makes a later true the work of the code under test. The vgs answer reads as 10000
  // MiB, the limit that the size tables below are built around.
  void SetUp() override {
    saved_ = frame::G();
    frame::G().settings.VgName = "brem";
    frame::G().vgFull = false;
    frame::G().partPlan = disk::InitialPlan(",,", kConfigured, "boot/efi");
    runner.On("vgs --noheadings --options vg_free --unit m 'brem'", "  <10000,00m");
    runner.On("dialog .*--msgbox.*");
  }
  void TearDown() override { frame::G() = saved_; }
  // Searches by plain substring, unlike the runner's patterns, so nothing needs escaping. A
  // command adds at most 1, however often the text occurs in it.
  int Count(const std::string& pattern) {
    int n = 0;
    for (const auto& c : runner.commands()) n += c.find(pattern) != std::string::npos;
    return n;
  }
  frame::Globals saved_;
  TempLog log{"trace"};
  ScriptedRunner runner;
};

struct SizeCase {
  const char* in;
  const char* out;  // empty: refused
  bool vgFull;
};

class CheckSizeTest : public SizingTest, public testing::WithParamInterface<SizeCase> {};

TEST_P(CheckSizeTest, NormalisesOrRefuses) {
  const SizeCase& c = GetParam();
  auto [size, err] = disk::CheckSize(c.in);
  EXPECT_EQ(size, c.out);
  EXPECT_EQ(frame::G().vgFull, c.vgFull);
  if (std::string(c.out).empty()) {
    ASSERT_TRUE(err);
    // The comparison yields 1 or 0: a refusal whose text starts with Incorrect value must have
    // shown this box exactly once, and one with another text must not have shown it.
    EXPECT_EQ(Count("--title \"ERROR\" --msgbox \"Incorrect value\" 5 35"), err->text.rfind("Incorrect value", 0) == 0);
  } else {
    EXPECT_FALSE(err) << err->text;
    EXPECT_EQ(Count("--msgbox"), 0);
  }
}

// With 10000 MiB free, 9999 stays 9999m, while 10000 is the whole group and becomes 100%FREE with
// vgFull set. Percentages lose leading zeros and 250% is cut to 100, yet 1000% is refused. Plain
// numbers keep their zeros, as 0042m shows. A bare 0 passes here; turning it down is left to
// AskPartSize.
INSTANTIATE_TEST_SUITE_P(
    Forms, CheckSizeTest,
    testing::Values(SizeCase{"30%", "30%FREE", false}, SizeCase{"30%FREE", "30%FREE", false},
                    SizeCase{"030%", "30%FREE", false}, SizeCase{"007%", "7%FREE", false},
                    SizeCase{"100%", "100%FREE", true}, SizeCase{"250%", "100%FREE", true},
                    SizeCase{"1000%", "", false}, SizeCase{"4096", "4096m", false},
                    SizeCase{"0", "0m", false}, SizeCase{"0042", "0042m", false},
                    SizeCase{"9999", "9999m", false}, SizeCase{"10000", "100%FREE", true},
                    SizeCase{"4G", "", false}, SizeCase{"4096M", "", false}, SizeCase{"", "", false},
                    SizeCase{"30 %", "", false}, SizeCase{"99999999999999999999999", "", false}));

TEST_F(SizingTest, AFailingFreeSpaceQueryIsReturned) {
  // Has to win over the answer SetUp registered for the same command; otherwise the query would
  // succeed and 4096 would be accepted.
  runner.On("vgs .*", "", 5);
  auto [size, err] = disk::CheckSize("4096");
  ASSERT_TRUE(err);
  EXPECT_EQ(err->text, "ShellExec");
  EXPECT_EQ(size, "");
  EXPECT_FALSE(frame::G().vgFull);
}

struct FreeCase {
  const char* printed;
  int64_t mib;  // -1: an error
};

class FreeSizeTest : public SizingTest, public testing::WithParamInterface<FreeCase> {};

// The fraction is cut, not rounded: 1234.99M gives 1234, so the result does not exceed the printed
// figure. Point and comma both serve as the decimal mark. The space in the name checks that it is
// quoted in the command.
TEST_P(FreeSizeTest, ParsesWhatVgsPrints) {
  runner.On("vgs --noheadings --options vg_free --unit m 'other vg'", GetParam().printed);
  auto [mib, err] = disk::GetFreeSize("other vg");
  if (GetParam().mib < 0) {
    EXPECT_TRUE(err);
  } else {
    EXPECT_FALSE(err) << err->text;
    EXPECT_EQ(mib, GetParam().mib);
  }
}

INSTANTIATE_TEST_SUITE_P(Outputs, FreeSizeTest,
                         testing::Values(FreeCase{"  <1234,56m", 1234}, FreeCase{"1234.56m", 1234},
                                         FreeCase{"\"1234.99M\"", 1234}, FreeCase{"  0m", 0},
                                         FreeCase{">20000m", 20000}, FreeCase{"", -1}, FreeCase{"abc", -1}));

const char* const kSizeBox = "dialog --stdout --title \"SWAP\" .*--inputbox \"Choise size partition, \\[MB\\]:\" 0 0 .*";

TEST_F(SizingTest, AskPartSizeAsksAgainUntilTheSizeIsValid) {
  runner.Once(kSizeBox, "", 1)        // cancelled: the same box again
      .Once(kSizeBox, "4G")           // refused
      .Once(kSizeBox, "4096");        // taken
  disk::AskPartSize("swap");
  EXPECT_EQ(frame::G().partPlan["swap"].Size, "4096m");
  std::vector<std::string> boxes;
  // The box's initial value is the last word of the command and holds no space here, so the text
  // after the last space is enough.
  for (const auto& c : runner.commands())
    if (c.find("--inputbox") != std::string::npos) boxes.push_back(c.substr(c.rfind(' ') + 1));
  // The box shows the plan's size, then the emptied size after a refused answer.
  EXPECT_EQ(boxes, (std::vector<std::string>{"'2G'", "'2G'", "''"}));
  EXPECT_THAT(log.Text(), HasSubstr("swap partition size is set to 4096m"));
  EXPECT_THAT(log.Text(), HasSubstr("checking size: SWAP"));
  EXPECT_THAT(log.Text(), HasSubstr("Choising size SWAP partition [ exit status 1 ]"));
}

// The size box refuses what would fail or spoil the layout after the wipe: an empty
// volume, more than is free, and swap taking the whole group before root is made.
struct TypedCase {
  const char* name;
  const char* typed;
  const char* size;  // the plan's size once taken; nullptr: refused, and "1" is taken next
};

class TypedSizeTest : public SizingTest, public testing::WithParamInterface<TypedCase> {};

TEST_P(TypedSizeTest, RefusesWhatCannotBeMade) {
  const TypedCase& c = GetParam();
  const bool rootMade = std::string(c.name) == "home";
  // A UUID marks a volume as already made. Home is asked for with root in place, so taking all the
  // remaining space is allowed there.
  if (rootMade) frame::G().partPlan["root"].UUID = "7007-0001";
  const std::string box = "dialog .*--title \"" + utils::ToUpper(c.name) + "\" .*--inputbox.*";
  runner.Once(box, c.typed).Once(box, "1");

  disk::AskPartSize(c.name);

  EXPECT_EQ(Count("--inputbox"), c.size ? 1 : 2) << c.typed;
  EXPECT_EQ(frame::G().partPlan[c.name].Size, c.size ? c.size : "1m");
  EXPECT_EQ(Count("--msgbox"), c.size ? 0 : 1);
  // CheckSize sets vgFull for a size like 10000. When swap is then refused, the flag has to be
  // down again once the 1 is taken, or the group would count as full with only 1m planned.
  EXPECT_FALSE(frame::G().vgFull && !c.size) << "a refused size leaves the group open";
}

// The whole-group answers 100% and 10000 are refused for swap but become 100%FREE for root, while
// 10001 exceeds the free space for both. The index keeps the generated test names unique, from
// swap0 to home15.
INSTANTIATE_TEST_SUITE_P(
    Sizes, TypedSizeTest,
    testing::Values(TypedCase{"swap", "0", nullptr}, TypedCase{"swap", "0%", nullptr},
                    TypedCase{"swap", "000%FREE", nullptr}, TypedCase{"swap", "00", nullptr},
                    TypedCase{"swap", "100%", nullptr}, TypedCase{"swap", "10000", nullptr},
                    TypedCase{"swap", "10001", nullptr}, TypedCase{"swap", "99999999999999999999", nullptr},
                    TypedCase{"swap", "9999", "9999m"}, TypedCase{"swap", "99%", "99%FREE"},
                    TypedCase{"root", "0", nullptr}, TypedCase{"root", "10001", nullptr},
                    TypedCase{"root", "10000", "100%FREE"}, TypedCase{"root", "100%", "100%FREE"},
                    TypedCase{"home", "250%", "100%FREE"}, TypedCase{"home", "0%", nullptr}),
    [](const testing::TestParamInfo<TypedCase>& i) { return std::string(i.param.name) + std::to_string(i.index); });

// With Verbose set, refusals go to the log and the asking goes on. Both bad answers are logged
// alike, although CheckSize alone would turn 0 into 0m.
TEST_F(SizingTest, TheStdoutModeShowsNoErrorBox) {
  frame::G().settings.Verbose = true;
  runner.Once(kSizeBox, "4G").Once(kSizeBox, "0").Once(kSizeBox, "512");
  disk::AskPartSize("swap");
  EXPECT_EQ(Count("--msgbox"), 0);
  EXPECT_THAT(log.Text(), HasSubstr("[ ERROR ] - checking size: SWAP [ Incorrect value: 4G ]"));
  EXPECT_THAT(log.Text(), HasSubstr("[ ERROR ] - checking size: SWAP [ Incorrect value: 0 ]"));
  EXPECT_EQ(frame::G().partPlan["swap"].Size, "512m");
}

struct MountPointCase {
  const char* mountpoint;
  bool valid;
};

class ValidMountPointTest : public testing::TestWithParam<MountPointCase> {};

// System trees are matched by whole path elements from the root: /var/run/x is refused, but
// /var/runner only shares the first letters and /srv/run has the name further down, so both pass.
TEST_P(ValidMountPointTest, AbsoluteCleanAndOutsideTheSystemTrees) {
  EXPECT_EQ(disk::ValidMountPoint(GetParam().mountpoint), GetParam().valid) << GetParam().mountpoint;
}

INSTANTIATE_TEST_SUITE_P(
    MountPoints, ValidMountPointTest,
    testing::Values(MountPointCase{"/srv", true}, MountPointCase{"/srv/data", true}, MountPointCase{"/var/lib", true},
                    MountPointCase{"/var/runner", true}, MountPointCase{"/processing", true},
                    MountPointCase{"/devices", true}, MountPointCase{"/srv/run", true},
                    MountPointCase{"/system", true}, MountPointCase{"srv", false}, MountPointCase{"/", false},
                    MountPointCase{"/s rv", false}, MountPointCase{"/srv/../etc", false},
                    MountPointCase{"/proc", false}, MountPointCase{"/proc/x", false}, MountPointCase{"/sys", false},
                    MountPointCase{"/sys/kernel", false}, MountPointCase{"/dev", false},
                    MountPointCase{"/dev/shm", false}, MountPointCase{"/run", false},
                    MountPointCase{"/run/user", false}, MountPointCase{"/var/run", false},
                    MountPointCase{"/var/run/x", false}, MountPointCase{"/var/lock", false},
                    MountPointCase{"/var/lock/x", false}));

const char* const kNameBox = "dialog .*--title \"Specify the partition name\" .*";
const char* const kMountBox = "dialog .*--title \"Setup mount point\" .*";
const char* const kAnySizeBox = "dialog .*--inputbox \"Choise size partition, \\[MB\\]:\" .*";

// A bad size here leads back to the name, whereas AskPartSize repeats the size box; hence three
// name boxes for two failures. The plan ends with its four entries plus srv, whose UUID is empty
// because it is only planned.
TEST_F(SizingTest, AskNewPartStartsAgainFromTheNameAfterAnyFailure) {
  runner.Once(kNameBox, "srv").Once(kMountBox, "", 1)                  // mount point cancelled
      .Once(kNameBox, "srv").Once(kMountBox, "/srv").Once(kAnySizeBox, "4G")  // bad size
      .Once(kNameBox, "srv").Once(kMountBox, "/srv").Once(kAnySizeBox, "50%");
  EXPECT_EQ(disk::AskNewPart(), "srv");
  EXPECT_EQ(Count("Specify the partition name"), 3);
  const disk::TPart& srv = frame::G().partPlan["srv"];
  EXPECT_EQ(srv.Mountpoint, "/srv");
  EXPECT_EQ(srv.Size, "50%FREE");
  EXPECT_EQ(srv.UUID, "");
  EXPECT_EQ(frame::G().partPlan.size(), 5u);
}

TEST_F(SizingTest, AskNewPartRefusesNamesAndMountPointsThatWouldChangeACommandOrFstab) {
  // Also the names lvcreate keeps for its own volumes: they would fail after the wipe.
  for (const char* name : {"$(touch /tmp/x)", "a b", "../x", "-x", "root", "", "snapshot", "pvmove1", "lv_mlog",
                           "srv_tdata"})
    runner.Once(kNameBox, name);
  runner.Once(kNameBox, "data");
  for (const char* mount : {"srv", "/s rv", "/home", "/../../etc", "/srv/./x", "/"}) {
    runner.Once(kMountBox, mount);
    runner.Once(kNameBox, "data");
  }
  runner.Once(kMountBox, "/data").Once(kAnySizeBox, "100");
  EXPECT_EQ(disk::AskNewPart(), "data");
  // Ten refused names, the first data, and one more data after each of the six refused mount
  // points: 10 + 1 + 6.
  EXPECT_EQ(Count("Specify the partition name"), 17);
  EXPECT_EQ(frame::G().partPlan["data"].Mountpoint, "/data");
  EXPECT_EQ(frame::G().partPlan["data"].Size, "100m");
  EXPECT_EQ(frame::G().partPlan["root"].Mountpoint, "/");
  // The hostile name reaches a command line only escaped, inside the error box's text.
  for (const auto& c : runner.commands())
    EXPECT_TRUE(c.find("$(touch") == std::string::npos || c.find("\\$(touch") != std::string::npos) << c;
}

}  // namespace
