// Teardown of what an earlier, interrupted installation left active on the target disks:
// stray gpg-agent processes, mounts, swap, volume groups, encrypted mappings and md arrays
// (also another system's, on disks that once held one).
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
  std::vector<std::string> arrays;    // the md arrays, in lsblk's order (an array before what is built on it)
  std::vector<std::string> partitions;  // the partitions
  // Every disk that each array is made of, an array and a disk a pair.
  std::vector<std::pair<std::string, std::string>> arrayDisks;
  // Every volume group of the machine with one of its physical volumes, a pair a line.
  std::vector<std::pair<std::string, std::string>> volumes;
};

// Lists the devices on disks (lsblk of each), their mounts (findmnt, matched by device
// number or source), the disks of every md array among them (lsblk --inverse) and the
// machine's volume groups (vgs). A listing that fails or cannot
// be read is an error naming the command: nothing may be torn down or wiped on a guess.
utils::Err FindLeftovers(const std::vector<std::string>& disks, Leftovers& found);

// The volume groups with a physical volume among found's devices.
std::vector<std::string> GroupsOn(const Leftovers& found);

// Refuses, before anything is changed, a volume group that the teardown would remove but
// that also has a physical volume on another disk, and a group named vg elsewhere (the
// new group could not be made after the wipe).
utils::Err CheckGroups(const Leftovers& found, const std::string& vg);

// Refuses, before anything is changed, an md array that the teardown would stop but that
// also has a member on another disk: stopping it writes that disk's superblock, and wiping
// the member here breaks the other disk's array.
utils::Err CheckArrays(const Leftovers& found);

// Ends every gpg-agent process, then acts on what found lists (FindLeftovers of the
// selected disks) and nothing else: unmounts lazily, deepest first (an earlier run's
// target directory goes with everything below it), turns swap off, deactivates and
// removes every volume group with a physical volume there, whatever its name, closes the
// encrypted mappings there and stops the md arrays there, the last built first. Swap that
// cannot be turned off and an array that cannot be stopped end the run with status 21
// (wiping a disk under either would fail or corrupt what uses it); other problems are
// logged and passed over; the error says only that the process list could not be read.
utils::Err CorrectClose(const Leftovers& found, const std::string& procDir = "/proc");

}  // namespace disk
