// The names and default sizes that become volume groups, logical volumes and mappings:
// the rules of the volume manager and the device mapper, checked before any disk is
// touched (at start-up for the settings, in the name box for a new volume).
#pragma once

#include <string>

#include "utils/error.h"

namespace disk {

// A volume group name vgcreate accepts: letters, digits and "+_.-", not beginning with
// "-", not "." or "..", at most 64 characters, and not the name of something other than a
// directory in devDir (vgcreate refuses a group named like /dev/sda or /dev/null).
utils::Err CheckVgName(const std::string& name, const std::string& devDir = "/dev");

// A logical volume name lvcreate accepts: the group's characters, and none of the names
// the volume manager keeps for itself ("snapshot*", "pvmove*", names containing "_mlog",
// "_mimage", "_rimage", "_tdata", "_tmeta" and the like).
utils::Err CheckVolumeName(const std::string& name);

// The configured suffix of the encrypted mappings (/dev/mapper/<device><suffix>): the
// characters the device mapper keeps unchanged in /dev/mapper names, at most 64.
utils::Err CheckCryptName(const std::string& name);

// True for "0" and the other ways to write an empty size ("00", "0%", "0%FREE").
bool IsZeroSize(const std::string& size);
// The number of a share form (1 to 3 digits with "%" or "%FREE": "30%" gives 30), -1 for
// any other text.
int SharePercent(const std::string& size);

// A default size (-defsize field or configured size) of volume name ("swap", "root",
// "home"): one of the size forms ("0", 1 to 3 digits with "%" or "%FREE", whole MiB), not
// a zero size other than "0", "0" never for root, and never a share of 100% or more for
// swap (it would leave no room for root).
utils::Err CheckDefaultSize(const std::string& name, const std::string& size);

}  // namespace disk
