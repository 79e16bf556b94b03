#include "frame/instance.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/capture.h"
#include "support/scripted_runner.h"

namespace {

using testing_support::ScriptedRunner;
using testing_support::TempDir;

class Instance : public ::testing::Test {
 protected:
  void Process(int pid, const std::string& comm) {
    std::filesystem::create_directories(proc.File(std::to_string(pid)));
    testing_support::WriteFile(proc.File(std::to_string(pid) + "/comm"), comm + "\n");
  }
  TempDir proc;
  ScriptedRunner runner;
};

TEST_F(Instance, AloneRuns) {
  Process(1, "systemd");
  Process(40, "zorv-installer");
  EXPECT_FALSE(frame::CheckInstance("zorv-installer", false, 40, proc.path()));
  EXPECT_TRUE(runner.commands().empty());
}

TEST_F(Instance, SecondCopyRefusedWithoutForce) {
  Process(12, "zorv-installer");
  Process(40, "zorv-installer");
  auto err = frame::CheckInstance("zorv-installer", false, 40, proc.path());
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
  EXPECT_FALSE(frame::CheckInstance("zorv-installer", true, 40, proc.path()));
  EXPECT_EQ(runner.commands(), (std::vector<std::string>{"kill -s SIGTERM 7", "kill -s SIGTERM 12"}));
}

TEST_F(Instance, LongNamesCompareAsTheKernelKeepsThem) {
  Process(12, "zorv-installer.");  // the kernel keeps 15 characters of "zorv-installer.bin"
  EXPECT_TRUE(frame::CheckInstance("zorv-installer.bin", false, 40, proc.path()));
}

TEST_F(Instance, UnreadableProcessList) {
  auto err = frame::CheckInstance("zorv-installer", false, 40, proc.File("missing"));
  ASSERT_TRUE(err);
  EXPECT_NE(err->text.find("cannot read the process list"), std::string::npos);
}

}  // namespace
