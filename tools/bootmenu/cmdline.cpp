/*
 * Splits the configured command line into words and joins the kept ones with single spaces; each
 * dropped word is collected and reported once opts.cmdline has been replaced.
 */
#include "bootmenu/cmdline.h"

#include "utils/strings.h"

namespace bootmenu {

std::string WithoutRoot(const std::string& cmdline, std::vector<std::string>& dropped) {
  std::string out;
  for (const std::string& word : utils::Fields(cmdline)) {
    if (word.starts_with("root=")) {
      dropped.push_back(word);
      continue;
    }
    // "quiet root=/dev/sda1 ro" comes out as "quiet ro".
    out += (out.empty() ? "" : " ") + word;
  }
  return out;
}

void DropRoot(Tool tool, ToolOptions& opts) {
  std::vector<std::string> dropped;
  opts.cmdline = WithoutRoot(opts.cmdline, dropped);
  for (const std::string& word : dropped)
    Say(tool, opts, "warn", "dropped \"" + word + "\" from the command line: the root is root=/dev/" + opts.vg + "/root");
}

}  // namespace bootmenu
