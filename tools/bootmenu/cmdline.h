// The configured part of the kernel command line as the boot-menu tools pass it on.
#pragma once

#include <string>
#include <vector>

#include "bootmenu/args.h"

namespace bootmenu {

// The command line without its "root=" words: the tools put the installed system's own
// root=/dev/VG/root first, and the kernel and the initramfs take the last one given, so a
// configured one would win. dropped receives the words taken out.
std::string WithoutRoot(const std::string& cmdline, std::vector<std::string>& dropped);

// Takes the "root=" words out of opts.cmdline, with a warning naming each.
void DropRoot(Tool tool, ToolOptions& opts);

}  // namespace bootmenu
