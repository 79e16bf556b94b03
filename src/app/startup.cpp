#include "app/startup.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <fmt/format.h>

#include "app/instance.h"
#include "build_settings.h"
#include "disk/crypt.h"
#include "disk/names.h"
#include "disk/plan.h"
#include "disk/select.h"
#include "frame/config.h"
#include "frame/exit_status.h"
#include "frame/globals.h"
#include "frame/options.h"
#include "frame/refusals.h"
#include "frame/startup_error.h"
#include "logging/logger.h"
#include "utils/i18n.h"
#include "utils/logroll.h"
#include "utils/paths.h"
#include "utils/strings.h"

namespace frame {
namespace {

const char* const kLocaleDir = "/usr/share/locale";

bool EnvSet(const char* name) { return std::getenv(name) != nullptr; }

std::string ExecutableDir() {
  char buf[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return "";
  return utils::DirName(std::string_view(buf, static_cast<size_t>(n)));
}

std::string VersionText(const std::string& prog) {
  return fmt::format(
      "{} version {}\n"
      "Copyright (C) Zorv Linux developers.\n"
      "This is free software; see the source for copying conditions. There is NO\n"
      "warranty; not even for MERCHANTABILITY or FITNESS FOR A PARTICULAR PURPOSE.\n",
      prog, build::kVersion);
}

// Why creating an entry in dir would fail in a run (an errno value), 0 when it would not.
// A run is root's: to a check by another user, a refusal of permission says nothing.
int CreateFails(const std::string& dir) {
  if (::faccessat(AT_FDCWD, dir.c_str(), W_OK | X_OK, AT_EACCESS) == 0) return 0;
  const int err = errno;
  return (err == EACCES || err == EPERM) && ::geteuid() != 0 ? 0 : err;
}

// Steps 2 to 4: the log directory, created one level deep when missing. A check creates
// nothing: it judges whether the directory could be made.
std::string PrepareLogDir(Refusals& refusals) {
  const char* user = std::getenv("USER");
  std::string dir = "/var/log";
  if (!user) {
    logging::WriteTerm(fmt::format("[ {}{}{} ] - {}\n", "\033[33m", "WARN", "\033[0m", "USER variable is not defined"));
  } else if (std::string(user) != "root") {
    dir = "/home/" + std::string(user) + "/.local/log";
  }
  struct stat st;
  if (::stat(dir.c_str(), &st) == 0 || errno != ENOENT) return dir;
  if (refusals.Checking()) {
    if (int err = CreateFails(utils::DirName(dir)))
      refusals.Note(kExitMakeDir, utils::PathErrText("mkdir", dir, err), std::nullopt, "variable USER");
  } else if (::mkdir(dir.c_str(), 0755) != 0) {
    logging::WriteTerm(fmt::format("[ {}{}{}{} ] - {}\n", "\033[31m", "\033[1m", "ERROR", "\033[0m",
                                   utils::PathErrText("mkdir", dir, errno)));
    throw ExitRequest{kExitMakeDir};
  }
  return dir;
}

void ProbeVirtualisation(RunSettings& s, const logging::TlogShell& shell) {
  if (EnvSet("VIRTIO")) {
    s.Virtio = true;
    return;
  }
  // The logger does not exist yet, so these records are discarded: the probe is silent.
  if (!shell.ShellExec("systemd-detect-virt").err) {
    s.Virtio = true;
    logging::Alert({std::nullopt, "info", tr("detected virt system")});
  } else if (!shell.ShellExec("systemd-detect-virt -r").err) {
    s.Virtio = true;
    logging::Alert({std::nullopt, "info", tr("detected chroot system")});
  } else {
    s.Virtio = false;
    logging::Alert({std::nullopt, "info", tr("detected physical system")});
  }
}

// Step 16. A check opens and rolls nothing: it judges whether the file could be created.
void OpenLog(Globals& g, Refusals& refusals) {
  const RunSettings& s = g.settings;
  if (refusals.Checking()) {
    // A directory still to be made has been judged with the step that makes it.
    struct stat st;
    if (s.LogDisable || ::stat(s.LogDir.c_str(), &st) != 0) return;
    if (int err = CreateFails(s.LogDir))
      refusals.Note(kExitLogFile, tr("create file") + ": " + s.LogFile,
                    utils::MakeErr(utils::PathErrText("open", s.LogFile, err)));
    return;
  }
  int fd = -1;
  if (!g.settings.LogDisable) {
    utils::LogRoll(g.settings.LogFile);
    fd = ::open(g.settings.LogFile.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
      logging::WriteTerm(fmt::format("{} [ {}{}{} ]\n", tr("create file") + ": " + g.settings.LogFile, "\033[33m",
                                     utils::PathErrText("open", g.settings.LogFile, errno), "\033[0m"));
      throw ExitRequest{kExitLogFile};
    }
  }
  g.logInit = {g.settings.Verbose, g.settings.LogLevel, fd};
  logging::New(g.logInit);
  g.mainShell.TTYsize = {-1, -1};
}

// Field i of the "stty size" answer as a decimal integer.
utils::Err ParseAxis(const std::vector<std::string>& fields, size_t i, int64_t& value) {
  const std::string text = i < fields.size() ? fields[i] : "";
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (text.empty() || ec != std::errc() || ptr != end) return utils::MakeErr("invalid number \"" + text + "\"");
  return std::nullopt;
}

void ReadTerminalSize(Globals& g, Refusals& refusals) {
  if (EnvSet("CI_PROJECT_NAME")) {
    g.settings.Verbose = true;  // the logger keeps the value it was given
  } else {
    auto [out, err] = g.mainShell.ShellExec("stty size");
    std::vector<std::string> fields = utils::Split(out, " ");
    logging::Alert({err, "debug", fmt::format("{}: {}", tr("tty size"), utils::ListText(fields))});
    int64_t y = 0, x = 0;
    utils::Err bad = ParseAxis(fields, 0, y);
    std::string axis = " Y";
    if (!bad) {
      bad = ParseAxis(fields, 1, x);
      axis = " X";
    }
    refusals.Fatal(bad, tr("convert tty size axis") + axis, kExitTtySize);
    if (bad) return;  // a check goes on without the size
    g.mainShell.TTYsize = {x, y};
  }
  logging::TttySize& t = g.mainShell.TTYsize;
  logging::Alert({std::nullopt, "debug",
                  fmt::format("{0}{{{1} X: {2}, {0} Y: {3}}}", tr("tty size"), tr("axis"), t.X, t.Y)});
  t.X -= 8;
  t.Y -= 8;
}

std::string FindInPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  for (const auto& dir : utils::Split(path ? path : "", ":")) {
    std::string full = (dir.empty() ? "." : dir) + "/" + name;
    struct stat st;
    if (::stat(full.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(full.c_str(), X_OK) == 0) return full;
  }
  return "";
}

void LookUpTools(RunSettings& s, Refusals& refusals) {
  for (const char* key : {"DEBOOTSTRAP", "CHROOT", "CRYPTSETUP"}) {
    std::string full = FindInPath(utils::ToLower(key));
    if (full.empty())
      refusals.Fatal(utils::MakeErr(tr("not found")), tr("package") + " " + key + " " + tr("not found"), kExitNotFound,
                     "variable PATH");
    s.ToolPaths[key] = full;
  }
}

// Steps 10 and 11 when they end the start-up (options that cannot be read, -h, -version).
// A run would have ended at any problem found before them; a check prints those first and
// ends with the first one's status.
[[noreturn]] void EndBeforeChecks(const Refusals& refusals, int status) {
  for (const Problem& p : refusals.Found()) PrintStartupError(p.msg + "\n");
  throw ExitRequest{refusals.Found().empty() ? status : refusals.Status()};
}

// Step 13. A run ends at the first failure; a check notes why the file cannot be used, or
// every per-board pick that names no entry. True when the configuration decoded.
bool ReadConfiguration(const std::string& invocation, std::string& configFile, TConfig& config,
                       Refusals& refusals) {
  if (!refusals.Checking()) {
    LoadConfig(invocation, configFile, config);
    return true;
  }
  int status = 0;
  if (utils::Err err = ReadConfig(invocation, configFile, config, status)) {
    refusals.Refuse(status, err->text, status == kExitConfigDecode ? "" : "option -c");
    return false;
  }
  for (const std::string& problem : BoardPickProblems(config)) refusals.Refuse(kExitConfigDecode, problem);
  return true;
}

}  // namespace

std::string ProgramName(const std::string& invocationPath) {
  std::string base = utils::BaseName(invocationPath);
  size_t dot = base.rfind('.');
  if (dot != std::string::npos) base.erase(dot);
  return utils::ToLower(base);
}

utils::Err KernelVersion(const std::string& entry, std::string& version) {
  std::vector<std::string> fields = utils::Split(utils::TrimSpace(entry), "-");
  if (fields.size() < 3)
    return utils::MakeErr(tr("the kernel package entry has fewer than three \"-\" fields") + ": \"" + entry + "\"");
  version = fields[2];
  return std::nullopt;
}

std::string LabelDir(const std::string& label) {
  std::string dir = label;
  for (auto& c : dir)
    if (c == ' ') c = '_';
  return utils::ToLower(dir);
}

std::vector<std::string> CheckConfigPaths(const TConfig& c) {
  std::vector<std::string> problems;
  auto refuse = [&](const char* key, const std::string& value, const std::string& why) {
    problems.push_back(fmt::format("key \"{}\": \"{}\" {}", key, value, why));
  };
  if (c.BootPath.empty())
    refuse("bootpath", c.BootPath, tr("is empty: the EFI system partition needs a directory"));
  else if (c.BootPath.front() == '/')
    refuse("bootpath", c.BootPath, tr("begins with \"/\": the path is relative to the target's root"));
  else if (!disk::ValidMountPoint("/" + c.BootPath))
    refuse("bootpath", c.BootPath,
           tr("is not a directory below the target's root (a \".\" or \"..\" component, a blank, a control "
              "character or a system tree)"));
  const std::string labelDir = LabelDir(c.ZorvLabel);
  if (labelDir == "." || labelDir == ".." || labelDir.find('/') != std::string::npos)
    refuse("zorvlabel", c.ZorvLabel, tr("does not make a directory name"));
  // The label is the user's comment in the password file, whose fields end at ":" and lines
  // at a line feed: useradd refuses both.
  if (c.ZorvLabel.find_first_of(":\n") != std::string::npos)
    refuse("zorvlabel", c.ZorvLabel, tr("contains \":\" or a line break, which the user's comment cannot hold"));
  if (c.Distribution == "." || c.Distribution == ".." || c.Distribution.find('/') != std::string::npos)
    refuse("distribution", c.Distribution, tr("does not make a file name"));
  return problems;
}

std::vector<std::string> CheckDiskOptions(const RunSettings& s, const std::string& devDir) {
  std::vector<std::string> problems;
  if (utils::Err err = disk::CheckVgName(s.VgName, devDir)) problems.push_back("option -vg: " + err->text);
  const std::vector<std::string> fields = utils::Split(s.SizeList, ",");
  if (fields.size() > 3)
    problems.push_back("option -defsize: \"" + s.SizeList + "\" " + tr("has more than three fields: swap,root,home"));
  for (size_t i = 0; i < fields.size() && i < 3; ++i) {
    if (fields[i].empty()) continue;  // the configuration's size
    if (utils::Err err = disk::CheckDefaultSize(disk::PartOrder[i + 1], fields[i]))
      problems.push_back(fmt::format("option -defsize: {} ({})", err->text, disk::PartOrder[i + 1]));
  }
  return problems;
}

std::vector<std::string> CheckDevicesOption(const RunSettings& s, bool probe, const std::string& devDir) {
  // Without -force the disks are chosen from a list and -devices is not read.
  if (!s.Force || s.Screws.empty()) return {};
  std::vector<std::string> disks;
  if (utils::Err err = disk::ParseDeviceList(s.Screws, disks)) return {"option -devices: " + err->text};
  std::vector<std::string> problems;
  if (!probe) return problems;
  for (const std::string& path : disks) {
    struct stat st;
    const std::string local = devDir + path.substr(std::string("/dev").size());
    if (::stat(local.c_str(), &st) != 0 || !S_ISBLK(st.st_mode))
      problems.push_back("option -devices: " + tr("no block device of that name") + ": " + path);
  }
  return problems;
}

std::vector<std::string> CheckReportOption(const RunSettings& s) {
  if (s.ReportPath.empty()) return {};
  struct stat st;
  const std::string dir = utils::DirName(s.ReportPath);
  if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    return {"option -report: " + tr("no directory to write the receipt in") + ": " + dir};
  if (::stat(s.ReportPath.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
    return {"option -report: " + tr("a directory, not a file") + ": " + s.ReportPath};
  return {};
}

std::vector<std::string> CheckDiskConfig(const TConfig& c) {
  std::vector<std::string> problems;
  if (utils::Err err = disk::CheckCryptName(c.CryptName)) problems.push_back("key \"cryptname\": " + err->text);
  const std::pair<const char*, const std::string*> sizes[] = {
      {"swap", &c.PartSize.Swap}, {"root", &c.PartSize.Root}, {"home", &c.PartSize.Home}};
  for (const auto& [name, size] : sizes)
    if (utils::Err err = disk::CheckDefaultSize(name, *size))
      problems.push_back(fmt::format("key \"partsize\" \"{}\": {}", name, err->text));
  return problems;
}

bool CryptWanted(bool enableCryptEnv, bool elvees, const std::string& kernelVer) {
  if (enableCryptEnv) return true;
  if (elvees) return false;
  return utils::Split(kernelVer, ".")[0] == "5";
}

Refusals Startup(const std::vector<std::string>& args) {
  Globals& g = G();
  RunSettings& s = g.settings;
  const std::string invocation = args.empty() ? std::string("zorv-installer") : args[0];
  const std::vector<std::string> options(args.begin() + (args.empty() ? 0 : 1), args.end());
  s.InvocationPath = invocation;
  // A check changes nothing from the first step on, so it is known before the options are.
  Refusals refusals(CheckRequested(options));

  // 1-5: names and the log location.
  s.BaseDir = ExecutableDir();
  s.ProgName = ProgramName(invocation);
  s.LogDir = PrepareLogDir(refusals);
  s.LogFile = s.LogDir + "/" + s.ProgName + ".log";
  const std::string version = VersionText(s.ProgName);

  // 6-10: environment, platform, catalogue, options.
  const char* lang = std::getenv("LANG");
  s.Lang = lang ? lang : "en_US";
  ProbeVirtualisation(s, g.mainShell);
  utils::SetupCatalogue(kLocaleDir, s.Lang, utils::BaseName(invocation));
  bool showVersion = false;
  ParseResult parsed = ParseOptions(options, s, DefaultConfigFile(invocation), showVersion);
  if (parsed.outcome != ParseOutcome::Ok) EndBeforeChecks(refusals, parsed.exitStatus);
  if (showVersion) {
    logging::WriteTerm(version);
    EndBeforeChecks(refusals, kExitOk);
  }

  // Names and sizes that would fail only after the disks are wiped are refused now.
  refusals.RefuseAll(kExitUsage, CheckDiskOptions(s));
  refusals.RefuseAll(kExitUsage, CheckReportOption(s));
  // A run looks for the disks when it selects them, before anything is written; a check
  // reports a missing one now.
  refusals.RefuseAll(kExitTerminated, CheckDevicesOption(s, refusals.Checking()));

  // 12: one installer at a time. A check takes over nothing.
  const OtherCopies copies =
      !s.Force ? OtherCopies::Refuse : refusals.Checking() ? OtherCopies::Leave : OtherCopies::Terminate;
  if (auto err = CheckInstance(utils::BaseName(invocation), copies, static_cast<int>(::getpid())))
    refusals.Refuse(kExitInstance, err->text);

  // 13-15: configuration and what derives from it.
  const bool haveConfig = ReadConfiguration(invocation, s.ConfigFile, g.config, refusals);
  if (haveConfig) {
    // Boot path, label and distribution become paths of the target and of the live system;
    // names and sizes would fail only after the disks are wiped.
    std::vector<std::string> problems = CheckConfigPaths(g.config);
    for (std::string& problem : CheckDiskConfig(g.config)) problems.push_back(std::move(problem));
    refusals.RefuseAll(kExitConfigDecode, problems);
    s.ArchiveKeyring = "/usr/share/keyrings/zorv-archive-" + g.config.Distribution + ".gpg";
    s.TrustedKey = "/etc/apt/trusted.gpg.d/zorv-archive-" + g.config.Distribution + ".asc";
    if (!s.Elvees && g.config.Device == "elvees") s.Elvees = true;
    if (!s.Server) s.Server = g.config.Server;
  }

  // 16: the log file and the logger.
  OpenLog(g, refusals);

  // 17: kernel version and encryption. A pick that names no entry was refused with the
  // configuration.
  if (haveConfig && !PickBoard(g.config.Pack.Kernel, s.KernelPack)) {
    logging::Alert({std::nullopt, "debug", s.KernelPack});
    refusals.Fatal(KernelVersion(s.KernelPack, s.KernelVer), tr("get kernel version"), kExitConfigDecode,
                   "key \"pack.kernel\"");
    s.CryptEnabled = CryptWanted(EnvSet("ENABLE_CRYPT"), s.Elvees, s.KernelVer);
    // Without the build's secret every passphrase would follow from the serial numbers alone:
    // refuse before any disk is touched.
    if (s.CryptEnabled)
      refusals.Fatal(disk::CheckCryptSecret(disk::CryptSecret()),
                     tr("disk encryption is on, but the installer was built without a usable encryption secret"),
                     kExitNotFound);
    // Every passphrase starts with the board's serial: one that firmware leaves unset (or
    // the same on every unit) is refused before any disk is touched, with the status the
    // encryption step would end with.
    if (s.CryptEnabled)
      refusals.Fatal(disk::GetBoardSN().second,
                     tr("disk encryption is on, but the board's serial number cannot make a passphrase"),
                     kExitCommand, "board serial");
  }
  g.partPlan = disk::InitialPlan(s.SizeList, g.config.PartSize, g.config.BootPath);
  s.LabelDir = LabelDir(g.config.ZorvLabel);

  // 18-20: terminal, kernel messages, tools. A check leaves the console's messages alone.
  ReadTerminalSize(g, refusals);
  if (!refusals.Checking()) (void)g.mainShell.ShellExec("dmesg --console-off");
  LookUpTools(s, refusals);
  return refusals;
}

}  // namespace frame
