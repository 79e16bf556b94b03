// Rotation of older log files before the log is opened anew.
#pragma once

#include <string>

namespace utils {

// Shifts path.k to path.(k+1) for k from n down to 1, where n counts the names matching
// path + ".*", then renames path to path.1. Nothing happens when path does not exist;
// failures are ignored.
void LogRoll(const std::string& path);

}  // namespace utils
