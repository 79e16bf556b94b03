// Disk discovery and selection: the disks that may receive the new system (never the
// disk of the running live system), the operator's or the command line's choice, the
// default-sizes question and the consent to overwrite partitioned disks.
#pragma once

#include <string>
#include <vector>

namespace disk {

// The whole disks below the live system's mounted file systems (the root and every other
// mount except those of an earlier run's target below /tmp/tmp.*), as exact device paths
// ("/dev/nvme0n1p2" gives "/dev/nvme0n1"; a volume on device-mapper gives every disk
// below it; a loop device is its own disk). A mounted device whose disks cannot be
// listed ends the run with status 21.
std::vector<std::string> FindRootDisks();

// One candidate of the listing: its device path and the check-list item built for it.
struct Candidate {
  std::string path;  // "/dev/sdb"
  std::string item;  // "'/dev/sdb' \"1T Model Serial\" on": tag, escaped label, "on"
};

// Builds the candidate of one listing line "PATH SIZE MODEL SERIAL" (fields at runs of
// white space). False for a line whose path is not a plain device path.
bool ParseListingLine(const std::string& line, Candidate& out);

// The -devices value as device paths: "sdb,/dev/sdc" gives "/dev/sdb", "/dev/sdc".
// Each element must be a plain device name, alone or after "/dev/", and appear once;
// otherwise the run ends with status 25 before anything is written.
std::vector<std::string> ParseDevicesOption(const std::string& screws);

// The phase: fills frame::G().selectedDisks and may turn the Force setting on. Ends the
// run through the fatal path when no usable disk is chosen or the operator refuses.
void SelectDisks();

}  // namespace disk
