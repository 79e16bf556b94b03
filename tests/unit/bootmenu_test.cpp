/*
 * Drives the two boot menu tools, mknsh and mkefimenu, through their option parser, their run
 * functions and the built programs. The fixtures build a throwaway target tree, a fake mount table
 * and a fake sysfs, so the run functions can be called in process and their output, exit status
 * and written files compared with exact text. Commands that would touch the firmware go to a
 * recording runner, which also plays back canned efibootmgr and lsblk output. Inputs such as the
 * mount table and the runner's replies have to be in place before the tool is called, because the
 * tool reads them during that one call. The last group starts the real executables, and its cases
 * are chosen to end at an option error, a missing target or the help text.
 */
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bootmenu/args.h"
#include "bootmenu/efimenu.h"
#include "bootmenu/esp.h"
#include "bootmenu/nsh.h"
#include "support/capture.h"
#include "utils/strings.h"

namespace {

using bootmenu::Tool;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using testing_support::CaptureFd;
using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;
namespace fs = std::filesystem;

// Both the file names in the trees and the -k option are built from this value, but several
// expected texts spell out 6.1.0-1-arm64, so a change here has to be made there too.
const std::string kVer = "6.1.0-1-arm64";

// ---- options ------------------------------------------------------------------------------

struct ArgsCase {
  Tool tool;
  std::vector<std::string> args;
  const char* error;  // nullptr: accepted
};

class ParseArgsTest : public testing::TestWithParam<ArgsCase> {};

// A null error means the line must parse; otherwise the message has to match in full, not just in
// part.
TEST_P(ParseArgsTest, AcceptsExactlyTheInstallersOptions) {
  const ArgsCase& c = GetParam();
  bootmenu::ToolOptions o;
  utils::Err err = bootmenu::ParseArgs(c.tool, c.args, o);
  if (!c.error) {
    // The streamed text is evaluated only when the expectation fails, that is when err holds an
    // error, so reading err->text here is valid.
    EXPECT_FALSE(err) << err->text;
  } else {
    // Stops the test when there is no error, since the next line reads through err.
    ASSERT_TRUE(err);
    EXPECT_EQ(err->text, c.error);
  }
}

// The first five lines are accepted, among them -h alone without the otherwise required options.
// The rest are refused for one reason each: -c belongs to mkefimenu only and -p to mknsh only,
// then come stray words, a missing value, missing or repeated options, and bad values. The group
// name "-vg0" is taken as the value of -vg and refused as a name, not as an unknown option.
INSTANTIATE_TEST_SUITE_P(
    Lines, ParseArgsTest,
    testing::Values(
        ArgsCase{Tool::Mknsh, {"-p", "/tmp/t", "-vg", "vg0", "-k", kVer, "-ll", "info", "--cmdline", "a b"}, nullptr},
        ArgsCase{Tool::Mknsh, {"-p", "/tmp/t", "-vg", "vg0", "-k", kVer}, nullptr},
        ArgsCase{Tool::Mknsh, {"-h"}, nullptr},
        ArgsCase{Tool::Mkefimenu, {"-vg", "vg0", "-k", kVer, "-ll", "debug", "-c", "--cmdline", "a b"}, nullptr},
        ArgsCase{Tool::Mkefimenu, {"-h"}, nullptr},
        ArgsCase{Tool::Mknsh, {"-p", "/t", "-vg", "vg0", "-k", kVer, "-c"}, "unknown option \"-c\""},
        ArgsCase{Tool::Mkefimenu, {"-p", "/t", "-vg", "vg0", "-k", kVer}, "unknown option \"-p\""},
        ArgsCase{Tool::Mknsh, {"-p", "/t", "-vg", "vg0", "-k", kVer, "extra"}, "unknown option \"extra\""},
        ArgsCase{Tool::Mknsh, {"-p", "/t", "-vg", "vg0", "-k"}, "option -k needs a value"},
        ArgsCase{Tool::Mknsh, {"-p", "/t", "-k", kVer}, "option -vg is required"},
        ArgsCase{Tool::Mkefimenu, {"-vg", "vg0", "-c"}, "option -k is required"},
        ArgsCase{Tool::Mkefimenu, {"-vg", "a", "-vg", "b", "-k", kVer}, "option -vg given twice"},
        ArgsCase{Tool::Mknsh, {"-p", "", "-vg", "vg0", "-k", kVer}, "option -p needs a directory"},
        ArgsCase{Tool::Mkefimenu, {"-vg", "v g", "-k", kVer}, "invalid volume group name \"v g\""},
        ArgsCase{Tool::Mkefimenu, {"-vg", "-vg0", "-k", kVer}, "invalid volume group name \"-vg0\""},
        ArgsCase{Tool::Mkefimenu, {"-vg", "vg0", "-k", "6.1\\x"}, "invalid kernel version \"6.1\\x\""},
        ArgsCase{Tool::Mkefimenu, {"-vg", "vg0", "-k", kVer, "-ll", "loud"}, "unknown log level \"loud\""}));

// ---- the partition and the script ------------------------------------------------------------

// A target tree: ROOT/boot/efi/EFI/zorv_linux with an EFI kernel and its initrd, and the
// target's /boot/EFI link to the partition's EFI directory.
class EspTree : public testing::Test {
 public:
  // Adds one product directory to the partition at esp; an empty kernel or initrd name leaves that
  // file out. With "zorv", "Image" and "initramfs" it makes EFI/zorv/Image-6.1.0-1-arm64 and
  // EFI/zorv/initramfs-6.1.0-1-arm64. It is public and static so that the arrange functions of the
  // failure cases can call it without a fixture object.
  static void Product(const std::string& esp, const std::string& dir, const std::string& kernel,
                      const std::string& initrd) {
    fs::create_directories(esp + "/EFI/" + dir);
    // The content starts with MZ, the mark of an EFI executable; the case
    // KernelNotAnEfiApplication overwrites it with other bytes and expects a refusal.
    if (!kernel.empty()) WriteFile(esp + "/EFI/" + dir + "/" + kernel + "-" + kVer, "MZ\x90");
    if (!initrd.empty()) WriteFile(esp + "/EFI/" + dir + "/" + initrd + "-" + kVer, "070701");
  }

 protected:
  void SetUp() override {
    Product(root_.path() + "/boot/efi", "zorv_linux", "vmlinuz", "initrd.img");
    // The link target is relative to the link's own directory, so ROOT/boot/EFI leads to
    // ROOT/boot/efi/EFI and stays inside the temporary tree. The same kernel is then reachable by
    // two paths, which must not make the tool take /boot for the partition.
    fs::create_directory_symlink("efi/EFI", root_.path() + "/boot/EFI");
  }
  // Writes the fake mount table and returns its path. Each call replaces the previous table; an
  // empty one means nothing is mounted, which leaves the tool with the tree's own boot/efi.
  std::string Mounts(const std::string& lines) {
    WriteFile(mounts_.File("mounts"), lines);
    return mounts_.File("mounts");
  }
  // Runs the tool in process with the three required options first and the extra ones after them.
  // The extras must not name -p, -vg or -k again, because a repeated option is an error.
  int Mknsh(const std::vector<std::string>& extra, const std::string& mounts) {
    std::vector<std::string> args = {"-p", root_.path(), "-vg", "vg0", "-k", kVer};
    args.insert(args.end(), extra.begin(), extra.end());
    // The capture has to begin before the call and be taken before returning, so that stderr_
    // holds just this run's messages and a failing assertion can print them.
    CaptureFd err(2);
    int status = bootmenu::RunMknsh(args, mounts);
    stderr_ = err.Take();
    return status;
  }
  TempDir root_{"zorv-esp"};
  // Kept apart from root_ so that the mount table never shows up as a file of the target tree.
  TempDir mounts_{"zorv-mounts"};
  std::string stderr_;
};

TEST_F(EspTree, ScriptAtThePartitionRootStartsTheKernelFromAnyFileSystem) {
  fs::create_directories(root_.path() + "/boot/grub");
  // The spaces around the command line are deliberate: the expected script has one space between
  // the root option and console=ttyS0 and none before the line end.
  ASSERT_EQ(Mknsh({"--cmdline", " console=ttyS0 earlycon=uart8250,mmio32,0x1 iscrypt=false "}, Mounts("")), 0)
      << stderr_;
  const std::string path = root_.path() + "/boot/efi/startup.nsh";
  // The whole script is compared. It tries fs0 to fs15 because the number the firmware gives the
  // partition is not known beforehand, and the closing echo is for the case that none of them
  // started the kernel.
  EXPECT_EQ(ReadFile(path),
            "@echo -off\n"
            "for %i in 0 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15\n"
            "  if exist fs%i:\\EFI\\zorv_linux\\vmlinuz-6.1.0-1-arm64 then\n"
            "    fs%i:\\EFI\\zorv_linux\\vmlinuz-6.1.0-1-arm64 initrd=\\EFI\\zorv_linux\\initrd.img-6.1.0-1-arm64 "
            "root=/dev/vg0/root console=ttyS0 earlycon=uart8250,mmio32,0x1 iscrypt=false\n"
            "  endif\n"
            "endfor\n"
            "echo \"cannot start \\EFI\\zorv_linux\\vmlinuz-6.1.0-1-arm64\"\n");
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The mask drops the file type bits of st_mode and keeps the permission bits.
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  EXPECT_FALSE(fs::exists(root_.path() + "/boot/startup.nsh"));
  EXPECT_THAT(stderr_, HasSubstr("mknsh: wrote " + path));
}

// The installed system's root must win: a configured root= (the kernel and the initramfs
// take the last one) is dropped, with a warning.
TEST_F(EspTree, AConfiguredRootIsDropped) {
  // Both root= words have to go, while rw, which stood between them, keeps its place after
  // console=ttyS0.
  ASSERT_EQ(Mknsh({"--cmdline", "console=ttyS0 root=/dev/mapper/brem-root rw root=UUID=1 iscrypt=false"}, Mounts("")),
            0)
      << stderr_;
  EXPECT_THAT(ReadFile(root_.path() + "/boot/efi/startup.nsh"),
              HasSubstr(" root=/dev/vg0/root console=ttyS0 rw iscrypt=false\n"));
  EXPECT_THAT(stderr_, HasSubstr("mknsh: dropped \"root=/dev/mapper/brem-root\" from the command line: the root is "
                                 "root=/dev/vg0/root"));
  EXPECT_THAT(stderr_, HasSubstr("mknsh: dropped \"root=UUID=1\""));
}

TEST_F(EspTree, MountedPartitionFirstAndStemsFoundByVersion) {
  // A vfat mount at a non-default place whose files carry other stems; the tree's
  // boot/efi comes second. A mount outside the root does not count.
  const std::string esp = root_.path() + "/boot/firmware space";
  Product(esp, "zorv", "Image", "initramfs");
  // Mount tables write a space inside a path as the four characters \040, so the tool must decode
  // it to find the directory. Only the first space is replaced, which is the one in "firmware
  // space" as long as the temporary path has none.
  std::string escaped = esp;
  escaped.replace(escaped.find(' '), 1, "\\040");
  ASSERT_EQ(Mknsh({"-ll", "debug"}, Mounts("/dev/sdzz9 /elsewhere vfat rw 0 0\n/dev/sdzz1 " + escaped +
                                            " vfat rw,relatime 0 0\n/dev/sdzz2 " + root_.path() + " ext4 rw 0 0\n")),
            0)
      << stderr_;
  EXPECT_THAT(ReadFile(esp + "/startup.nsh"),
              HasSubstr("    fs%i:\\EFI\\zorv\\Image-6.1.0-1-arm64 initrd=\\EFI\\zorv\\initramfs-6.1.0-1-arm64 "
                        "root=/dev/vg0/root\n"));
  // The tree's boot/efi holds a usable kernel and initrd as well, so the missing script there
  // shows that the mounted partition was preferred.
  EXPECT_FALSE(fs::exists(root_.path() + "/boot/efi/startup.nsh"));
  EXPECT_THAT(stderr_, HasSubstr("EFI system partition " + esp));
}

struct BadTreeCase {
  // Becomes the last part of the test's name, so it has to be unique in the list and made of
  // letters and digits.
  const char* name;
  // A plain function pointer, so the lambdas below may not capture anything; they can still use
  // kVer because it has namespace scope.
  void (*arrange)(const std::string& root);
  const char* error;
};

// EspTree already derives from testing::Test, so the parameter comes in through
// WithParamInterface; TestWithParam would bring a second Test base.
class EspTreeFailure : public EspTree, public testing::WithParamInterface<BadTreeCase> {};

TEST_P(EspTreeFailure, ClearMessageAndStatus1) {
  // SetUp has already built a good tree, and arrange then spoils one thing in it, so each failure
  // has a single cause.
  GetParam().arrange(root_.path());
  EXPECT_EQ(Mknsh({}, Mounts("")), 1);
  EXPECT_THAT(stderr_, HasSubstr(GetParam().error));
  EXPECT_FALSE(fs::exists(root_.path() + "/boot/efi/startup.nsh"));
}

// The two ambiguous trees matter as much as the incomplete ones: a second directory with a
// matching kernel, or a second kernel stem in the same directory, has to stop the tool instead of
// letting it pick one.
INSTANTIATE_TEST_SUITE_P(
    Trees, EspTreeFailure,
    testing::Values(
        BadTreeCase{"NoKernel",
                    [](const std::string& r) { fs::remove(r + "/boot/efi/EFI/zorv_linux/vmlinuz-" + kVer); },
                    "no EFI system partition below"},
        BadTreeCase{"KernelNotAnEfiApplication",
                    [](const std::string& r) { WriteFile(r + "/boot/efi/EFI/zorv_linux/vmlinuz-" + kVer, "\x1f\x8b"); },
                    "holds an EFI kernel image for 6.1.0-1-arm64"},
        BadTreeCase{"NoInitrd",
                    [](const std::string& r) { fs::remove(r + "/boot/efi/EFI/zorv_linux/initrd.img-" + kVer); },
                    "no initial RAM disk for 6.1.0-1-arm64 in"},
        BadTreeCase{"TwoProductDirectories",
                    [](const std::string& r) { EspTree::Product(r + "/boot/efi", "other", "vmlinuz", "initrd.img"); },
                    "kernel images for 6.1.0-1-arm64 in several directories"},
        BadTreeCase{"TwoKernels",
                    [](const std::string& r) { WriteFile(r + "/boot/efi/EFI/zorv_linux/Image-" + kVer, "MZ"); },
                    "several kernel images in"}),
    [](const testing::TestParamInfo<BadTreeCase>& info) { return info.param.name; });

struct ShellTextCase {
  const char* cmdline;
  bool accepted;
};

class ShellTextTest : public testing::TestWithParam<ShellTextCase> {};

TEST_P(ShellTextTest, CharactersTheUefiShellInterpretsAreRefused) {
  // The images are filled in by hand, with no tree on disk, so only the text of the command line
  // varies between the cases.
  bootmenu::EspImages img{"/esp", nullptr, "zorv_linux", "vmlinuz-1", "initrd.img-1"};
  std::string out;
  utils::Err err = bootmenu::StartupScript(img, "vg0", GetParam().cmdline, out);
  // !err is true when the script was made, so one comparison covers accepted and refused texts.
  EXPECT_EQ(!err, GetParam().accepted) << GetParam().cmdline;
  if (err) EXPECT_THAT(err->text, HasSubstr("the command line holds"));
}

// Commas, equals signs, dots and backslashes pass, and so does an empty command line. Percent,
// caret, hash, double quote, greater-than, bar, tab and bytes outside ASCII are refused.
INSTANTIATE_TEST_SUITE_P(Texts, ShellTextTest,
                         testing::Values(ShellTextCase{"console=ttyS0,115200 quiet a.b=c\\d", true},
                                         ShellTextCase{"", true}, ShellTextCase{"x=%path%", false},
                                         ShellTextCase{"a ^b", false}, ShellTextCase{"a # b", false},
                                         ShellTextCase{"a=\"b c\"", false}, ShellTextCase{"a>b", false},
                                         ShellTextCase{"a|b", false}, ShellTextCase{"a\tb", false},
                                         ShellTextCase{"\xd0\xaf", false}));

// ---- the firmware entry ----------------------------------------------------------------------

class FakeArgvRunner : public bootmenu::ArgvRunner {
 public:
  // Records the command before reporting the result, so a failing run still appears in runs.
  utils::Err Run(const std::vector<std::string>& argv) override {
    runs.push_back(argv);
    return status == 0 ? utils::Err() : utils::MakeErr("efibootmgr: exit status " + std::to_string(status));
  }
  // Answers lsblk from partitions and any other command from listing. Only lsblk can be made to
  // fail, and out is filled even then, so a caller has to look at the returned error and not at
  // the text.
  utils::Err Capture(const std::vector<std::string>& argv, std::string& out) override {
    listed.push_back(argv);
    if (argv[0] != "lsblk") {
      out = listing;
      return std::nullopt;
    }
    out = partitions;
    return lsblkStatus == 0 ? utils::Err() : utils::MakeErr("lsblk: exit status " + std::to_string(lsblkStatus));
  }
  // Commands passed to Run, which change something, are kept apart from the queries passed to
  // Capture. Both lists keep the call order, which the ElementsAre checks depend on.
  std::vector<std::vector<std::string>> runs, listed;
  std::string listing;     // what efibootmgr lists
  std::string partitions;  // what lsblk lists
  int status = 0, lsblkStatus = 0;
};

class EfiMenuTest : public EspTree {
 protected:
  // The override hides the base version, so it has to call EspTree::SetUp itself or there would be
  // no kernel tree to make an entry for.
  void SetUp() override {
    EspTree::SetUp();
    // sysfs: class/block/NAME links into the disk's directory.
    const std::string sys = sys_.path();
    fs::create_directories(sys + "/devices/pci0/nvme/nvme0n1/nvme0n1p3");
    WriteFile(sys + "/devices/pci0/nvme/nvme0n1/nvme0n1p3/partition", "3\n");
    fs::create_directories(sys + "/class/block");
    // Resolved from class/block, the link ends in nvme0n1/nvme0n1p3: the parent directory names
    // the disk and the file "partition" there gives the number, matching --disk /dev/nvme0n1 and
    // --part 3 in the expected command.
    fs::create_directory_symlink("../../devices/pci0/nvme/nvme0n1/nvme0n1p3", sys + "/class/block/nvme0n1p3");
    fs::create_directories(sys + "/devices/pci0/nvme/nvme0n1");
    // The whole disk has a link but no "partition" file, which is what the case NotAPartition
    // relies on.
    fs::create_directory_symlink("../../devices/pci0/nvme/nvme0n1", sys + "/class/block/nvme0n1");
  }
  // Like Mknsh, but with standard output captured too, since that is where the command is shown
  // without -c. The sysfs directory handed over is the one holding the links by device name.
  int Menu(const std::vector<std::string>& args, const std::string& table) {
    CaptureFd out(1), err(2);
    int status = bootmenu::RunMkefimenu(args, runner_, Mounts(table), sys_.path() + "/class/block");
    stdout_ = out.Take();
    stderr_ = err.Take();
    return status;
  }
  // Device mapper doubles a hyphen inside a volume group name and joins group and volume with a
  // single one, so my--vg-root is volume root of group my-vg. The tool is given -vg my-vg and has
  // to recognise this form as well as /dev/my-vg/root.
  std::string Table() const {
    return "/dev/mapper/my--vg-root " + root_.path() + " ext4 rw 0 0\n/dev/nvme0n1p3 " + root_.path() +
           "/boot/efi vfat rw 0 0\n";
  }
  TempDir sys_{"zorv-sys"};
  FakeArgvRunner runner_;
  std::string stdout_;
};

// The expected command, one element per argument. The last element is a single argument holding
// the initrd, the root and the command line, so tests comparing with it have to end up with
// "console=ttyS0 iscrypt=true".
const std::vector<std::string> kEfibootmgr = {
    "efibootmgr", "--create", "--disk", "/dev/nvme0n1", "--part", "3", "--label", "Zorv Linux", "--loader",
    "\\EFI\\zorv_linux\\vmlinuz-6.1.0-1-arm64", "--unicode",
    "initrd=\\EFI\\zorv_linux\\initrd.img-6.1.0-1-arm64 root=/dev/my-vg/root console=ttyS0 iscrypt=true"};

TEST_F(EfiMenuTest, CreatesTheEntryOnThePartitionBelowTheMountedRootVolume) {
  ASSERT_EQ(Menu({"-vg", "my-vg", "-k", kVer, "-ll", "info", "-c", "--cmdline", "console=ttyS0 iscrypt=true"},
                 Table()),
            0)
      << stderr_;
  EXPECT_THAT(runner_.runs, ElementsAre(kEfibootmgr));
}

// The machine of the entry tests: the new system's disk /dev/nvme0n1 (the EFI partition
// p3 and the volume group on p4) and an eMMC holding an earlier installation, as
// lsblk --pairs --paths lists them.
const std::string kNvmeEsp = "4e7e0003-8a2b-4f6c-b1d0-2c9e00000003";
const std::string kNvmeLvm = "4e7e0004-8a2b-4f6c-b1d0-2c9e00000004";
const std::string kEmmcEsp = "0e3c0001-5b1a-4c2e-9d41-6a7f00000001";
const std::string kGone = "9a9a0001-0000-4000-8000-00000000dead";
// PKNAME links each device to its parent: my--vg-root leads to nvme0n1p4 and that to nvme0n1.
// Disks and mapped volumes have an empty PARTUUID, and kGone is left out on purpose. The string is
// joined during start-up in order of definition, so the GUID constants have to stay above it.
const std::string kMachine =
    "NAME=\"/dev/mmcblk0\" PKNAME=\"\" PARTUUID=\"\"\n"
    "NAME=\"/dev/mmcblk0p1\" PKNAME=\"/dev/mmcblk0\" PARTUUID=\"" + kEmmcEsp + "\"\n"
    "NAME=\"/dev/mmcblk0p2\" PKNAME=\"/dev/mmcblk0\" PARTUUID=\"0e3c0002-5b1a-4c2e-9d41-6a7f00000002\"\n"
    "NAME=\"/dev/mapper/zorv-root\" PKNAME=\"/dev/mmcblk0p2\" PARTUUID=\"\"\n"
    "NAME=\"/dev/nvme0n1\" PKNAME=\"\" PARTUUID=\"\"\n"
    "NAME=\"/dev/nvme0n1p3\" PKNAME=\"/dev/nvme0n1\" PARTUUID=\"" + kNvmeEsp + "\"\n"
    "NAME=\"/dev/nvme0n1p4\" PKNAME=\"/dev/nvme0n1\" PARTUUID=\"" + kNvmeLvm + "\"\n"
    "NAME=\"/dev/mapper/my--vg-root\" PKNAME=\"/dev/nvme0n1p4\" PARTUUID=\"\"\n";

std::string Upper(std::string text) {
  // The cast to unsigned char is needed because toupper is undefined for negative values other
  // than EOF.
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// efibootmgr -v as versions 17 and 18 print it; entries of other labels (one of them on
// a partition that is gone, one on the new entry's own partition) must stay untouched.
std::string Listing(const std::string& entry) {
  // The entry under test is placed between two decoys whose labels contain "Zorv Linux" at the end
  // or at the start. One lies on the gone partition and one on the new entry's partition, so
  // matching labels loosely would remove them. The entry is passed without a final line break;
  // several entries can be given with a break between them.
  return "BootCurrent: 0001\nTimeout: 1 seconds\nBootOrder: 0001,0000,000A\n"
         "Boot0000* UiApp\tFvVol(7cb8bdc9-f8eb-4f34-aaea-3ee4af6516a1)/FvFile(462caa21-7614-4503-836e-8ab6f4662331)\n"
         "Boot0004* Other Zorv Linux\tHD(1,GPT," + kGone + ",0x800,0x100000)/File(\\EFI\\zorv_linux\\vmlinuz)\n" +
         entry + "\nBoot000A  Zorv Linux 2\tHD(3,GPT," + kNvmeEsp + ",0x800,0x100000)/File(\\EFI\\x)\n";
}

struct EarlierEntry {
  const char* name;
  std::string line;  // the entry labelled "Zorv Linux"
  bool removed;
  // The full log line without the "mkefimenu: " prefix and the line break, both of which the test
  // adds.
  std::string message;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of the
// type; it makes failures print the case name instead of raw bytes.
void PrintTo(const EarlierEntry& c, std::ostream* os) { *os << c.name; }

class EarlierEntryTest : public EfiMenuTest, public testing::WithParamInterface<EarlierEntry> {};

// An entry of the label goes when it starts a system on the disk of the new entry (the
// disk the installation has just partitioned) or on a partition that no longer exists;
// an entry on another disk of the machine is another system's and stays.
TEST_P(EarlierEntryTest, ReplacedOnlyOnTheNewEntrysDiskOrAGonePartition) {
  const EarlierEntry& c = GetParam();
  // The replies are set before Menu runs, because the tool asks for them during that call.
  runner_.listing = Listing(c.line);
  runner_.partitions = kMachine;
  ASSERT_EQ(Menu({"-vg", "my-vg", "-k", kVer, "-c", "--cmdline", "console=ttyS0 iscrypt=true"}, Table()), 0)
      << stderr_;
  EXPECT_THAT(runner_.listed, ElementsAre(std::vector<std::string>{"efibootmgr", "-v"},
                                          std::vector<std::string>{"lsblk", "--pairs", "--paths", "--output",
                                                                   "NAME,PKNAME,PARTUUID"}));
  // Takes the four digits after "Boot": "Boot0005* Zorv Linux" gives "0005", the form efibootmgr
  // expects after -b.
  const std::string number = c.line.substr(4, 4);
  // When the earlier entry goes, its removal has to come before the creation; when it stays,
  // creating the new one is the only command run.
  if (c.removed)
    EXPECT_THAT(runner_.runs, ElementsAre(std::vector<std::string>{"efibootmgr", "-b", number, "-B"}, kEfibootmgr));
  else
    EXPECT_THAT(runner_.runs, ElementsAre(kEfibootmgr));
  EXPECT_THAT(stderr_, HasSubstr("mkefimenu: " + c.message + "\n"));
  EXPECT_THAT(stderr_, Not(HasSubstr("Boot0004"))) << "another label";
  EXPECT_THAT(stderr_, Not(HasSubstr("Boot000A"))) << "another label";
}

// The second case lies on partition 4, not on the new entry's partition 3, and its GUID is in
// upper case behind a longer device path and without the active star; it must still be matched to
// the disk. The network and MBR paths carry no GPT partition GUID to look up, so those entries are
// kept.
INSTANTIATE_TEST_SUITE_P(
    Entries, EarlierEntryTest,
    testing::Values(
        EarlierEntry{"OnTheNewEntrysPartition",
                     "Boot0001* Zorv Linux\tHD(3,GPT," + kNvmeEsp +
                         ",0x800,0x100000)/File(\\EFI\\zorv_linux\\vmlinuz-6.1.0-1-arm64)initrd=\\EFI\\zorv_linux",
                     true,
                     "removed the earlier boot entry Boot0001 \"Zorv Linux\": its partition /dev/nvme0n1p3 is on "
                     "/dev/nvme0n1, the disk of the new entry"},
        EarlierEntry{"OnThatDiskFullPathUpperCase",
                     "Boot0002  Zorv Linux\tPciRoot(0x0)/Pci(0x2,0x0)/NVMe(0x1,00-00-00-00-00-00-00-00)/HD(4,GPT," +
                         Upper(kNvmeLvm) + ",0x800,0x100000)/File(\\EFI\\zorv_linux\\vmlinuz)",
                     true,
                     "removed the earlier boot entry Boot0002 \"Zorv Linux\": its partition /dev/nvme0n1p4 is on "
                     "/dev/nvme0n1, the disk of the new entry"},
        EarlierEntry{"OnAnotherDisk",
                     "Boot0003* Zorv Linux\tHD(1,GPT," + kEmmcEsp + ",0x800,0x100000)/File(\\EFI\\zorv_linux\\vmlinuz)",
                     false,
                     "kept the boot entry Boot0003 \"Zorv Linux\": its partition /dev/mmcblk0p1 is on /dev/mmcblk0, "
                     "not on the disk of the new entry"},
        EarlierEntry{"PartitionGone",
                     "Boot0005* Zorv Linux\tHD(1,GPT," + kGone + ",0x800,0x100000)/File(\\EFI\\zorv_linux\\vmlinuz)",
                     true,
                     "removed the earlier boot entry Boot0005 \"Zorv Linux\": no partition of this machine has its "
                     "partition GUID " + kGone},
        EarlierEntry{"NetworkPath", "Boot0007* Zorv Linux\tPciRoot(0x0)/Pci(0x3,0x0)/MAC(525400123456,0x1)/IPv4(0.0.0.0)",
                     false, "kept the boot entry Boot0007 \"Zorv Linux\": its device path names no GPT partition"},
        EarlierEntry{"MbrPartition",
                     "Boot0008* Zorv Linux\tHD(1,MBR,0x5a0e1234,0x800,0x100000)/File(\\EFI\\zorv_linux\\vmlinuz)", false,
                     "kept the boot entry Boot0008 \"Zorv Linux\": its device path names no GPT partition"}),
    [](const testing::TestParamInfo<EarlierEntry>& info) { return info.param.name; });

struct UnknownPartitions {
  const char* name;
  std::string partitions;  // what lsblk lists
  int lsblkStatus;
  const char* why;  // in the log
};

void PrintTo(const UnknownPartitions& c, std::ostream* os) { *os << c.name; }

class UnknownPartitionsTest : public EfiMenuTest, public testing::WithParamInterface<UnknownPartitions> {};

// Without a trustworthy list of the machine's partitions no entry can be judged: all of
// the label stay, and the new one is made beside them.
TEST_P(UnknownPartitionsTest, EveryEntryOfTheLabelStays) {
  // Given a complete partition list, both entries would be removed, as the cases PartitionGone and
  // OnTheNewEntrysPartition show. That they stay here is due to the list alone.
  runner_.listing = Listing("Boot0005* Zorv Linux\tHD(1,GPT," + kGone + ",0x800,0x100000)/File(\\EFI\\x)\n"
                            "Boot0001* Zorv Linux\tHD(3,GPT," + kNvmeEsp + ",0x800,0x100000)/File(\\EFI\\x)");
  runner_.partitions = GetParam().partitions;
  runner_.lsblkStatus = GetParam().lsblkStatus;
  ASSERT_EQ(Menu({"-vg", "my-vg", "-k", kVer, "-c", "--cmdline", "console=ttyS0 iscrypt=true"}, Table()), 0)
      << stderr_;
  EXPECT_THAT(runner_.runs, ElementsAre(kEfibootmgr));
  EXPECT_THAT(stderr_, HasSubstr(GetParam().why));
  for (const char* number : {"0005", "0001"})
    EXPECT_THAT(stderr_, HasSubstr("mkefimenu: kept the boot entry Boot" + std::string(number) +
                                   " \"Zorv Linux\": the partitions of this machine are unknown"));
}

// The second listing comes with status 0, so success of lsblk is not enough: the new entry's own
// partition has no GUID in it, and that makes the whole list count as unknown.
INSTANTIATE_TEST_SUITE_P(
    Listings, UnknownPartitionsTest,
    testing::Values(UnknownPartitions{"LsblkFails", "", 32,
                                      "mkefimenu: cannot list the partitions: lsblk: exit status 32\n"},
                    // udev's database not read and no probing: no partition GUIDs at all.
                    UnknownPartitions{"NoGuids",
                                      "NAME=\"/dev/nvme0n1\" PKNAME=\"\" PARTUUID=\"\"\n"
                                      "NAME=\"/dev/nvme0n1p3\" PKNAME=\"/dev/nvme0n1\" PARTUUID=\"\"\n",
                                      0, "(no partition GUID listed for /dev/nvme0n1p3)"}),
    [](const testing::TestParamInfo<UnknownPartitions>& info) { return info.param.name; });

TEST_F(EfiMenuTest, AConfiguredRootIsDropped) {
  ASSERT_EQ(Menu({"-vg", "my-vg", "-k", kVer, "-c", "--cmdline", "console=ttyS0 root=/dev/mapper/brem-root iscrypt=true"},
                 Table()),
            0)
      << stderr_;
  // The command equals the one made without a configured root, so the dropped word leaves no trace
  // or extra space.
  EXPECT_THAT(runner_.runs, ElementsAre(kEfibootmgr));
  EXPECT_THAT(stderr_, HasSubstr("mkefimenu: dropped \"root=/dev/mapper/brem-root\""));
}

TEST_F(EfiMenuTest, WithoutCreateOnlyShowsTheCommand) {
  ASSERT_EQ(Menu({"-vg", "my-vg", "-k", kVer, "--cmdline", "console=ttyS0 iscrypt=true"}, Table()), 0) << stderr_;
  EXPECT_THAT(runner_.runs, IsEmpty());
  std::string expected;
  // Each argument is quoted for the shell and joined with single spaces, so the printed line can
  // be pasted as a command; the empty check keeps a space from leading the line.
  for (const std::string& a : kEfibootmgr) expected += (expected.empty() ? "" : " ") + utils::ShellQuote(a);
  EXPECT_EQ(stdout_, expected + "\n");
}

struct MenuFailure {
  const char* name;
  // A placeholder is needed because the temporary path exists only once the fixture is built,
  // after the parameters are written down.
  std::string table;  // "ROOT" stands for the target root
  int efibootmgrStatus;
  const char* error;
};

class EfiMenuFailureTest : public EfiMenuTest, public testing::WithParamInterface<MenuFailure> {};

TEST_P(EfiMenuFailureTest, ClearMessageAndStatus1) {
  std::string table = GetParam().table;
  // Every pass searches from the start again and ends when no placeholder is left, so the
  // temporary path must not itself contain the text ROOT.
  for (size_t at; (at = table.find("ROOT")) != std::string::npos;) table.replace(at, 4, root_.path());
  runner_.status = GetParam().efibootmgrStatus;
  // The runner's listing stays empty, so there is no earlier entry to remove and a set status can
  // only hit the creation.
  EXPECT_EQ(Menu({"-vg", "my-vg", "-k", kVer, "-c"}, table), 1);
  EXPECT_THAT(stderr_, ::testing::StartsWith("mkefimenu: "));
  EXPECT_THAT(stderr_, HasSubstr(GetParam().error));
}

// The first three cases fail on the mount table or the device. The last has a good table and fails
// in efibootmgr: its status 5 appears in the message, while the tool itself still returns 1.
INSTANTIATE_TEST_SUITE_P(
    Tables, EfiMenuFailureTest,
    testing::Values(MenuFailure{"RootNotMounted", "/dev/nvme0n1p3 ROOT/boot/efi vfat rw 0 0\n", 0,
                                "the root volume /dev/my-vg/root is not mounted"},
                    MenuFailure{"PartitionNotMounted", "/dev/my-vg/root ROOT ext4 rw 0 0\n", 0,
                                "/boot/efi is not a mounted EFI system partition"},
                    MenuFailure{"NotAPartition", "/dev/my-vg/root ROOT ext4 rw 0 0\n/dev/nvme0n1 ROOT/boot/efi vfat rw 0 0\n",
                                0, "/dev/nvme0n1 is not a disk partition"},
                    MenuFailure{"EfibootmgrFails",
                                "/dev/my-vg/root ROOT ext4 rw 0 0\n/dev/nvme0n1p3 ROOT/boot/efi vfat rw 0 0\n", 5,
                                "efibootmgr: exit status 5"}),
    [](const testing::TestParamInfo<MenuFailure>& info) { return info.param.name; });

// ---- the built programs --------------------------------------------------------------------

struct BinaryCase {
  const char* command;  // below the build directory; stderr is kept
  int status;
  const char* message;
};

class BuiltToolTest : public testing::TestWithParam<BinaryCase> {};

TEST_P(BuiltToolTest, BadOptionsGiveAMessageAndANonZeroStatus) {
  // The line goes through a shell, so quotes in a case work as on a terminal: 'a b' arrives as one
  // argument. Standard error is merged into the pipe because the messages are written there.
  const std::string command = std::string(ZORV_TOOLS_DIR) + "/" + GetParam().command + " 2>&1";
  FILE* p = ::popen(command.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  char buf[512];
  // Reads to the end before pclose, so that the program is never cut off while it is still
  // writing.
  for (size_t n; (n = ::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  int status = ::pclose(p);
  // WEXITSTATUS has a meaning only after a normal exit, so a program ended by a signal stops the
  // test here.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), GetParam().status);
  EXPECT_THAT(out, HasSubstr(GetParam().message));
}

// Option errors give 2, failures of the work itself 1, and -h gives 0. These programs see the real
// machine, so the target directory and the volume group are names not expected to exist, and the
// mkefimenu run with -c is expected to stop at the unmounted root volume.
INSTANTIATE_TEST_SUITE_P(
    Programs, BuiltToolTest,
    testing::Values(BinaryCase{"mknsh", 2, "mknsh: option -p is required\nusage: mknsh -p ROOT"},
                    BinaryCase{"mknsh -p /tmp -vg vg0 -k 1 --bogus", 2, "mknsh: unknown option \"--bogus\""},
                    BinaryCase{"mknsh -p /nonexistent-root -vg vg0 -k 1", 1, "mknsh: no EFI system partition below"},
                    BinaryCase{"mkefimenu -vg vg0 -k", 2, "mkefimenu: option -k needs a value\nusage: mkefimenu"},
                    BinaryCase{"mkefimenu -vg 'a b' -k 1 -c", 2, "mkefimenu: invalid volume group name \"a b\""},
                    BinaryCase{"mkefimenu -vg zorv-test-no-such-vg -k 1 -c", 1,
                               "mkefimenu: the root volume /dev/zorv-test-no-such-vg/root is not mounted"},
                    BinaryCase{"mkefimenu -h", 0, "usage: mkefimenu -vg VG -k VERSION"}));

}  // namespace
