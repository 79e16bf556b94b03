#include "target/boot.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <fmt/format.h>
#include <re2/re2.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "frame/exit_status.h"
#include "frame/fatal.h"
#include "frame/globals.h"
#include "logging/dialog.h"
#include "logging/funcname.h"
#include "logging/logger.h"
#include "utils/fdio.h"
#include "utils/files.h"
#include "utils/i18n.h"
#include "utils/strings.h"

namespace target {
namespace {

constexpr const char* kAssets = "/usr/local/libexec/assets";
constexpr const char* kProductName = "Zorv Linux";
constexpr const char* kMarkerText = "do not delete this system file";

// The GRUB configuration: {0} product name, {1} its directory name, {2} kernel stem,
// {3} initrd stem, {4} kernel version, {5} EFI partition UUID, {6} root UUID, {7} command line.
constexpr const char* kGrubTemplate =
    "\n"
    "set default=0\n"
    "set timeout=3\n"
    "\n"
    "set menu_color_normal=white/black\n"
    "set menu_color_highlight=black/light-gray\n"
    "set GRUB_TERMINAL=console\n"
    "\n"
    "loadfont unicode\n"
    "menuentry \"{0}\" {{\n"
    "\techo \"Welcome to {0}\"\n"
    "\tsearch --fs-uuid --set root --no-floppy {5}\n"
    "\tlinux ($root)/EFI/{1}/{2}-{4} root=UUID={6} {7}\n"
    "\tinitrd ($root)/EFI/{1}/{3}-{4}\n"
    "}}\n";

// Every value is quoted with utils::ShellQuote, so a quote in the configuration stays
// part of the value instead of ending the word.
constexpr const char* kMknsh = "mknsh -p {} -vg {} -k {} -ll {} --cmdline {}";
constexpr const char* kMkefimenu = "mkefimenu -vg {} -k {} -ll {} -c --cmdline {} --label {}";

std::string Q(const std::string& value) { return utils::ShellQuote(value); }

// The boot tools stop on a level they do not know: they get the run's level when it is
// one (in any letter case), else "info".
std::string ToolLevel() {
  const std::string level = utils::ToLower(frame::G().settings.LogLevel);
  return logging::LevelMap.count(level) ? level : "info";
}

// The boot tools' failure leaves the machine without its start-up script or boot entry:
// the run goes on, but the failure is an error in the log.
void LogToolResult(const utils::Err& err, const std::string& text) {
  logging::Alert({err, err ? "error" : "debug", text});
}

utils::Err MakeDirs(const std::string& dir) { return utils::MakeDirAll(dir, 0755); }


// Runs a command line on the live system as the phase's current command.
utils::Err Run(const std::string& command) { return frame::RunCurrent(command).err; }

std::string BootDir() { return frame::G().chrootDir + "/" + frame::G().config.BootPath; }
std::string EfiDir() { return BootDir() + "/EFI"; }

// 5a: a virtual machine or a chroot.
void VirtualMachineFiles() {
  const std::string firmware = frame::G().chrootDir + "/lib/firmware";
  frame::ErrorCheck(MakeDirs(firmware), tr("make dir") + ": " + firmware, frame::kExitMakeDir);
  const std::string stub = firmware + "/ast_dp501_fw.bin";
  frame::ErrorCheck(utils::MakeFile(stub, ""), tr("making file") + ": " + stub, frame::kExitMakeFile);

  const std::string script = BootDir() + "/startup.nsh";
  std::string text;
  if (utils::Err err = utils::ReadWholeFile(script, text)) {
    logging::Alert({err, "warn", tr("read file") + ": " + script});
    return;
  }
  if (utils::Err err = utils::WriteWholeFile(script, StripEarlycon(text), O_WRONLY | O_CREAT | O_TRUNC, 0644)) {
    logging::Alert({err, "warn", tr("write file") + ": " + script});
    return;
  }
  // Rewriting keeps the file's mode: the script is 0644 however it was left.
  if (::chmod(script.c_str(), 0644) != 0)
    logging::Alert({utils::MakeErr(utils::PathErrText("chmod", script, errno)), "warn", tr("write file") + ": " + script});
}

// 6: the Elvees loader, the shell in the loader's place and the device trees.
void ElveesFiles(const std::string& version) {
  frame::Globals& g = frame::G();
  const std::string boot = EfiDir() + "/boot";
  frame::ErrorCheck(MakeDirs(boot), tr("make dir") + ": " + g.config.BootPath + "/EFI/boot", frame::kExitMakeDir);
  frame::ErrorCheck(Run(std::string("cp ") + kAssets + "/bootaa64.efi " + Q(boot)), tr("copying bootaa64.efi"),
                    frame::kExitCommand);
  frame::ErrorCheck(Run(std::string("cp ") + kAssets + "/shellaa64.efi " + Q(boot + "/grubaa64.efi")),
                    tr("copying shellaa64.efi"), frame::kExitCommand);
  const std::string dtb = g.chrootDir + "/usr/lib/linux-image-" + version + "/elvees";
  if (!utils::PathExists(dtb)) return;
  frame::ErrorCheck(Run("cp -r " + Q(dtb) + " " + Q(BootDir() + "/dtb")), tr("copying dtb"), frame::kExitCommand);
}

// 7: the firmware's boot entry.
utils::Err FirmwareMenu(const std::string& version, const std::string& cmdLine) {
  const frame::RunSettings& s = frame::G().settings;
  utils::Err err =
      Run(fmt::format(fmt::runtime(kMkefimenu), Q(s.VgName), Q(version), Q(ToolLevel()), Q(cmdLine),
                      Q(frame::G().config.ZorvLabel)));
  LogToolResult(err, tr("make EFI menu"));
  return err;
}

// 8: the GRUB configuration; an error when GRUB's EFI files could not be copied.
utils::Err GrubFiles(const std::string& version, const std::string& cmdLine) {
  frame::Globals& g = frame::G();
  const std::string boot = EfiDir() + "/boot";
  const std::string debian = EfiDir() + "/debian";
  frame::ErrorCheck(MakeDirs(boot), tr("make dir") + ": " + g.config.BootPath + "/EFI/boot", frame::kExitMakeDir);
  frame::ErrorCheck(MakeDirs(debian), tr("make dir") + ": " + g.config.BootPath + "/EFI/debian",
                    frame::kExitMakeDir);
  utils::Err copied = Run(std::string("cp ") + kAssets + "/*.efi " + Q(boot));
  if (copied) logging::Alert({copied, "warn", tr("copying efi files")});
  auto uuid = [&g](const char* name) {
    auto it = g.partPlan.find(name);
    return it == g.partPlan.end() ? std::string() : it->second.UUID;
  };
  GrubEntry entry{g.config.KernelName, g.config.InitrdName, version, uuid("boot"), uuid("root"), cmdLine};
  const std::string cfg = debian + "/grub.cfg";
  frame::ErrorCheck(utils::MakeFile(cfg, GrubConfig(entry)), tr("making file") + ": " + cfg, frame::kExitMakeFile);
  return copied;
}

// The ways this machine can start the installed system, made or failed.
struct BootPaths {
  std::vector<std::string> made, failed;
  void Add(const std::string& name, const utils::Err& err) { (err ? failed : made).push_back(name); }
};

// No way to start the system ends the run; a failed one beside another that works is shown
// where the operator looks (a box in dialog mode, the terminal in stdout mode).
void CheckBootPaths(const BootPaths& paths) {
  frame::Globals& g = frame::G();
  if (paths.failed.empty()) return;
  const std::string failed = tr("not made") + ": " + utils::ListText(paths.failed);
  if (paths.made.empty()) frame::ErrorCheck(utils::MakeErr(failed), tr("boot set-up"), frame::kExitCommand);
  const std::string text = tr("boot set-up") + ": " + failed + "; " + tr("the machine starts through") + ": " +
                           utils::ListText(paths.made);
  logging::Alert({std::nullopt, "error", text});
  if (!g.settings.Verbose) {
    const logging::TlogShell autoSized{"bash", {0, 0}};
    (void)logging::DialogMsgBox(autoSized, g.backTitle, tr("ERROR"), text);
  }
}

}  // namespace

utils::Err KernelVersion(const std::string& dir, const std::string& kernelName, std::string& version) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) return utils::MakeErr(utils::PathErrText("open", dir, errno));
  std::vector<std::string> found;
  while (const dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name != "." && name != ".." && name.compare(0, kernelName.size(), kernelName) == 0) found.push_back(name);
  }
  ::closedir(d);
  std::sort(found.begin(), found.end());
  const std::string pattern = dir + "/" + kernelName + "*";
  if (found.empty()) return utils::MakeErr("no kernel image " + pattern);
  if (found.size() > 1) return utils::MakeErr("several kernel images " + pattern + ": " + utils::ListText(found));
  size_t dash = found[0].find('-');
  if (dash == std::string::npos || dash + 1 == found[0].size())
    return utils::MakeErr("no version in the kernel image name " + dir + "/" + found[0]);
  version = found[0].substr(dash + 1);
  return std::nullopt;
}

utils::Err KernelCmdLine(const frame::TBoardTexts& section, bool cryptEnabled, std::string& out) {
  std::string base;
  if (utils::Err err = frame::PickBoard(section, base)) return err;
  out = base + (cryptEnabled ? " iscrypt=true" : " iscrypt=false");
  return std::nullopt;
}

std::string StripEarlycon(const std::string& text) {
  // A word never spans a line break, so the word's characters exclude them too.
  static const RE2 kEarlycon("earlycon[^ \r\n]* ");
  std::string out = text;
  RE2::GlobalReplace(&out, kEarlycon, "");
  return out;
}

std::string GrubConfig(const GrubEntry& e) {
  std::string dirName = utils::ToLower(kProductName);
  std::replace(dirName.begin(), dirName.end(), ' ', '_');
  return fmt::format(fmt::runtime(kGrubTemplate), kProductName, dirName, e.kernelName, e.initrdName, e.version,
                     e.bootUuid, e.rootUuid, e.cmdLine);
}

BootSteps BootStepsFor(bool virtio, bool elvees, bool grubMenu) {
  BootSteps s;
  s.earlycon = virtio;
  s.elveesFiles = elvees;
  s.efiMenu = !virtio && !elvees;
  s.grubConfig = s.efiMenu && grubMenu;
  return s;
}

void SetUpBoot() {
  logging::TraceEntry();
  frame::Globals& g = frame::G();
  frame::RunSettings& s = g.settings;
  const std::string productDir = EfiDir() + "/" + s.LabelDir;

  // 1: the product's EFI directory stays.
  const std::string marker = productDir + "/.notrm";
  frame::ErrorCheck(utils::MakeFile(marker, kMarkerText), tr("making file") + ": " + marker, frame::kExitMakeFile);

  // 2: the installed kernel.
  std::string version;
  utils::Err versionErr = KernelVersion(productDir, g.config.KernelName, version);
  if (!versionErr) g.kernelVersion = version;
  frame::ErrorCheck(versionErr, tr("get kernel version"),
                    frame::kExitCommand);
  s.KernelVer = version;
  logging::Alert({std::nullopt, "debug", tr("get kernel version") + ": " + version});

  // 3: the command line. Start-up refuses a configuration without a pick already.
  std::string cmdLine;
  frame::ErrorCheck(KernelCmdLine(g.config.CmdLine, s.CryptEnabled, cmdLine), tr("kernel command line"),
                    frame::kExitConfigDecode);

  // 4: the EFI shell script, on every machine.
  BootPaths paths;
  utils::Err nsh =
      Run(fmt::format(fmt::runtime(kMknsh), Q(g.chrootDir), Q(s.VgName), Q(version), Q(ToolLevel()), Q(cmdLine)));
  LogToolResult(nsh, tr("make startup.nsh"));
  paths.Add("startup.nsh", nsh);

  // 5: by machine and board.
  const BootSteps steps = BootStepsFor(s.Virtio, s.Elvees, s.GrubMenu);
  if (steps.earlycon) VirtualMachineFiles();
  if (steps.elveesFiles) ElveesFiles(version);
  if (steps.efiMenu) paths.Add(tr("firmware boot entry"), FirmwareMenu(version, cmdLine));
  if (steps.grubConfig) paths.Add("GRUB", GrubFiles(version, cmdLine));
  CheckBootPaths(paths);
}

}  // namespace target
