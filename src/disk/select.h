// Disk discovery and selection: the disks that may receive the new system (never the
// disk of the running live system), the operator's or the command line's choice, the
// default-sizes question and the consent to overwrite partitioned disks.
#pragma once

#include <string>
#include <vector>

#include "utils/error.h"

namespace disk {

// The live system's devices: every device in the chain of each mounted block device (the
// root and every other mount except swap and an earlier run's target below /tmp/tmp.*):
// the mounted device, what it is built on, down to its disks, whatever their type (disk,
// rom, loop, md, ...). A listing that fails ends the run with status 21.
std::vector<std::string> FindLiveDevices();

// One candidate of the listing: its device path and the check-list item built for it.
struct Candidate {
  std::string path;  // "/dev/sdb"
  std::string type;  // the kernel's: "disk", "loop", "lvm", "crypt", "mpath", ...
  std::string item;  // "'/dev/sdb' \"1T Model Serial\" on": tag, escaped label, "on"
};

// Builds the candidate of one listing line "PATH TYPE SIZE MODEL SERIAL" (fields at runs
// of white space; the label is what follows the type). False for a line whose path is not
// a plain device path.
bool ParseListingLine(const std::string& line, Candidate& out);

// The -devices value as device paths: "sdb,/dev/sdc" gives "/dev/sdb", "/dev/sdc".
// Each element must be a plain device name, alone or after "/dev/", and appear once;
// otherwise the run ends with status 25 before anything is written.
// The disks of a -devices value ("sda,/dev/sdb": plain names, each at most once) as /dev
// paths, or why the value is not one.
utils::Err ParseDeviceList(const std::string& screws, std::vector<std::string>& disks);

std::vector<std::string> ParseDevicesOption(const std::string& screws);

// The phase: fills frame::G().selectedDisks and may turn the Force setting on. Ends the
// run through the fatal path when no usable disk is chosen or the operator refuses.
void SelectDisks();

}  // namespace disk
