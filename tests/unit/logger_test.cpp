#include "logging/logger.h"

#include <gtest/gtest.h>

TEST(LevelMap, UnknownNameCountsAsZero) {
  EXPECT_EQ(logging::LevelNumber("info"), 3);
  EXPECT_EQ(logging::LevelNumber("bogus"), 0);
}
