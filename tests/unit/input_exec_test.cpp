#include "logging/input_exec.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "logging/process.h"
#include "support/capture.h"

namespace {

using ::testing::HasSubstr;
using testing_support::TempLog;

TEST(RunProcessWithInput, GivesTheInputOnStandardInputAndTheArgumentsLiterally) {
  TempLog log;
  auto res = logging::RunProcessWithInput({"cat"}, "first line\nno newline at the end");
  EXPECT_FALSE(res.err);
  EXPECT_EQ(res.out, "first line\nno newline at the end");

  // No shell in between: what would be expanded by one arrives as written.
  res = logging::RunProcessWithInput({"printf", "%s|%s", "$(echo x) *", "'a b'"}, "");
  EXPECT_FALSE(res.err);
  EXPECT_EQ(res.out, "$(echo x) *|'a b'");
}

TEST(RunProcessWithInput, AnInputLargerThanAPipeDoesNotBlock) {
  TempLog log;
  const std::string big(1 << 20, 'x');
  auto res = logging::RunProcessWithInput({"wc", "-c"}, big);
  EXPECT_FALSE(res.err);
  EXPECT_EQ(res.out, std::to_string(big.size()));
  // A program that reads nothing still ends the run.
  res = logging::RunProcessWithInput({"true"}, big);
  EXPECT_FALSE(res.err);
}

// The way out on a signal ends a program that reads its input (cryptsetup reading its
// passphrase) like every other child: none is left running after the installer.
TEST(RunProcessWithInput, TheWayOutOnASignalEndsTheProgram) {
  testing_support::TempDir dir("zorv-input-exec");
  const std::string pidFile = dir.File("pid");
  pid_t child = ::fork();
  if (child == 0) {  // the installer, in a process of its own: its way out cannot be undone
    std::thread flow([&] { logging::RunProcessWithInput({"sh", "-c", "echo $$ >" + pidFile + "; exec sleep 30"}, "x"); });
    flow.detach();
    pid_t program = 0;
    for (int i = 0; i < 500 && program == 0; ++i) {
      std::ifstream in(pidFile);
      if (!(in >> program)) program = 0;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (program == 0) ::_exit(2);
    logging::EndChildren(std::chrono::milliseconds(2000));
    // Ended and reaped by the flow that started it: no such process any more.
    for (int i = 0; i < 100 && ::kill(program, 0) == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ::_exit(::kill(program, 0) == 0 ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the program outlived the way out; 2: it did not start";
}

TEST(RunProcessWithInput, StatusesAndStartErrors) {
  TempLog log;
  EXPECT_EQ(utils::ErrText(logging::RunProcessWithInput({"false"}, "x").err), "exit status 1");
  auto res = logging::RunProcessWithInput({"/nonexistent/prog"}, "x");
  ASSERT_TRUE(res.err);
  EXPECT_THAT(res.err->text, HasSubstr("exec: \"/nonexistent/prog\""));
}

TEST(RunProcessWithInput, OutputReachesTheLogButTheInputDoesNot) {
  TempLog log;
  auto res = logging::RunProcessWithInput({"sh", "-c", "read -r line; echo out-text; echo err-text >&2"}, "input-text\n");
  EXPECT_FALSE(res.err);
  EXPECT_EQ(res.out, "out-text");
  EXPECT_THAT(log.Text(), HasSubstr("out-text"));
  EXPECT_THAT(log.Text(), HasSubstr("err-text"));
  EXPECT_THAT(log.Text(), Not(HasSubstr("input-text")));
}

}  // namespace
