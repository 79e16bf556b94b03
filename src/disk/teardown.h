// Teardown of what an earlier, interrupted installation left active on the target disks:
// stray gpg-agent processes, mounts, swap, volume groups and encrypted mappings.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "utils/error.h"

namespace disk {

// What sits on the given disks as the kernel sees it (lsblk of each disk lists the disk,
// its partitions and the crypt and lvm devices built on them; the mount table says where
// each of them is mounted).
struct Leftovers {
  std::vector<std::string> devices;   // every device path found
  std::vector<std::string> mounts;    // their mount points, deepest first
  std::vector<std::string> swaps;     // the devices in use as swap
  std::vector<std::string> mappings;  // the encrypted mappings
  // Every volume group of the machine with one of its physical volumes, a pair a line.
  std::vector<std::pair<std::string, std::string>> volumes;
};

// Lists the devices on disks (lsblk of each), their mounts (findmnt, matched by device
// number or source) and the machine's volume groups (vgs). A listing that fails or cannot
// be read is an error naming the command: nothing may be torn down or wiped on a guess.
utils::Err FindLeftovers(const std::vector<std::string>& disks, Leftovers& found);

// The volume groups with a physical volume among found's devices.
std::vector<std::string> GroupsOn(const Leftovers& found);

// Refuses, before anything is changed, a volume group that the teardown would remove but
// that also has a physical volume on another disk, and a group named vg elsewhere (the
// new group could not be made after the wipe).
utils::Err CheckGroups(const Leftovers& found, const std::string& vg);

// Ends every gpg-agent process, then acts on what found lists (FindLeftovers of the
// selected disks) and nothing else: unmounts lazily, deepest first (an earlier run's
// target directory goes with everything below it), turns swap off, deactivates and
// removes every volume group with a physical volume there, whatever its name, and closes
// the encrypted mappings there. Swap that cannot be turned off ends the run with status
// 21; other problems are logged and passed over; the error says only that the process
// list could not be read.
utils::Err CorrectClose(const Leftovers& found, const std::string& procDir = "/proc");

}  // namespace disk
