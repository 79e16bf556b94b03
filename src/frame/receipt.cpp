/*
 * Gathers the facts of an installation run in one lock-guarded state and writes them as JSON.
 * ReceiptStart clears and arms that state, the phase and failure calls add to it as the run goes
 * on, and ReceiptTake copies disks, volumes and settings into it from the program-wide state.
 * WriteReceipt builds the text under the lock, releases it and then writes up to three copies,
 * once per run. EndReceipt takes afresh before writing, while WriteReceipt alone tells what the
 * last take copied.
 */
#include "frame/receipt.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <ctime>
#include <mutex>
#include <vector>

#include <fmt/format.h>

#include "build_settings.h"
#include "logging/logger.h"
#include "utils/fdio.h"
#include "utils/files.h"
#include "utils/i18n.h"
#include "utils/paths.h"
#include "utils/strings.h"

namespace frame {
namespace {

using json = nlohmann::json;
using WallClock = std::chrono::system_clock;
using SteadyClock = std::chrono::steady_clock;

struct Phase {
  std::string name;
  std::string start;
  // Durations come from the steady clock, so setting the wall clock during the run cannot distort
  // them.
  SteadyClock::time_point begun;
  double seconds = -1;  // negative while it runs
};

struct Disk {
  std::string path, model, serial;
  // Negative means unknown and becomes null in the JSON.
  long long sizeBytes = -1;
};

struct Volume {
  std::string name, size, mountPoint, uuid;
};

// Everything the receipt tells, copied from the program-wide state on the driver's thread
// and read under the lock by whichever thread ends the run.
struct State {
  // Until this is set, failures are not recorded and no receipt is written.
  bool started = false;
  bool written = false;
  ReceiptSources sources;
  std::string start;
  std::vector<Phase> phases;
  std::string failureStep, failureMessage;
  bool haveFailure = false;
  // taken from the program-wide state
  std::string clockServer;
  std::string boardKind, boardSerial, boardSerialSource;
  std::vector<Disk> disks;
  std::string vg;
  std::vector<Volume> volumes;
  Volume efi;
  bool crypt = false;
  std::string kernel;
  std::vector<std::string> groups;
  std::string configPath, configSha256;
  std::string hostName, userName;
  std::string logDir, progName, reportPath;
  // Stays true until the first ReceiptTake, so no copy goes beside the log before the settings are
  // known.
  bool logDisabled = true;
  std::string targetRoot;
};

// Guards gState and is not recursive: code holding it must not call a function here that locks it
// again, such as ReceiptTake.
std::mutex gMutex;
State gState;

// tm counts years from 1900 and months from 0, hence the additions; time zero gives
// 1970-01-01T00:00:00Z. gmtime_r fills a local tm, so threads share no buffer.
std::string UtcText(WallClock::time_point t) {
  const std::time_t secs = WallClock::to_time_t(t);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  return fmt::format("{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}Z", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                     tm.tm_hour, tm.tm_min, tm.tm_sec);
}

double SecondsSince(SteadyClock::time_point t) {
  return std::chrono::duration<double>(SteadyClock::now() - t).count();
}

// A file that cannot be read gives the same empty text as an empty one, which lets callers chain
// fallbacks.
std::string ReadTrimmed(const std::string& path) {
  std::string text;
  if (utils::ReadWholeFile(path, text)) return "";
  return utils::TrimSpace(text);
}

// The value of udev's property "E:NAME=" in its record of a block device.
std::string UdevProperty(const std::string& record, const std::string& name) {
  // The 3 covers "E:" and "=": for ID_MODEL the value starts at offset 8 + 3 = 11. The first
  // matching line wins.
  for (const std::string& line : utils::Split(record, "\n"))
    if (line.starts_with("E:" + name + "=")) return utils::TrimSpace(line.substr(name.size() + 3));
  return "";
}

// A disk as the kernel and udev know it: its size from sysfs, its model and serial number
// as lsblk reports them (udev's record, else the device's own attributes).
Disk DescribeDisk(const std::string& path, const ReceiptSources& src) {
  Disk d;
  d.path = path;
  const std::string name = utils::BaseName(path);
  const std::string sys = src.sysBlockDir + "/" + name;
  const std::string sectors = ReadTrimmed(sys + "/size");
  // The digit test keeps stoll from throwing on other text. sysfs counts in units of 512 bytes
  // whatever the disk's sector size: "2048" gives 1048576 bytes.
  if (!sectors.empty() && sectors.find_first_not_of("0123456789") == std::string::npos)
    d.sizeBytes = std::stoll(sectors) * 512;
  std::string record;
  struct stat st;
  // udev names its records by device number, so only a block device has one to look up; otherwise
  // record stays empty and the sysfs fallbacks apply.
  if (::stat(path.c_str(), &st) == 0 && S_ISBLK(st.st_mode))
    (void)utils::ReadWholeFile(fmt::format("{}/b{}:{}", src.udevDataDir, major(st.st_rdev), minor(st.st_rdev)), record);
  d.model = UdevProperty(record, "ID_MODEL");
  if (d.model.empty()) d.model = ReadTrimmed(sys + "/device/model");
  if (d.model.empty()) d.model = ReadTrimmed(sys + "/device/name");  // MMC
  d.serial = UdevProperty(record, "ID_SERIAL_SHORT");
  if (d.serial.empty()) d.serial = ReadTrimmed(sys + "/serial");  // virtio
  if (d.serial.empty()) d.serial = ReadTrimmed(sys + "/device/serial");  // NVMe, MMC
  return d;
}

// The digest as lower-case hex, 64 digits; empty when the file cannot be read or hashing fails.
std::string FileSha256(const std::string& path) {
  std::string text;
  if (utils::ReadWholeFile(path, text)) return "";
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_Digest(text.data(), text.size(), md, &len, EVP_sha256(), nullptr) != 1) return "";
  std::string hex;
  for (unsigned i = 0; i < len; ++i) hex += fmt::format("{:02x}", md[i]);
  return hex;
}

// Unknown values appear as null, so a reader never has to tell an empty string from a missing one.
json Text(const std::string& s) { return s.empty() ? json(nullptr) : json(s); }

// A closed phase is "ok" however the run ended. An open one takes the run's ending: "signal
// SIGTERM" gives "stopped", "completed" gives "ok", anything else "failed".
std::string PhaseResult(const Phase& p, const std::string& ending) {
  if (p.seconds >= 0) return "ok";
  if (ending.starts_with("signal")) return "stopped";
  return ending == "completed" ? "ok" : "failed";
}

// Does not lock: callers passing gState hold gMutex. The end time and the seconds of an open phase
// are read from the clocks here, so two calls on the same state can differ.
json Build(const State& st, int status, const std::string& ending) {
  // Starting from an array keeps an empty list as [] instead of null.
  json phases = json::array();
  for (const Phase& p : st.phases)
    phases.push_back({{"name", p.name},
                      {"start", p.start},
                      {"seconds", p.seconds >= 0 ? p.seconds : SecondsSince(p.begun)},
                      {"result", PhaseResult(p, ending)}});
  json disks = json::array();
  for (const Disk& d : st.disks)
    disks.push_back({{"path", d.path},
                     {"model", Text(d.model)},
                     {"serial", Text(d.serial)},
                     {"size_bytes", d.sizeBytes >= 0 ? json(d.sizeBytes) : json(nullptr)}});
  json volumes = json::array();
  for (const Volume& v : st.volumes)
    volumes.push_back(
        {{"name", v.name}, {"size", Text(v.size)}, {"mount_point", Text(v.mountPoint)}, {"uuid", Text(v.uuid)}});
  struct utsname uts {};
  const std::string arch = ::uname(&uts) == 0 ? uts.machine : "";
  json failure = nullptr;
  // Depends on a recorded failure, not on status, so a run ended by a signal can have a null
  // failure.
  if (st.haveFailure) failure = {{"step", Text(st.failureStep)}, {"message", st.failureMessage}};
  return {{"schema", kReceiptSchema},
          {"installer", {{"name", "zorv-installer"}, {"version", build::kVersion}}},
          {"start", st.start},
          {"end", UtcText(WallClock::now())},
          {"clock", {{"synchronised", !st.clockServer.empty()}, {"server", Text(st.clockServer)}}},
          {"exit_status", status},
          {"ending", ending},
          {"failure", failure},
          {"phases", phases},
          {"machine",
           {{"architecture", Text(arch)},
            {"board_kind", Text(st.boardKind)},
            {"board_serial", Text(st.boardSerial)},
            {"board_serial_source", Text(st.boardSerialSource)}}},
          {"disks", disks},
          {"volume_group", {{"name", Text(st.vg)}, {"volumes", volumes}}},
          {"efi_partition", {{"size", Text(st.efi.size)}, {"mount_point", Text(st.efi.mountPoint)}, {"uuid", Text(st.efi.uuid)}}},
          {"encryption", {{"enabled", st.crypt}, {"cipher", st.crypt ? json("gost-ecb") : json(nullptr)}}},
          {"kernel", Text(st.kernel)},
          {"package_groups", st.groups},
          {"configuration", {{"path", Text(st.configPath)}, {"sha256", Text(st.configSha256)}}},
          {"host_name", Text(st.hostName)},
          {"user_name", Text(st.userName)}};
}

// Writes text to path through a temporary file beside it (a half-written receipt is never
// left under its name), mode 0644; with makeDirs the directories are made when missing.
utils::Err WriteFileAtomically(const std::string& path, const std::string& text, bool makeDirs) {
  // (a target whose bootstrap failed has no /var/log yet)
  if (makeDirs)
    if (utils::Err err = utils::MakeDirAll(utils::DirName(path), 0755)) return err;
  // Beside the target, so that rename stays within one directory and can replace the old file in
  // one step.
  const std::string tmp = path + ".tmp";
  // O_TRUNC reuses a temporary file left by an earlier run; O_NOFOLLOW makes open fail if that
  // name is a symbolic link.
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return utils::MakeErr(utils::PathErrText("open", tmp, errno));
  // The data must reach the disk before the rename, or a crash could leave the final name on an
  // incomplete file.
  const bool written = utils::WriteAll(fd, text) && ::fsync(fd) == 0;
  // Saved because close may change errno.
  const int writeErr = errno;
  // close stands first in the condition so that the descriptor is released after a failed write
  // too.
  if (::close(fd) != 0 || !written) {
    ::unlink(tmp.c_str());
    return utils::MakeErr(utils::PathErrText("write", tmp, written ? errno : writeErr));
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    const int e = errno;
    ::unlink(tmp.c_str());
    return utils::MakeErr(utils::PathErrText("rename", path, e));
  }
  return std::nullopt;
}

// Returns nothing: a failed copy is logged and the caller goes on to the next one.
void Put(const std::string& path, const std::string& text, bool makeDirs = false) {
  utils::Err err = WriteFileAtomically(path, text, makeDirs);
  logging::Alert({err, err ? "warn" : "info", tr("receipt") + ": " + path});
}

}  // namespace

// Replaces the whole state, so phases or a target root set earlier are lost.
void ReceiptStart(const ReceiptSources& sources) {
  std::lock_guard lock(gMutex);
  gState = State{};
  gState.started = true;
  gState.sources = sources;
  gState.start = UtcText(WallClock::now());
}

void ReceiptPhaseBegin(const std::string& name) {
  std::lock_guard lock(gMutex);
  gState.phases.push_back({name, UtcText(WallClock::now()), SteadyClock::now(), -1});
}

// Does nothing when no phase is open, so a repeated call cannot stretch a finished phase.
void ReceiptPhaseEnd() {
  std::lock_guard lock(gMutex);
  if (!gState.phases.empty() && gState.phases.back().seconds < 0)
    gState.phases.back().seconds = SecondsSince(gState.phases.back().begun);
}

void ReceiptFailure(const std::string& message, const utils::Err& err) {
  std::lock_guard lock(gMutex);
  // Later failures are dropped, which keeps the first one as the cause.
  if (!gState.started || gState.haveFailure) return;
  gState.haveFailure = true;
  // Between phases the step stays empty and is written as null.
  if (!gState.phases.empty() && gState.phases.back().seconds < 0) gState.failureStep = gState.phases.back().name;
  gState.failureMessage = err ? message + " [ " + err->text + " ]" : message;
}

// May run repeatedly; each call replaces what the previous one copied. The lock is taken three
// times, briefly, so that another thread ending the run need not wait for the file reads.
void ReceiptTake(const Globals& g) {
  const RunSettings& s = g.settings;
  // Read outside the lock: files of the machine, on the driver's thread.
  ReceiptSources src;
  {
    std::lock_guard lock(gMutex);
    src = gState.sources;
  }
  std::string serial = ReadTrimmed(src.dmiDir + "/board_serial"), source = "board_serial";
  if (serial.empty()) {
    serial = ReadTrimmed(src.dmiDir + "/product_uuid");
    source = serial.empty() ? "" : "product_uuid";
  }
  std::vector<Disk> disks;
  for (const std::string& path : g.selectedDisks) disks.push_back(DescribeDisk(path, src));
  std::vector<Volume> volumes;
  Volume efi;
  for (const auto& [name, part] : g.partPlan) {
    Volume v{name, part.Size, part.Mountpoint, part.UUID};
    // The "boot" entry is reported as the EFI partition even without a UUID; other entries count
    // only once their file system exists.
    if (name == "boot")
      efi = v;
    else if (!part.UUID.empty())  // made
      volumes.push_back(v);
  }
  std::string configSha;
  {
    std::lock_guard lock(gMutex);
    // A hash already taken for the same path is kept, so later edits to the file do not change
    // what the receipt reports.
    configSha = gState.configPath == s.ConfigFile ? gState.configSha256 : "";
  }
  if (configSha.empty()) configSha = FileSha256(s.ConfigFile);

  std::lock_guard lock(gMutex);
  State& st = gState;
  st.clockServer = g.clockServer;
  st.boardKind = g.config.CmdLine.Default;
  st.boardSerial = serial;
  st.boardSerialSource = source;
  st.disks = std::move(disks);
  st.vg = s.VgName;
  st.volumes = std::move(volumes);
  st.efi = efi;
  st.crypt = s.CryptEnabled;
  st.kernel = g.kernelVersion;
  st.groups = g.installedGroups;
  st.configPath = s.ConfigFile;
  st.configSha256 = configSha;
  st.hostName = s.HostName;
  st.userName = s.UserName;
  st.logDir = s.LogDir;
  st.progName = s.ProgName;
  st.logDisabled = s.LogDisable;
  st.reportPath = s.ReportPath;
}

void ReceiptTargetRoot(const std::string& root) {
  std::lock_guard lock(gMutex);
  gState.targetRoot = root;
}

json ReceiptJson(int status, const std::string& ending) {
  std::lock_guard lock(gMutex);
  return Build(gState, status, ending);
}

void WriteReceipt(int status, const std::string& ending) {
  State st;
  std::string text;
  {
    std::lock_guard lock(gMutex);
    if (!gState.started || gState.written) return;
    // Set before any file is written: a second thread ending the run returns at once, and a failed
    // copy is not retried.
    gState.written = true;
    st = gState;
    text = Build(gState, status, ending).dump(2) + "\n";
  }
  // With directory /var/log and name inst this is /var/log/inst-receipt.json.
  if (!st.logDisabled && !st.logDir.empty()) Put(st.logDir + "/" + st.progName + "-receipt.json", text);
  if (!st.targetRoot.empty()) Put(st.targetRoot + kTargetReceipt, text, true);
  if (!st.reportPath.empty()) Put(st.reportPath, text);
}

void EndReceipt(int status, const std::string& ending) {
  {
    // The lock ends with this block because ReceiptTake locks again. Another thread may write in
    // between, so WriteReceipt repeats the test.
    std::lock_guard lock(gMutex);
    if (!gState.started || gState.written) return;
  }
  ReceiptTake(G());
  WriteReceipt(status, ending);
}

void WriteTargetReceipt() {
  std::string root, text;
  {
    std::lock_guard lock(gMutex);
    if (!gState.started || gState.targetRoot.empty()) return;
    root = gState.targetRoot;
    text = Build(gState, 0, "completed").dump(2) + "\n";
    // Keeps the final WriteReceipt from writing below a root that is no longer mounted. The
    // written flag stays unset, so the other copies still follow.
    gState.targetRoot.clear();
  }
  Put(root + kTargetReceipt, text, true);
}

void ReceiptReset() {
  std::lock_guard lock(gMutex);
  gState = State{};
}

}  // namespace frame
