// The installed system's own files and services: file-system table, console and locale,
// profile alias, EFI link, Elvees network firmware (stage C); processor description
// service, message of the day, network-time default (stage D).
#pragma once

namespace target {

// Phase 14, after the package groups of the branch (InstallPackageGroups) and before the
// distribution and kernel groups (InstallDistributionAndKernel). Fatal failures end the
// run with 9, 10, 12 or 21.
void WriteSystemFiles();

// Phase 17, last steps: after the autoremove (Autoremove), the final package sources and
// the removal of the copied repository; before the virtual file systems are detached.
void WriteServices();

}  // namespace target
