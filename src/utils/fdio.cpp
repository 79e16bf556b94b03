#include "utils/fdio.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace utils {

bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

namespace {

// Reads fd to its end into out, at most limit bytes; more is a "too large" failure.
Err ReadToEnd(int fd, const std::string& path, size_t limit, std::string& out) {
  out.clear();
  char buf[65536];
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return MakeErr(PathErrText("read", path, errno));
    }
    if (n == 0) return std::nullopt;
    if (static_cast<size_t>(n) > limit - out.size()) {
      out.clear();
      return MakeErr("read " + path + ": file too large (more than " + std::to_string(limit) + " bytes)");
    }
    out.append(buf, static_cast<size_t>(n));
  }
}

// Why st is not an acceptable regular file of at most maxBytes, or none.
Err CheckRegular(const struct stat& st, const std::string& path, size_t maxBytes) {
  if (S_ISDIR(st.st_mode)) return MakeErr(PathErrText("read", path, EISDIR));
  if (!S_ISREG(st.st_mode)) return MakeErr("read " + path + ": not a regular file");
  if (static_cast<unsigned long long>(st.st_size) > maxBytes)
    return MakeErr("read " + path + ": file too large (more than " + std::to_string(maxBytes) + " bytes)");
  return std::nullopt;
}

}  // namespace

Err ReadWholeFile(const std::string& path, std::string& out) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return MakeErr(PathErrText("open", path, errno));
  Err err = ReadToEnd(fd, path, std::string().max_size(), out);
  ::close(fd);
  return err;
}

Err ReadRegularFile(const std::string& path, size_t maxBytes, std::string& out) {
  // Examined before it is opened; when it cannot be examined, the open says why.
  struct stat st;
  if (::stat(path.c_str(), &st) == 0)
    if (Err err = CheckRegular(st, path, maxBytes)) return err;
  // Non-blocking and without a controlling terminal, in case the name was replaced
  // between the check and the open; the open file is checked again.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return MakeErr(PathErrText("open", path, errno));
  Err err;
  if (::fstat(fd, &st) != 0)
    err = MakeErr(PathErrText("stat", path, errno));
  else
    err = CheckRegular(st, path, maxBytes);
  // A file that grows while it is read (or reports no size, as /proc files do) is still
  // held to the bound.
  if (!err) err = ReadToEnd(fd, path, maxBytes, out);
  ::close(fd);
  return err;
}

Err WriteWholeFile(const std::string& path, std::string_view data, int flags, mode_t mode) {
  int fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
  if (fd < 0) return MakeErr(PathErrText("open", path, errno));
  Err err;
  if (!WriteAll(fd, data)) err = MakeErr(PathErrText("write", path, errno));
  // On Linux the descriptor is gone even when close reports EINTR.
  if (::close(fd) != 0 && !err && errno != EINTR) err = MakeErr(PathErrText("close", path, errno));
  return err;
}

}  // namespace utils
