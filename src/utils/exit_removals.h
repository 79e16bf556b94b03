// Files to remove when the process ends without unwinding its stack (a signal, a background
// task's fatal failure): destructors do not run then, so what must not outlive the run is
// listed here as well. Thread-safe; not for asynchronous signal handlers.
#pragma once

#include <string>

namespace utils {

// Adds path (a file or a directory that will be empty) to the list, once.
void RemoveOnExit(const std::string& path);

// Takes path off the list, once its owner has removed it or keeps it.
void KeepOnExit(const std::string& path);

// Removes every listed path, the latest listed first (a file before its directory), and
// empties the list. Missing paths and failures are ignored: the process is ending.
void RemoveExitFiles();

}  // namespace utils
