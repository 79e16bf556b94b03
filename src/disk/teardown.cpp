#include "disk/teardown.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <chrono>

#include "disk/crypt.h"
#include "disk/wait.h"
#include "frame/exit_status.h"
#include "frame/fatal.h"
#include "frame/globals.h"
#include "logging/funcname.h"
#include "logging/logger.h"
#include "utils/i18n.h"
#include "utils/proclist.h"
#include "utils/strings.h"

namespace disk {
namespace {

using std::chrono::milliseconds;
using utils::ShellQuote;

void Log(const utils::Err& err, const char* level, const std::string& msg) { logging::Alert({err, level, msg}); }

logging::ExecResult Run(const std::string& command) { return frame::RunCurrent(command); }

bool Has(const std::vector<std::string>& list, const std::string& item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

void AddOnce(std::vector<std::string>& list, const std::string& item) {
  if (!Has(list, item)) list.push_back(item);
}

// Deeper mount points first, so that no unmount removes the ground of a later one.
bool Deeper(const std::string& a, const std::string& b) {
  auto depth = [](const std::string& p) { return std::count(p.begin(), p.end(), '/'); };
  if (depth(a) != depth(b)) return depth(a) > depth(b);
  return a > b;
}

constexpr const char* kDiskDevices = "lsblk -Jlpo name,type,maj:min,mountpoint {}";
// An md array and every device below it, down to the disks its members lie on.
constexpr const char* kArrayBelow = "lsblk --inverse --list --noheadings --output PATH,TYPE {}";
// Every mount of the machine: the device number, the source and the mount point, with
// blanks and other special characters as \xNN.
constexpr const char* kMounts = "findmnt --raw --noheadings --output MAJ:MIN,SOURCE,TARGET";

utils::Err NotJson(const std::string& json) {
  return utils::MakeErr(tr("it is impossible to convert disk information to json format") + ": " + json);
}

// lsblk's types of md arrays: raid0, raid1, raid4, raid5, raid6, raid10, linear, md.
bool IsArray(const std::string& type) { return type.starts_with("raid") || type == "linear" || type == "md"; }

// One disk's devices from kDiskDevices; numbers collects each device's "major:minor".
utils::Err AddDisk(const std::string& json, Leftovers& found, std::vector<std::string>& numbers) {
  nlohmann::json doc = nlohmann::json::parse(json, nullptr, false);
  if (doc.is_discarded() || !doc.is_object() || !doc.contains("blockdevices") || !doc["blockdevices"].is_array())
    return NotJson(json);
  for (const auto& dev : doc["blockdevices"]) {
    if (!dev.is_object() || !dev.contains("name") || !dev["name"].is_string() || !dev.contains("maj:min") ||
        !dev["maj:min"].is_string())
      return NotJson(json);
    const std::string name = dev["name"].get<std::string>();
    if (Has(found.devices, name)) continue;
    found.devices.push_back(name);
    numbers.push_back(utils::TrimSpace(dev["maj:min"].get<std::string>()));
    const std::string type = dev.contains("type") && dev["type"].is_string() ? dev["type"].get<std::string>() : "";
    if (type == "crypt") found.mappings.push_back(name);
    if (IsArray(type)) found.arrays.push_back(name);
    if (type == "part") found.partitions.push_back(name);
    if (dev.contains("mountpoint") && dev["mountpoint"] == "[SWAP]") found.swaps.push_back(name);
  }
  return std::nullopt;
}

// findmnt's raw escapes (\x20 for a blank) undone.
std::string Unescape(const std::string& raw) {
  std::string out;
  for (size_t i = 0; i < raw.size(); ++i) {
    auto hex = [&](size_t at) { return at < raw.size() && std::isxdigit(static_cast<unsigned char>(raw[at])); };
    if (raw[i] == '\\' && i + 1 < raw.size() && raw[i + 1] == 'x' && hex(i + 2) && hex(i + 3)) {
      out += static_cast<char>(std::stoi(raw.substr(i + 2, 2), nullptr, 16));
      i += 3;
    } else {
      out += raw[i];
    }
  }
  return out;
}

// The mount points of found's devices, by device number or by source path.
utils::Err AddMounts(const std::string& table, const std::vector<std::string>& numbers, Leftovers& found) {
  for (const std::string& line : utils::Split(table, "\n")) {
    std::vector<std::string> f = utils::Fields(line);
    if (f.empty()) continue;
    // Blanks are escaped: three fields, or two where the source is empty.
    if (f.size() != 3 && f.size() != 2) return utils::MakeErr(tr("unexpected line") + ": " + line);
    if (f.size() == 2) f.insert(f.begin() + 1, "");
    std::string source = Unescape(f[1]);
    source = source.substr(0, source.find('['));  // btrfs names the subvolume: /dev/x[/subvolume]
    if (Has(numbers, f[0]) || Has(found.devices, source)) AddOnce(found.mounts, Unescape(f[2]));
  }
  return std::nullopt;
}

void KillGpgAgents(const std::vector<utils::ProcessEntry>& processes) {
  for (const auto& p : processes) {
    if (p.comm != "gpg-agent") continue;
    auto res = Run("kill -s SIGTERM " + std::to_string(p.pid));
    Log(res.err, "debug", tr("kill process") + ": " + "gpg-agent");
    Wait(milliseconds(500));
  }
}

}  // namespace

utils::Err FindLeftovers(const std::vector<std::string>& disks, Leftovers& found) {
  found = {};
  std::vector<std::string> numbers;
  for (const auto& disk : disks) {
    const std::string command = fmt::format(kDiskDevices, ShellQuote(disk));
    auto res = Run(command);
    utils::Err err = res.err ? res.err : AddDisk(res.out, found, numbers);
    if (err) return utils::MakeErr(command + ": " + err->text);
  }
  for (const auto& array : found.arrays) {
    const std::string command = fmt::format(kArrayBelow, ShellQuote(array));
    auto res = Run(command);
    if (res.err) return utils::MakeErr(command + ": " + res.err->text);
    for (const auto& line : utils::Split(res.out, "\n")) {
      const std::vector<std::string> f = utils::Fields(line);
      if (f.empty()) continue;
      if (f.size() != 2) return utils::MakeErr(command + ": " + tr("unexpected line") + ": " + line);
      if (f[1] == "disk") found.arrayDisks.emplace_back(array, f[0]);
    }
  }
  auto mounts = Run(kMounts);
  utils::Err err = mounts.err ? mounts.err : AddMounts(mounts.out, numbers, found);
  if (err) return utils::MakeErr(std::string(kMounts) + ": " + err->text);
  std::sort(found.mounts.begin(), found.mounts.end(), Deeper);
  const std::string groups = "vgs --noheadings -o vg_name,pv_name";
  auto res = Run(groups);
  if (res.err) return utils::MakeErr(groups + ": " + res.err->text);
  for (const auto& line : utils::Split(res.out, "\n")) {
    const std::vector<std::string> fields = utils::Fields(line);
    if (fields.empty()) continue;
    // A group without physical volumes has no disk to be on.
    if (fields.size() == 2) found.volumes.emplace_back(fields[0], fields[1]);
    else if (fields.size() != 1) return utils::MakeErr(groups + ": " + tr("unexpected line") + ": " + line);
  }
  return std::nullopt;
}

std::vector<std::string> GroupsOn(const Leftovers& found) {
  std::vector<std::string> groups;
  for (const auto& [group, pv] : found.volumes)
    if (Has(found.devices, pv)) AddOnce(groups, group);
  return groups;
}

utils::Err CheckGroups(const Leftovers& found, const std::string& vg) {
  const std::vector<std::string> removed = GroupsOn(found);
  for (const auto& [group, pv] : found.volumes) {
    if (Has(found.devices, pv)) continue;
    if (Has(removed, group))
      return utils::MakeErr(fmt::format("{} {}: {}", tr("volume group also uses another disk"), group, pv));
    if (group == vg) return utils::MakeErr(fmt::format("{} {}: {}", tr("volume group already exists"), group, pv));
  }
  return std::nullopt;
}

utils::Err CheckArrays(const Leftovers& found) {
  for (const auto& [array, disk] : found.arrayDisks)
    if (!Has(found.devices, disk))
      return utils::MakeErr(fmt::format("{} {}: {}", tr("md array also uses another disk"), array, disk));
  return std::nullopt;
}

utils::Err CorrectClose(const Leftovers& found, const std::string& procDir) {
  frame::Globals& g = frame::G();
  const std::string entry = tr("entering to function") + ": " + logging::GetCurrentFuncName() + ", ";

  Log(std::nullopt, "trace", entry + tr("phase kill gpg-agent"));
  std::vector<utils::ProcessEntry> processes;
  utils::Err procErr = utils::ListProcesses(processes, procDir);
  if (!procErr) KillGpgAgents(processes);

  // Everything below is limited to what sits on the selected disks.
  Log(std::nullopt, "trace", entry + tr("phase umount"));
  if (found.mounts.empty())
    Log(std::nullopt, "info", tr("no mounted partitions found") + ": " + utils::ListText(g.selectedDisks));
  for (const auto& point : found.mounts) {
    auto res = Run("umount --lazy " + ShellQuote(point));
    Log(res.err, "info", tr("umounting partitions") + ": " + point);
    Wait(milliseconds(500));
  }
  // Wiping a disk under swap that is still on would corrupt the memory it holds.
  for (const auto& swap : found.swaps) {
    auto res = Run("swapoff " + ShellQuote(swap));
    frame::ErrorCheck(res.err, tr("turning off swap") + ": " + swap, frame::kExitCommand);
    Log(std::nullopt, "info", tr("turning off swap") + ": " + swap);
  }

  Log(std::nullopt, "trace", entry + tr("phase crypt"));
  for (const auto& group : GroupsOn(found)) {
    if (auto res = Run("lvchange -an " + ShellQuote(group)); res.err)
      Log(res.err, "warn", tr("close Volume Group") + ": " + group);
    auto res = Run("vgremove " + ShellQuote(group) + " -ff -q -y");
    Log(res.err, "debug", g.currentCommand);
  }
  const std::string cryptsetup = CryptsetupPath();
  for (const auto& mapping : found.mappings) {
    if (auto res = Run(ShellQuote(cryptsetup) + " --deferred close " + ShellQuote(mapping)); res.err)
      Log(res.err, "warn", tr("close crypt partitions") + ": " + mapping);
  }

  // Another system's arrays (a disk taken from a RAID pair, assembled by the live system at
  // boot) hold their members open: the disk's partition table could not be written.
  Log(std::nullopt, "trace", entry + tr("phase md"));
  for (auto it = found.arrays.rbegin(); it != found.arrays.rend(); ++it) {
    auto res = Run("mdadm --stop " + ShellQuote(*it));
    frame::ErrorCheck(res.err, tr("stopping md array") + ": " + *it, frame::kExitCommand);
    Log(std::nullopt, "info", tr("stopping md array") + ": " + *it);
  }
  return procErr;
}

}  // namespace disk
