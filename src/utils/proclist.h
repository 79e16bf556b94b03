// The running processes as the kernel lists them under /proc: id and short command name.
#pragma once

#include <string>
#include <vector>

#include "utils/error.h"

namespace utils {

struct ProcessEntry {
  int pid = 0;
  std::string comm;  // the short command name the kernel keeps (at most 15 characters)
};

// The kernel keeps at most this many characters of a process's command name.
inline constexpr size_t kCommLen = 15;

// Every process listed under procDir, in increasing pid order. A process that ends while
// the list is read is left out. The error says that the process list could not be read.
Err ListProcesses(std::vector<ProcessEntry>& out, const std::string& procDir = "/proc");

}  // namespace utils
