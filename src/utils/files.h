// Small file writers: one text and a newline per call.
#pragma once

#include <string>

#include "utils/error.h"

namespace utils {

// Creates or truncates path (mode 0666 before the umask) and writes text + "\n".
// Returns the first failure.
Err MakeFile(const std::string& path, const std::string& text);

// Appends text + "\n" to path, creating it (mode 0644 before the umask) when missing.
// Returns the first failure.
Err AppendFile(const std::string& path, const std::string& text);

}  // namespace utils
