/*
 * Installs the base system into the chroot directory with an external bootstrap tool, and later
 * replaces its package sources with those the installed system keeps. Bootstrap picks a
 * repository, stores its URL in the shared globals and builds the tool's command from there.
 * FinalSources chooses again for the final moment and overwrites the same global and the same main
 * source file, so it has to run second.
 */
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

}  // namespace

void Bootstrap(const LivePaths& paths) {
  logging::TraceEntry();
  const auto start = std::chrono::steady_clock::now();
  frame::Globals& g = frame::G();
  const frame::RepoChoice repo = frame::ChooseRepo(g.config, frame::RepoMoment::Bootstrap, g.settings.RepoScope);
  // BootstrapCommand reads the URL from the globals, so this assignment has to come before it.
  g.targetRepoUrl = repo.url;
  if (g.config.Standalone) {
    // The bootstrap reads the copy: it must be whole before the bootstrap starts.
    frame::ErrorCheck(CopyRepo(paths), tr("Copying repo") + ": " + paths.repoDir, frame::kExitCommand);
    frame::TimeIsDone(tr("Copying repo") + ": " + tr("completed"), start);
  }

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
