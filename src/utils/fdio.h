// Whole-buffer reads and writes on descriptors and files, retried on EINTR.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "utils/error.h"

namespace utils {

// Writes all of data to fd. Returns false on the first failure, errno telling why.
bool WriteAll(int fd, std::string_view data);

// Replaces out with the whole content of path. Failures read as
// "open PATH: reason" or "read PATH: reason".
Err ReadWholeFile(const std::string& path, std::string& out);

// Opens path with flags (O_CLOEXEC is added) and mode, writes all of data and closes it.
// Failures read as "open PATH: reason", "write PATH: reason" or "close PATH: reason".
Err WriteWholeFile(const std::string& path, std::string_view data, int flags, mode_t mode);

}  // namespace utils
