#include "target/chroot.h"

#include <fmt/format.h>
#include <fmt/printf.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "disk/partition.h"
#include "frame/exit_status.h"
#include "frame/fatal.h"
#include "frame/globals.h"
#include "logging/dialog.h"
#include "logging/funcname.h"
#include "logging/logger.h"
#include "target/bootstrap.h"
#include "utils/files.h"
#include "utils/i18n.h"
#include "utils/strings.h"

namespace target {
namespace {

using utils::ShellQuote;

struct VirtualFs {
  const char* label;    // in the progress text
  const char* command;  // followed by the quoted mount point
  const char* below;    // the mount point below the chroot directory
};

// Mounted in this order; the first failure stops the sequence.
constexpr VirtualFs kVirtualFs[] = {
    {"PROC", "mount -t proc chproc ", "/proc"},
    {"SYS", "mount -t sysfs chsys ", "/sys"},
    {"DEV", "mount -t devtmpfs chdev ", "/dev"},
    {"DEVPTS", "mount -t devpts chpts ", "/dev/pts"},
};

// Runs command on the main shell as the current command.
utils::Err Run(const std::string& command) { return frame::RunCurrent(command).err; }

// Runs command in a progress box with text; logs the text at info on success.
utils::Err RunBoxed(const std::string& command, const std::string& text) {
  frame::Globals& g = frame::G();
  g.currentCommand = command;
  if (auto err = logging::DialogExec(g.mainShell, command, g.backTitle, text)) return err;
  logging::Alert({std::nullopt, "info", text});
  return std::nullopt;
}

}  // namespace

utils::Err MountVirtualFs() {
  const std::string& root = frame::G().chrootDir;
  for (const VirtualFs& fs : kVirtualFs) {
    const std::string text = fmt::sprintf(tr("Mounting %s virtual fs"), fs.label);
    if (auto err = RunBoxed(fs.command + ShellQuote(root + fs.below), text)) return err;
  }
  return std::nullopt;
}

namespace {

utils::Err MountVolume(const std::string& name, const std::string& mountPoint) {
  frame::Globals& g = frame::G();
  if (name == "boot") {
    if (g.selectedDisks.empty()) return utils::MakeErr("no disk selected for the boot partition");
    const std::string& disk = g.selectedDisks.front();
    return RunBoxed("mount " + ShellQuote(disk + disk::CheckPart(disk) + "1") + " " + ShellQuote(mountPoint),
                    fmt::sprintf(tr("Mounting %s partition"), "BOOT"));
  }
  // The volumes' ext4 goes without write barriers while the target is filled: on the boards'
  // eMMC each one is a commit of the device's cache, and a run cut off half-way is wiped and
  // made again. Finish turns them on again before the final flush.
  return RunBoxed("mount -o nobarrier " + ShellQuote("/dev/" + g.settings.VgName + "/" + name) + " " +
                      ShellQuote(mountPoint),
                  fmt::sprintf(tr("Mounting %s partition"), utils::ToUpper(name)));
}

// The mount point's depth: "/" is 0, "/srv" 1, "/srv/data" 2.
size_t Depth(const std::string& mountPoint) {
  size_t depth = 0;
  bool inName = false;
  for (char c : mountPoint) {
    if (c != '/' && !inName) ++depth;
    inName = c != '/';
  }
  return depth;
}

// The canonical form of path (every link resolved), or the failure.
utils::Err RealPath(const std::string& path, std::string& out) {
  char buf[PATH_MAX];
  if (::realpath(path.c_str(), buf) == nullptr) return utils::MakeErr(utils::PathErrText("realpath", path, errno));
  out = buf;
  return std::nullopt;
}

// None when the mount point below root can be archived, made and mounted on without
// leaving root: no component is "." or "..", no existing component is a symbolic link
// (the target's /var/run points at /run, which is the live system's from here), and the
// deepest existing one resolves below root. Missing components are made later as
// directories.
utils::Err CheckMountPoint(const std::string& root, const std::string& mountPoint) {
  std::string path = root, existing = root;
  for (const std::string& part : utils::Split(mountPoint, "/")) {
    if (part.empty()) continue;
    if (part == "." || part == "..") return utils::MakeErr("mount point " + mountPoint + " leaves the target");
    path += "/" + part;
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) {
      if (errno == ENOENT) break;
      return utils::MakeErr(utils::PathErrText("lstat", path, errno));
    }
    if (S_ISLNK(st.st_mode)) return utils::MakeErr(path + " is a symbolic link");
    existing = path;
  }
  std::string realRoot, realExisting;
  if (auto err = RealPath(root, realRoot)) return err;
  if (auto err = RealPath(existing, realExisting)) return err;
  if (realExisting != realRoot && realExisting.rfind(realRoot == "/" ? realRoot : realRoot + "/", 0) != 0)
    return utils::MakeErr("mount point " + mountPoint + " leaves the target: " + realExisting);
  return std::nullopt;
}

std::string MountFailedText(const std::string& what) { return fmt::sprintf(tr("mounting %s into chrootdir"), what); }

}  // namespace

utils::Err MountChroot(const std::string& name, const LivePaths& paths) {
  logging::TraceEntry();
  if (name == "swap") return std::nullopt;
  frame::Globals& g = frame::G();
  const std::string archive = paths.tmpDir + "/" + name + ".tgz";

  auto entry = g.partPlan.find(name);
  if (entry == g.partPlan.end()) return utils::MakeErr("no partition plan entry " + name);
  const std::string mountPoint = g.chrootDir + entry->second.Mountpoint;
  // Archiving removes files and mounting hides them: both must stay inside the target.
  if (auto err = CheckMountPoint(g.chrootDir, entry->second.Mountpoint)) return err;

  // Only an archive made here is unpacked: one left by an earlier run is not this target's.
  bool archived = false;
  if (name != "root") {
    if (utils::PathExists(mountPoint)) {
      logging::Alert({std::nullopt, "info", tr("tar") + ": " + name});
      if (auto err = Run("tar cfz " + ShellQuote(archive) + " --remove-files -C " + ShellQuote(mountPoint) + " ."))
        return err;
      archived = true;
    }
    if (auto err = utils::MakeDirAll(mountPoint, 0755)) return err;
  }

  if (auto err = MountVolume(name, mountPoint)) return err;

  if (archived) {
    logging::Alert({std::nullopt, "info", tr("untar") + ": " + name});
    if (auto err = Run("tar xfz " + ShellQuote(archive) + " -C " + ShellQuote(mountPoint))) return err;
    if (::unlink(archive.c_str()) != 0) return utils::MakeErr(utils::PathErrText("remove", archive, errno));
  }
  return std::nullopt;
}

std::string ChrootPrefix() {
  const frame::Globals& g = frame::G();
  auto chroot = g.settings.ToolPaths.find("CHROOT");
  return fmt::format("LC_ALL={0} LANG={0} {1} {2} /bin/bash -e -c ", ShellQuote(g.config.Region),
                     ShellQuote(chroot == g.settings.ToolPaths.end() ? "" : chroot->second),
                     ShellQuote(g.chrootDir));
}

utils::Err UmountTmpFs(const std::string& dir) {
  logging::TraceEntry();
  if (Run("grep -q " + ShellQuote(dir + "/[(dev)(sys)(proc)]") + " /proc/mounts")) return std::nullopt;
  frame::Globals& g = frame::G();
  g.currentCommand = "umount --lazy " + ShellQuote(dir) + "/{dev,sys,proc}";
  return logging::DialogExec(g.mainShell, g.currentCommand, g.backTitle, tr("Unmounting") + " dev|sys|proc");
}

utils::Err SyncFs() { return Run("sync --file-system"); }

void MountRoot(const LivePaths& paths) {
  frame::ErrorCheck(MountChroot("root", paths), MountFailedText("root"), frame::kExitCommand);
}

namespace {

// The created volumes other than root and swap, as (mount point, name), parents first: a
// volume mounted at /srv/data must not be hidden by a later /srv.
std::vector<std::pair<std::string, std::string>> MountOrder() {
  std::vector<std::pair<std::string, std::string>> order;
  for (const auto& [name, part] : frame::G().partPlan) {
    if (name == "root" || name == "swap" || part.UUID.empty()) continue;
    order.emplace_back(part.Mountpoint, name);
  }
  std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) {
    const size_t da = Depth(a.first), db = Depth(b.first);
    return da != db ? da < db : a.first < b.first;
  });
  return order;
}

// Write barriers on again on the root volume and every other volume mounted without them
// (all but the EFI partition), so that the flush after it reaches the device's medium.
void RestoreBarriers() {
  frame::Globals& g = frame::G();
  auto volumes = MountOrder();
  if (auto root = g.partPlan.find("root"); root != g.partPlan.end())
    volumes.insert(volumes.begin(), {root->second.Mountpoint, "root"});
  for (const auto& [mountPoint, name] : volumes) {
    if (name == "boot") continue;
    frame::ErrorCheck(Run("mount -o remount,barrier " + ShellQuote(g.chrootDir + mountPoint)), MountFailedText(name),
                      frame::kExitCommand);
  }
}

}  // namespace

void MountRest(const LivePaths& paths) {
  frame::Globals& g = frame::G();
  for (const auto& [mountPoint, name] : MountOrder())
    frame::ErrorCheck(MountChroot(name, paths), MountFailedText(name), frame::kExitMountVolume);
  frame::ErrorCheck(MountVirtualFs(), MountFailedText("proc|sys|dev"), frame::kExitCommand);
  g.chrootPrefix = ChrootPrefix();
}

void Finish() {
  (void)UmountTmpFs(frame::G().chrootDir);
  // The installed system must not keep dpkg's installation-only setting.
  frame::ErrorCheck(DropUnsafeIo(), tr("remove") + ": " + frame::G().chrootDir + kUnsafeIo,
                    frame::kExitRemove);
  RestoreBarriers();
  frame::ErrorCheck(SyncFs(), tr("synchronization file system"), frame::kExitCommand);
}

}  // namespace target
