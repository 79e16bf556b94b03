// zorv-installer: start-up, then the installation driver.
#include <string>
#include <vector>

#include "frame/driver.h"
#include "frame/exit_status.h"
#include "frame/startup.h"
#include "logging/logger.h"
#include "utils/rawkbd.h"

// An ExitRequest unwinds to this point, so destructors on the way run before the terminal is
// restored and its status is returned.
int main(int argc, char** argv) {
  try {
    frame::Startup(std::vector<std::string>(argv, argv + argc));
    return frame::RunInstallation();
  } catch (const frame::ExitRequest& exit) {
    utils::RestoreTerminal();
    return exit.status;
  }
}
