#include "app/instance.h"

#include <unistd.h>

#include <cerrno>
#include <vector>

#include "logging/funcname.h"
#include "logging/shell.h"
#include "utils/error.h"
#include "utils/i18n.h"
#include "utils/proclist.h"
#include "utils/strings.h"

namespace frame {
namespace {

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

utils::Err CheckInstance(const std::string& progBase, OtherCopies copies, int ownPid, const std::string& procDir) {
  logging::TraceEntry();
  std::vector<utils::ProcessEntry> processes;
  if (auto err = utils::ListProcesses(processes, procDir)) return err;
  const std::string wanted = progBase.substr(0, utils::kCommLen);
  // Another copy runs the same program file; a name that merely starts alike (the kernel
  // keeps 15 characters of it) belongs to some other program, which is left alone.
  const std::string ownProgram = ProgramOf(procDir, ownPid);
  if (ownProgram.empty())
    return utils::MakeErr(tr("cannot read the process list") + ": " +
                          utils::PathErrText("readlink", procDir + "/" + std::to_string(ownPid) + "/exe", errno));
  logging::TlogShell shell{"bash", {-1, -1}};
  for (const auto& p : processes) {
    if (p.pid == ownPid || p.comm != wanted || ProgramOf(procDir, p.pid) != ownProgram) continue;
    if (copies == OtherCopies::Refuse) return utils::MakeErr(tr("second instance launched"));
    if (copies == OtherCopies::Terminate) (void)shell.ShellExec("kill -s SIGTERM " + std::to_string(p.pid));
  }
  return std::nullopt;
}

}  // namespace frame
