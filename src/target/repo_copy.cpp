#include "target/repo_copy.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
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

// The copy's working files in a private directory: "list", the copy's verbose output (one
// line per copied entry), which the gauge counts without walking the copied tree, and
// "end", a pipe through which the copy task says it has ended. This object keeps the pipe
// open for reading and writing, so the task's word waits in it even when the gauge has not
// opened it yet.
class CopyChannel {
 public:
  explicit CopyChannel(const std::string& dir) {
    std::vector<char> name(dir.begin(), dir.end());
    const std::string suffix = "/repo-copy.XXXXXX";
    name.insert(name.end(), suffix.begin(), suffix.end());
    name.push_back('\0');
    if (::mkdtemp(name.data()) == nullptr) {
      err_ = utils::MakeErr(utils::PathErrText("mkdtemp", dir + suffix, errno));
      return;
    }
    dir_ = name.data();
    if (::mkfifo(End().c_str(), 0600) != 0 || (fd_ = ::open(End().c_str(), O_RDWR | O_CLOEXEC)) < 0) {
      err_ = utils::MakeErr(utils::PathErrText("mkfifo", End(), errno));
      return;
    }
    // The list exists before either task starts: a gauge that looks before the copy has
    // written a line counts 0 instead of failing on a missing file.
    const int list = ::open(List().c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (list < 0)
      err_ = utils::MakeErr(utils::PathErrText("open", List(), errno));
    else
      ::close(list);
  }
  ~CopyChannel() {
    if (fd_ >= 0) ::close(fd_);
    if (dir_.empty()) return;
    ::unlink(List().c_str());
    ::unlink(End().c_str());
    ::rmdir(dir_.c_str());
  }
  CopyChannel(const CopyChannel&) = delete;
  CopyChannel& operator=(const CopyChannel&) = delete;

  std::string List() const { return dir_ + "/list"; }
  std::string End() const { return dir_ + "/end"; }
  const utils::Err& err() const { return err_; }
  // Called by the copy task when the copy has ended, however it ended.
  void SayEnded() const {
    if (fd_ >= 0) (void)!::write(fd_, "\n", 1);
  }

 private:
  std::string dir_;
  int fd_ = -1;
  utils::Err err_;
};

// A positive entry count, or 0 when the text is not one.
long ParseTotal(const std::string& text) {
  long total = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), total);
  if (ec != std::errc() || end != text.data() + text.size() || total <= 0) return 0;
  return total;
}

// Prints each new percentage of copied entries (lines of the copy's list) until all
// entries are there or the copy has ended; it looks at the list five times a second and
// wakes at once when the copy ends. Without a total it only waits for the end.
std::string GaugeLoop(const CopyChannel& channel, long total) {
  const std::string open = "exec 3<>" + ShellQuote(channel.End()) + "; ";
  if (total <= 0) return open + "read -r -u 3";
  return open + "prev=0; while :; do ix=$(( $(wc -l <" + ShellQuote(channel.List()) + ")*100/" +
         std::to_string(total) +
         " )); (( ix < 100 )) || break; (( ix == prev )) || { prev=${ix}; echo ${ix}; }; "
         "read -r -t 0.2 -u 3 && break; done";
}

}  // namespace

utils::Err CopyRepo(const LivePaths& paths) {
  logging::Alert({std::nullopt, "trace", tr("Copying repo")});
  frame::Globals& g = frame::G();
  const std::string copyCommand = "cp -rv " + ShellQuote(paths.repoDir) + " " + ShellQuote(g.chrootDir);
  const logging::TlogShell copyShell{"bash", {0, 0}};

  CopyChannel channel(paths.tmpDir);
  if (channel.err()) {  // no way to follow the copy: copy without the gauge
    logging::Alert({channel.err(), "warn", tr("Copying repo")});
    return copyShell.ShellExec(copyCommand).err;
  }
  // The list goes to the log as before and, through tee, to the gauge; the copy's status
  // is cp's. The task only copies and reports; what a failure means is decided on this flow.
  const std::string listedCopy = "set -o pipefail; " + copyCommand + " | tee " + ShellQuote(channel.List());
  std::future<utils::Err> copy = std::async(std::launch::async, [copyShell, listedCopy, &channel] {
    struct Ended {  // however the task ends
      const CopyChannel& channel;
      ~Ended() { channel.SayEnded(); }
    } ended{channel};
    return copyShell.ShellExec(listedCopy).err;
  });

  g.currentCommand = "find " + ShellQuote(paths.repoDir) + "|wc -l";
  auto [count, countErr] = g.mainShell.ShellExec(g.currentCommand);
  if (countErr) logging::Alert({countErr, "warn", g.currentCommand});

  const logging::TlogShell gauge{"bash", {g.mainShell.TTYsize.X / 2, g.mainShell.TTYsize.Y / 4}};
  g.currentCommand = GaugeLoop(channel, countErr ? 0 : ParseTotal(count));
  (void)logging::Dialog(gauge, g.currentCommand, g.backTitle, tr("Copying repo"), tr("Please wait") + "...",
                        "gauge");
  return copy.get();
}

}  // namespace target
