/*
 * Writes the target's configuration from the live system, partly as whole files and partly through
 * shell commands whose paths start with chrootDir. WriteSystemFiles takes volumes and settings
 * from the shared Globals and builds fstab, locale, profile alias, EFI link and firmware in that
 * order. WriteServices later adds the cpuinfo unit and the login banner. The small helpers decide
 * how serious a failure is: MakeTargetFile, AppendFstab and RunFatal pass it to ErrorCheck,
 * RunTolerated only logs a warning.
 */
#include "target/sysfiles.h"

#include <unistd.h>

#include <string>

#include "clock/clock_phase.h"
#include "frame/exit_status.h"
#include "frame/fatal.h"
#include "frame/globals.h"
#include "logging/dialog.h"
#include "logging/funcname.h"
#include "logging/logger.h"
#include "utils/files.h"
#include "utils/i18n.h"
#include "utils/strings.h"

namespace target {
namespace {

// Console and locale of the target, run on the live system; %[1]s is the target's root.
// It switches the console to UTF-8 CyrSlav, sets LANG in /etc/environment and
// /etc/locale.conf, enables the ru_RU and en_US UTF-8 locales and links the Moscow zone.
constexpr const char* kConsoleLocale =
    "\n"
    "if [[ -f %[1]s/etc/default/console-setup ]]; then\n"
    "\tsed -i -e 's/CHARMAP=.*/CHARMAP=\"UTF-8\"/' -e 's/CODESET=.*/CODESET=\"CyrSlav\"/' %[1]s/etc/default/console-setup;\n"
    "else\n"
    "\techo -e 'CHARMAP=\"UTF-8\"\\nCODESET=\"CyrSlav\"' >%[1]s/etc/default/console-setup;\n"
    "fi;\n"
    "echo 'LANG=\"ru_RU.UTF-8\"' >>%[1]s/etc/environment;\n"
    "sed -i 's/\\(#.*\\)\\(ru_RU\\|en_US\\)\\(\\.UTF-8 UTF-8\\)/\\2\\3/' %[1]s/etc/locale.gen;\n"
    "echo 'LANG=\"ru_RU.UTF-8\"' >%[1]s/etc/locale.conf;\n"
    "ln -srf %[1]s/usr/share/zoneinfo/Europe/Moscow %[1]s/etc/localtime";

constexpr const char* kProfileAlias = "alias setupclient=\"sysmonconf -c prom $@\"";
// The -r option stores a relative link, so it still resolves once the target's root has become
// "/".
constexpr const char* kEfiLink = "ln -sr %[1]s/%[2]s/EFI %[1]s/boot/EFI";
// The destination is appended after the trailing space. The pattern must stay unquoted for the
// shell to expand it.
constexpr const char* kFirmwareCopy = "cp /usr/local/libexec/assets/*.fw ";

// At boot: the processor's vendor and model (dmidecode, else lscpu) added to a copy of
// /proc/cpuinfo that is bind-mounted over the original.
constexpr const char* kCpuinfoScript =
    "#!/bin/bash\n"
    "\n"
    "which dmidecode && { \\\n"
    "\tdmidecode >/dev/null 2>&1 && { \\\n"
    "\t\tvendor_id=$(dmidecode -s processor-manufacturer)\n"
    "\t\tmodel_name=$(dmidecode -s processor-version)\n"
    "\t}\n"
    "}\n"
    "\n"
    "[[ -z ${vendor_id} || -z ${model_name} ]] && { \\\n"
    "\tvendor_id=$(lscpu |awk -F: '/Vendor ID/{print $2}'|sed -e 's/ \\{2,\\}//g')\n"
    "\tmodel_name=$(lscpu |awk -F: '/Model name/{print $2}'|sed -n '1s/ \\{2,\\}//gp')\n"
    "}\n"
    "\n"
    "sed \"s/^\\(processor.*\\)$/\\1\\nvendor_id       : ${vendor_id}\\nmodel name      : ${model_name}/g\" /proc/cpuinfo >/etc/cpuinfo\n"
    "\n"
    "mount --bind --no-mtab /etc/cpuinfo /proc/cpuinfo\n";

// The ExecStart path has no chroot prefix because systemd reads it in the booted target. With
// RemainAfterExit the unit counts as active after the script has ended, which suits a bind mount
// that stays in place.
constexpr const char* kCpuinfoService =
    "\n"
    "[Unit]\n"
    "Description=Service for adding information about the processor\n"
    "Requires=local-fs.target\n"
    "After=local-fs.target\n"
    "\n"
    "[Service]\n"
    "Type=oneshot\n"
    "ExecStart=/usr/local/bin/cpuinfo.sh\n"
    "RemainAfterExit=true\n"
    "\n"
    "[Install]\n"
    "WantedBy=multi-user.target\n";

// At login: the issue name as a figlet banner, then load, address, memory, disk and uptime.
constexpr const char* kMotdScript =
    "#!/bin/bash\n"
    "\n"
    ". /etc/profile.d/color.sh\n"
    "\n"
    "echo -e ${BLUE}\n"
    "figlet -f slant $(awk '{gsub(\"-\", \" - \", $1); print $1}' /etc/issue.net)\n"
    "echo -e ${RESET}\n"
    "\n"
    "UPTIME=$(uptime -p | sed 's/up //')\n"
    "LOAD=$(cat /proc/loadavg | awk '{print $1\" \"$2\" \"$3}')\n"
    "MEM_INFO=$(free -m | awk '/Mem:/ { printf(\"%3.1f%% of %dMB\", $3/$2*100, $2) }')\n"
    "DISK_INFO=$(df -h / | awk '/\\// { printf(\"%s of %s\", $(NF-1), $2) }')\n"
    "IP_ADDR=$(hostname -I | awk '{print $1}')\n"
    "\n"
    "# 3. ВЫВОД ТАБЛИЦЫ\n"
    "echo \"------------------------------------------------------------\"\n"
    "printf \"${GREEN}%-15s${RESET} %-20s ${GREEN}%-12s${RESET} %s\\n\" \"System load:\" \"$LOAD\" \"IP addr:\" \"$IP_ADDR\"\n"
    "printf \"${GREEN}%-15s${RESET} %-20s ${GREEN}%-12s${RESET} %s\\n\" \"Memory usage:\" \"$MEM_INFO\" \"Disk usage:\" \"$DISK_INFO\"\n"
    "printf \"${GREEN}%-15s${RESET} %-20s\\n\" \"Up time:\" \"$UPTIME\"\n"
    "echo \"------------------------------------------------------------\"\n";

// Expects a path that already includes chrootDir; MakeFile truncates an existing file and ends the
// text with a newline.
void MakeTargetFile(const std::string& path, const std::string& text) {
  frame::ErrorCheck(utils::MakeFile(path, text), tr("making file") + ": " + path, frame::kExitMakeFile);
}

void AppendFstab(const std::string& path, const std::string& line) {
  frame::ErrorCheck(utils::AppendFile(path, line), tr("append file") + ": " + path, frame::kExitAppendFile);
}

// A live-system command whose failure ends the run with 21 and msg (empty: the command).
void RunFatal(const std::string& command, const std::string& msg) {
  frame::ErrorCheck(frame::RunCurrent(command).err, msg.empty() ? command : msg, frame::kExitCommand);
}

// A live-system command whose failure is only a warning.
void RunTolerated(const std::string& command) {
  // The command itself serves as the warning text, and the caller carries on with its next step.
  if (utils::Err err = frame::RunCurrent(command).err) logging::Alert({err, "warn", command});
}

// Step 1: root first, then swap and boot, then every other created volume.
void WriteFstab() {
  const frame::Globals& g = frame::G();
  // An existing fstab is unlinked first, so the table starts as a new file and a symbolic link of
  // that name is not followed. The result is ignored, since the file may be absent.
  const std::string path = g.chrootDir + "/etc/fstab";
  ::unlink(path.c_str());
  // A volume missing from the plan and one without a UUID both give an empty string, which the
  // swap and boot steps below take as "write no line".
  const auto uuidOf = [&](const char* name) {
    auto it = g.partPlan.find(name);
    return it == g.partPlan.end() ? std::string() : it->second.UUID;
  };
  // This call creates the file and the others append, so it has to come first. The last field is
  // the fsck pass: 1 checks root before the volumes marked 2, and 0 leaves swap out.
  MakeTargetFile(path, "UUID=" + uuidOf("root") + "\t/\text4\tdefaults\t1\t1");
  if (std::string uuid = uuidOf("swap"); !uuid.empty())
    AppendFstab(path, "UUID=" + uuid + "\tnone\tswap\tsw\t0\t0");
  // BootPath is kept without a leading slash, so "boot/efi" becomes the mount point "/boot/efi".
  if (std::string uuid = uuidOf("boot"); !uuid.empty())
    AppendFstab(path, "UUID=" + uuid + "\t/" + g.config.BootPath + "\tvfat\tdefaults\t1\t2");
  for (const auto& [name, part] : g.partPlan) {
    // The three names handled above are skipped to avoid double entries, and a volume without a
    // UUID gets no line. Unlike BootPath, Mountpoint is written exactly as stored.
    if (name == "root" || name == "swap" || name == "boot" || part.UUID.empty()) continue;
    AppendFstab(path, "UUID=" + part.UUID + "\t" + part.Mountpoint + "\text4\tdefaults\t1\t2");
  }
}

// Step 5: the target's /boot/EFI points into the EFI system partition.
void LinkEfi() {
  const frame::Globals& g = frame::G();
  const std::string& bootPath = g.config.BootPath;
  // The directory is made before the early return below, so it exists for a BootPath of "boot"
  // too.
  frame::ErrorCheck(utils::MakeDirAll(g.chrootDir + "/" + bootPath + "/EFI", 0755),
                    tr("make dir") + ": " + bootPath + "/EFI", frame::kExitMakeDir);
  // With the EFI system partition at /boot, /boot/EFI is already that directory.
  if (bootPath == "boot") return;
  // With chrootDir "/mnt" and BootPath "boot/efi", the command links /mnt/boot/EFI to
  // /mnt/boot/efi/EFI, and the link itself holds "efi/EFI".
  std::string command = utils::ReplaceAll(kEfiLink, "%[1]s", g.chrootDir);
  command = utils::ReplaceAll(command, "%[2]s", utils::ShellQuote(bootPath));
  RunFatal(command, tr("creating link") + ": " + bootPath);
}

// Step 6: the network firmware of Elvees boards.
void CopyFirmware() {
  const frame::Globals& g = frame::G();
  // cp needs an existing directory as its destination when the pattern matches several files.
  frame::ErrorCheck(utils::MakeDirAll(g.chrootDir + "/lib/firmware/rtl_nic", 0755),
                    tr("make dir") + ": /lib/firmware/rtl_nic", frame::kExitMakeDir);
  RunFatal(kFirmwareCopy + g.chrootDir + "/lib/firmware/rtl_nic/", tr("copying rtl_nic fw"));
}

}  // namespace

void WriteSystemFiles() {
  logging::TraceEntry();
  frame::Globals& g = frame::G();
  WriteFstab();

  const std::string console = tr("Locale console setup");
  // One ReplaceAll call fills in every placeholder, keeping the script's file paths under the
  // target. Among other things the script turns "# ru_RU.UTF-8 UTF-8" in /etc/locale.gen into
  // "ru_RU.UTF-8 UTF-8". locale-gen reads that file, so this step must precede it.
  g.currentCommand = utils::ReplaceAll(kConsoleLocale, "%[1]s", g.chrootDir);
  frame::ErrorCheck(logging::DialogExec(g.mainShell, g.currentCommand, g.backTitle, console), console,
                    frame::kExitCommand);

  const std::string localeGen = tr("Locale generation");
  // The script above names the target's paths itself; this command relies on chrootPrefix instead.
  g.currentCommand = g.chrootPrefix + "locale-gen";
  frame::ErrorCheck(logging::DialogExec(g.mainShell, g.currentCommand, g.backTitle, localeGen), localeGen,
                    frame::kExitCommand);

  MakeTargetFile(g.chrootDir + "/etc/profile.d/zorv.sh", kProfileAlias);
  LinkEfi();
  if (g.settings.Elvees) CopyFirmware();
}

// Failures in the cpuinfo part are fatal, as is failing to create the banner script. The later
// chmod, rm and touch for the message of the day only warn.
void WriteServices() {
  logging::TraceEntry();
  const std::string root = frame::G().chrootDir;

  const std::string script = root + "/usr/local/bin/cpuinfo.sh";
  MakeTargetFile(script, kCpuinfoScript);
  // MakeFile creates files without execute permission, which systemd needs to start the script.
  // The empty message makes RunFatal report the command itself.
  RunFatal("chmod +x " + script, "");

  const std::string unit = root + "/lib/systemd/system/cpuinfo.service";
  MakeTargetFile(unit, kCpuinfoService);
  // Placing the link by hand enables the unit without systemctl. The -r option makes it
  // "../cpuinfo.service", so it carries no trace of the chroot path.
  RunFatal("ln -sfr " + unit + " " + root + "/lib/systemd/system/multi-user.target.wants/", "");

  const std::string motd = root + "/etc/update-motd.d/30-zorv-style";
  MakeTargetFile(motd, kMotdScript);
  // Scripts in update-motd.d run only when they are executable.
  RunTolerated("chmod +x " + motd);

  // Removing before touching leaves an empty regular file, even where /etc/motd held text or was a
  // symbolic link.
  RunTolerated("rm -f " + root + "/etc/motd");
  RunTolerated("touch " + root + "/etc/motd");

  (void)clocksync::IgnoreDhcpServers(root + "/etc/default/ntpsec");
}

}  // namespace target
