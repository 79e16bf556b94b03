/*
 * Puts a dpkg setting into the target and takes it out again, with the exit-removal list covering
 * a run that ends in between. Placing creates the directories, then the file, and only logs a
 * failure. Removal must come later in the same run, and its failure goes to the fatal check.
 */
#include "target/fast_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "frame/exit_status.h"
#include "frame/fatal.h"
#include "frame/globals.h"
#include "logging/logger.h"
#include "utils/error.h"
#include "utils/exit_removals.h"
#include "utils/fdio.h"
#include "utils/i18n.h"
#include "utils/strings.h"

namespace target {
namespace {

constexpr const char* kUnsafeIoText = "# the installer's, removed when it ends\nforce-unsafe-io\n";

std::string SettingPath() { return frame::G().chrootDir + kUnsafeIoFile; }

// mkdir with an exact mode: the umask of whoever started the installer must not reach /etc.
utils::Err MakeDir(const std::string& path) {
  if (::mkdir(path.c_str(), 0755) == 0) {
    if (::chmod(path.c_str(), 0755) != 0) return utils::MakeErr(utils::PathErrText("chmod", path, errno));
    return std::nullopt;
  }
  // An existing directory keeps its mode; only one made here gets the chmod.
  if (errno == EEXIST) return std::nullopt;
  return utils::MakeErr(utils::PathErrText("mkdir", path, errno));
}

utils::Err WriteSetting(const std::string& path) {
  const std::string root = frame::G().chrootDir;
  // Parents come first, since mkdir makes one level at a time.
  for (const char* dir : {"/etc", "/etc/dpkg", "/etc/dpkg/dpkg.cfg.d"})
    if (auto err = MakeDir(root + dir)) return err;
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return utils::MakeErr(utils::PathErrText("open", path, errno));
  // Listed before the first write, so a half-written file is also removed if the run ends early.
  utils::RemoveOnExit(path);
  utils::Err err;
  // The mode given to open is cut by the umask and ignored for an existing file, so it is set
  // again here.
  if (::fchmod(fd, 0644) != 0) err = utils::MakeErr(utils::PathErrText("chmod", path, errno));
  if (!err && !utils::WriteAll(fd, kUnsafeIoText))
    err = utils::MakeErr(utils::PathErrText("write", path, errno));
  // The descriptor is closed on every path from here, and an earlier error is kept over one from
  // close.
  if (::close(fd) != 0 && !err) err = utils::MakeErr(utils::PathErrText("close", path, errno));
  return err;
}

}  // namespace

void PlaceUnsafeIo() {
  const std::string path = SettingPath();
  utils::Err err = WriteSetting(path);
  logging::Alert({err, err ? "warn" : "info", tr("making file") + ": " + path});
}

void RemoveUnsafeIo() {
  const std::string path = SettingPath();
  utils::Err err;
  // A file that is already gone counts as removed, as when placing it failed.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) err = utils::MakeErr(utils::PathErrText("remove", path, errno));
  // Taken off the list only after a successful removal; otherwise the path stays listed when the
  // fatal check runs.
  if (!err) utils::KeepOnExit(path);
  frame::ErrorCheck(err, tr("remove file") + ": " + path, frame::kExitRemove);
  logging::Alert({std::nullopt, "info", tr("remove file") + ": " + path});
}

}  // namespace target
