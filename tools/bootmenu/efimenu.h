// mkefimenu: the firmware boot entry of the installed system, made with efibootmgr.
#pragma once

#include <string>
#include <vector>

#include "bootmenu/esp.h"
#include "utils/error.h"

namespace bootmenu {

// Runs a program with an argument list (no shell); its output goes where ours goes.
class ArgvRunner {
 public:
  virtual ~ArgvRunner() = default;
  // The program's exit status, or an error when it could not be started or was killed.
  virtual utils::Err Run(const std::vector<std::string>& argv) = 0;
  // The same, with the program's standard output captured into out.
  virtual utils::Err Capture(const std::vector<std::string>& argv, std::string& out) = 0;
};

// The runner that starts real processes (searched on PATH).
ArgvRunner& SpawnRunner();

struct EspDevice {
  std::string partition;  // /dev/sda1, /dev/nvme0n1p1 (by its kernel name)
  std::string disk;       // /dev/sda, /dev/nvme0n1
  int part = 0;           // partition number on it
};

// The partition, disk and partition number of a partition device, from sysfs:
// sysBlock/NAME/partition holds the number and sysBlock/NAME resolves into the disk's directory.
utils::Err PartitionOf(const std::string& device, const std::string& sysBlock, EspDevice& out);

// efibootmgr --create --disk D --part N --label LABEL --loader \EFI\DIR\KERNEL
//            --unicode "initrd=\EFI\DIR\INITRD root=/dev/VG/root CMDLINE"
std::vector<std::string> EfibootmgrArgs(const EspDevice& dev, const EspImages& images, const std::string& vg,
                                        const std::string& cmdline, const std::string& label = "Zorv Linux");

// The whole tool: parses args (without the program name), finds the mounted root volume
// of -vg, the partition below it and its device, then with -c removes the earlier entries
// of the label that the new one replaces (entries.h) and creates it (without -c it prints
// the command line). Returns 0 done or -h, 1 failed, 2 bad options.
int RunMkefimenu(const std::vector<std::string>& args, ArgvRunner& runner,
                 const std::string& mountsPath = "/proc/self/mounts", const std::string& sysBlock = "/sys/class/block");

}  // namespace bootmenu
