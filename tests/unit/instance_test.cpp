/*
 * Drives frame::CheckInstance against a made-up process directory, so the outcome does not depend
 * on what runs on the machine. Each test fills the directory, passes 40 as its own pid, and
 * compares the returned error and the commands that the runner recorded. Refuse turns another copy
 * into an error, Terminate sends it SIGTERM, and Leave sends nothing.
 */
#include "app/instance.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/capture.h"
#include "support/scripted_runner.h"

namespace {

using testing_support::ScriptedRunner;
using testing_support::TempDir;

class Instance : public ::testing::Test {
 protected:
  // A process entry: its short command name and the program file its exe link names
  // (none: no link, as for a kernel thread).
  void Process(int pid, const std::string& comm, const std::string& exe = "/usr/sbin/zorv-installer") {
    std::filesystem::create_directories(proc.File(std::to_string(pid)));
    testing_support::WriteFile(proc.File(std::to_string(pid) + "/comm"), comm + "\n");
    // The link may dangle: its target is never created, and reading a link gives the path all the
    // same.
    if (!exe.empty()) std::filesystem::create_symlink(exe, proc.File(std::to_string(pid) + "/exe"));
  }
  TempDir proc;
  ScriptedRunner runner;
};

TEST_F(Instance, AloneRuns) {
  Process(1, "systemd");
  // The caller has an entry of its own with the matching name, which must not count as a second
  // copy.
  Process(40, "zorv-installer");
  EXPECT_FALSE(frame::CheckInstance("zorv-installer", frame::OtherCopies::Refuse, 40, proc.path()));
  EXPECT_TRUE(runner.commands().empty());
}

TEST_F(Instance, SecondCopyRefusedWithoutForce) {
  Process(12, "zorv-installer");
  Process(40, "zorv-installer");
  auto err = frame::CheckInstance("zorv-installer", frame::OtherCopies::Refuse, 40, proc.path());
  ASSERT_TRUE(err);
  EXPECT_EQ(err->text, "second instance launched");
  EXPECT_TRUE(runner.commands().empty());
}

TEST_F(Instance, ForceTerminatesEveryOlderCopy) {
  runner.On("kill -s SIGTERM \\d+");
  Process(12, "zorv-installer");
  Process(7, "zorv-installer");
  Process(30, "bash");
  Process(40, "zorv-installer");
  // A check with -force foresees the take-over and sends nothing.
  EXPECT_FALSE(frame::CheckInstance("zorv-installer", frame::OtherCopies::Leave, 40, proc.path()));
  EXPECT_TRUE(runner.commands().empty());
  EXPECT_FALSE(frame::CheckInstance("zorv-installer", frame::OtherCopies::Terminate, 40, proc.path()));
  // Pids are ordered as numbers, not as text or by creation: 7 comes before 12. Pid 30 is left out
  // by its name and 40 is the caller.
  EXPECT_EQ(runner.commands(), (std::vector<std::string>{"kill -s SIGTERM 7", "kill -s SIGTERM 12"}));
}

TEST_F(Instance, LongNamesCompareAsTheKernelKeepsThem) {
  Process(12, "zorv-installer.", "/opt/zorv-installer.bin");  // 15 characters of "zorv-installer.bin"
  Process(40, "zorv-installer.", "/opt/zorv-installer.bin");
  auto err = frame::CheckInstance("zorv-installer.bin", frame::OtherCopies::Refuse, 40, proc.path());
  ASSERT_TRUE(err);
  EXPECT_EQ(err->text, "second instance launched");
}

TEST_F(Instance, OnlyCopiesOfTheSameProgramCount) {
  runner.On("kill -s SIGTERM \\d+");
  Process(40, "zorv-installer-", "/usr/sbin/zorv-installer-v2");
  Process(12, "zorv-installer-", "/usr/sbin/zorv-installer-helper");   // same 15 characters
  Process(13, "zorv-installer-", "");                                  // no program to compare
  Process(14, "zorv-installer-", "/usr/sbin/zorv-installer-v2 (deleted)");  // replaced since it started
  // Of the three namesakes only 14 is a copy. Linux appends " (deleted)" to the link of a running
  // program whose file is gone, so the comparison has to see past that ending.
  auto err = frame::CheckInstance("zorv-installer-v2", frame::OtherCopies::Refuse, 40, proc.path());
  ASSERT_TRUE(err);
  EXPECT_EQ(err->text, "second instance launched");
  EXPECT_FALSE(frame::CheckInstance("zorv-installer-v2", frame::OtherCopies::Terminate, 40, proc.path()));
  EXPECT_EQ(runner.commands(), (std::vector<std::string>{"kill -s SIGTERM 14"}));

  // With 14 gone, 12 and 13 remain, and they cause neither a refusal nor a signal.
  std::filesystem::remove_all(proc.File("14"));
  EXPECT_FALSE(frame::CheckInstance("zorv-installer-v2", frame::OtherCopies::Refuse, 40, proc.path()));
  EXPECT_FALSE(frame::CheckInstance("zorv-installer-v2", frame::OtherCopies::Terminate, 40, proc.path()));
  EXPECT_EQ(runner.commands().size(), 1u) << "nothing else was sent a signal";
}

TEST_F(Instance, OwnProgramUnknownRefusesToJudge) {
  // Without the caller's own program path there is nothing to compare others with, so even
  // Terminate ends in an error.
  Process(40, "zorv-installer", "");
  auto err = frame::CheckInstance("zorv-installer", frame::OtherCopies::Terminate, 40, proc.path());
  ASSERT_TRUE(err);
  EXPECT_EQ(err->text.rfind("cannot read the process list: readlink ", 0), 0u) << err->text;
}

TEST_F(Instance, UnreadableProcessList) {
  // A list that cannot be read must not pass for "no other copy", whichever mode is asked for.
  for (auto copies : {frame::OtherCopies::Refuse, frame::OtherCopies::Terminate, frame::OtherCopies::Leave}) {
    auto err = frame::CheckInstance("zorv-installer", copies, 40, proc.File("missing"));
    ASSERT_TRUE(err);
    EXPECT_NE(err->text.find("cannot read the process list"), std::string::npos);
  }
}

}  // namespace
