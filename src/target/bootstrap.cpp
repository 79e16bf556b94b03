#include "target/bootstrap.h"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "frame/config.h"
#include "frame/exit_status.h"
#include "frame/fatal.h"
#include "frame/globals.h"
#include "logging/dialog.h"
#include "logging/funcname.h"
#include "logging/logger.h"
#include "target/repo_copy.h"
#include "target/sources.h"
#include "utils/files.h"
#include "utils/i18n.h"
#include "utils/strings.h"

namespace target {
namespace {

using utils::ShellQuote;

constexpr const char* kMainSources = "/etc/apt/sources.list.d/zorv.sources";
constexpr const char* kSnapshotSources = "/etc/apt/sources.list.d/snapshot.sources";

// A key without a configured path yields an empty string rather than an error.
std::string ToolPath(const std::string& key) {
  const auto& tools = frame::G().settings.ToolPaths;
  auto it = tools.find(key);
  return it == tools.end() ? std::string() : it->second;
}

// The bootstrap command: every blank of the package list becomes a comma.
std::string BootstrapCommand() {
  const frame::Globals& g = frame::G();
  std::string include = g.config.Pack.Debootstrap;
  // The tool takes its package list as one comma-separated argument: "vim less" becomes
  // "vim,less". Blanks are replaced one for one, so two in a row give two commas.
  std::replace(include.begin(), include.end(), ' ', ',');
  return fmt::format("{} --arch={} --include={} {} {} {}", ShellQuote(ToolPath("DEBOOTSTRAP")),
                     ShellQuote(g.config.Arch), ShellQuote(include), ShellQuote(g.config.Distribution),
                     ShellQuote(g.chrootDir), ShellQuote(g.targetRepoUrl));
}

// On the boards' eMMC every one of dpkg's per-file syncs costs a commit of the device's
// cache. A run cut off half-way is wiped and made again, so only its end must be durable:
// dpkg unpacks without those syncs from the bootstrap's second stage on (debootstrap
// extracts its packages beside this file and leaves it), and the final flush makes
// everything durable at once.
void AllowUnsafeIo() {
  const std::string& root = frame::G().chrootDir;
  const std::string dir = root + "/etc/dpkg/dpkg.cfg.d";
  frame::ErrorCheck(utils::MakeDirAll(dir, 0755), tr("make dir") + ": " + dir, frame::kExitMakeDir);
  const std::string file = root + kUnsafeIo;
  frame::ErrorCheck(utils::MakeFile(file, "force-unsafe-io"), tr("making file") + ": " + file, frame::kExitMakeFile);
}

}  // namespace

utils::Err DropUnsafeIo() {
  const std::string file = frame::G().chrootDir + kUnsafeIo;
  if (::unlink(file.c_str()) != 0 && errno != ENOENT)
    return utils::MakeErr(utils::PathErrText("remove", file, errno));
  return std::nullopt;
}

void Bootstrap(const LivePaths& paths) {
  logging::TraceEntry();
  const auto start = std::chrono::steady_clock::now();
  frame::Globals& g = frame::G();
  const frame::RepoChoice repo = frame::ChooseRepo(g.config, frame::RepoMoment::Bootstrap, g.settings.RepoScope);
  g.targetRepoUrl = repo.url;
  if (g.config.Standalone) {
    // The bootstrap reads the copy: it must be whole before the bootstrap starts.
    frame::ErrorCheck(CopyRepo(paths), tr("Copying repo") + ": " + paths.repoDir, frame::kExitCommand);
    frame::TimeIsDone(tr("Copying repo") + ": " + tr("completed"), start);
  }

  AllowUnsafeIo();
  g.currentCommand = BootstrapCommand();
  frame::ErrorCheck(logging::DialogExec(g.mainShell, g.currentCommand, g.backTitle, tr("Debootstraping")),
                    tr("Debootstraping"), frame::kExitCommand);
  frame::TimeIsDone(tr("Debootstraping") + ": " + tr("completed"), start);

  InstallKeys(repo.keyFile, true, paths);
  WriteSources(kMainSources, g.targetRepoUrl);
  const std::string hostname = g.chrootDir + "/etc/hostname";
  frame::ErrorCheck(utils::MakeFile(hostname, g.settings.HostName), tr("making file") + ": " + hostname,
                    frame::kExitMakeFile);
}

void FinalSources(const LivePaths& paths) {
  logging::TraceEntry();
  frame::Globals& g = frame::G();
  const frame::RepoChoice repo = frame::ChooseRepo(g.config, frame::RepoMoment::Final, g.settings.RepoScope);
  // The snapshot file is written only when the choice names a snapshot; the main source file below
  // is written either way.
  if (!repo.snapshot.empty()) WriteSources(kSnapshotSources, repo.snapshot);
  g.targetRepoUrl = repo.url;
  InstallKeys(repo.keyFile, false, paths);
  WriteSources(kMainSources, g.targetRepoUrl);

  const std::string list = g.chrootDir + "/etc/apt/sources.list";
  utils::Err removed;
  // A failed removal, a list that does not exist included, is passed to the log and the phase goes
  // on.
  if (::unlink(list.c_str()) != 0) removed = utils::MakeErr(utils::PathErrText("remove", list, errno));
  logging::Alert({removed, "info", tr("remove file") + ": " + list});

  if (g.config.Standalone) {
    // The copy goes last, once the main source file has been rewritten for the final repository.
    const std::string copy = g.chrootDir + "/repo";
    frame::ErrorCheck(utils::RemoveAll(copy), tr("remove") + ": " + copy, frame::kExitRemove);
  }
}

}  // namespace target
