// Partitioning and volume management: the target disks become an EFI system partition and
// one LVM volume group (optionally on encrypted volumes) holding the plan's volumes.
#pragma once

#include <string>
#include <vector>

#include "utils/error.h"

namespace disk {

// The partition separator of a disk: "p" for the mmc, blkext, loop and device-mapper
// drivers (eMMC, NVMe, /dev/loop0p1), else empty (/dev/mmcblk0p1, /dev/sda1).
std::string CheckPart(const std::string& disk);

// The device of disk i's physical volume: partition 2 of the first disk (sep is its
// CheckPart), every later disk whole.
std::string PvDevice(const std::vector<std::string>& disks, size_t i, const std::string& sep);

// The encrypted mapping FormatDisk opens for a device: /dev/mapper/<name><cryptName>.
std::string MappingPath(const std::string& device, const std::string& cryptName);

// Creates, formats and records the logical volume of plan entry name in group vg.
utils::Err MakeLVMpartition(const std::string& name, const std::string& vg);

// The phase: teardown of an earlier run, wiping, GPT and EFI partition, physical volumes,
// the volume group over every selected disk, the plan's volumes and the UUID report.
// Fatal steps end the run with status 21. procDir and dmiDir are where the process list
// and the board's serial number are read.
void PartitionDisks(const std::string& procDir = "/proc", const std::string& dmiDir = "/sys/devices/virtual/dmi/id");

}  // namespace disk
