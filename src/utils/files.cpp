/*
 * Wraps file and directory operations so that failures come back as Err values with the path in
 * the text. The writers delegate to WriteWholeFile and differ mainly in their open flags.
 */
#include "utils/files.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "utils/error.h"
#include "utils/fdio.h"

namespace utils {

Err MakeFile(const std::string& path, const std::string& text) {
  // The mode applies only to a new file; an existing one keeps its permissions.
  return WriteWholeFile(path, text + "\n", O_RDWR | O_CREAT | O_TRUNC, 0666);
}

Err AppendFile(const std::string& path, const std::string& text) {
  return WriteWholeFile(path, text + "\n", O_WRONLY | O_APPEND | O_CREAT, 0644);
}

Err MakeDirAll(const std::string& path, mode_t mode) {
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return std::nullopt;
    return MakeErr(PathErrText("mkdir", path, ENOTDIR));
  }
  // Each prefix that ends before a slash, then the whole path.
  for (size_t at = path.find('/', 1);; at = path.find('/', at + 1)) {
    const std::string part = at == std::string::npos ? path : path.substr(0, at);
    // Parts ending in a slash are skipped, which covers doubled and trailing slashes: "/a//b/"
    // makes "/a", then "/a//b".
    if (!part.empty() && part.back() != '/' && ::mkdir(part.c_str(), mode) != 0) {
      const int e = errno;
      // EEXIST is fine when the element is a directory, as for parents already there. errno was
      // saved because stat may change it.
      if (e != EEXIST || ::stat(part.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return MakeErr(PathErrText("mkdir", part, e == EEXIST ? ENOTDIR : e));
    }
    if (at == std::string::npos) return std::nullopt;
  }
}

Err RemoveAll(const std::string& path) {
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
  if (ec) return MakeErr(PathErrText("remove", path, ec.value()));
  return std::nullopt;
}

bool PathExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

}  // namespace utils
