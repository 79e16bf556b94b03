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

// Like ReadWholeFile for a file that must be a regular file (links followed) of at most
// maxBytes bytes. Anything else is refused before a byte is read, and nothing but a
// regular file is ever opened (a named pipe would block, a device could act on the
// open): "read PATH: is a directory", "read PATH: not a regular file",
// "read PATH: file too large (more than N bytes)".
Err ReadRegularFile(const std::string& path, size_t maxBytes, std::string& out);

// Opens path with flags (O_CLOEXEC is added) and mode, writes all of data and closes it.
// Failures read as "open PATH: reason", "write PATH: reason" or "close PATH: reason".
Err WriteWholeFile(const std::string& path, std::string_view data, int flags, mode_t mode);

}  // namespace utils
