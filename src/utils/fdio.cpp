#include "utils/fdio.h"

#include <fcntl.h>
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

Err ReadWholeFile(const std::string& path, std::string& out) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return MakeErr(PathErrText("open", path, errno));
  out.clear();
  Err err;
  char buf[65536];
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      err = MakeErr(PathErrText("read", path, errno));
      break;
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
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
