// Slash-separated path texts: the last element and what stands before it.
#pragma once

#include <string>
#include <string_view>

namespace utils {

// The last element, trailing slashes ignored: "/usr/sbin/setup" gives "setup", "a/b/" gives "b",
// "/" gives "/" and "" gives ".".
std::string BaseName(std::string_view path);

// Everything before the last element, without trailing slashes: "/usr/sbin/setup" gives
// "/usr/sbin", "setup" gives ".", "/setup" gives "/".
std::string DirName(std::string_view path);

}  // namespace utils
