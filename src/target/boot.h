// The boot set-up phase: marks the product's EFI directory, finds the installed kernel,
// composes the kernel command line and writes the boot files the machine needs (EFI shell
// script, firmware boot entry, Elvees boot files or a GRUB configuration).
#pragma once

#include <string>

#include "frame/config.h"
#include "utils/error.h"

namespace target {

// The phase, from the live system: every path is below frame::G().chrootDir. Replaces
// KernelVer with the installed kernel's version. Fatal failures end the run with 9 (a
// file), 10 (a directory), 19 (no command line for the configured board) or 21 (a command).
// mknsh and mkefimenu get the run's level lower-cased when it is a known one, else "info";
// their failure is logged as an error. When none of the machine's ways to start the system
// (startup.nsh, the firmware entry, GRUB, as its board has them) was made, the run ends with
// 21 "boot set-up"; when one failed beside another, the failure is shown (a box in dialog
// mode) and the phase goes on.
void SetUpBoot();

// The version of the one entry of dir whose name starts with kernelName: the name without
// everything up to and including its first "-" (vmlinuz-6.1.0-1-arm64 gives 6.1.0-1-arm64).
// An error naming what was found when no entry or several entries match, or the name
// carries no version.
utils::Err KernelVersion(const std::string& dir, const std::string& kernelName, std::string& version);

// The per-board command line of the configuration followed by " iscrypt=true" or
// " iscrypt=false". An error when the section's default names no entry.
utils::Err KernelCmdLine(const frame::TBoardTexts& section, bool cryptEnabled, std::string& out);

// Removes every "earlycon" word together with the one space after it; a word at the end
// of a line (no space after it) stays, and no line is joined to the next.
std::string StripEarlycon(const std::string& text);

// The values of the GRUB entry.
struct GrubEntry {
  std::string kernelName, initrdName, version;
  std::string bootUuid, rootUuid;  // file-system UUIDs of the EFI partition and the root volume
  std::string cmdLine;
};

// The GRUB configuration text (without the newline the file writer adds).
std::string GrubConfig(const GrubEntry& entry);

// What follows the EFI shell script for a combination of the three run settings.
struct BootSteps {
  bool earlycon = false;     // 5a: firmware stub, startup.nsh without earlycon
  bool elveesFiles = false;  // 6: Elvees loader, shell and device trees
  bool efiMenu = false;      // 7: firmware boot entry
  bool grubConfig = false;   // 8: GRUB configuration
};
BootSteps BootStepsFor(bool virtio, bool elvees, bool grubMenu);

}  // namespace target
