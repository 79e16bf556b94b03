#include "target/repo_copy.h"

#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <future>
#include <string>
#include <vector>

#include "frame/globals.h"
#include "logging/dialog.h"
#include "logging/logger.h"
#include "utils/i18n.h"
#include "utils/strings.h"

namespace target {
namespace {

using utils::ShellQuote;

// A file that exists exactly while the copy runs: the gauge loop stops when it is gone.
class CopyMarker {
 public:
  explicit CopyMarker(const std::string& dir) {
    std::vector<char> name(dir.begin(), dir.end());
    const std::string suffix = "/repo-copy.XXXXXX";
    name.insert(name.end(), suffix.begin(), suffix.end());
    name.push_back('\0');
    int fd = ::mkstemp(name.data());
    if (fd < 0) {
      err_ = utils::MakeErr(utils::PathErrText("mkstemp", dir + suffix, errno));
      return;
    }
    ::close(fd);
    path_ = name.data();
  }
  const std::string& path() const { return path_; }
  const utils::Err& err() const { return err_; }

 private:
  std::string path_;
  utils::Err err_;
};

// Removes the marker when the copy task ends, however it ends.
struct MarkerRemover {
  std::string path;
  ~MarkerRemover() { ::unlink(path.c_str()); }
};

// A positive entry count, or 0 when the text is not one.
long ParseTotal(const std::string& text) {
  long total = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), total);
  if (ec != std::errc() || end != text.data() + text.size() || total <= 0) return 0;
  return total;
}

// Prints each new percentage of copied entries, every half second, until all entries
// are there or the marker is gone. Without a total it only waits for the marker.
std::string GaugeLoop(const std::string& copied, long total, const std::string& marker) {
  const std::string running = "[[ -e " + ShellQuote(marker) + " ]]";
  if (total <= 0) return "while " + running + "; do sleep 0.5; done";
  return "prev=0; for ((ix=0;ix<100;ix=$[$(find " + ShellQuote(copied) + "|wc -l)*100/" + std::to_string(total) +
         "])); do " + running + " || break; [[ ${prev} == ${ix} ]] || { prev=${ix}; echo ${ix}; }; sleep 0.5; done";
}

}  // namespace

utils::Err CopyRepo(const LivePaths& paths) {
  logging::Alert({std::nullopt, "trace", tr("Copying repo")});
  frame::Globals& g = frame::G();
  const std::string copyCommand = "cp -rv " + ShellQuote(paths.repoDir) + " " + ShellQuote(g.chrootDir);
  const logging::TlogShell copyShell{"bash", {0, 0}};

  CopyMarker marker(paths.tmpDir);
  if (marker.err()) {  // no way to tell the gauge when the copy ends: copy without it
    logging::Alert({marker.err(), "warn", tr("Copying repo")});
    return copyShell.ShellExec(copyCommand).err;
  }
  // The task only copies and reports; what a failure means is decided on this flow.
  std::future<utils::Err> copy = std::async(std::launch::async, [copyShell, copyCommand, path = marker.path()] {
    MarkerRemover remover{path};
    return copyShell.ShellExec(copyCommand).err;
  });

  g.currentCommand = "find " + ShellQuote(paths.repoDir) + "|wc -l";
  auto [count, countErr] = g.mainShell.ShellExec(g.currentCommand);
  if (countErr) logging::Alert({countErr, "warn", g.currentCommand});

  const logging::TlogShell gauge{"bash", {g.mainShell.TTYsize.X / 2, g.mainShell.TTYsize.Y / 4}};
  g.currentCommand = GaugeLoop(g.chrootDir + "/repo", countErr ? 0 : ParseTotal(count), marker.path());
  (void)logging::Dialog(gauge, g.currentCommand, g.backTitle, tr("Copying repo"), tr("Please wait") + "...",
                        "gauge");
  return copy.get();
}

}  // namespace target
