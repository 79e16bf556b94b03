#include "logging/shell.h"

#include <gtest/gtest.h>

#include "support/capture.h"

using testing_support::CaptureFd;
using testing_support::TempLog;

namespace {

logging::ExecResult Sh(const std::string& command) { return logging::TlogShell{}.ShellExec(command); }

struct OutputCase {
  std::string command;
  std::string out;
  std::string err;  // empty: none
};

class ShellOutput : public ::testing::TestWithParam<OutputCase> {};

TEST_P(ShellOutput, TrimsAndReportsStatus) {
  logging::Reset();
  const auto& c = GetParam();
  auto [out, err] = Sh(c.command);
  EXPECT_EQ(out, c.out);
  EXPECT_EQ(utils::ErrText(err), c.err);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ShellOutput,
    ::testing::Values(OutputCase{"true", "", ""}, OutputCase{"printf '24 80\\n'", "24 80", ""},
                      OutputCase{"printf '  a\\n\\n  b\\t\\n\\n'", "a\n\n  b", ""},
                      OutputCase{"printf '\\xc2\\xa0x y\\xe3\\x80\\x80\\n'", "x y", ""},  // NBSP, ideographic space
                      OutputCase{"false", "", "exit status 1"}, OutputCase{"echo part; exit 7", "part", "exit status 7"},
                      OutputCase{"echo before; kill -TERM $$", "before", "signal: terminated"},
                      OutputCase{"kill -KILL $$", "", "signal: killed"},
                      OutputCase{"for i in 1 2 3; do echo $i; done | wc -l", "3", ""}));

TEST(Shell, MissingShellGivesStartError) {
  logging::Reset();
  auto [out, err] = logging::TlogShell{"no-such-shell-zorv", {}}.ShellExec("true");
  ASSERT_TRUE(err);
  EXPECT_NE(err->text.find("no-such-shell-zorv"), std::string::npos);
}

TEST(Shell, OutputAndErrorsGoToLogFile) {
  CaptureFd term(2);
  TempLog log("info", false);
  auto [out, err] = Sh("echo to-stdout; echo to-stderr >&2; exit 2");
  EXPECT_EQ(out, "to-stdout");
  EXPECT_EQ(utils::ErrText(err), "exit status 2");
  std::string text = log.Text();
  EXPECT_NE(text.find("to-stdout\n"), std::string::npos);
  EXPECT_NE(text.find("to-stderr\n"), std::string::npos);
  EXPECT_EQ(term.Take(), "");  // not in stdout mode: nothing on the terminal
}

TEST(Shell, StdoutModeCopiesErrorsToTerminal) {
  CaptureFd termErr(2);
  CaptureFd termOut(1);
  TempLog log("info", true);
  auto [out, err] = Sh("echo visible-out; echo visible-err >&2");
  EXPECT_EQ(termErr.Take(), "visible-err\n");
  EXPECT_EQ(termOut.Take(), "");  // standard output never reaches the terminal directly
  EXPECT_NE(log.Text().find("visible-err"), std::string::npos);
}

TEST(Shell, WithoutLogFileErrorsFollowStdoutMode) {
  for (bool verbose : {false, true}) {
    logging::TlogInit init{verbose, "info", -1};
    logging::New(init);
    CaptureFd termErr(2);
    auto [out, err] = Sh("echo lost-or-shown >&2; false");
    EXPECT_EQ(utils::ErrText(err), "exit status 1");
    EXPECT_EQ(termErr.Take(), verbose ? "lost-or-shown\n" : "");
    logging::Reset();
  }
}

TEST(Shell, LargeOutputOnBothStreams) {
  logging::Reset();
  auto [out, err] = Sh("for i in $(seq 1 20000); do echo line$i; echo err$i >&2; done");
  EXPECT_FALSE(err);
  EXPECT_EQ(out.substr(0, 6), "line1\n");
  EXPECT_EQ(out.substr(out.size() - 9), "line20000");
}

}  // namespace
