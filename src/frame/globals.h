// The program-wide objects shared by start-up, the driver and the phases.
#pragma once

#include <string>

#include "frame/config.h"
#include "frame/settings.h"
#include "logging/logger.h"
#include "logging/shell.h"

namespace frame {

struct Globals {
  RunSettings settings;
  TConfig config;
  logging::TlogInit logInit;
  logging::TlogShell mainShell{"bash", {-1, -1}};
  std::string currentCommand;  // the command a step is running, quoted in its log records
  std::string backTitle;       // the text at the top of every dialog box
  std::string chrootDir;       // the target's root directory during the run
  std::string hostIp;          // the host's address shown in the start banner
};

// The one instance; start-up fills it, the driver and the phases read it.
Globals& G();

}  // namespace frame
