#include "disk/select.h"

#include <re2/re2.h>

#include <algorithm>
#include <map>
#include <fmt/format.h>

#include "frame/exit_status.h"
#include "frame/fatal.h"
#include "frame/globals.h"
#include "logging/dialog.h"
#include "logging/funcname.h"
#include "logging/logger.h"
#include "utils/error.h"
#include "utils/i18n.h"
#include "utils/strings.h"

namespace disk {
namespace {

// Every block device with its mount point (empty when not mounted). MOUNTPOINT, not
// MOUNTPOINTS: util-linux before 2.37 has only the first.
constexpr const char* kMountProbe = "lsblk --noheadings --output PATH,MOUNTPOINT --list";
// Every block device with its file-system UUID (none: a short line). The members of a file
// system over several devices (btrfs RAID1) share its UUID, and only one shows the mount.
constexpr const char* kUuidProbe = "lsblk --noheadings --list --output PATH,UUID";
// Mount points of an earlier run's target: the disks below them may be chosen again.
constexpr const char* kEarlierTarget = "/tmp/tmp.";
// A device and every device below it (partition, disk, the slaves of a device-mapper or
// LVM volume, a loop device), with its type: the kernel's own chain, not name rules.
constexpr const char* kChain = "lsblk --inverse --list --noheadings --output PATH,TYPE {}";
// The major numbers of the disk drivers.
constexpr const char* kMajors =
    "cat /proc/devices |awk '/( hd)|( sd)|( device-mapper)|( mmc)|( virtblk)|( loop)|( blkext)/{print $1}'";
// One line per whole device of those drivers: path, type, size, model, serial.
constexpr const char* kListing = "lsblk --nodeps --noheadings --output PATH,TYPE,SIZE,MODEL,SERIAL --include {}";
// One line for a disk without partitions.
constexpr const char* kDeviceLines = "lsblk --noheadings {}|wc -l";

const char* const kPartitionedQuestion = N_("The selected disk %s is already partitioned, continue?");

// A device path the installer puts into commands and splits answers at: /dev/ and
// names of letters, digits, ".", "_" and "-" (no blanks, no shell characters, no "..").
const RE2 kDevicePath("/dev/[A-Za-z0-9][A-Za-z0-9._-]*(/[A-Za-z0-9][A-Za-z0-9._-]*)*");
const RE2 kDeviceName("[A-Za-z0-9][A-Za-z0-9._-]*");
// The boot areas of an eMMC device (mmcblk0boot0, mmcblk0boot1): never a target.
const RE2 kEmmcBootArea("/dev/mmcblk[0-9]+boot[0-9]+");

void Debug(const std::string& msg, const utils::Err& err = std::nullopt) {
  logging::Alert({err, "debug", msg});
}

std::vector<std::string> Fields(const std::string& line) {
  std::vector<std::string> out;
  for (std::string& f : utils::Split(utils::TrimSpace(line), " "))
    if (!f.empty()) out.push_back(std::move(f));
  return out;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  for (std::string& line : utils::Split(text, "\n")) {
    std::string t = utils::TrimSpace(line);
    if (!t.empty()) out.push_back(std::move(t));
  }
  return out;
}

std::string Join(const std::vector<std::string>& items, const std::string& sep) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) out += (i ? sep : "") + items[i];
  return out;
}

bool Contains(const std::vector<std::string>& items, const std::string& item) {
  return std::find(items.begin(), items.end(), item) != items.end();
}

// Refuses a disk choice: logged with where the choice came from, status 25.
[[noreturn]] void Refuse(const std::string& source, const std::string& msg) {
  frame::ErrorCheck(utils::MakeErr(source), msg, frame::kExitTerminated);
  throw frame::ExitRequest{frame::kExitTerminated};  // not reached: ErrorCheck ends the run
}

// Runs the step's command through the main shell, noting it as the current command.
logging::ExecResult Run(const std::string& command) { return frame::RunCurrent(command); }

struct Machine {
  std::vector<std::string> liveDevices;
  std::vector<Candidate> candidates;

  bool Offered(const std::string& path) const {
    return std::any_of(candidates.begin(), candidates.end(), [&](const Candidate& c) { return c.path == path; });
  }
};

// A listing the disk guards rely on: its failure ends the run before anything is written.
logging::ExecResult Listing(const std::string& command) {
  logging::ExecResult res = Run(command);
  frame::ErrorCheck(res.err, tr("block devices cannot be listed") + ": " + command, frame::kExitCommand);
  return res;
}

// The paths of device's chain, the device itself first.
std::vector<std::string> Chain(const std::string& device) {
  std::vector<std::string> out;
  for (const std::string& line : Lines(Listing(fmt::format(kChain, utils::ShellQuote(device))).out)) {
    std::vector<std::string> f = Fields(line);
    if (!f.empty() && !Contains(out, f[0])) out.push_back(f[0]);
  }
  return out;
}

std::string MajorList() {
  std::string list = Run(kMajors).out;  // a failure shows as an empty list, and no disk below
  std::replace(list.begin(), list.end(), '\n', ',');
  Debug(tr("list MAJ") + ": " + list);
  return list;
}

// Why a device-mapper or loop device (type not "disk") is not offered, or empty: a device
// whose chain reaches the live system is the live system's; one stacked on a device that
// is offered itself (an earlier run's volumes, a volume group on a disk) goes when that
// disk is chosen. A multipath device is the disk its paths lead to: offered.
std::string StackedRefusal(const Candidate& c, const std::vector<std::string>& live,
                           const std::vector<Candidate>& listed) {
  for (const std::string& below : Chain(c.path)) {
    if (below == c.path) continue;
    if (Contains(live, below)) return tr("on a device of the running system") + ": " + below;
    if (c.type == "mpath") continue;
    for (const Candidate& other : listed)
      if (other.path == below) return tr("on a disk that is offered itself") + ": " + below;
  }
  return "";
}

// The disks that may be offered: every listed device except the live system's, the eMMC
// boot areas and the stacked devices StackedRefusal names. No disk left ends the run with
// status 25.
std::vector<Candidate> ListCandidates(const std::vector<std::string>& live) {
  logging::ExecResult listing = Run(fmt::format(kListing, utils::ShellQuote(MajorList())));
  std::vector<Candidate> listed;
  for (const std::string& line : Lines(listing.out)) {
    Candidate c;
    if (!ParseListingLine(line, c)) {
      logging::Alert({std::nullopt, "warn", tr("device name refused") + ": " + line});
      continue;
    }
    if (Contains(live, c.path) || RE2::FullMatch(c.path, kEmmcBootArea)) continue;
    listed.push_back(std::move(c));
  }
  std::vector<Candidate> out;
  for (const Candidate& c : listed) {
    if (c.type != "disk") {
      if (std::string why = StackedRefusal(c, live, listed); !why.empty()) {
        Debug(tr("not offered") + ": " + c.path + " " + why);
        continue;
      }
    }
    Debug(tr("available disk") + ": " + c.item);
    out.push_back(c);
  }
  if (out.empty()) frame::ErrorCheck(utils::MakeErr("not found"), tr("available disk"), frame::kExitTerminated);
  return out;
}

Machine Discover() {
  Machine m;
  m.liveDevices = FindLiveDevices();
  m.candidates = ListCandidates(m.liveDevices);
  return m;
}

// A chosen disk must be one the machine offers; the live system's disk never is.
void CheckChosen(const Machine& m, const std::string& path, const std::string& source) {
  if (Contains(m.liveDevices, path)) Refuse(source, tr("disk of the running system") + ": " + path);
  if (!m.Offered(path)) Refuse(source, tr("not an available disk") + ": " + path);
}

// The -devices disks (already parsed) once the machine is known.
std::vector<std::string> FromCommandLine(const Machine& m, const std::string& screws, std::vector<std::string> disks) {
  Debug(tr("selected disks") + ": " + screws);
  for (const std::string& path : disks) CheckChosen(m, path, "option -devices");
  for (size_t i = 0; i < disks.size(); ++i) Debug(tr("selected disk") + "[" + std::to_string(i) + "]: " + disks[i]);
  return disks;
}

std::vector<std::string> FromCheckList(const Machine& m) {
  frame::Globals& g = frame::G();
  std::vector<std::string> items;
  for (const Candidate& c : m.candidates) items.push_back(c.item);
  logging::ExecResult answer =
      logging::DialogCheckList(g.mainShell, g.backTitle, tr("List avaliable disks"), tr("Choose an disks"), Join(items, " "));
  frame::ErrorCheck(answer.err, tr("no option selected"), frame::kExitCommand);
  Debug(tr("selected disks") + ": " + answer.out);
  std::vector<std::string> disks = Fields(answer.out);
  if (disks.empty())
    frame::ErrorCheck(utils::MakeErr("no disk selected"), tr("no disk selected"), frame::kExitTerminated);
  std::vector<std::string> seen;
  for (const std::string& path : disks) {
    if (Contains(seen, path)) Refuse("check list answer", tr("disk given twice") + ": " + path);
    CheckChosen(m, path, "check list answer");
    seen.push_back(path);
  }
  Debug(tr("choise disk to partitioned") + ": " + Join(disks, " "));
  return disks;
}

// Asks once, for the first selected disk that carries partitions; No ends the run.
void ConfirmPartitioned(const std::vector<std::string>& disks) {
  frame::Globals& g = frame::G();
  for (const std::string& disk : disks) {
    if (Run(fmt::format(kDeviceLines, utils::ShellQuote(disk))).out == "1") continue;
    std::string text = tr(kPartitionedQuestion);
    if (size_t at = text.find("%s"); at != std::string::npos) text.replace(at, 2, disk);
    logging::TlogShell autoSized{"bash", {0, 0}};
    frame::ErrorCheck(logging::DialogYesNo(autoSized, g.backTitle, text), tr("Terminated by user"),
                      frame::kExitTerminated);
    return;
  }
}

}  // namespace

std::vector<std::string> FindLiveDevices() {
  logging::TraceEntry();
  logging::ExecResult probe = Listing(kMountProbe);
  std::vector<std::string> live, mounted;
  // The root file system and every other one the live system has mounted (a live image's
  // root is an overlay: its medium, on a disk or an optical drive, and the loop device of
  // its squashfs are mounted elsewhere): each device of their chains. Swap is left to the
  // teardown of the chosen disks.
  for (const std::string& line : Lines(probe.out)) {
    const size_t blank = line.find_first_of(" \t");
    if (blank == std::string::npos) continue;  // not mounted
    const std::string device = line.substr(0, blank);
    const std::string mountPoint = utils::TrimSpace(line.substr(blank));
    if (mountPoint == "[SWAP]" || mountPoint.starts_with(kEarlierTarget)) continue;
    // An odd name is no reason to let a mounted device's disk be offered: its chain is
    // taken like any other's.
    if (!RE2::FullMatch(device, kDevicePath))
      logging::Alert({std::nullopt, "warn", tr("device name refused") + ": " + device + " " + mountPoint});
    mounted.push_back(device);
    for (const std::string& dev : Chain(device))
      if (!Contains(live, dev)) live.push_back(dev);
  }
  // A device that carries a mounted file system as well is live, though only one member of
  // that file system shows the mount point.
  std::map<std::string, std::string> uuids;  // device -> file-system UUID
  for (const std::string& line : Lines(Listing(kUuidProbe).out)) {
    std::vector<std::string> f = Fields(line);
    if (f.size() >= 2 && RE2::FullMatch(f[0], kDevicePath)) uuids[f[0]] = f[1];
  }
  std::vector<std::string> liveUuids;
  for (const std::string& device : mounted)
    if (auto it = uuids.find(device); it != uuids.end()) liveUuids.push_back(it->second);
  for (const auto& [device, uuid] : uuids) {
    if (Contains(live, device) || !Contains(liveUuids, uuid)) continue;
    Debug(tr("member of a mounted file system") + ": " + device + " UUID " + uuid);
    for (const std::string& dev : Chain(device))
      if (!Contains(live, dev)) live.push_back(dev);
  }
  Debug(tr("root disk") + ": " + Join(live, " "));
  return live;
}

bool ParseListingLine(const std::string& line, Candidate& out) {
  std::vector<std::string> f = Fields(line);
  if (f.size() < 2 || !RE2::FullMatch(f[0], kDevicePath)) return false;
  std::vector<std::string> rest(f.begin() + 2, f.end());
  out.path = f[0];
  out.type = f[1];
  out.item = utils::ShellQuote(f[0]) + " \"" + utils::EscapeDoubleQuoted(Join(rest, " ")) + "\" on";
  return true;
}

utils::Err ParseDeviceList(const std::string& screws, std::vector<std::string>& disks) {
  disks.clear();
  for (const std::string& element : utils::Split(screws, ",")) {
    std::string name = element.starts_with("/dev/") ? element.substr(5) : element;
    if (!RE2::FullMatch(name, kDeviceName)) return utils::MakeErr(tr("not a plain device name") + ": " + element);
    std::string path = "/dev/" + name;
    if (Contains(disks, path)) return utils::MakeErr(tr("disk given twice") + ": " + path);
    disks.push_back(path);
  }
  return std::nullopt;
}

std::vector<std::string> ParseDevicesOption(const std::string& screws) {
  std::vector<std::string> disks;
  if (utils::Err err = ParseDeviceList(screws, disks)) Refuse("option -devices", err->text);
  return disks;
}

void SelectDisks() {
  logging::TraceEntry();
  frame::Globals& g = frame::G();
  frame::RunSettings& s = g.settings;
  const bool fromCommandLine = !s.Screws.empty() && s.Force;
  // A malformed -devices value is refused before any command runs.
  std::vector<std::string> named;
  if (fromCommandLine) named = ParseDevicesOption(s.Screws);
  // In the stdout mode the machine is examined only to check the -devices disks.
  Machine machine;
  if (!s.Verbose || fromCommandLine) machine = Discover();
  Debug(fmt::format("Screws: {}, Force: {}", s.Screws, s.Force));
  if (fromCommandLine) {
    g.selectedDisks = FromCommandLine(machine, s.Screws, std::move(named));
    return;
  }
  std::vector<std::string> disks = FromCheckList(machine);
  if (!s.Force) {
    logging::TlogShell autoSized{"bash", {0, 0}};
    if (logging::DialogYesNo(autoSized, g.backTitle, tr("Use default settings?")))
      Debug(tr("manual mode selected"));
    else
      s.Force = true;
  }
  if (!s.Force) ConfirmPartitioned(disks);
  g.selectedDisks = std::move(disks);
}

}  // namespace disk
