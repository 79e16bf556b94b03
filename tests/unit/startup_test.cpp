/*
 * Checks the start-up helpers: deriving the program name, reading the kernel version and deciding
 * on encryption, refusing configuration values that would make bad paths, and reporting an
 * internal error. Most tests loop over a table and attach the row's input to the failure message,
 * so a failing row can be identified. The last two tests differ in whether a logger is installed,
 * which decides where ReportInternalError writes.
 */
#include "app/startup.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "frame/startup_error.h"
#include "support/capture.h"

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// The name is the last path component without its final extension, in lower case:
// "/opt/archive.tar.gz" gives "archive.tar", as only ".gz" is dropped. Lower case has to work
// beyond ASCII too, as the last two rows show.
TEST(Startup, ProgramName) {
  struct Case {
    const char* invocation;
    const char* name;
  } cases[] = {
      {"/opt/Installer.bin", "installer"},
      {"setup", "setup"},
      {"/usr/local/bin/OsSetup.run", "ossetup"},
      {"./zorv-installer", "zorv-installer"},
      {"/opt/v1.2/Setup", "setup"},  // a dot in a directory is no extension
      {"/opt/archive.tar.gz", "archive.tar"},
      {"/opt/ÄBC.run", "äbc"},
      {"/usr/sbin/Установка", "установка"},
  };
  for (const auto& c : cases) EXPECT_EQ(frame::ProgramName(c.invocation), c.name) << c.invocation;
}

TEST(Startup, KernelVersionAndEncryption) {
  struct Case {
    const char* entry;
    const char* version;  // nullptr: the entry is refused
    // The first two are inputs to CryptWanted, the third is the answer expected from it.
    bool elvees, enableCrypt, crypt;
  } cases[] = {
      {"linux-image-5.10.0-be-m1k", "5.10.0", false, false, true},
      {" linux-image-5.10.0-bs1000\n", "5.10.0", false, false, true},
      {"linux-image-6.1.0-x", "6.1.0", false, false, false},
      {"linux-image-15.0-x", "15.0", false, false, false},
      {"linux-image-5.10.0-x", "5.10.0", true, false, false},  // Elvees boards are not encrypted
      {"linux-image-6.1.0-x", "6.1.0", true, true, true},      // unless ENABLE_CRYPT is set
      {"linux-image", nullptr, false, false, false},
      {"", nullptr, false, false, false},
  };
  // Version 5.10.0 asks for encryption and 6.1.0 doesn't, unless the other inputs change that:
  // elvees turns it off for 5.10.0, and enableCrypt turns it on for 6.1.0 even with elvees set.
  // The 15.0 row would catch a check that looks for "5." anywhere in the text.
  for (const auto& c : cases) {
    // A marker value: a refused entry must leave the caller's string as it was.
    std::string version = "untouched";
    auto err = frame::KernelVersion(c.entry, version);
    if (!c.version) {
      ASSERT_TRUE(err) << c.entry;
      EXPECT_EQ(version, "untouched");
      continue;
    }
    // Stops the test here, since the version is meaningless after an error.
    ASSERT_FALSE(err) << c.entry;
    EXPECT_EQ(version, c.version);
    EXPECT_EQ(frame::CryptWanted(c.enableCrypt, c.elvees, version), c.crypt) << c.entry;
  }
}

// Each refused row spoils exactly one value and leaves the other two valid, so the error can be
// tied to its key. A blank is fine in the label but not in the boot path: "Zorv Linux" passes,
// "boot/my efi" doesn't. "proc" is refused although it is a well-formed relative path.
TEST(Startup, ConfigurationValuesThatBecomePathsAreChecked) {
  struct Case {
    const char *bootPath, *label, *distribution;
    const char* key;  // the key the error names; nullptr when the values pass
  } cases[] = {
      {"boot/efi", "Zorv Linux", "1.5", nullptr},
      {"efi", "zorv", "bookworm", nullptr},
      {"boot/EFI-1", "Zorv Linux 2.0", "1.5", nullptr},
      {"", "Zorv Linux", "1.5", "bootpath"},                 // the partition over the target's root
      {"/boot/efi", "Zorv Linux", "1.5", "bootpath"},
      {"../../..", "Zorv Linux", "1.5", "bootpath"},         // archiving would run on the live root
      {"boot/../..", "Zorv Linux", "1.5", "bootpath"},
      {"boot/./efi", "Zorv Linux", "1.5", "bootpath"},
      {".", "Zorv Linux", "1.5", "bootpath"},
      {"boot/efi/", "Zorv Linux", "1.5", "bootpath"},
      {"boot//efi", "Zorv Linux", "1.5", "bootpath"},
      {"boot/my efi", "Zorv Linux", "1.5", "bootpath"},
      {"boot/efi\n", "Zorv Linux", "1.5", "bootpath"},
      {"proc", "Zorv Linux", "1.5", "bootpath"},
      {"boot/efi", ".", "1.5", "zorvlabel"},
      {"boot/efi", "..", "1.5", "zorvlabel"},
      {"boot/efi", "Zorv/Linux", "1.5", "zorvlabel"},
      {"boot/efi", "../../x", "1.5", "zorvlabel"},
      {"boot/efi", "Zorv: Linux", "1.5", "zorvlabel"},       // useradd's comment field
      {"boot/efi", "Zorv\nLinux", "1.5", "zorvlabel"},
      {"boot/efi", "Zorv Linux", "..", "distribution"},
      {"boot/efi", "Zorv Linux", ".", "distribution"},
      {"boot/efi", "Zorv Linux", "../../../tmp/x", "distribution"},
      {"boot/efi", "Zorv Linux", "1.5/x", "distribution"},
  };
  for (const auto& c : cases) {
    frame::TConfig config;
    config.BootPath = c.bootPath;
    config.ZorvLabel = c.label;
    config.Distribution = c.distribution;
    const std::vector<std::string> problems = frame::CheckConfigPaths(config);
    const std::string title = std::string(c.bootPath) + " " + c.label + " " + c.distribution;
    if (!c.key) {
      EXPECT_THAT(problems, IsEmpty()) << title;
      continue;
    }
    // ElementsAre also demands that there is just one problem. Only the start of the message is
    // fixed, so the explanation after the key can be reworded freely.
    EXPECT_THAT(problems, ElementsAre(StartsWith(std::string("key \"") + c.key + "\": "))) << title;
  }
  // Every key is named, not only the first.
  frame::TConfig config;
  config.BootPath = "/boot/efi";
  config.ZorvLabel = "..";
  config.Distribution = "1.5/x";
  // The order counts here: boot path, label, distribution.
  EXPECT_THAT(frame::CheckConfigPaths(config),
              ElementsAre(StartsWith("key \"bootpath\": "), StartsWith("key \"zorvlabel\": "),
                          StartsWith("key \"distribution\": ")));
}

// Each blank becomes its own underscore and runs are not merged, so two blanks in "ZORV  OS" give
// "zorv__os".
TEST(Startup, LabelDirectory) {
  EXPECT_EQ(frame::LabelDir("Zorv Linux"), "zorv_linux");
  EXPECT_EQ(frame::LabelDir("ZORV  OS"), "zorv__os");
  EXPECT_EQ(frame::LabelDir("zorv"), "zorv");
}

TEST(Startup, InternalErrorBeforeTheLoggerIsPrintedInTheStartUpForm) {
  // Makes sure no logger is left from an earlier test, as that would send the message to the other
  // branch.
  logging::Reset();
  testing_support::CaptureFd out(1);
  frame::ReportInternalError("std::bad_alloc");
  // The escape codes set red and bold and then reset both. The comparison is exact, so a newline
  // at the end would fail it.
  EXPECT_EQ(out.Take(), "[ \033[31m\033[1mERROR\033[0m ] - internal error: std::bad_alloc");
}

TEST(Startup, InternalErrorAfterTheLoggerIsLogged) {
  testing_support::TempLog log("info");
  testing_support::CaptureFd out(1);
  frame::ReportInternalError("boom");
  // With a logger in place the terminal receives only the sequence that shows the cursor again;
  // the message itself goes to the log.
  EXPECT_EQ(out.Take(), "\033[?25h");
  EXPECT_NE(log.Text().find("[ ERROR ] - internal error [ boom ]\n"), std::string::npos) << log.Text();
}

}  // namespace
