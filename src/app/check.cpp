/*
 * Ends a checking run: the account findings join those of the start-up, everything is printed
 * through a logger set up here, and the first problem's status is returned.
 */
#include "app/check.h"

#include <string>

#include "frame/exit_status.h"
#include "frame/globals.h"
#include "frame/settings_dump.h"
#include "logging/logger.h"
#include "target/configure.h"
#include "utils/i18n.h"

namespace frame {

int FinishCheck(Refusals& refusals) {
  Globals& g = G();
  target::CheckAccount(refusals);

  // Set before the first Alert below; -1 stands where a run passes the log file's descriptor.
  g.logInit = {true, "info", -1};
  logging::New(g.logInit);
  logging::Alert({std::nullopt, "info", SettingsDump(g.settings, g.config)});
  for (const Problem& problem : refusals.Found()) logging::Alert({problem.err, "error", problem.msg});
  const int status = refusals.Status();
  if (status == kExitOk)
    logging::Alert({std::nullopt, "info", tr("no problem found, a run would start")});
  else
    logging::Alert({std::nullopt, "info", tr("a run would end with exit status") + ": " + std::to_string(status)});
  return status;
}

}  // namespace frame
