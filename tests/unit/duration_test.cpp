/*
 * Checks the text that utils::FormatDuration gives for a table of durations, and that
 * frame::TimeIsDone writes its message and the elapsed time to the log.
 */
#include "utils/duration.h"

#include <gtest/gtest.h>

#include <chrono>

#include "frame/fatal.h"
#include "support/capture.h"

using namespace std::chrono;

TEST(Duration, Text) {
  struct Case {
    nanoseconds d;
    const char* text;
  } cases[] = {
      {0ns, "0s"},
      {250us, "250µs"},
      {1500us, "1.5ms"},
      {999ns, "999ns"},
      {1s, "1s"},
      {4min + 2500ms, "4m2.5s"},
      {1h + 3s, "1h0m3s"},
      {2h + 5min, "2h5m0s"},
      {-1500ms, "-1.5s"},
      {1s + 1ns, "1.000000001s"},
      {59s + 999ms, "59.999s"},
  };
  for (const auto& c : cases) EXPECT_EQ(utils::FormatDuration(c.d), c.text);
}

TEST(Duration, TimeIsDoneLogsElapsedAsError) {
  testing_support::TempLog log("info");
  // The start lies two minutes back and the call adds a little time, so the expected text stops at
  // "2m0." and leaves the fraction open.
  frame::TimeIsDone("all completed", steady_clock::now() - 2min);
  std::string text = log.Text();
  EXPECT_NE(text.find("[ INFO ] - all completed [ 2m0."), std::string::npos) << text;
}
