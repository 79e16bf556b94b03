// The partition plan: the initial plan of the standard volumes, the size forms and the
// sizing dialogs. Its entries (which volumes the new system gets, where they are mounted,
// how large they are and, once made, their UUIDs) are in frame/part_plan.h.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <utility>

#include "frame/config.h"
#include "frame/part_plan.h"
#include "utils/error.h"

namespace disk {

// The plan's entries (frame/part_plan.h: the program-wide state holds the plan).
using frame::PartPlanMap;
using frame::TPart;

// The fixed order of the standard entries.
inline constexpr std::array<const char*, 4> PartOrder = {"boot", "swap", "root", "home"};

// The initial plan: sizeList is -defsize ("swap,root,home", an empty or missing field
// takes the configuration's size), bootPath the configuration's boot path.
PartPlanMap InitialPlan(const std::string& sizeList, const frame::TSizes& partSize, const std::string& bootPath);

// Normalises a size for the run's volume group: "30%", "30%FREE", "030%" give "30%FREE";
// 100% and more give "100%FREE"; plain digits are MiB and give "<digits>m" while smaller
// than the group's free space, else "100%FREE". Every "100%FREE" turns VgFull on.
// Anything else shows the "Incorrect value" box and returns an error.
std::pair<std::string, utils::Err> CheckSize(const std::string& size);

// The free space of volume group vg in whole MiB.
std::pair<int64_t, utils::Err> GetFreeSize(const std::string& vg);

// Manual mode: asks the size of the plan entry name until a valid one is given and
// stores its normalised form. Besides what CheckSize refuses, the box refuses an empty
// volume ("0", "0%"), more MiB than the group has free, and, for a volume made before
// root, a size that would fill the group.
void AskPartSize(const std::string& name);

// Manual mode: asks a new volume's name, mount point and size until all are valid, adds
// the entry to the plan and returns its name.
std::string AskNewPart();

// An absolute mount point without blanks or control characters (it goes into fstab),
// without "." or ".." components, and not at or below /proc, /sys, /dev, /run, /var/run
// or /var/lock.
bool ValidMountPoint(const std::string& mountpoint);

}  // namespace disk
