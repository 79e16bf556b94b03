#include "utils/files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace utils {
namespace {

Err WriteWhole(int fd, const std::string& path, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return MakeErr(PathErrText("write", path, errno));
    }
    done += static_cast<size_t>(n);
  }
  return std::nullopt;
}

Err WriteText(const std::string& path, int flags, mode_t mode, const std::string& text) {
  int fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
  if (fd < 0) return MakeErr(PathErrText("open", path, errno));
  Err err = WriteWhole(fd, path, text + "\n");
  if (::close(fd) != 0 && !err && errno != EINTR) err = MakeErr(PathErrText("close", path, errno));
  return err;
}

}  // namespace

Err MakeFile(const std::string& path, const std::string& text) {
  return WriteText(path, O_RDWR | O_CREAT | O_TRUNC, 0666, text);
}

Err AppendFile(const std::string& path, const std::string& text) {
  return WriteText(path, O_WRONLY | O_APPEND | O_CREAT, 0644, text);
}

}  // namespace utils
