/*
 * Checks what logging::Alert writes to the log file and to the terminal: line format, level
 * threshold, line breaks after command output and the escaping of control characters. TempLog sets
 * up the logger with a threshold and, if asked, terminal output, while CaptureFd collects what
 * reaches a descriptor. The logger is state shared by the process, so the tests that work without
 * TempLog call Reset or New themselves.
 */
#include "logging/logger.h"

#include <gtest/gtest.h>
#include <re2/re2.h>

#include "logging/shell.h"
#include "support/capture.h"

using testing_support::CaptureFd;
using testing_support::TempLog;

namespace {

// Stands for whatever clock time a record carries; the trailing space belongs to it.
const char* const kTime = R"(\d\d:\d\d:\d\d )";

TEST(Logger, LevelMapAndUnknownNames) {
  EXPECT_EQ(logging::LevelNumber("notset"), 0);
  EXPECT_EQ(logging::LevelNumber("trace"), 6);
  EXPECT_EQ(logging::LevelNumber("skip"), 99);
  // An unknown or empty name gets 0, the same number as "notset", so the number alone cannot tell
  // them apart.
  EXPECT_EQ(logging::LevelNumber("bogus"), 0);
  EXPECT_EQ(logging::LevelNumber(""), 0);
}

TEST(Logger, FileLineFormats) {
  TempLog log("info");
  logging::Alert({std::nullopt, "info", "correct close"});
  logging::Alert({utils::MakeErr("exit status 1"), "warn", "server not available"});
  logging::Alert({utils::MakeErr("boom"), "", "empty level with error"});
  logging::Alert({std::nullopt, "", "empty level without error"});
  logging::Alert({std::nullopt, "notset", "plain"});
  logging::Alert({std::nullopt, "info", "ends with newline\n"});
  std::string text = log.Text();
  // The whole file has to match, so an extra line would fail too. An empty level becomes WARN with
  // an error and INFO without one. "notset" is written without time or dash, and a message that
  // ends with a newline gets no second one.
  std::string re = std::string("^") + kTime + R"(\[ INFO \] - correct close\n)" + kTime +
                   R"(\[ WARN \] - server not available \[ exit status 1 \]\n)" + kTime +
                   R"(\[ WARN \] - empty level with error \[ boom \]\n)" + kTime +
                   R"(\[ INFO \] - empty level without error\n)" + R"(\[ \.\. \] plain\n)" + kTime +
                   R"(\[ INFO \] - ends with newline\n$)";
  EXPECT_TRUE(RE2::FullMatch(text, re)) << text;
}

struct ThresholdCase {
  std::string threshold;
  std::string level;
  bool kept;
};

class LoggerThreshold : public ::testing::TestWithParam<ThresholdCase> {};

TEST_P(LoggerThreshold, KeepsOrDrops) {
  const auto& c = GetParam();
  TempLog log(c.threshold);
  logging::Alert({std::nullopt, c.level, "record"});
  EXPECT_EQ(log.Text().find("record") != std::string::npos, c.kept) << c.threshold << "/" << c.level;
}

// The rows fit one rule: a record is kept when its number is not above the threshold's. "skip" is
// 99 and lets trace (6) through. "bogus" and "" are 0, which drops errors and warnings but still
// keeps "notset", itself 0.
INSTANTIATE_TEST_SUITE_P(Table, LoggerThreshold,
                         ::testing::Values(ThresholdCase{"info", "debug", false}, ThresholdCase{"info", "info", true},
                                           ThresholdCase{"info", "error", true}, ThresholdCase{"error", "info", false},
                                           ThresholdCase{"error", "error", true}, ThresholdCase{"skip", "trace", true},
                                           ThresholdCase{"trace", "trace", true}, ThresholdCase{"debug", "trace", false},
                                           ThresholdCase{"bogus", "error", false}, ThresholdCase{"bogus", "info", false},
                                           ThresholdCase{"", "warn", false}, ThresholdCase{"bogus", "notset", true}));

TEST(Logger, TerminalOnlyInStdoutMode) {
  {
    // The inner block ends this capture and this log before the second pair takes over descriptor
    // 1.
    CaptureFd out(1);
    TempLog log("info", false);
    logging::Alert({std::nullopt, "info", "quiet"});
    EXPECT_EQ(out.Take(), "");
    EXPECT_NE(log.Text().find("quiet"), std::string::npos);
  }
  CaptureFd out(1);
  TempLog log("info", true);
  logging::Alert({std::nullopt, "info", "loud"});
  logging::Alert({utils::MakeErr("why"), "warn", "careful"});
  std::string term = out.Take();
  // Code 32 is green, 33 yellow, 1 bold and 0 resets. The error text is coloured as well, but its
  // brackets are not.
  EXPECT_TRUE(RE2::PartialMatch(term, std::string(kTime) + R"(\[ \x1b\[32m\x1b\[1mINFO\x1b\[0m \] - loud\n)")) << term;
  EXPECT_TRUE(RE2::PartialMatch(term, std::string(kTime) +
                                          R"(\[ \x1b\[33m\x1b\[1mWARN\x1b\[0m \] - careful \[ \x1b\[33mwhy\x1b\[0m \]\n)"))
      << term;
}

TEST(Logger, DiscardsEverythingBeforeNew) {
  // An earlier test in the same process may have set the logger up, so it is cleared first.
  logging::Reset();
  CaptureFd out(1);
  logging::Alert({std::nullopt, "error", "lost"});
  EXPECT_EQ(out.Take(), "");
}

// ---- command output and the next record ----

struct OpenLineCase {
  std::string command;  // run through the shell runner before the record
  std::string before;   // what the log holds before the record's line (a regex)
};

// GoogleTest finds this by argument-dependent lookup and shows a failing case by its command.
void PrintTo(const OpenLineCase& c, std::ostream* os) { *os << c.command; }

class LoggerAfterOutput : public ::testing::TestWithParam<OpenLineCase> {};

TEST_P(LoggerAfterOutput, TheNextRecordStartsOnItsOwnLine) {
  TempLog log("info");
  (void)logging::TlogShell{}.ShellExec(GetParam().command);
  logging::Alert({std::nullopt, "info", "next"});
  std::string text = log.Text();
  EXPECT_TRUE(RE2::FullMatch(text, "^" + GetParam().before + kTime + R"(\[ INFO \] - next\n$)")) << text;
}

// A missing line end is added, one already there is not doubled ("echo whole"), and a command
// without output leaves no blank line ("true").
INSTANTIATE_TEST_SUITE_P(Table, LoggerAfterOutput,
                         ::testing::Values(OpenLineCase{"printf 'Tue, 15 Dec 2026'", "Tue, 15 Dec 2026\n"},
                                           OpenLineCase{"printf 'err' >&2", "err\n"},
                                           OpenLineCase{"printf 'a\\nb'", "a\nb\n"},
                                           OpenLineCase{"echo whole", "whole\n"}, OpenLineCase{"true", ""}));

TEST(Logger, OnTheTerminalARecordStartsOnItsOwnLineAfterCommandOutput) {
  CaptureFd err(2);
  CaptureFd out(1);
  TempLog log("info", true);
  (void)logging::TlogShell{}.ShellExec("printf 'no newline' >&2");
  logging::Alert({std::nullopt, "info", "after output"});
  logging::WriteTerm("prompt: ");  // the installer's own text keeps its layout
  logging::Alert({std::nullopt, "info", "after prompt"});
  std::string term = out.Take();
  EXPECT_EQ(err.Take(), "no newline");
  // The command wrote to descriptor 2, yet the record on descriptor 1 starts with a newline,
  // because both share one terminal line. After WriteTerm no newline is put in, so the second
  // record follows "prompt: " directly.
  EXPECT_TRUE(RE2::FullMatch(term, std::string(R"(\n)") + kTime + R"(\[ .*INFO.* \] - after output\nprompt: )" + kTime +
                                       R"(\[ .*INFO.* \] - after prompt\n)"))
      << term;
}

// ---- control characters in values ----

struct EscapeCase {
  // Also becomes part of the test's name, so it must be unique and hold only letters, digits and
  // underscores.
  const char* name;
  std::string msg;
  utils::Err err;
  std::string line;  // the file line after the level prefix
};
void PrintTo(const EscapeCase& c, std::ostream* os) { *os << c.name; }

class LoggerEscapes : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(LoggerEscapes, ControlCharactersOfValuesAreShownEscaped) {
  const EscapeCase& c = GetParam();
  CaptureFd out(1);
  TempLog log("info", true);
  logging::Alert({c.err, "info", c.msg});
  std::string term = out.Take();
  std::string text = log.Text();
  EXPECT_TRUE(RE2::FullMatch(text, std::string(kTime) + R"(\[ INFO \] - )" + RE2::QuoteMeta(c.line) + "\n")) << text;
  // On the terminal the same text, inside the record's own colours.
  std::string plain = c.err ? c.line.substr(0, c.line.rfind(" [ ")) : c.line;
  // The terminal puts colour codes inside the error's brackets, so for a case with an error only
  // the text before the last " [ " is compared.
  EXPECT_NE(term.find("\033[0m ] - " + plain), std::string::npos) << term;
  // One newline ends the record, and the expected line may hold its own, as in OwnLineEndStays. A
  // raw newline from a value would raise the count.
  EXPECT_EQ(std::count(term.begin(), term.end(), '\n'), 1 + std::count(c.line.begin(), c.line.end(), '\n')) << term;
  // The level label takes three escapes (colour, bold, reset) and a coloured error two more. A
  // sixth, or a fourth without an error, would come from the value.
  EXPECT_EQ(std::count(term.begin(), term.end(), '\033'), c.err ? 5 : 3) << term;
}

INSTANTIATE_TEST_SUITE_P(
    Table, LoggerEscapes,
    ::testing::Values(
        EscapeCase{"ForgedLine", "HostName: be\n12:00:00 [ ERROR ] - forged", std::nullopt,
                   "HostName: be\\n12:00:00 [ ERROR ] - forged"},
        EscapeCase{"TerminalTitle", "UserName: \033]0;owned\a\033[2J", std::nullopt,
                   "UserName: \\x1b]0;owned\\x07\\x1b[2J"},
        EscapeCase{"CarriageReturnTabDelete", "a\rb\tc\x7f", std::nullopt, "a\\rb\\tc\\x7f"},
        EscapeCase{"C1Control", "csi \xc2\x9b" "31m", std::nullopt, "csi \\u009b31m"},
        EscapeCase{"StrayByte", "stray \x9b" "31m", std::nullopt, "stray \\x9b31m"},
        EscapeCase{"Utf8Stays", "Имя: всё \xc2\xa0ok", std::nullopt, "Имя: всё \xc2\xa0ok"},
        EscapeCase{"InTheError", "answer", utils::MakeErr("05/12\n2026\033[8m"), "answer [ 05/12\\n2026\\x1b[8m ]"},
        EscapeCase{"OwnLineEndStays", "title\n", utils::MakeErr("why"), "title\n [ why ]"}),
    [](const ::testing::TestParamInfo<EscapeCase>& i) { return std::string(i.param.name); });

TEST(Logger, WithoutFileNothingFails) {
  // The descriptor -1 means no file and terminal output is off, yet WriteFile still has to report
  // success.
  logging::TlogInit init{false, "info", -1};
  logging::New(init);
  logging::Alert({std::nullopt, "info", "nowhere"});
  EXPECT_TRUE(logging::WriteFile("chunk"));
  logging::Reset();
}

}  // namespace
