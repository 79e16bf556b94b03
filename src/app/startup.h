// Start-up: everything the driver reads, prepared before anything is shown.
#pragma once

#include <string>
#include <vector>

#include "frame/config.h"
#include "frame/refusals.h"
#include "frame/settings.h"
#include "utils/error.h"

namespace frame {

// Runs the start-up steps for the command line args (args[0] is the invocation path),
// filling the program-wide objects. Ends the run by throwing ExitRequest on -h, -version
// and every start-up failure. With -check nothing is created, opened, rolled or signalled,
// and the problems are returned instead (options that cannot be read, -h and -version
// still end it).
Refusals Startup(const std::vector<std::string>& args);

// The program name: the invocation path's base name without its extension, lower-cased.
std::string ProgramName(const std::string& invocationPath);

// The kernel version of a kernel pack entry (linux-image-5.10.0-be-m1k gives 5.10.0);
// an error when the entry has fewer than three "-" fields.
utils::Err KernelVersion(const std::string& entry, std::string& version);

// The product's directory name in the EFI system partition: the label lower-cased, blanks
// turned into "_".
std::string LabelDir(const std::string& label);

// The problems of the configuration's values that become paths, each naming its key: bootpath
// must be a relative directory path (as "boot/efi") below the target's root, without "." or
// ".." components, blanks or control characters; zorvlabel's directory name (LabelDir) not
// "." or ".." and without "/"; distribution not "." or ".." and without "/". Start-up prints
// them all, with those of CheckDiskConfig, and ends the run with 19.
std::vector<std::string> CheckConfigPaths(const TConfig& config);

// The problems of the options that name or size the disks' volumes: -vg (the volume
// manager's naming rules, no device file of that name in devDir) and each -defsize field
// (a size form; see disk::CheckDefaultSize). Each names its option. Start-up prints them
// all and ends the run with 2.
std::vector<std::string> CheckDiskOptions(const RunSettings& settings, const std::string& devDir = "/dev");

// The problems of -devices as a run with -force reads it: its form (plain names, each once)
// and, when probe is on, that each names a block device (looked up under devDir).
std::vector<std::string> CheckDevicesOption(const RunSettings& settings, bool probe,
                                            const std::string& devDir = "/dev");

// The problems of -report: the receipt's extra copy needs a file name in a directory that
// exists (a factory line's stick, mounted), not a directory.
std::vector<std::string> CheckReportOption(const RunSettings& settings);

// The same for the configuration: cryptname and the three partsize sizes, each naming its
// key. Start-up prints them all and ends the run with 19.
std::vector<std::string> CheckDiskConfig(const TConfig& config);

// Encryption is on with ENABLE_CRYPT, else off on Elvees boards, else on for 5.x kernels.
bool CryptWanted(bool enableCryptEnv, bool elvees, const std::string& kernelVer);

}  // namespace frame
