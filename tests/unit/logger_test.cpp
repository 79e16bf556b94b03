#include "logging/logger.h"

#include <gtest/gtest.h>
#include <re2/re2.h>

#include "support/capture.h"

using testing_support::CaptureFd;
using testing_support::TempLog;

namespace {

const char* const kTime = R"(\d\d:\d\d:\d\d )";

TEST(Logger, LevelMapAndUnknownNames) {
  EXPECT_EQ(logging::LevelNumber("notset"), 0);
  EXPECT_EQ(logging::LevelNumber("trace"), 6);
  EXPECT_EQ(logging::LevelNumber("skip"), 99);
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

INSTANTIATE_TEST_SUITE_P(Table, LoggerThreshold,
                         ::testing::Values(ThresholdCase{"info", "debug", false}, ThresholdCase{"info", "info", true},
                                           ThresholdCase{"info", "error", true}, ThresholdCase{"error", "info", false},
                                           ThresholdCase{"error", "error", true}, ThresholdCase{"skip", "trace", true},
                                           ThresholdCase{"trace", "trace", true}, ThresholdCase{"debug", "trace", false},
                                           ThresholdCase{"bogus", "error", false}, ThresholdCase{"bogus", "info", false},
                                           ThresholdCase{"", "warn", false}, ThresholdCase{"bogus", "notset", true}));

TEST(Logger, TerminalOnlyInStdoutMode) {
  {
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
  EXPECT_TRUE(RE2::PartialMatch(term, std::string(kTime) + R"(\[ \x1b\[32m\x1b\[1mINFO\x1b\[0m \] - loud\n)")) << term;
  EXPECT_TRUE(RE2::PartialMatch(term, std::string(kTime) +
                                          R"(\[ \x1b\[33m\x1b\[1mWARN\x1b\[0m \] - careful \[ \x1b\[33mwhy\x1b\[0m \]\n)"))
      << term;
}

TEST(Logger, DiscardsEverythingBeforeNew) {
  logging::Reset();
  CaptureFd out(1);
  logging::Alert({std::nullopt, "error", "lost"});
  EXPECT_EQ(out.Take(), "");
}

TEST(Logger, WithoutFileNothingFails) {
  logging::TlogInit init{false, "info", -1};
  logging::New(init);
  logging::Alert({std::nullopt, "info", "nowhere"});
  EXPECT_TRUE(logging::WriteFile("chunk"));
  logging::Reset();
}

}  // namespace
