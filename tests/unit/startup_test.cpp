#include "frame/startup.h"

#include <gtest/gtest.h>

#include "frame/startup_error.h"
#include "support/capture.h"

namespace {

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
  for (const auto& c : cases) {
    std::string version = "untouched";
    auto err = frame::KernelVersion(c.entry, version);
    if (!c.version) {
      ASSERT_TRUE(err) << c.entry;
      EXPECT_EQ(version, "untouched");
      continue;
    }
    ASSERT_FALSE(err) << c.entry;
    EXPECT_EQ(version, c.version);
    EXPECT_EQ(frame::CryptWanted(c.enableCrypt, c.elvees, version), c.crypt) << c.entry;
  }
}

TEST(Startup, InternalErrorBeforeTheLoggerIsPrintedInTheStartUpForm) {
  logging::Reset();
  testing_support::CaptureFd out(1);
  frame::ReportInternalError("std::bad_alloc");
  EXPECT_EQ(out.Take(), "[ \033[31m\033[1mERROR\033[0m ] - internal error: std::bad_alloc");
}

TEST(Startup, InternalErrorAfterTheLoggerIsLogged) {
  testing_support::TempLog log("info");
  testing_support::CaptureFd out(1);
  frame::ReportInternalError("boom");
  EXPECT_EQ(out.Take(), "\033[?25h");
  EXPECT_NE(log.Text().find("[ ERROR ] - internal error [ boom ]\n"), std::string::npos) << log.Text();
}

}  // namespace
