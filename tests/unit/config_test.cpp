/*
 * Checks how the YAML configuration is decoded, how a board's kernel and command line are picked,
 * which repository is chosen and how the file itself is found and read. The decoding, picking and
 * repository tests work on texts and records in memory. The lookup tests build small bin, work and
 * etc directories below a temporary one, make work the current directory and compare the exit
 * status, the printed error and the file name that comes back. On failures they also check that
 * the caller's data is left as it was.
 */
#include "frame/config.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <utility>
#include <vector>

#include "disk/plan.h"
#include "frame/exit_status.h"
#include "support/capture.h"
#include "support/scripted_runner.h"
#include "utils/strings.h"

namespace fs = std::filesystem;
using testing_support::CaptureFd;
using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;

namespace {

// Every text field of the record with its YAML key path.
std::vector<std::pair<std::string, std::string>> AllTexts(const frame::TConfig& c) {
  // The two flags are left out, because they are not texts; the tests check them separately. A new
  // text field needs a row here and a line in kEveryKey, or no test would notice when it is
  // decoded wrongly.
  const frame::TPack& p = c.Pack;
  return {
      {"cryptname", c.CryptName},
      {"zorvlabel", c.ZorvLabel},
      {"region", c.Region},
      {"device", c.Device},
      {"arch", c.Arch},
      {"volgroup", c.VolGroup},
      {"codename", c.CodeName},
      {"distribution", c.Distribution},
      {"kernelname", c.KernelName},
      {"initrdname", c.InitrdName},
      {"bootpath", c.BootPath},
      {"cmdline.default", c.CmdLine.Default},
      {"cmdline.bm1000", c.CmdLine.Bm1000},
      {"cmdline.bs1000", c.CmdLine.Bs1000},
      {"cmdline.mcom03", c.CmdLine.Mcom03},
      {"vendor.name", c.Vendor.Name},
      {"vendor.site", c.Vendor.Site},
      {"vendor.wiki", c.Vendor.Wiki},
      {"developer.name", c.Developer.Name},
      {"developer.mail", c.Developer.Mail},
      {"defsize.gui.swap", c.DefSize.Gui.Swap},
      {"defsize.gui.root", c.DefSize.Gui.Root},
      {"defsize.gui.home", c.DefSize.Gui.Home},
      {"defsize.nogui.swap", c.DefSize.NoGui.Swap},
      {"defsize.nogui.root", c.DefSize.NoGui.Root},
      {"defsize.nogui.home", c.DefSize.NoGui.Home},
      {"partsize.swap", c.PartSize.Swap},
      {"partsize.root", c.PartSize.Root},
      {"partsize.home", c.PartSize.Home},
      {"repourl.snapshot", c.RepoUrl.Snapshot},
      {"repourl.internal", c.RepoUrl.Internal},
      {"repourl.public", c.RepoUrl.Public},
      {"repourl.locl", c.RepoUrl.Locl},
      {"serversntp", c.ServersNtp},
      {"pack.debootstrap", p.Debootstrap},
      {"pack.base", p.Base},
      {"pack.baseserver", p.Baseserver},
      {"pack.crypt", p.Crypt},
      {"pack.gui.base", p.Gui.Base},
      {"pack.gui.hard", p.Gui.Hard},
      {"pack.gui.bullseye", p.Gui.Bullseye},
      {"pack.gui.notbullseye", p.Gui.NotBullseye},
      {"pack.gui.elvees", p.Gui.Elvees},
      {"pack.server", p.Server},
      {"pack.zorv", p.Zorv},
      {"pack.zorvutils", p.Zorvutils},
      {"pack.expand", p.Expand},
      {"pack.kernel.default", p.Kernel.Default},
      {"pack.kernel.bm1000", p.Kernel.Bm1000},
      {"pack.kernel.bs1000", p.Kernel.Bs1000},
      {"pack.kernel.mcom03", p.Kernel.Mcom03},
      {"pack.kernel.elpitech", p.Kernel.Elpitech},
      {"pack.purge", p.Purge},
  };
}

// Every key set, each text the key path itself, so a value landing in the wrong field shows.
const char* kEveryKey = R"(cryptname: cryptname
zorvlabel: zorvlabel
region: region
device: device
arch: arch
volgroup: volgroup
codename: codename
distribution: distribution
standalone: true
server: True
kernelname: kernelname
initrdname: initrdname
bootpath: bootpath
cmdline:
  default: cmdline.default
  bm1000: cmdline.bm1000
  bs1000: cmdline.bs1000
  mcom03: cmdline.mcom03
vendor:
  name: vendor.name
  site: vendor.site
  wiki: vendor.wiki
developer:
  name: developer.name
  mail: developer.mail
defsize:
  gui:
    swap: defsize.gui.swap
    root: defsize.gui.root
    home: defsize.gui.home
  nogui:
    swap: defsize.nogui.swap
    root: defsize.nogui.root
    home: defsize.nogui.home
partsize:
  swap: partsize.swap
  root: partsize.root
  home: partsize.home
repourl:
  snapshot: repourl.snapshot
  internal: repourl.internal
  public: repourl.public
  locl: repourl.locl
serversntp: serversntp
pack:
  debootstrap: pack.debootstrap
  base: pack.base
  baseserver: pack.baseserver
  crypt: pack.crypt
  gui:
    base: pack.gui.base
    hard: pack.gui.hard
    bullseye: pack.gui.bullseye
    notbullseye: pack.gui.notbullseye
    elvees: pack.gui.elvees
  server: pack.server
  zorv: pack.zorv
  zorvutils: pack.zorvutils
  expand: pack.expand
  kernel:
    default: pack.kernel.default
    bm1000: pack.kernel.bm1000
    bs1000: pack.kernel.bs1000
    mcom03: pack.kernel.mcom03
    elpitech: pack.kernel.elpitech
  purge: pack.purge
)";

// Built from the path the compiler was given, so the source tree must still be there when the
// tests run. That path should be absolute, because LoadConfigTest changes the working directory
// before ExampleFileLoads copies the file.
const fs::path kExample = fs::path(__FILE__).parent_path() / ".." / ".." / "examples" / "zorv-installer.yml";

TEST(DecodeConfig, EveryKeyLandsInItsField) {
  frame::TConfig c;
  ASSERT_EQ(frame::DecodeConfig(kEveryKey, c), std::nullopt);
  // In kEveryKey the value of each text is its own key path, so one comparison covers the whole
  // record and a swapped pair shows up under both names.
  for (const auto& [key, value] : AllTexts(c)) EXPECT_EQ(value, key) << key;
  EXPECT_TRUE(c.Standalone);
  EXPECT_TRUE(c.Server);
}

TEST(DecodeConfig, ExampleFileSetsEveryKey) {
  std::string text = ReadFile(kExample);
  // Stops here when the example cannot be read; otherwise its absence would look like a list of
  // empty fields.
  ASSERT_FALSE(text.empty()) << kExample;
  frame::TConfig c;
  ASSERT_EQ(frame::DecodeConfig(text, c), std::nullopt);
  for (const auto& [key, value] : AllTexts(c)) EXPECT_FALSE(value.empty()) << key;
  EXPECT_EQ(c.PartSize.Home, "100%");
  EXPECT_EQ(c.PartSize.Swap, "2048");
  EXPECT_EQ(c.PartSize.Root, "20480");
  // A size form the disk phase refuses would stop every unattended run that uses the example.
  testing_support::ScriptedRunner runner;
  // The volume group size CheckSize has to cope with: leading blanks, a "<" for a rounded figure
  // and a comma as the decimal sign. The swap and root sizes, 2048 and 20480, fit into 65024.
  runner.On("vgs --noheadings --options vg_free --unit m .*", "  <65024,00m");
  for (const std::string* size : {&c.PartSize.Swap, &c.PartSize.Root, &c.PartSize.Home}) {
    // The second part of the result is the error, if there is one.
    EXPECT_EQ(disk::CheckSize(*size).second, std::nullopt) << *size;
  }
  EXPECT_TRUE(c.Standalone);
  EXPECT_FALSE(c.Server);
  EXPECT_EQ(c.ZorvLabel, "Zorv Linux");
  EXPECT_EQ(c.Distribution, "1.5");
  EXPECT_EQ(c.ServersNtp, "0.pool.ntp.org 1.pool.ntp.org");
  std::string kernel, cmdline;
  // The default of the section is the name of a board, and the pick follows it to that board's own
  // entry: bm1000 leads to linux-image-5.10.0-bm1000.
  ASSERT_EQ(frame::PickBoard(c.Pack.Kernel, kernel), std::nullopt);
  ASSERT_EQ(frame::PickBoard(c.CmdLine, cmdline), std::nullopt);
  EXPECT_EQ(kernel, "linux-image-5.10.0-bm1000");
  EXPECT_EQ(cmdline, "console=ttyS0,115200 rw quiet");
}

TEST(DecodeConfig, UnknownAndMisspeltKeysAreIgnored) {
  frame::TConfig c;
  // Keys are compared with their case, so "Arch" is as unknown as a misspelt one. The value of an
  // unknown key may be a list or a mapping; it is passed over and the known keys beside it are
  // still read.
  ASSERT_EQ(frame::DecodeConfig("servernpt: 0.pool.ntp.org\nArch: arm64\nextra: [1, 2]\n"
                                "vendor:\n  name: Zorv\n  logo: {x: 1}\n",
                                c),
            std::nullopt);
  EXPECT_EQ(c.ServersNtp, "");
  EXPECT_EQ(c.Arch, "");
  EXPECT_EQ(c.Vendor.Name, "Zorv");
}

TEST(DecodeConfig, ScalarsAreTextsAsWritten) {
  frame::TConfig c;
  // Values that YAML could take for numbers must keep their spelling: as a number 5.10 would turn
  // into 5.1, and 010 would lose its zero. The quotes around null and true make them ordinary
  // texts.
  ASSERT_EQ(frame::DecodeConfig("distribution: 5.10\ncodename: 010\npartsize:\n  swap: 2G\n  root: 20\n"
                                "region: 'null'\nkernelname: \"true\"\n",
                                c),
            std::nullopt);
  EXPECT_EQ(c.Distribution, "5.10");
  EXPECT_EQ(c.CodeName, "010");
  EXPECT_EQ(c.PartSize.Swap, "2G");
  EXPECT_EQ(c.PartSize.Root, "20");
  EXPECT_EQ(c.Region, "null");
  EXPECT_EQ(c.KernelName, "true");
}

TEST(DecodeConfig, NullsAndEmptyDocumentLeaveFieldsEmpty) {
  // A key with nothing behind it, "~" and "null" all count as absent, for a text, a flag and a
  // whole section alike. So does a document without any content.
  for (const char* text : {"", "# nothing\n", "arch:\nstandalone: ~\nserver: null\nvendor:\npack:\n  kernel: ~\n"}) {
    frame::TConfig c;
    ASSERT_EQ(frame::DecodeConfig(text, c), std::nullopt) << text;
    for (const auto& [key, value] : AllTexts(c)) EXPECT_EQ(value, "") << text << key;
    EXPECT_FALSE(c.Standalone);
    EXPECT_FALSE(c.Server);
  }
}

struct FlagCase {
  const char* value;
  bool expected;
};

TEST(DecodeConfig, FlagsAcceptYaml12Booleans) {
  for (const FlagCase& fc : std::vector<FlagCase>{{"true", true},
                                                   {"True", true},
                                                   {"TRUE", true},
                                                   {"!!bool true", true},
                                                   {"false", false},
                                                   {"False", false},
                                                   {"FALSE", false}}) {
    frame::TConfig c;
    // Both flags start with the opposite value, so the row passes only if decoding really writes
    // them.
    c.Standalone = !fc.expected;
    c.Server = !fc.expected;
    std::string text = std::string("standalone: ") + fc.value + "\nserver: " + fc.value + "\n";
    ASSERT_EQ(frame::DecodeConfig(text, c), std::nullopt) << fc.value;
    EXPECT_EQ(c.Standalone, fc.expected) << fc.value;
    EXPECT_EQ(c.Server, fc.expected) << fc.value;
  }
}

// A configuration that is refused and the complete message expected for it, with line and column
// counted from 1.
struct ErrorCase {
  std::string text;
  std::string error;
};

// A text DecodeConfig refuses, with the error it gives. A failed decoding leaves the record
// alone.
class DecodeError : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(DecodeError, NamesWhereAndWhy) {
  const ErrorCase& ec = GetParam();
  frame::TConfig c;
  // Marks the record, so that a decoder which clears or half fills it before it fails is caught.
  c.Arch = "unchanged";
  utils::Err err = frame::DecodeConfig(ec.text, c);
  ASSERT_TRUE(err.has_value()) << ec.text.substr(0, 80);
  EXPECT_EQ(err->text, ec.error) << ec.text.substr(0, 80);
  EXPECT_EQ(c.Arch, "unchanged") << "a failed decoding must leave the record alone";
}

// "standalone: " takes up 12 columns, so its value is reported at column 13. Words such as yes, on
// and y are refused as booleans instead of being read as false. A quoted empty text is not the
// same as no value, so it is an error for a section. For a key given twice, the position is that
// of the second one and the message adds the line of the first.
INSTANTIATE_TEST_SUITE_P(WrongKinds, DecodeError, ::testing::Values(
        ErrorCase{"cryptname: brem\narch: arm64\nregion: ru\ndevice: x\nvolgroup: v\ncodename: c\nstandalone: yes\n",
                  R"(configuration line 7, column 13: key "standalone": cannot decode "yes" as a boolean)"},
        ErrorCase{"server: on\n", R"(configuration line 1, column 9: key "server": cannot decode "on" as a boolean)"},
        ErrorCase{"standalone: 1\n", R"(configuration line 1, column 13: key "standalone": cannot decode "1" as a boolean)"},
        ErrorCase{"standalone: y\n", R"(configuration line 1, column 13: key "standalone": cannot decode "y" as a boolean)"},
        ErrorCase{"standalone: \"true\"\n", R"(configuration line 1, column 13: key "standalone": cannot decode the quoted text "true" as a boolean)"},
        ErrorCase{"standalone: [true]\n", R"(configuration line 1, column 13: key "standalone": cannot decode a sequence as a boolean)"},
        ErrorCase{"arch: [arm64, amd64]\n", R"(configuration line 1, column 7: key "arch": cannot decode a sequence as a text)"},
        ErrorCase{"vendor:\n  name:\n    first: Zorv\n", R"(configuration line 3, column 5: key "vendor.name": cannot decode a mapping as a text)"},
        ErrorCase{"pack:\n  gui:\n    hard:\n      - mesa\n", R"(configuration line 4, column 7: key "pack.gui.hard": cannot decode a sequence as a text)"},
        ErrorCase{"pack: vim\n", R"(configuration line 1, column 7: key "pack": cannot decode "vim" as a section)"},
        ErrorCase{"pack:\n  kernel: linux-image\n", R"(configuration line 2, column 11: key "pack.kernel": cannot decode "linux-image" as a section)"},
        ErrorCase{"defsize:\n  gui: [1]\n", R"(configuration line 2, column 8: key "defsize.gui": cannot decode a sequence as a section)"},
        ErrorCase{"partsize: \"\"\n", R"(configuration line 1, column 11: key "partsize": cannot decode the quoted text "" as a section)"},
        ErrorCase{"just text\n", R"(configuration line 1, column 1: cannot decode "just text" as the configuration)"},
        ErrorCase{"- arch\n- region\n", R"(configuration line 1, column 1: cannot decode a sequence as the configuration)"},
        ErrorCase{"arch: arm64\nregion: ru\narch: amd64\n", R"(configuration line 3, column 1: key "arch" already defined at line 1)"}));

// "vendor:" and below it a chain of depth keys "k:", each indented two blanks further.
std::string Nested(int depth) {
  std::string text = "vendor:\n";
  for (int i = 1; i <= depth; ++i) text += std::string(2 * i, ' ') + "k:\n";
  return text;
}

// The first two errors point at a colon: the list is still open when the one after "region" comes,
// at column 7, and "a: b" has its second colon at column 8. The third shows that deep nesting ends
// in an ordinary error long before all 600 levels are read.
INSTANTIATE_TEST_SUITE_P(InvalidSyntax, DecodeError, ::testing::Values(
        ErrorCase{"arch: [arm64\nregion: ru\n", "configuration line 2, column 7: end of sequence flow not found"},
        ErrorCase{"arch: a: b\n", "configuration line 1, column 8: illegal map value"},
        ErrorCase{Nested(600), "configuration line 499, column 999: sections nested too deeply "
                               "(a configuration nests sections at most three levels deep)"}));

// Unknown keys are passed over, so a merge key treated like them would drop the merged values
// without a word. It is refused instead, whether written plainly or with its tag, and the message
// names the section, or none at the top level. With a tag the position is that of the tag.
INSTANTIATE_TEST_SUITE_P(MergeKeys, DecodeError, ::testing::Values(
        ErrorCase{"base: &v\n  name: Zorv\nvendor:\n  <<: *v\n  site: zorv.example\n",
                  R"(configuration line 4, column 3: merge key "<<" in "vendor" is not supported: write the keys out)"},
        ErrorCase{"pack:\n  kernel:\n    !!merge <<: {default: bm1000}\n",
                  R"(configuration line 3, column 5: merge key "<<" in "pack.kernel" is not supported: write the keys out)"},
        ErrorCase{"common: &c {arch: arm64}\n<<: *c\n",
                  R"(configuration line 2, column 1: merge key "<<" is not supported: write the keys out)"}));

TEST(DecodeConfig, AQuotedMergeKeyIsAnOrdinaryKey) {
  frame::TConfig c;
  // Quotes make "<<" a plain text key. It is unknown in this section, so it is ignored and the
  // name next to it is still read.
  EXPECT_EQ(frame::DecodeConfig("vendor:\n  \"<<\": x\n  name: Zorv\n", c), std::nullopt);
  EXPECT_EQ(c.Vendor.Name, "Zorv");
}

// ---- Per-board pick ---------------------------------------------------------------------

struct PickCase {
  // The value of the section's default key.
  std::string def;
  bool ok;
  std::string expected;  // the pick, or the error text
};

// Picks from the section made for each case's default: the pick, or the error with the
// output left as it was.
template <class Section>
void ExpectPicks(const std::vector<PickCase>& cases, const std::function<Section(const std::string&)>& make) {
  for (const PickCase& pc : cases) {
    // Adds the default to each failure message, since all rows share the same assertions.
    SCOPED_TRACE("default \"" + pc.def + "\"");
    // A failed pick must not write to the output, which this text makes visible.
    std::string out = "untouched";
    utils::Err err = frame::PickBoard(make(pc.def), out);
    if (pc.ok) {
      ASSERT_EQ(err, std::nullopt);
      EXPECT_EQ(out, pc.expected);
    } else {
      ASSERT_TRUE(err.has_value());
      EXPECT_EQ(err->text, pc.expected);
      EXPECT_EQ(out, "untouched");
    }
  }
}

TEST(PickBoard, KernelSection) {
  const std::string names = "(one of default, bm1000, bs1000, mcom03, elpitech)";
  // A board is named by its key in small letters or by the field name with a capital first letter.
  // Other mixtures such as "BM1000" are errors, and so is a leading blank, since the name is not
  // trimmed. "default" and "Default" point at the default entry itself, so the pick is that same
  // word.
  const std::vector<PickCase> cases = {
      {"default", true, "default"},
      {"bm1000", true, "linux-image-5.10.0-bm1000"},
      {"bs1000", true, "linux-image-5.10.0-bs1000"},
      {"mcom03", true, "linux-image-5.10.0-mcom03"},
      {"elpitech", true, "linux-image-5.10.0-elpitech"},
      {"BM1000", false, "pack.kernel: default \"BM1000\" names no board entry " + names},
      {"Bs1000", true, "linux-image-5.10.0-bs1000"},  // the field name itself
      {"Default", true, "Default"},
      {"eLPITECH", false, "pack.kernel: default \"eLPITECH\" names no board entry " + names},
      {"", false, "pack.kernel: default \"\" names no board entry " + names},
      {"baikal", false, "pack.kernel: default \"baikal\" names no board entry " + names},
      {" bm1000", false, "pack.kernel: default \" bm1000\" names no board entry " + names},
  };
  ExpectPicks<frame::TKernelPacks>(cases, [](const std::string& def) {
    // Some entries carry blanks, a tab or a newline around them that the expected picks lack: the
    // picked text is trimmed, unlike the name that selects it.
    return frame::TKernelPacks{def, " linux-image-5.10.0-bm1000\n", "linux-image-5.10.0-bs1000",
                               "\tlinux-image-5.10.0-mcom03 ", "linux-image-5.10.0-elpitech"};
  });
}

TEST(PickBoard, CmdLineSection) {
  const std::string names = "(one of default, bm1000, bs1000, mcom03)";
  // This section has no entry for elpitech, so the name accepted for kernels is an error here, and
  // the list in the message is shorter too. Trimming takes off the outer blanks and leaves those
  // between the kernel options.
  const std::vector<PickCase> cases = {
      {"default", true, "default"},
      {"bm1000", true, "console=ttyS0,115200 root=/dev/mapper/brem-root rw quiet"},
      {"bs1000", true, "console=ttyAMA0,115200 quiet"},
      {"mcom03", true, "console=ttyS1"},
      {"elpitech", false, "cmdline: default \"elpitech\" names no board entry " + names},
      {"MCOM03", false, "cmdline: default \"MCOM03\" names no board entry " + names},
      {"", false, "cmdline: default \"\" names no board entry " + names},
  };
  ExpectPicks<frame::TBoardTexts>(cases, [](const std::string& def) {
    return frame::TBoardTexts{def, "  console=ttyS0,115200 root=/dev/mapper/brem-root rw quiet  ",
                              "console=ttyAMA0,115200 quiet\n", "console=ttyS1"};
  });
}

TEST(PickBoard, PickedBoardWithoutEntryGivesEmptyText) {
  frame::TKernelPacks k;
  k.Default = "bs1000";
  k.Bm1000 = "linux-image-5.10.0-bm1000";
  std::string out = "x";
  // Naming a known board is enough for success. Its entry was not set, so the output becomes empty
  // and loses the "x" it held before.
  ASSERT_EQ(frame::PickBoard(k, out), std::nullopt);
  EXPECT_EQ(out, "");
}

// ---- Repository rule --------------------------------------------------------------------

struct RepoCase {
  // One row of the rule: when the repository is needed, the standalone flag and the scope,
  // followed by the address, snapshot and key file expected.
  frame::RepoMoment moment;
  bool standalone;
  std::string scope;
  std::string url, snapshot, key;
};

TEST(ChooseRepo, RuleTable) {
  frame::TConfig c;
  // The members are filled in the order snapshot, internal, public, local.
  c.RepoUrl = {"http://repo.zorv.example/snapshot", "http://repo.zorv.example/internal",
               "http://repo.zorv.example/public", "file:///repo"};
  using M = frame::RepoMoment;
  // At bootstrap the standalone flag decides between the local and the public repository, and the
  // scope has no effect. At the end it is the other way round: the scope decides and the flag has
  // no effect. Only the exact word "internal" gives the internal repository and a snapshot;
  // "Internal", "internal " with a blank and an empty scope all lead to the public one.
  const std::vector<RepoCase> cases = {
      {M::Bootstrap, true, "public", "file:///repo", "", "pub.hard.brem.key"},
      {M::Bootstrap, true, "internal", "file:///repo", "", "pub.hard.brem.key"},
      {M::Bootstrap, false, "public", "http://repo.zorv.example/public", "", "pub.zorv.brem.key"},
      {M::Bootstrap, false, "internal", "http://repo.zorv.example/public", "", "pub.zorv.brem.key"},
      {M::Final, false, "internal", "http://repo.zorv.example/internal", "http://repo.zorv.example/snapshot",
       "pub.hard.brem.key"},
      {M::Final, true, "internal", "http://repo.zorv.example/internal", "http://repo.zorv.example/snapshot",
       "pub.hard.brem.key"},
      {M::Final, true, "public", "http://repo.zorv.example/public", "", "pub.zorv.brem.key"},
      {M::Final, false, "Internal", "http://repo.zorv.example/public", "", "pub.zorv.brem.key"},
      {M::Final, false, "internal ", "http://repo.zorv.example/public", "", "pub.zorv.brem.key"},
      {M::Final, false, "", "http://repo.zorv.example/public", "", "pub.zorv.brem.key"},
  };
  for (const RepoCase& rc : cases) {
    c.Standalone = rc.standalone;
    frame::RepoChoice got = frame::ChooseRepo(c, rc.moment, rc.scope);
    // Spells out the row's input, as the addresses alone would not tell which row failed.
    SCOPED_TRACE(std::string(rc.moment == M::Bootstrap ? "bootstrap" : "final") + " standalone=" +
                 (rc.standalone ? "on" : "off") + " scope=" + rc.scope);
    EXPECT_EQ(got.url, rc.url);
    EXPECT_EQ(got.snapshot, rc.snapshot);
    EXPECT_EQ(got.keyFile, rc.key);
  }
}

// ---- Lookup, read and decode ------------------------------------------------------------

TEST(DefaultConfigFile, NextToTheInvocationPath) {
  // ".yml" is added to the program's path as it stands, so an ending such as ".bin" remains. A
  // bare name gets "./" in front, and a program in the root directory does not end up with two
  // slashes.
  EXPECT_EQ(frame::DefaultConfigFile("/usr/sbin/setup"), "/usr/sbin/setup.yml");
  EXPECT_EQ(frame::DefaultConfigFile("setup"), "./setup.yml");
  EXPECT_EQ(frame::DefaultConfigFile("./bin/Setup.bin"), "./bin/Setup.bin.yml");
  EXPECT_EQ(frame::DefaultConfigFile("/setup"), "/setup.yml");
}

const char* kValid = "codename: zorv\npack:\n  kernel:\n    default: bm1000\n    bm1000: linux-image-5.10.0-bm1000\n"
                     "cmdline:\n  default: default\n";

// The error tag with the terminal codes for red and bold. The tests compare the whole output, so
// nothing may follow the message, not even a newline.
const std::string kErrorForm = "[ \033[31m\033[1mERROR\033[0m ] - ";

// Gives the lookup three places of its own: bin for the program, work as the current directory and
// etc in place of the real /etc.
class LoadConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(root_ / "bin");
    fs::create_directories(root_ / "work");
    fs::create_directories(root_ / "etc");
    // Remembered before the change, so TearDown can leave the temporary directory before dir_ is
    // destroyed.
    oldCwd_ = fs::current_path();
    fs::current_path(root_ / "work");
    invocation_ = (root_ / "bin" / "setup").string();
  }
  void TearDown() override { fs::current_path(oldCwd_); }

  // Runs the lookup; returns the exit status (-1 when it returned) and the printed text.
  std::pair<int, std::string> Load(std::string& configFile, frame::TConfig& out) {
    // Captures standard output from before the call, so an error printed on the way to the
    // exception is caught as well.
    CaptureFd printed(1);
    int status = -1;
    try {
      // configFile goes both ways: it holds the name to try first and afterwards the name the
      // lookup settled on. The last argument replaces /etc.
      frame::LoadConfig(invocation_, configFile, out, (root_ / "etc").string());
    } catch (const frame::ExitRequest& e) {
      status = e.status;
    }
    return {status, printed.Take()};
  }

  // text with "ROOT" standing for the test's directory.
  std::string Rooted(const std::string& text) const { return utils::ReplaceAll(text, "ROOT", root_.string()); }

  // Has to be declared before root_, which is initialised from its path.
  TempDir dir_{"zorv-config-test"};
  fs::path root_ = dir_.path(), oldCwd_;
  std::string invocation_;
};

// Which file the lookup takes: the files present below the test's directory (each with the
// arch written in it), the program's name in bin/, the arch loaded and the name the lookup
// ends with ("ROOT" stands for the test's directory).
struct LookupCase {
  const char* name;
  std::string program;
  std::vector<std::pair<std::string, std::string>> files;
  std::string arch, configFile;
};

class LookupTest : public LoadConfigTest, public ::testing::WithParamInterface<LookupCase> {};

TEST_P(LookupTest, TakesTheFirstPlaceThatHasTheFile) {
  const LookupCase& lc = GetParam();
  invocation_ = (root_ / "bin" / lc.program).string();
  // Each file carries its own arch value, so the decoded record tells which of them was read.
  for (const auto& [file, arch] : lc.files) WriteFile(root_ / file, std::string(kValid) + "arch: " + arch + "\n");
  std::string configFile = frame::DefaultConfigFile(invocation_);
  frame::TConfig c;
  auto [status, printed] = Load(configFile, c);
  EXPECT_EQ(status, -1);
  EXPECT_EQ(printed, "");
  EXPECT_EQ(c.Arch, lc.arch);
  EXPECT_EQ(configFile, Rooted(lc.configFile));
}

// The order is the program's directory, then the working directory, then etc. A hit in the working
// directory comes back as a relative name. Both fallbacks use the base name with its case and
// ending, so Setup.bin looks for Setup.bin.yml and passes over setup.yml.
INSTANTIATE_TEST_SUITE_P(
    Places, LookupTest,
    ::testing::Values(
        LookupCase{"file_next_to_the_invocation_path_wins", "setup",
                   {{"bin/setup.yml", "bin"}, {"work/setup.yml", "work"}, {"etc/setup.yml", "etc"}}, "bin",
                   "ROOT/bin/setup.yml"},
        LookupCase{"working_directory_wins_over_etc", "setup", {{"work/setup.yml", "work"}, {"etc/setup.yml", "etc"}},
                   "work", "setup.yml"},
        LookupCase{"etc_is_the_last_choice", "setup", {{"etc/setup.yml", "etc"}}, "etc", "ROOT/etc/setup.yml"},
        LookupCase{"base_name_is_taken_as_typed", "Setup.bin",
                   {{"work/setup.yml", "lower"}, {"work/Setup.bin.yml", "typed"}}, "typed", "Setup.bin.yml"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LoadConfigTest, EmptyValueNamesNoFile) {
  // -c '' or -c= : the file beside the invocation path is not used, the fallbacks are.
  WriteFile(root_ / "bin" / "setup.yml", std::string(kValid) + "arch: bin\n");
  WriteFile(root_ / "etc" / "setup.yml", std::string(kValid) + "arch: etc\n");
  std::string configFile;
  frame::TConfig c;
  EXPECT_EQ(Load(configFile, c), std::make_pair(-1, std::string()));
  EXPECT_EQ(c.Arch, "etc");
  EXPECT_EQ(configFile, (root_ / "etc" / "setup.yml").string());

  WriteFile(root_ / "work" / "setup.yml", std::string(kValid) + "arch: work\n");
  // The first load wrote the name it found into configFile, so it has to be emptied to ask the
  // same question again.
  configFile.clear();
  EXPECT_EQ(Load(configFile, c).first, -1);
  EXPECT_EQ(c.Arch, "work");
  EXPECT_EQ(configFile, "setup.yml");
}

TEST_F(LoadConfigTest, GivenFileIsUsedAndMissingOneFallsBackSilently) {
  WriteFile(root_ / "other.yml", std::string(kValid) + "arch: other\n");
  WriteFile(root_ / "work" / "setup.yml", std::string(kValid) + "arch: work\n");
  std::string configFile = (root_ / "other.yml").string();
  frame::TConfig c;
  EXPECT_EQ(Load(configFile, c).first, -1);
  EXPECT_EQ(c.Arch, "other");
  EXPECT_EQ(configFile, (root_ / "other.yml").string());

  configFile = (root_ / "missing.yml").string();
  // A fresh record, so the arch checked below cannot be left over from the first load.
  frame::TConfig d;
  // The given name does not exist and neither does bin/setup.yml, so the copy in the working
  // directory is taken, without any message about the name that was not found.
  auto [status, printed] = Load(configFile, d);
  EXPECT_EQ(status, -1);
  EXPECT_EQ(printed, "");
  EXPECT_EQ(d.Arch, "work");
  EXPECT_EQ(configFile, "setup.yml");
}

// What stands at bin/setup.yml when the lookup takes it.
enum class Entry { Nothing, File, Directory, FileNobodyMayRead };

// A lookup that ends the run: the status and the error printed ("ROOT" stands for the
// test's directory). The record stays as it was.
struct FailedLoadCase {
  const char* name;
  Entry entry;
  std::string text;  // the file's text
  int status;
  std::string error;  // after the error tag
};

class FailedLoadTest : public LoadConfigTest, public ::testing::WithParamInterface<FailedLoadCase> {};

TEST_P(FailedLoadTest, EndsTheRunWithTheStatusAndTheError) {
  const FailedLoadCase& fc = GetParam();
  // File permissions do not stop root from reading, so this case could not fail as expected.
  if (fc.entry == Entry::FileNobodyMayRead && ::geteuid() == 0) GTEST_SKIP() << "root reads any file";
  const fs::path file = root_ / "bin" / "setup.yml";
  if (fc.entry == Entry::Directory) fs::create_directories(file);  // exists, but a directory does not read
  if (fc.entry == Entry::File || fc.entry == Entry::FileNobodyMayRead) WriteFile(file, fc.text);
  // Taken away after the text was written, as the file could not be opened for writing afterwards.
  if (fc.entry == Entry::FileNobodyMayRead) fs::permissions(file, fs::perms::none);
  std::string configFile = frame::DefaultConfigFile(invocation_);
  frame::TConfig c;
  // Shows that the record is left alone, whichever step of the lookup fails.
  c.Arch = "before";
  auto [status, printed] = Load(configFile, c);
  EXPECT_EQ(status, fc.status);
  EXPECT_EQ(printed, kErrorForm + Rooted(fc.error));
  EXPECT_EQ(c.Arch, "before");
}

// When no place has the file, the error is the one from the last place tried, in etc. A file that
// exists but cannot be opened or read ends the run with the read status, and a text that cannot be
// decoded has a status of its own.
INSTANTIATE_TEST_SUITE_P(
    Ends, FailedLoadTest,
    ::testing::Values(
        FailedLoadCase{"no_file_anywhere_exits_22_with_the_etc_error", Entry::Nothing, "", frame::kExitNotFound,
                       "stat ROOT/etc/setup.yml: no such file or directory"},
        FailedLoadCase{"unreadable_file_exits_6", Entry::Directory, "", frame::kExitConfigRead,
                       "read ROOT/bin/setup.yml: is a directory"},
        FailedLoadCase{"permission_denied_is_a_read_6_when_not_root", Entry::FileNobodyMayRead, kValid,
                       frame::kExitConfigRead, "open ROOT/bin/setup.yml: permission denied"},
        FailedLoadCase{"decoding_error_exits_19", Entry::File, std::string(kValid) + "standalone: yes\n",
                       frame::kExitConfigDecode,
                       "configuration line 8, column 13: key \"standalone\": cannot decode \"yes\" as a boolean"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LoadConfigTest, RealEtcIsTheDefaultLastChoice) {
  // The process number makes it unlikely that a file of this name exists in /etc. For process 1234
  // the last place tried is /etc/zorv-config-test-1234.yml.
  invocation_ = "/nonexistent-zorv-dir/zorv-config-test-" + std::to_string(::getpid());
  std::string configFile = frame::DefaultConfigFile(invocation_);
  frame::TConfig c;
  // Load is not used here because it passes the test's own etc directory, while this test needs
  // the default.
  CaptureFd out(1);
  int status = -1;
  try {
    frame::LoadConfig(invocation_, configFile, c);
  } catch (const frame::ExitRequest& e) {
    status = e.status;
  }
  std::string printed = out.Take();
  EXPECT_EQ(status, frame::kExitNotFound);
  EXPECT_EQ(printed, kErrorForm + "stat /etc/zorv-config-test-" + std::to_string(::getpid()) +
                         ".yml: no such file or directory");
}

TEST_F(LoadConfigTest, OnlyARegularFileOfAtMostOneMebibyteIsRead) {
  const size_t kMax = 1 << 20;
  std::string fits = kValid;
  // Fills the text up to exactly the limit with a YAML comment. The 3 taken off stand for "# " and
  // the final newline, so the sizes add up to kMax and the file still decodes.
  fits += "# " + std::string(kMax - fits.size() - 3, 'x') + "\n";
  ASSERT_EQ(fits.size(), kMax);
  WriteFile(root_ / "fits.yml", fits);
  // One byte more, 1048577 in all, is already too large.
  WriteFile(root_ / "big.yml", fits + "\n");
  ASSERT_EQ(::mkfifo((root_ / "fifo.yml").c_str(), 0600), 0);
  // Links are followed, so the type and size of the target decide, while the messages name the
  // link.
  fs::create_symlink(root_ / "fits.yml", root_ / "link.yml");
  fs::create_symlink(root_ / "big.yml", root_ / "biglink.yml");
  WriteFile(root_ / "work" / "setup.yml", kValid);  // never chosen: each name below exists

  struct Case {
    std::string name;
    int status;
    std::string error;  // after the error tag; empty when the file loads
  };
  const std::string big = ": file too large (more than 1048576 bytes)";
  const std::vector<Case> cases = {
      {(root_ / "fits.yml").string(), -1, ""},
      {(root_ / "link.yml").string(), -1, ""},
      {(root_ / "big.yml").string(), frame::kExitConfigRead, "read " + (root_ / "big.yml").string() + big},
      {(root_ / "biglink.yml").string(), frame::kExitConfigRead, "read " + (root_ / "biglink.yml").string() + big},
      {(root_ / "fifo.yml").string(), frame::kExitConfigRead,
       "read " + (root_ / "fifo.yml").string() + ": not a regular file"},  // would block for ever
      {"/dev/zero", frame::kExitConfigRead, "read /dev/zero: not a regular file"},  // would never end
  };
  for (const Case& cs : cases) {
    // A name that exists is final. None of the failing rows moves on to the setup.yml in the
    // working directory, and the name is handed back unchanged.
    std::string configFile = cs.name;
    frame::TConfig c;
    auto [status, printed] = Load(configFile, c);
    EXPECT_EQ(status, cs.status) << cs.name;
    EXPECT_EQ(printed, cs.error.empty() ? "" : kErrorForm + cs.error) << cs.name;
    EXPECT_EQ(configFile, cs.name);
  }
}

TEST_F(LoadConfigTest, NameThatCannotBeExaminedIsKeptAndTheReadReportsIt) {
  // An ordinary file used as if it were a directory. Examining a name below it fails with "not a
  // directory", which differs from "no such file", so the lookup does not fall back and the read
  // reports the reason.
  WriteFile(root_ / "plain", "x");
  WriteFile(root_ / "work" / "setup.yml", kValid);  // must not be chosen
  std::string configFile = (root_ / "plain" / "setup.yml").string();
  frame::TConfig c;
  auto [status, printed] = Load(configFile, c);
  EXPECT_EQ(status, frame::kExitConfigRead);
  EXPECT_EQ(printed, kErrorForm + "open " + configFile + ": not a directory");
  EXPECT_EQ(configFile, (root_ / "plain" / "setup.yml").string());
}

TEST_F(LoadConfigTest, BoardPickThatNamesNoEntryExits19) {
  struct Case {
    std::string text, error;
  };
  // Loading checks both picks even when the texts decode without error. The first row gets past
  // the kernel because bm1000 is a known board, although it has no entry there. In the last row
  // the kernel section is absent, so its default is an empty name.
  const std::vector<Case> cases = {
      {"pack:\n  kernel:\n    default: bm1000\ncmdline:\n  default: elpitech\n",
       "cmdline: default \"elpitech\" names no board entry (one of default, bm1000, bs1000, mcom03)"},
      {"pack:\n  kernel:\n    default: BM1000\ncmdline:\n  default: bm1000\n",
       "pack.kernel: default \"BM1000\" names no board entry (one of default, bm1000, bs1000, mcom03, elpitech)"},
      {"cmdline:\n  default: bm1000\n",
       "pack.kernel: default \"\" names no board entry (one of default, bm1000, bs1000, mcom03, elpitech)"},
  };
  for (const Case& cs : cases) {
    // Overwrites the file in bin for each row; it is the first place looked at, so the new text is
    // the one loaded.
    WriteFile(root_ / "bin" / "setup.yml", cs.text);
    std::string configFile = frame::DefaultConfigFile(invocation_);
    frame::TConfig c;
    auto [status, printed] = Load(configFile, c);
    EXPECT_EQ(status, frame::kExitConfigDecode) << cs.text;
    EXPECT_EQ(printed, kErrorForm + cs.error);
  }
  // A check hears of both picks where a run stops at the first.
  frame::TConfig c;
  c.Pack.Kernel.Default = "BM1000";
  c.CmdLine.Default = "elpitech";
  const std::vector<std::string> problems = frame::BoardPickProblems(c);
  // Both faults are returned in one list, the kernel first and then the command line.
  ASSERT_EQ(problems.size(), 2u);
  // rfind with position 0 can match at the start alone, so this asks whether the message begins
  // with that text.
  EXPECT_EQ(problems[0].rfind("pack.kernel: default \"BM1000\"", 0), 0u) << problems[0];
  EXPECT_EQ(problems[1].rfind("cmdline: default \"elpitech\"", 0), 0u) << problems[1];
  c.Pack.Kernel.Default = "bm1000";
  c.CmdLine.Default = "default";
  EXPECT_TRUE(frame::BoardPickProblems(c).empty());
}

TEST_F(LoadConfigTest, ExampleFileLoads) {
  // Stored as the last choice under the program's name, so the example passes through the whole
  // lookup, the decoding and both board picks.
  fs::copy_file(kExample, root_ / "etc" / "setup.yml");
  std::string configFile = frame::DefaultConfigFile(invocation_);
  frame::TConfig c;
  auto [status, printed] = Load(configFile, c);
  EXPECT_EQ(status, -1);
  EXPECT_EQ(printed, "");
  EXPECT_EQ(c.Pack.Kernel.Bm1000, "linux-image-5.10.0-bm1000");
}

}  // namespace
