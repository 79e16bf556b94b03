// mknsh: the UEFI shell start-up script that boots the installed system.
#pragma once

#include <string>
#include <vector>

#include "bootmenu/esp.h"
#include "utils/error.h"

namespace bootmenu {

// The text of startup.nsh. The script tries the shell's file systems fs0 to fs15 and starts
// the kernel from the first one that holds it, as in
//   fs%i:\EFI\zorv_linux\vmlinuz-V initrd=\EFI\zorv_linux\initrd.img-V root=/dev/VG/root CMDLINE
// (the kernel's EFI stub reads initrd= relative to the volume it was loaded from). An error
// when the command line or a name holds a character the UEFI shell would interpret
// (% ^ # " < > |), a control character or a non-ASCII one: the script would not pass it on.
utils::Err StartupScript(const EspImages& images, const std::string& vg, const std::string& cmdline,
                         std::string& out);

// The whole tool: parses args (without the program name), finds the partition below -p
// with the mount table at mountsPath and writes startup.nsh at its root (mode 0644).
// Returns the exit status: 0 done or -h, 1 failed, 2 bad options. Messages go to stderr.
int RunMknsh(const std::vector<std::string>& args, const std::string& mountsPath = "/proc/self/mounts");

}  // namespace bootmenu
