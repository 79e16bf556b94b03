#include "frame/fatal.h"

#include "frame/exit_status.h"
#include "frame/globals.h"
#include "logging/logger.h"
#include "utils/duration.h"

namespace frame {

void ErrorCheck(const utils::Err& err, const std::string& msg, int status) {
  if (!err) return;
  logging::WriteTerm("\033[2J\033[H\033[?25h");
  logging::Alert({err, "error", msg});
  G().currentCommand = "tput cnorm";
  (void)G().mainShell.ShellExec(G().currentCommand);
  throw ExitRequest{status};
}

void TimeIsDone(const std::string& msg, std::chrono::steady_clock::time_point start) {
  auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start);
  logging::Alert({utils::MakeErr(utils::FormatDuration(elapsed)), "info", msg});
}

}  // namespace frame
