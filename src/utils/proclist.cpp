/*
 * Collects the numeric entry names of a /proc-like directory and sorts them, then reads each pid's
 * comm file; an unreadable one is skipped.
 */
#include "utils/proclist.h"

#include <dirent.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>

#include "utils/i18n.h"

namespace utils {

Err ListProcesses(std::vector<ProcessEntry>& out, const std::string& procDir) {
  DIR* dir = opendir(procDir.c_str());
  if (!dir) return MakeErr(tr("cannot read the process list") + ": " + PathErrText("open", procDir, errno));
  std::vector<int> pids;
  while (dirent* e = readdir(dir)) {
    char* end = nullptr;
    long pid = std::strtol(e->d_name, &end, 10);
    // The whole name must be a positive number: "123" passes, "self" and "12a" do not.
    if (*e->d_name && *end == '\0' && pid > 0) pids.push_back(static_cast<int>(pid));
  }
  closedir(dir);
  std::sort(pids.begin(), pids.end());
  for (int pid : pids) {
    std::ifstream in(procDir + "/" + std::to_string(pid) + "/comm");
    std::string comm;
    if (!in || !std::getline(in, comm)) continue;  // the process ended meanwhile
    out.push_back({pid, comm});
  }
  return std::nullopt;
}

}  // namespace utils
