// The partition plan's entries, as the program-wide state holds them: which volumes the new
// system gets, where they are mounted, how large they are and, once made, their UUIDs. The
// disk phase makes the plan (disk/plan.h); the target's set-up reads it.
#pragma once

#include <map>
#include <string>

namespace frame {

struct TPart {
  std::string Mountpoint;  // absolute mount point in the target, "none" for swap
  std::string Size;        // a size form; its normalised form once the volume is sized
  std::string UUID;        // file-system UUID, empty until the file system is made
};

// Name to entry. Entries live in the map for the whole run, so references to them stay
// valid and every reader sees the changes made through the plan.
using PartPlanMap = std::map<std::string, TPart>;

}  // namespace frame
