/*
 * Scans the process list for other processes with this program's short command name, then refuses
 * the run or, when forced, signals them and goes on.
 */
#include "frame/instance.h"

#include <vector>

#include "logging/shell.h"
#include "utils/error.h"
#include "utils/funcname.h"
#include "utils/i18n.h"
#include "utils/proclist.h"
#include "utils/strings.h"

namespace frame {

utils::Err CheckInstance(const std::string& progBase, bool force, int ownPid, const std::string& procDir) {
  utils::TraceEntry();
  std::vector<utils::ProcessEntry> processes;
  if (auto err = utils::ListProcesses(processes, procDir)) return err;
  // The kernel keeps only a short command name, so a longer program name must be cut before
  // comparing.
  const std::string wanted = progBase.substr(0, utils::kCommLen);
  logging::TlogShell shell{"bash", {-1, -1}};
  for (const auto& p : processes) {
    if (p.pid == ownPid || p.comm != wanted) continue;
    if (!force) return utils::MakeErr(tr("second instance launched"));
    (void)shell.ShellExec("kill -s SIGTERM " + std::to_string(p.pid));
  }
  return std::nullopt;
}

}  // namespace frame
