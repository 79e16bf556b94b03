/*
 * Changes desktop files of the target from outside, through paths below the chroot directory. Both
 * steps take their switches from the shared run settings and return early on a server. A missing
 * unit or unreadable configuration is only logged, while a failing link command goes to the fatal
 * check.
 */
#include "target/desktop.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "frame/exit_status.h"
#include "frame/fatal.h"
#include "frame/globals.h"
#include "logging/funcname.h"
#include "logging/logger.h"
#include "target/conf_edits.h"
#include "utils/fdio.h"
#include "utils/i18n.h"
#include "utils/strings.h"

namespace target {

void LinkPhosh() {
  frame::Globals& g = frame::G();
  if (g.settings.Server) return;
  logging::TraceEntry();
  const std::string unit = g.chrootDir + "/usr/lib/systemd/system/phosh.service";
  struct stat st;
  if (::lstat(unit.c_str(), &st) != 0) {
    logging::Alert({utils::MakeErr(utils::PathErrText("stat", unit, errno)), "warn", tr("not found") + ": " + unit});
    return;
  }
  // The relative link holds no chroot prefix, so it still resolves when the target is booted as
  // its own root.
  g.currentCommand = "ln -sfr " + utils::ShellQuote(unit) + " " +
                     utils::ShellQuote(g.chrootDir + "/etc/systemd/system/graphical.target.wants/");
  frame::ErrorCheck(g.mainShell.ShellExec(g.currentCommand).err, g.currentCommand, frame::kExitCommand);
}

void EditDisplayManager() {
  const frame::Globals& g = frame::G();
  const frame::RunSettings& s = g.settings;
  if (s.Server || (!s.WaylandDisable && !s.AutoLogin)) return;
  logging::TraceEntry();
  const std::string path = g.chrootDir + "/etc/gdm3/daemon.conf";
  std::string text;
  if (utils::Err err = utils::ReadWholeFile(path, text)) {
    logging::Alert({err, "warn", tr("read file") + ": " + path});
    return;
  }
  // Both edits work on one copy in memory, so the file is written at most once, and not at all
  // when nothing changed.
  std::string edited = text;
  if (s.WaylandDisable) edited = DisableWayland(edited);
  if (s.AutoLogin) edited = EnableAutoLogin(edited, s.UserName);
  if (edited == text) return;
  if (utils::Err err = utils::WriteWholeFile(path, edited, O_WRONLY | O_TRUNC, 0644))
    logging::Alert({err, "warn", tr("write file") + ": " + path});
}

}  // namespace target
