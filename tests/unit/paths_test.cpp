/*
 * Checks how a path string is split into its last element and its directory, from a table in which
 * each row gives a path and both expected parts. One parameterised test passes the same path to
 * BaseName and DirName, so a row pins the pair together.
 */
#include "utils/paths.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct PathCase {
  std::string path;
  std::string base;
  std::string dir;
};

class PathParts : public testing::TestWithParam<PathCase> {};

TEST_P(PathParts, BaseNameAndDirName) {
  EXPECT_EQ(utils::BaseName(GetParam().path), GetParam().base) << GetParam().path;
  EXPECT_EQ(utils::DirName(GetParam().path), GetParam().dir) << GetParam().path;
}

// The two functions treat a trailing slash differently: for /a/b/ BaseName drops it and gives b,
// while DirName cuts at it and gives /a/b, so joining the parts does not rebuild the path.
INSTANTIATE_TEST_SUITE_P(Texts, PathParts,
                         testing::Values(PathCase{"/usr/sbin/setup", "setup", "/usr/sbin"},
                                         PathCase{"setup", "setup", "."},
                                         PathCase{"./zorv-installer", "zorv-installer", "."},
                                         PathCase{"bin/Setup.bin", "Setup.bin", "bin"},
                                         PathCase{"/setup", "setup", "/"},
                                         PathCase{"/opt/v1.2/Setup", "Setup", "/opt/v1.2"},
                                         // doubled and trailing slashes
                                         PathCase{"a//b", "b", "a"},
                                         PathCase{"/a/b/", "b", "/a/b"},
                                         PathCase{"a/b//", "b", "a/b"},
                                         PathCase{"//x", "x", "/"},
                                         // the root and the empty path
                                         PathCase{"/", "/", "/"},
                                         PathCase{"///", "/", "/"},
                                         PathCase{"", ".", "."}));

}  // namespace
