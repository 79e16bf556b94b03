// Command-line options of the boot-menu tools mknsh and mkefimenu.
#pragma once

#include <string>
#include <vector>

#include "utils/error.h"

namespace bootmenu {

enum class Tool { Mknsh, Mkefimenu };

struct ToolOptions {
  std::string root;      // -p: the target's root directory (mknsh)
  std::string vg;        // -vg: the volume group holding the root volume
  std::string version;   // -k: the kernel version
  std::string level = "info";  // -ll: log level name
  std::string cmdline;   // --cmdline: kernel command line (without root= and initrd=)
  std::string label = "Zorv Linux";  // --label: the firmware entry's label (mkefimenu)
  bool create = false;   // -c: create the firmware entry (mkefimenu); without it, only show it
  bool help = false;     // -h
};

// Parses the arguments after the program name. Every option takes its value as the next
// argument; an unknown option, a missing or repeated one, a missing value or a malformed
// value (volume group, version, level) gives an error naming it.
utils::Err ParseArgs(Tool tool, const std::vector<std::string>& args, ToolOptions& out);

// The usage text printed by -h and after an option error.
std::string Usage(Tool tool);

// Prints "NAME: message" on standard error when level is within the threshold.
void Say(Tool tool, const ToolOptions& opts, const std::string& level, const std::string& message);

const char* ToolName(Tool tool);

}  // namespace bootmenu
