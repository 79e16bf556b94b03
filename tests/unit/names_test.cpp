/*
 * Runs the checks on disk names and sizes over tables of good and bad values, then the start-up
 * checks on options and configuration. A disk:: check gives back something that tests false when
 * the value is fine, hence the negation in the loops. The start-up checks give a list with one
 * text for each problem, empty if there is none. Volume group names are also judged against a
 * device directory, which is built in a temporary place here so that the machine's own devices
 * play no part.
 */
#include "disk/names.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include <string>

#include "app/startup.h"
#include "frame/settings.h"
#include "support/capture.h"

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using testing_support::TempDir;
using testing_support::WriteFile;

struct NameCase {
  std::string name;
  bool valid;
};

TEST(Names, VolumeGroups) {
  TempDir dev("zorv-dev");
  WriteFile(dev.File("sda"), "");                              // a device node's name
  std::filesystem::create_directories(dev.File("brem"));      // an earlier run's active group
  std::filesystem::create_directory_symlink("../dm-3", dev.File("brem/root"));
  std::filesystem::create_directory_symlink("../dm-12", dev.File("brem/home"));
  std::filesystem::create_directories(dev.File("disk/by-id"));  // directories of the system's devices
  std::filesystem::create_directories(dev.File("mapper"));
  WriteFile(dev.File("mapper/control"), "");
  std::filesystem::create_directory_symlink("../dm-0", dev.File("mapper/brem-root"));
  std::filesystem::create_directories(dev.File("empty"));
  std::filesystem::create_directories(dev.File("links"));
  std::filesystem::create_directory_symlink("../sda", dev.File("links/x"));
  // The limit lies between 64 and 65 characters. "brem" passes although its directory exists,
  // because its entries link to dm- nodes. "links" is refused since its entry leads to sda, and
  // "empty" since nothing in it shows a volume group.
  const NameCase cases[] = {{"brem", true},  {"vg_1.data+x", true}, {"Zorv-VG", true},     {std::string(64, 'v'), true},
                            {"", false},     {"-vg", false},        {".", false},          {"..", false},
                            {"a b", false},  {"vg/x", false},       {"vg$(reboot)", false}, {std::string(65, 'v'), false},
                            {"sda", false},  {"вг", false},        {"disk", false},       {"mapper", false},
                            {"empty", false}, {"links", false}};
  for (const auto& c : cases) EXPECT_EQ(!disk::CheckVgName(c.name, dev.path()), c.valid) << c.name;
}

TEST(Names, LogicalVolumes) {
  // LVM keeps some names for itself. "snapshot" and "pvmove" are refused at the start of a name,
  // so "my-snapshot" passes. Parts such as "_mimage" are refused after other text, and
  // "x_mimage_0" shows that they need not come last.
  const NameCase cases[] = {{"srv", true},        {"tmpfs", true},      {"data_1", true},     {"my-snapshot", true},
                            {"", false},          {"-x", false},        {"..", false},        {"a/b", false},
                            {"snapshot", false},  {"snapshot1", false}, {"pvmove0", false},   {"x_mlog", false},
                            {"x_mimage_0", false}, {"x_rimage", false}, {"pool_tdata", false}, {"pool_tmeta", false},
                            {"c_cdata", false},   {"c_corig", false},   {"v_vorigin", false}};
  for (const auto& c : cases) EXPECT_EQ(!disk::CheckVolumeName(c.name), c.valid) << c.name;
}

TEST(Names, MappingSuffixes) {
  // An empty suffix passes here, unlike an empty group or volume name. 65 characters are too many.
  const NameCase cases[] = {{"brem-crypt", true}, {"_crypt", true},      {"", true},   {"a:b=c@d#e+f.g", true},
                            {"a/b", false},       {"a b", false},        {"$x", false}, {std::string(65, 'c'), false}};
  for (const auto& c : cases) EXPECT_EQ(!disk::CheckCryptName(c.name), c.valid) << c.name;
}

TEST(Names, DefaultSizes) {
  // The same text can fit one volume and not another: "0" passes for swap and home but not for
  // root, and "100%" for home but not for swap. A percentage has one to three digits, so "007%"
  // passes and "1000%" does not.
  struct Case {
    const char* name;
    const char* size;
    bool valid;
  } cases[] = {{"swap", "2048", true},  {"swap", "0", true},     {"home", "0", true},      {"root", "30%", true},
               {"home", "100%", true},  {"root", "100%FREE", true}, {"swap", "99%", true}, {"root", "007%", true},
               {"root", "0", false},    {"swap", "0%", false},   {"home", "00", false},    {"swap", "100%", false},
               {"swap", "250%FREE", false}, {"swap", "4G", false}, {"root", "", false},    {"home", "1000%", false},
               {"home", "4096M", false}, {"home", " 50%", false}, {"root", "9999999999999999999", false}};
  for (const auto& c : cases) EXPECT_EQ(!disk::CheckDefaultSize(c.name, c.size), c.valid) << c.name << " " << c.size;
}

// Start-up lists every problem of the options and of the configuration, each naming what
// it concerns.
TEST(Names, StartUpNamesEveryBadOptionAndKey) {
  frame::RunSettings s;
  s.VgName = "brem";
  // Three empty fields ask for no change, so there is nothing to complain about.
  s.SizeList = ",,";
  EXPECT_THAT(frame::CheckDiskOptions(s), IsEmpty());
  s.SizeList = "2048,,50%";
  EXPECT_THAT(frame::CheckDiskOptions(s), IsEmpty());

  s.VgName = "my vg";
  s.SizeList = "4G,0,";
  // The fields stand for swap, root and home, so "4G" is judged as swap and "0" as root, while the
  // empty third field is skipped. ElementsAre also fixes the order and the number of the texts:
  // one problem does not hide the next.
  EXPECT_THAT(frame::CheckDiskOptions(s),
              ElementsAre(HasSubstr("option -vg: \"my vg\" is not a volume group name"),
                          "option -defsize: \"4G\" is not a size: \"0\", 1 to 3 digits followed by \"%\" or "
                          "\"%FREE\", or whole MiB (swap)",
                          "option -defsize: \"0\" leaves the new system without a root volume (root)"));
  s.VgName = "brem";
  s.SizeList = "1,2,3,4";
  // Too many fields give one complaint about the whole list and none about single fields.
  EXPECT_THAT(frame::CheckDiskOptions(s), ElementsAre(HasSubstr("option -defsize: \"1,2,3,4\" has more than three")));

  frame::TConfig c;
  c.CryptName = "brem-crypt";
  c.PartSize = {"2048", "20480", "100%"};
  EXPECT_THAT(frame::CheckDiskConfig(c), IsEmpty());
  c.CryptName = "/x";
  c.PartSize = {"100%", "20480", "4096M"};
  // The first size belongs to swap and the third to home. The middle one, "20480", draws no
  // complaint, as in the good configuration above.
  EXPECT_THAT(frame::CheckDiskConfig(c),
              ElementsAre(HasSubstr("key \"cryptname\": \"/x\" is not a mapping name suffix"),
                          HasSubstr("key \"partsize\" \"swap\": \"100%\" takes the whole volume group"),
                          HasSubstr("key \"partsize\" \"home\": \"4096M\" is not a size")));
}

}  // namespace
