// Partition naming: the separator between a disk's name and its partition numbers.
#pragma once

#include <string>

namespace disk {

// "p" when the disk is an MMC or extended block device (its partitions read as
// /dev/mmcblk0p1), "" otherwise (/dev/sda1).
std::string CheckPart(const std::string& disk);

}  // namespace disk
