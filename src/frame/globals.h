// The program-wide objects shared by start-up, the driver and the phases.
#pragma once

#include <string>
#include <vector>

#include "frame/config.h"
#include "frame/part_plan.h"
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
  PartPlanMap partPlan;        // the volumes of the new system
  bool vgFull = false;         // a volume took the rest of the volume group: no more volumes
  std::vector<std::string> selectedDisks;  // the target disks; the first carries the EFI partition
  std::string chrootPrefix;    // runs a bash script inside the target; ends with a blank
  std::string targetRepoUrl;   // the package repository the target uses now
  std::string clockServer;     // the NTP server the clock was measured against; empty when none answered
  std::string kernelVersion;   // the installed kernel's version, once the boot set-up has found it
  std::vector<std::string> installedGroups;  // the package groups installed, in their order
};

// The one instance; start-up fills it, the driver and the phases read it.
Globals& G();

// Runs command through the main shell as the current command (the one log records quote).
logging::ExecResult RunCurrent(const std::string& command);

}  // namespace frame
