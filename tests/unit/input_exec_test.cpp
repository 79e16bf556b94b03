#include "logging/input_exec.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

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
