// Interim definition of disk::CheckPart until the partitioning module provides it.
#include "disk/check_part.h"

#include "frame/globals.h"
#include "utils/strings.h"

namespace disk {

std::string CheckPart(const std::string& disk) {
  const std::string command =
      "cat /proc/devices |awk '/( mmc)|( blkext)/{print $1}'|grep $(lsblk " + utils::ShellQuote(disk) +
      " --nodeps --noheadings --output MAJ:MIN|awk -F: '{print $1}')";
  auto [out, err] = frame::G().mainShell.ShellExec(command);
  return !err && !out.empty() ? "p" : "";
}

}  // namespace disk
