/*
 * Checks how the passphrase of an encrypted disk is derived and how a disk is then formatted and
 * opened with it. A board identifier read from files in a temporary directory is joined with the
 * device serial and a build secret, and the result may reach cryptsetup on standard input alone.
 * No real disk is touched: a ScriptedRunner answers the lsblk and cryptsetup command lines with
 * canned output and exit codes and records what was run. The tests build up from board serial and
 * secret, through passphrase and device lookup, to the complete format.
 */
#include "disk/crypt.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "frame/globals.h"
#include "support/capture.h"
#include "support/scripted_runner.h"

namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using testing_support::ScriptedRunner;
using testing_support::TempDir;
using testing_support::TempLog;
using testing_support::WriteFile;

// Exactly 20 one-byte characters, the length CheckCryptSecret accepts. The expected passphrases
// below spell these bytes out in hexadecimal, so a change here must be made there too.
const char* const kSecret = "ABCDEFGHIJ0123456789";
// The SHA-512 digest of nothing, in hexadecimal (as sha512sum </dev/null prints it).
const char* const kEmptyDigestHex =
    "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce"
    "47d0d13c5d85f2b0ff8318d2877eec2f63b931bd47417a81a538327af927da3e";

// A null file content and a blank one are different cases: null leaves the file out, while blank
// text creates a file that can be read but holds no serial.
struct BoardCase {
  const char* boardSerial;  // nullptr: no board_serial file
  const char* productUuid;  // nullptr: no product_uuid file
  const char* serial;       // expected; empty: an error
  const char* error;        // expected error text
};

class BoardSN : public testing::TestWithParam<BoardCase> {};

TEST_P(BoardSN, ReadsTheBoardSerialOrFallsBackOnlyWhenItCannotBeRead) {
  const BoardCase& c = GetParam();
  TempDir dmi;
  if (c.boardSerial) WriteFile(dmi.File("board_serial"), c.boardSerial);
  if (c.productUuid) WriteFile(dmi.File("product_uuid"), c.productUuid);
  auto [sn, err] = disk::GetBoardSN(dmi.path());
  EXPECT_EQ(sn, c.serial);
  // An empty expected serial marks an error case. The text is matched as a substring, so a message
  // may carry more detail, such as the path of the file that could not be read.
  if (std::string(c.serial).empty()) {
    ASSERT_TRUE(err);
    EXPECT_THAT(err->text, HasSubstr(c.error));
  } else {
    EXPECT_FALSE(err) << err->text;
  }
}

// The product UUID stands in only when board_serial is missing. A board serial that is blank,
// "null" or a filler is an error even though "uuid-1" is there to be read. Fillers are refused in
// either file, and they are compared as whole values: "Default string" fails but "Default string
// 2" passes, and "0123456789" fails but "1234567890" passes.
INSTANTIATE_TEST_SUITE_P(
    Files, BoardSN,
    testing::Values(BoardCase{"BSN-42\n", "uuid-1", "BSN-42", ""},
                    BoardCase{nullptr, " 4c4c4544-0042\n", "4c4c4544-0042", ""},
                    BoardCase{" \n\t", "uuid-1", "", "board Serial Number is empty"},
                    BoardCase{"null\n", "uuid-1", "", "board Serial Number is nil"},
                    BoardCase{"To be filled by O.E.M.\n", "uuid-1", "", "board Serial Number is not filled"},
                    BoardCase{nullptr, nullptr, "", "product_uuid"},
                    // Fillers that firmware leaves, the same on every unit.
                    BoardCase{"Default string\n", "uuid-1", "", "board Serial Number is not filled"},
                    BoardCase{"NOT SPECIFIED\n", "uuid-1", "", "board Serial Number is not filled"},
                    BoardCase{"0123456789\n", "uuid-1", "", "board Serial Number is not filled"},
                    BoardCase{"0000000000\n", "uuid-1", "", "board Serial Number is not filled"},
                    BoardCase{nullptr, "FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF\n", "", "board Serial Number is not filled"},
                    BoardCase{nullptr, "00000000-0000-0000-0000-000000000000", "", "board Serial Number is not filled"},
                    BoardCase{nullptr, "03000200-0400-0500-0006-000700080009\n", "", "board Serial Number is not filled"},
                    BoardCase{"None\n", "uuid-1", "", "board Serial Number is not filled"},
                    // Real serials that look a little like fillers.
                    BoardCase{"1234567890\n", "uuid-1", "1234567890", ""},
                    BoardCase{"F00F-0042\n", "uuid-1", "F00F-0042", ""},
                    BoardCase{"Default string 2\n", "uuid-1", "Default string 2", ""}));

// Every test starts with a readable board serial; those that need another one overwrite the file
// and derive the passphrase again.
class Passphrase : public testing::Test {
 protected:
  void SetUp() override { WriteFile(dmi.File("board_serial"), "BSN-42\n"); }
  TempDir dmi;
};

TEST_F(Passphrase, IsTheHexOfSerialsAndSecretFollowedByTheDigestOfNothing) {
  auto [phrase, err] = disk::generatePassphrase("WD-123", dmi.path(), kSecret);
  ASSERT_FALSE(err) << err->text;
  // "BSN-42 WD-123ABCDEFGHIJ0123456789" byte by byte, then the digest.
  EXPECT_EQ(phrase, std::string("42534e2d34322057442d3132334142434445464748494a30313233343536373839") + kEmptyDigestHex);
  // Two hexadecimal digits per byte: 6 for "BSN-42", 1 blank, 6 for "WD-123", 20 for the secret
  // and 64 for the digest make 97 bytes, so 194 characters.
  EXPECT_EQ(phrase.size(), 2u * (6 + 1 + 6 + 20 + 64));
}

TEST_F(Passphrase, ANullDeviceSerialLeavesTheSingleBlankBeforeTheSecret) {
  auto [phrase, err] = disk::generatePassphrase("", dmi.path(), kSecret);
  ASSERT_FALSE(err) << err->text;
  // The 20 after 42534e2d3432 is the blank; the secret follows at once with 41. Disks formatted
  // without a serial depend on that blank staying in place.
  EXPECT_EQ(phrase, std::string("42534e2d3432204142434445464748494a30313233343536373839") + kEmptyDigestHex);
}

// The same input must give the same passphrase each time, since a disk can only be opened again
// with the one it was formatted with.
TEST_F(Passphrase, DependsOnTheBoardAndTheSecret) {
  const std::string first = disk::generatePassphrase("WD-123", dmi.path(), kSecret).first;
  EXPECT_EQ(disk::generatePassphrase("WD-123", dmi.path(), kSecret).first, first);
  // Differs from kSecret in the last character only, and is still 20 long, so it passes the length
  // check and really tests the derivation.
  EXPECT_NE(disk::generatePassphrase("WD-123", dmi.path(), "ABCDEFGHIJ0123456780").first, first);
  WriteFile(dmi.File("board_serial"), "BSN-43\n");
  EXPECT_NE(disk::generatePassphrase("WD-123", dmi.path(), kSecret).first, first);
}

TEST_F(Passphrase, BoardErrorsAndUnusableSecretsAreReturned) {
  auto [none, secretErr] = disk::generatePassphrase("WD-123", dmi.path(), "short");
  EXPECT_EQ(none, "");
  ASSERT_TRUE(secretErr);
  // The message may say what is wrong with the secret but must not quote it, because error texts
  // end up in logs and on screens.
  EXPECT_THAT(secretErr->text, Not(HasSubstr("short")));
  WriteFile(dmi.File("board_serial"), "null");
  auto [phrase, err] = disk::generatePassphrase("WD-123", dmi.path(), kSecret);
  EXPECT_EQ(phrase, "");
  ASSERT_TRUE(err);
  // The board error comes through word for word, with no prefix added by the passphrase code.
  EXPECT_EQ(err->text, "board Serial Number is nil");
}

struct SecretCase {
  std::string secret;
  bool usable;
};

class SecretCheck : public testing::TestWithParam<SecretCase> {};

TEST_P(SecretCheck, OnlyTwentyPrintableOneByteCharacters) {
  auto err = disk::CheckCryptSecret(GetParam().secret);
  EXPECT_EQ(!err, GetParam().usable);
  // An empty secret is left out because every string contains the empty string, so the negated
  // match would fail whatever the message said.
  if (err && !GetParam().secret.empty()) EXPECT_THAT(err->text, Not(HasSubstr(GetParam().secret)));
}

// The cases sit on the edges of the rule: 19, 20 and 21 characters, blanks and punctuation among
// the printable ones, a two-byte UTF-8 letter that brings the byte count to 20 with only 19
// characters, and a tab as the twentieth character.
INSTANTIATE_TEST_SUITE_P(Secrets, SecretCheck,
                         testing::Values(SecretCase{"", false}, SecretCase{"ABCDEFGHIJ012345678", false},
                                         SecretCase{"ABCDEFGHIJ0123456789", true},
                                         SecretCase{"ABCDEFGHIJ01234567890", false},
                                         SecretCase{"Zorv Secret ~!@#$%^&", true},
                                         SecretCase{"ABCDEFGHIJ01234567\xc3\xa9", false},  // 19 characters, 20 bytes
                                         SecretCase{"ABCDEFGHIJ012345678\t", false}));

// The expected value is a macro that the build has to define, so this test ties the assembled
// secret to the build configuration and not to a literal here.
TEST(CryptSecret, AssembledFromItsPiecesItIsTheBuildSetting) {
  EXPECT_EQ(disk::CryptSecret(), ZORV_TEST_CRYPT_SECRET);
}

// What "lsblk -Jlo name,path,tran,type,fstype,serial,size,vendor,rm,uuid" prints.
const char* const kListing = R"({
   "blockdevices": [
      {"name":"sda", "path":"/dev/sda", "tran":"sata", "type":"disk", "fstype":null, "serial":"WD-123", "size":"100G", "vendor":"ATA     ", "rm":false, "uuid":null},
      {"name":"sda2", "path":"/dev/sda2", "tran":null, "type":"part", "fstype":"LVM2_member", "serial":null, "size":"99.5G", "vendor":null, "rm":false, "uuid":"u-2"},
      {"name":"sdb", "path":"/dev/sdb", "tran":"usb", "type":"disk", "fstype":null, "serial":"USB-9", "size":"8G", "vendor":"Kingston", "rm":true, "uuid":null},
      {"name":"dup", "path":"/dev/dup", "tran":null, "type":"disk", "fstype":null, "serial":null, "size":"1G", "vendor":null, "rm":false, "uuid":null},
      {"name":"dup", "path":"/dev/dup", "tran":null, "type":"disk", "fstype":null, "serial":null, "size":"1G", "vendor":null, "rm":false, "uuid":null}
   ]
})";
// Must equal the command findDisk runs, column order included; otherwise the canned listing is not
// served and the lookups fail.
const char* const kListCommand = "lsblk -Jlo name,path,tran,type,fstype,serial,size,vendor,rm,uuid";

class FindDisk : public testing::Test {
 protected:
  TempLog log{"trace"};
  ScriptedRunner runner;
};

TEST_F(FindDisk, ByNameOrPath) {
  runner.On(kListCommand, kListing);
  // Both spellings must lead to the same record: the key is compared with the name as well as with
  // the path.
  for (const char* key : {"sda2", "/dev/sda2"}) {
    auto [dev, err] = disk::findDisk(key);
    ASSERT_FALSE(err) << err->text;
    EXPECT_EQ(dev.Name, "sda2");
    EXPECT_EQ(dev.Path, "/dev/sda2");
    EXPECT_EQ(dev.Type, "part");
    EXPECT_EQ(dev.Serial, "");  // null in the listing
    EXPECT_EQ(dev.FSType, "LVM2_member");
    EXPECT_EQ(dev.UUID, "u-2");
  }
  auto [usb, err] = disk::findDisk("sdb");
  ASSERT_FALSE(err);
  EXPECT_TRUE(usb.Rm);
  EXPECT_EQ(usb.Serial, "USB-9");
  // Null columns come out as nothing after their colon, as UUID and FSType do here.
  EXPECT_EQ(disk::DeviceText(usb),
            "{Name:sdb Path:/dev/sdb Tran:usb Type:disk Serial:USB-9 Size:8G Vendor:Kingston Rm:true UUID: FSType:}");
}

struct ListingCase {
  const char* output;
  int status;
  const char* wanted;
  const char* error;  // the error text starts with this
};

// FindDisk already derives from testing::Test, so the parameter comes from WithParamInterface;
// TestWithParam would bring in a second Test base.
class FindDiskErrors : public FindDisk, public testing::WithParamInterface<ListingCase> {};

TEST_P(FindDiskErrors, NamesWhatWentWrong) {
  const ListingCase& c = GetParam();
  runner.On(kListCommand, c.output, c.status);
  auto [dev, err] = disk::findDisk(c.wanted);
  ASSERT_TRUE(err);
  EXPECT_THAT(err->text, StartsWith(c.error));
  // On an error the returned device must be blank, so that a caller who overlooks the error holds
  // no half-filled record.
  EXPECT_EQ(dev.Name, "");
}

// Two entries with the same name or path count as not found, since picking one could mean
// formatting the wrong disk. The listing is read strictly: "rm" as a string, as a number or
// absent, or a numeric "name", fails the conversion. An empty or absent "blockdevices" says "disks
// not found", unlike the "disk not found" for a listing without the wanted device.
INSTANTIATE_TEST_SUITE_P(
    Listings, FindDiskErrors,
    testing::Values(ListingCase{kListing, 0, "sdc", "disk not found"}, ListingCase{kListing, 0, "dup", "disk not found"},
                    ListingCase{kListing, 0, "/dev/dup", "disk not found"},
                    ListingCase{"", 32, "sda", "exit status 32"},
                    ListingCase{"{\"blockdevices\": [", 0, "sda",
                                "it is impossible to convert disk information to json format: {\"blockdevices\": ["},
                    ListingCase{R"({"blockdevices":[{"name":"sda","path":"/dev/sda","rm":"0"}]})", 0, "sda",
                                "it is impossible to convert disk information to json format: "},
                    ListingCase{R"({"blockdevices":[{"name":"sda","path":"/dev/sda","rm":1}]})", 0, "sda",
                                "it is impossible to convert disk information to json format: "},
                    ListingCase{R"({"blockdevices":[{"name":"sda","path":"/dev/sda"}]})", 0, "sda",
                                "it is impossible to convert disk information to json format: "},
                    ListingCase{R"({"blockdevices":[{"name":7,"path":"/dev/sda","rm":false}]})", 0, "sda",
                                "it is impossible to convert disk information to json format: "},
                    ListingCase{R"({"blockdevices":[]})", 0, "sda", "disks not found: {\"blockdevices\":[]}"},
                    ListingCase{R"({"other":1})", 0, "sda", "disks not found: "}));

// Runs FormatDisk against a scripted lsblk and cryptsetup. The expected passphrase is derived once
// in SetUp, and the helper below uses it to search everything that was logged or run.
class FormatDiskTest : public testing::Test {
 protected:
  void SetUp() override {
    // CheckCryptSecret returns an error for an unusable secret, so a build configured without a
    // good one skips these tests instead of failing them.
    if (disk::CheckCryptSecret(disk::CryptSecret())) GTEST_SKIP() << "this build has no usable encryption secret";
    saved_ = frame::G();
    frame::G().settings.ToolPaths["CRYPTSETUP"] = "/sbin/cryptsetup";
    WriteFile(dmi.File("board_serial"), "BSN-42\n");
    runner.On(kListCommand, kListing);
    // WD-123 is the serial of sda in kListing. The secret is left to the default argument, as the
    // expected passphrase must match the one FormatDisk derives by itself.
    passphrase = disk::generatePassphrase("WD-123", dmi.path()).first;
    ASSERT_FALSE(passphrase.empty());
  }
  void TearDown() override {
    // TearDown also runs after a skip, when saved_ was never filled. A passphrase that is set
    // proves that SetUp got past the saving; without this test a skip would overwrite the globals
    // with blank ones.
    if (!passphrase.empty()) frame::G() = saved_;
  }
  // The passphrase is nowhere but on the standard input of cryptsetup.
  void ExpectPassphraseOnlyOnStdin() {
    EXPECT_THAT(log.Text(), Not(HasSubstr(passphrase)));
    // The first 40 digits cover 20 bytes: the 13 of "BSN-42 WD-123" and 7 of the secret. Searching
    // for them also catches a passphrase that was cut short.
    EXPECT_THAT(log.Text(), Not(HasSubstr(passphrase.substr(0, 40))));
    for (const auto& r : runner.ran()) {
      EXPECT_THAT(r.command, Not(HasSubstr(passphrase.substr(0, 40))));
      for (const auto& a : r.argv) EXPECT_THAT(a, Not(HasSubstr(passphrase.substr(0, 40))));
      // An exact comparison, so even an added newline would fail.
      if (r.direct) EXPECT_EQ(r.input, passphrase);
    }
  }
  frame::Globals saved_;
  TempDir dmi;
  TempLog log{"trace"};
  ScriptedRunner runner;
  std::string passphrase;
};

TEST_F(FormatDiskTest, FormatsAndOpensWithThePassphraseOnStandardInput) {
  runner.On("/sbin/cryptsetup .*");
  EXPECT_FALSE(disk::FormatDisk("/dev/sda", "_crypt", dmi.path()));
  std::vector<std::vector<std::string>> argvs;
  // Keeps the runs made from an argument vector, which leaves out the lsblk call.
  for (const auto& r : runner.ran())
    if (r.direct) argvs.push_back(r.argv);
  // Formatting has to come before opening, and the mapped name is the device name plus the suffix:
  // "sda" and "_crypt" give "sda_crypt".
  EXPECT_EQ(argvs, (std::vector<std::vector<std::string>>{
                       {"/sbin/cryptsetup", "-q", "luksFormat", "-c=gost-ecb", "/dev/sda", "-"},
                       {"/sbin/cryptsetup", "luksOpen", "/dev/sda", "sda_crypt", "-"}}));
  ExpectPassphraseOnlyOnStdin();
  EXPECT_THAT(log.Text(), HasSubstr("disk information found: {Name:sda Path:/dev/sda Tran:sata"));
  EXPECT_THAT(log.Text(), HasSubstr("Formatting and encoding disk /dev/sda by CryptoPro GOST"));
  EXPECT_THAT(log.Text(), HasSubstr("luksFormat [ Ok ]"));
  EXPECT_THAT(log.Text(), HasSubstr("luksOpen [ Ok ]"));
}

TEST_F(FormatDiskTest, AFailingStepNamesTheDevice) {
  runner.On("/sbin/cryptsetup -q luksFormat .*", "", 1);
  auto err = disk::FormatDisk("/dev/sda", "_crypt", dmi.path());
  ASSERT_TRUE(err);
  EXPECT_EQ(err->text, "error encryption disk: /dev/sda");
  // In the luksFormat call index 2 holds the subcommand, after the program and "-q"; in a luksOpen
  // call the device would stand there.
  EXPECT_EQ(runner.ran().back().argv.at(2), "luksFormat");  // never opened

  // Scripts luksFormat again, this time to succeed, and relies on the newer answer winning over
  // the failing one. The device is given by name, yet the error must show its path.
  runner.On("/sbin/cryptsetup -q luksFormat .*").On("/sbin/cryptsetup luksOpen .*", "", 2);
  err = disk::FormatDisk("sda", "_crypt", dmi.path());
  ASSERT_TRUE(err);
  EXPECT_EQ(err->text, "error opening encrypted disk: /dev/sda");
  ExpectPassphraseOnlyOnStdin();
}

TEST_F(FormatDiskTest, AnUnknownDeviceIsNotFormatted) {
  auto err = disk::FormatDisk("/dev/sdz", "_crypt", dmi.path());
  ASSERT_TRUE(err);
  EXPECT_EQ(err->text, "disk not found");
  // The listing is the one command recorded, so the lookup ended the work before cryptsetup came
  // into play.
  EXPECT_EQ(runner.commands(), std::vector<std::string>{kListCommand});
}

}  // namespace
