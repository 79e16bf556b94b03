/*
 * Works on the text alone and never asks the file system, so "." and ".." count as ordinary
 * elements.
 */
#include "utils/paths.h"

namespace utils {

std::string BaseName(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  if (path.empty()) return ".";
  if (path == "/") return "/";
  size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string DirName(std::string_view path) {
  size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  std::string_view dir = path.substr(0, slash);
  while (!dir.empty() && dir.back() == '/') dir.remove_suffix(1);
  // Nothing but slashes came first, as in "//setup", so the parent is the root.
  return dir.empty() ? "/" : std::string(dir);
}

}  // namespace utils
