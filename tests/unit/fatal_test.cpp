/*
 * Drives frame::ErrorCheck with no error, with an error on the test's own thread and with an error
 * on a second thread. ScriptedRunner holds the expected command, TempLog collects the log and
 * CaptureFd takes standard output, so the side effects are checked along with the way control
 * leaves the call.
 */
#include "frame/fatal.h"

#include <gtest/gtest.h>

#include <thread>

#include "frame/exit_status.h"
#include "support/capture.h"
#include "support/scripted_runner.h"

namespace {

using testing_support::CaptureFd;
using testing_support::ScriptedRunner;
using testing_support::TempLog;

const utils::Err kFailed = utils::MakeErr("exit status 1");

TEST(ErrorCheck, WithoutErrorNothingHappens) {
  ScriptedRunner runner;  // no command may run
  TempLog log("trace");
  CaptureFd out(1);
  frame::ErrorCheck(std::nullopt, "never", frame::kExitCommand);
  EXPECT_EQ(out.Take(), "");
  EXPECT_EQ(log.Text(), "");
}

TEST(ErrorCheck, OnTheDriversThreadEndsTheRunByThrowingTheStatus) {
  ScriptedRunner runner;
  runner.On("tput cnorm");
  TempLog log("info");
  CaptureFd out(1);
  try {
    frame::ErrorCheck(kFailed, "Formatting partition", frame::kExitCommand);
    ADD_FAILURE() << "returned";
  } catch (const frame::ExitRequest& e) {
    EXPECT_EQ(e.status, frame::kExitCommand);
  }
  // The escape codes clear the screen, move the cursor home and make it visible.
  EXPECT_EQ(out.Take(), "\033[2J\033[H\033[?25h");
  EXPECT_NE(log.Text().find("[ ERROR ] - Formatting partition [ exit status 1 ]\n"), std::string::npos);
  EXPECT_EQ(runner.commands(), std::vector<std::string>{"tput cnorm"});
}

TEST(ErrorCheck, OnABackgroundTaskEndsTheProcessWithTheStatus) {
  ScriptedRunner runner;
  runner.On("tput cnorm");
  TempLog log("info");
  CaptureFd out(1);
  // EXPECT_EXIT runs the block in a child process, so the exit ends only that child and the test
  // can still check the output and the log.
  EXPECT_EXIT(
      {
        std::thread([] { frame::ErrorCheck(kFailed, "copying repository", frame::kExitRemove); }).join();
        std::_Exit(0);  // not reached when the task ended the process
      },
      testing::ExitedWithCode(frame::kExitRemove), "");
  EXPECT_EQ(out.Take(), "\033[2J\033[H\033[?25h");
  EXPECT_NE(log.Text().find("[ ERROR ] - copying repository [ exit status 1 ]\n"), std::string::npos) << log.Text();
}

}  // namespace
