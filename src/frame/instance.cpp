#include "frame/instance.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <vector>

#include "logging/shell.h"
#include "utils/error.h"
#include "utils/funcname.h"
#include "utils/i18n.h"
#include "utils/strings.h"

namespace frame {
namespace {

// The kernel keeps at most 15 characters of a process's command name.
constexpr size_t kCommLen = 15;

utils::Err ListPids(const std::string& procDir, std::vector<int>& pids) {
  DIR* dir = opendir(procDir.c_str());
  if (!dir)
    return utils::MakeErr(tr("cannot read the process list") + ": " + utils::PathErrText("open", procDir, errno));
  while (dirent* e = readdir(dir)) {
    char* end = nullptr;
    long pid = std::strtol(e->d_name, &end, 10);
    if (*e->d_name && *end == '\0' && pid > 0) pids.push_back(static_cast<int>(pid));
  }
  closedir(dir);
  std::sort(pids.begin(), pids.end());
  return std::nullopt;
}

// The path of the program a process runs, as its exe link names it ("" when it cannot be
// read); a program file replaced since it was started still counts as that path.
std::string ProgramOf(const std::string& procDir, int pid) {
  char buf[4096];
  ssize_t n = ::readlink((procDir + "/" + std::to_string(pid) + "/exe").c_str(), buf, sizeof buf);
  if (n <= 0 || static_cast<size_t>(n) >= sizeof buf) return "";
  std::string path(buf, static_cast<size_t>(n));
  const std::string deleted = " (deleted)";
  if (path.size() > deleted.size() && path.compare(path.size() - deleted.size(), deleted.size(), deleted) == 0)
    path.resize(path.size() - deleted.size());
  return path;
}

}  // namespace

utils::Err CheckInstance(const std::string& progBase, bool force, int ownPid, const std::string& procDir) {
  utils::TraceEntry();
  std::vector<int> pids;
  if (auto err = ListPids(procDir, pids)) return err;
  const std::string wanted = progBase.substr(0, kCommLen);
  // Another copy runs the same program file; a name that merely starts alike (the kernel
  // keeps 15 characters of it) belongs to some other program, which is left alone.
  const std::string ownProgram = ProgramOf(procDir, ownPid);
  if (ownProgram.empty())
    return utils::MakeErr(tr("cannot read the process list") + ": " +
                          utils::PathErrText("readlink", procDir + "/" + std::to_string(ownPid) + "/exe", errno));
  logging::TlogShell shell{"bash", {-1, -1}};
  for (int pid : pids) {
    if (pid == ownPid) continue;
    std::ifstream in(procDir + "/" + std::to_string(pid) + "/comm");
    std::string comm;
    if (!in || !std::getline(in, comm)) continue;  // the process ended meanwhile
    if (comm != wanted || ProgramOf(procDir, pid) != ownProgram) continue;
    if (!force) return utils::MakeErr(tr("second instance launched"));
    (void)shell.ShellExec("kill -s SIGTERM " + std::to_string(pid));
  }
  return std::nullopt;
}

}  // namespace frame
