/*
 * Makes room for a new log by renaming the numbered older files upwards, then the current one.
 */
#include "utils/logroll.h"

#include <glob.h>
#include <sys/stat.h>

#include <cstdio>

namespace utils {

void LogRoll(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return;

  glob_t found{};
  int rc = ::glob((path + ".*").c_str(), 0, nullptr, &found);
  if (rc == 0 || rc == GLOB_NOMATCH) {
    size_t n = rc == 0 ? found.gl_pathc : 0;
    // Counting down frees each name before it is needed: with two old files, .2 moves to .3, then
    // .1 to .2.
    for (size_t k = n; k >= 1; --k) {
      std::string from = path + "." + std::to_string(k);
      std::string to = path + "." + std::to_string(k + 1);
      (void)std::rename(from.c_str(), to.c_str());
    }
  }
  ::globfree(&found);
  (void)std::rename(path.c_str(), (path + ".1").c_str());
}

}  // namespace utils
