// Package groups of the target: the optional-package check list, the alias lookup, the
// retrying install and purge scripts, the order of the groups, the one-shot desktop
// entry and the final autoremove.
#pragma once

#include <functional>
#include <string>

#include "utils/error.h"

namespace target {

// The package list of a group alias ("base", "gui", "kernel", ...), trimmed; empty (with
// a warning) when the alias names no list.
std::string packs(const std::string& alias);

// Install or purge the packages of alias inside the target, each tried at most twice, in
// a progress box. The error of the run: only a last package that fails both tries fails.
utils::Err InstallWrap(const std::string& alias);
utils::Err PurgeWrap(const std::string& alias);

// The one-shot autostart entry in /home/<userName>/.config/autostart of the target. The
// directory and the entry are handed to the owner of the user's home directory, so that
// the entry can delete itself at the first graphical login. Errors: "Mkdir", "MakeFile",
// "Chown" (with the reason after ": ").
utils::Err MakeOneShot(const std::string& userName);

// On a virtual machine: every "mesa " disappears from the gui base list (a plain text
// replacement, not a word match). Changes the configuration for the rest of the run.
void DropMesa();

// The two desktop steps of the target configuration that sit between the groups.
struct DesktopHooks {
  std::function<void()> afterGui;    // the phosh unit link
  std::function<void()> afterPurge;  // the display-manager edits; called only with -W or -A
};

// ---- Driver steps -------------------------------------------------------------------------

// Phase 8, after the partitioning and before the root volume is mounted: the check list of
// optional packages. Force or Elvees: no list, no optional packages. -X: no list.
void ChoosePackages();

// Phase 13, after the SSH set-up of the target configuration: base, console restart, crypt,
// zorvutils, expand; then baseserver on a server, or the desktop groups with the hooks,
// the purge and the one-shot entry.
void InstallPackageGroups(const DesktopHooks& hooks);

// Phase 15, after the file-system table and locale (target/sysfiles.h, WriteSystemFiles):
// the distribution group "zorv" and the board's kernel group.
void InstallDistributionAndKernel();

// Phase 17, first step, after the boot set-up and before the final package sources:
// removes packages nobody needs any more.
void Autoremove();

}  // namespace target
