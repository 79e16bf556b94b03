// Teardown of what an earlier, interrupted installation left active on the target disks:
// stray gpg-agent processes, mounts, swap, volume groups and encrypted mappings.
#pragma once

#include <string>
#include <vector>

#include "utils/error.h"

namespace disk {

// What sits on the given disks as the kernel sees it (lsblk of each disk lists the disk,
// its partitions and the crypt and lvm devices built on them).
struct Leftovers {
  std::vector<std::string> devices;   // every device path found
  std::vector<std::string> mounts;    // their mount points, deepest first
  std::vector<std::string> swaps;     // the devices in use as swap
  std::vector<std::string> mappings;  // the encrypted mappings
};

Leftovers FindLeftovers(const std::vector<std::string>& disks);

// Ends every gpg-agent process, then acts on what found lists (FindLeftovers of the
// selected disks) and nothing else: unmounts lazily, deepest first (an earlier run's
// target directory goes with everything below it), turns swap off, deactivates and
// removes every volume group with a physical volume there, whatever its name, and closes
// the encrypted mappings there. Problems are logged and passed over; the error says only
// that the process list could not be read.
utils::Err CorrectClose(const Leftovers& found, const std::string& procDir = "/proc");

}  // namespace disk
