// Small file writers (one text and a newline per call) and directory helpers.
#pragma once

#include <sys/types.h>

#include <string>

#include "utils/error.h"

namespace utils {

// Creates or truncates path (mode 0666 before the umask) and writes text + "\n".
// Returns the first failure.
Err MakeFile(const std::string& path, const std::string& text);

// Appends text + "\n" to path, creating it (mode 0644 before the umask) when missing.
// Returns the first failure.
Err AppendFile(const std::string& path, const std::string& text);

// Creates path and every missing parent with mode (before the umask); an existing
// directory is no failure. The failure reads as "mkdir PATH: reason", naming the element
// that could not be made.
Err MakeDirAll(const std::string& path, mode_t mode);

// Removes path with everything below it; a missing path is fine.
// Failures read as "remove PATH: reason".
Err RemoveAll(const std::string& path);

// True when path names an existing file system object (a dangling link counts as missing).
bool PathExists(const std::string& path);

}  // namespace utils
