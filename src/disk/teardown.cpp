#include "disk/teardown.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>

#include "disk/crypt.h"
#include "disk/wait.h"
#include "frame/globals.h"
#include "logging/logger.h"
#include "utils/funcname.h"
#include "utils/i18n.h"
#include "utils/proclist.h"
#include "utils/strings.h"

namespace disk {
namespace {

using std::chrono::milliseconds;
using utils::ShellQuote;

void Log(const utils::Err& err, const char* level, const std::string& msg) { logging::Alert({err, level, msg}); }

logging::ExecResult Run(const std::string& command) { return frame::RunCurrent(command); }

void AddOnce(std::vector<std::string>& list, const std::string& item) {
  if (std::find(list.begin(), list.end(), item) == list.end()) list.push_back(item);
}

// Deeper mount points first, so that no unmount removes the ground of a later one.
bool Deeper(const std::string& a, const std::string& b) {
  auto depth = [](const std::string& p) { return std::count(p.begin(), p.end(), '/'); };
  if (depth(a) != depth(b)) return depth(a) > depth(b);
  return a > b;
}

// One disk's devices from "lsblk -Jlpo name,type,mountpoints".
utils::Err AddDisk(const std::string& json, Leftovers& found) {
  nlohmann::json doc = nlohmann::json::parse(json, nullptr, false);
  if (doc.is_discarded() || !doc.is_object() || !doc.contains("blockdevices") || !doc["blockdevices"].is_array())
    return utils::MakeErr(tr("it is impossible to convert disk information to json format") + ": " + json);
  for (const auto& dev : doc["blockdevices"]) {
    if (!dev.is_object() || !dev.contains("name") || !dev["name"].is_string())
      return utils::MakeErr(tr("it is impossible to convert disk information to json format") + ": " + json);
    const std::string name = dev["name"].get<std::string>();
    AddOnce(found.devices, name);
    if (dev.contains("type") && dev["type"] == "crypt") AddOnce(found.mappings, name);
    if (!dev.contains("mountpoints") || !dev["mountpoints"].is_array()) continue;
    for (const auto& m : dev["mountpoints"]) {
      if (!m.is_string()) continue;
      const std::string point = m.get<std::string>();
      if (point == "[SWAP]")
        AddOnce(found.swaps, name);
      else if (!point.empty())
        AddOnce(found.mounts, point);
    }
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

bool Has(const std::vector<std::string>& list, const std::string& item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

}  // namespace

Leftovers FindLeftovers(const std::vector<std::string>& disks) {
  Leftovers found;
  for (const auto& disk : disks) {
    auto res = Run("lsblk -Jlpo name,type,mountpoints " + ShellQuote(disk));
    utils::Err err = res.err;
    if (!err) err = AddDisk(res.out, found);
    if (err) Log(err, "warn", tr("get list of devices on disk") + ": " + disk);
  }
  std::sort(found.mounts.begin(), found.mounts.end(), Deeper);
  auto res = Run("vgs --noheadings -o vg_name,pv_name");
  if (res.err) Log(res.err, "warn", tr("get list Volume Group"));
  for (const auto& line : utils::Split(res.err ? "" : res.out, "\n")) {
    std::vector<std::string> fields;
    for (const auto& f : utils::Split(utils::TrimSpace(line), " "))
      if (!f.empty()) fields.push_back(f);
    if (fields.size() == 2) found.volumes.emplace_back(fields[0], fields[1]);
  }
  return found;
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

utils::Err CorrectClose(const Leftovers& found, const std::string& procDir) {
  frame::Globals& g = frame::G();
  const std::string entry = tr("entering to function") + ": " + utils::GetCurrentFuncName() + ", ";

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
  for (const auto& swap : found.swaps) {
    auto res = Run("swapoff " + ShellQuote(swap));
    Log(res.err, res.err ? "warn" : "info", tr("turning off swap") + ": " + swap);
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
  return procErr;
}

}  // namespace disk
