#include "disk/partition.h"

#include <fmt/printf.h>
#include <re2/re2.h>

#include <algorithm>
#include <chrono>

#include "disk/crypt.h"
#include "disk/plan.h"
#include "disk/teardown.h"
#include "disk/wait.h"
#include "frame/exit_status.h"
#include "frame/fatal.h"
#include "frame/globals.h"
#include "logging/dialog.h"
#include "logging/funcname.h"
#include "logging/logger.h"
#include "utils/i18n.h"
#include "utils/paths.h"
#include "utils/strings.h"

namespace disk {
namespace {

using std::chrono::milliseconds;
using utils::ShellQuote;

void Log(const utils::Err& err, const char* level, const std::string& msg) { logging::Alert({err, level, msg}); }

logging::ExecResult Run(const std::string& command) { return frame::RunCurrent(command); }

// Runs command in a progress box showing text.
utils::Err Boxed(const std::string& command, const std::string& text) {
  frame::Globals& g = frame::G();
  g.currentCommand = command;
  return logging::DialogExec(g.mainShell, g.currentCommand, g.backTitle, text);
}

void Fatal(const utils::Err& err, const std::string& msg) { frame::ErrorCheck(err, msg, frame::kExitCommand); }

// A boxed step whose failure ends the run with the box text.
void Step(const std::string& command, const std::string& text) { Fatal(Boxed(command, text), text); }

// udev's records (the UUID, serial number and file-system type that lsblk reports) are
// current once udev has processed the events that the latest changes of the disks caused.
std::string Settle(int seconds) { return "udevadm settle --timeout=" + std::to_string(seconds); }

// What the run learns of a file system it has just made.
struct FsUuid {
  std::string uuid;             // as lsblk and the device agree on it; empty when neither has one
  utils::Err err;               // lsblk failed, or lsblk and the device did not agree in time
  bool listingFailed = false;   // err is lsblk's own
  std::string listed;           // lsblk's last answer (its output when it failed)
};

// The UUID of the file system just made on device. lsblk reads it from udev's records,
// which until udev has processed the change event that follows the format are empty or
// still the previous file system's (a reinstall puts the new one where the old one was).
// An answer counts only once it is what blkid reads from the device itself. Every read
// waits for udev to settle first; while udev's record is not the file system's, udev is
// made to read the device again once, and the reads go on for a bounded time whose end is
// an error, never the old UUID.
FsUuid ReadUuid(const std::string& device) {
  constexpr int kTries = 20;
  constexpr milliseconds kGap{500};
  const std::string quoted = ShellQuote(device);
  const std::string probe = "blkid -p -s UUID -o value " + quoted;
  FsUuid fs;
  logging::ExecResult probed;
  for (int i = 0; i < kTries; ++i) {
    if (i > 0) {
      // udev may have missed the change (its watch on the device set up after the format).
      if (i == 1) (void)Run("udevadm trigger --action=change " + quoted);
      Wait(kGap);
    }
    if (auto settled = Run(Settle(5)); settled.err) Log(settled.err, "warn", tr("udev has not settled") + ": " + device);
    auto listed = Run("lsblk --output UUID --noheadings " + quoted);
    fs.listed = listed.out;
    if (listed.err) {
      fs.err = listed.err;
      fs.listingFailed = true;
      return fs;
    }
    probed = Run(probe);
    if (!probed.err && probed.out == listed.out) {
      fs.uuid = probed.out;
      return fs;
    }
  }
  if (probed.err)
    fs.err = utils::MakeErr(tr("the new file system cannot be read from the device") + ": " + probe + ": " +
                            utils::ErrText(probed.err));
  else
    fs.err = utils::MakeErr(fmt::sprintf(tr("udev reports the UUID of another file system: lsblk gives %s, %s holds %s"),
                                         fs.listed.empty() ? "\"\"" : fs.listed, device, probed.out));
  return fs;
}

bool AskYesNo(const std::string& text) {
  const logging::TlogShell autoSized{"bash", {0, 0}};
  return !logging::DialogYesNo(autoSized, frame::G().backTitle, text);
}

// Every old partition's signatures first (another system's file systems, an md member's
// superblock, a LUKS header): where the new layout does not write over them, blkid and
// udev would still find them, and at the new partitions' starts they would stand beside
// the new file systems. Then each disk's table and its own signatures.
void WipeDisks(const std::vector<std::string>& disks, const std::vector<std::string>& partitions) {
  for (const auto& part : partitions) {
    const std::string text = tr("Wipe fs partition") + ": " + part;
    Log(Boxed("wipefs --all --force " + ShellQuote(part), text), "debug", text);
  }
  for (const auto& disk : disks) {
    std::string text = tr("Delete disk") + ": " + disk;
    Log(Boxed("sfdisk --delete " + ShellQuote(disk), text), "debug", text);
    Wait(milliseconds(100));
    text = tr("Wipe fs disk") + ": " + disk;
    Log(Boxed("wipefs --all --force " + ShellQuote(disk), text), "debug", text);
    Wait(milliseconds(100));
  }
  Wait(milliseconds(100));
}

// GPT on the first disk: EFI system partition 1 (512 MiB from sector 2048) and partition 2
// over the rest; the EFI partition formatted and its UUID recorded in the plan.
void MakeEfiAndLvmPartitions(const std::string& d0, const std::string& p) {
  const std::string efi = d0 + p + "1";
  Step("parted --script " + ShellQuote(d0) + " select", tr("Select disk") + ": " + d0);
  Wait(milliseconds(100));
  Step("parted --script " + ShellQuote(d0) + " mktable gpt", tr("Make table gpt") + ": " + d0);
  Wait(milliseconds(100));
  Step("echo \"2048,512M,U\"|sfdisk -N 1 " + ShellQuote(d0), tr("Partitioning disk") + ": " + efi);
  Wait(milliseconds(100));
  Step("echo \",,L\"|sfdisk --append " + ShellQuote(d0), tr("Partitioning disk") + ": " + d0 + p + "2");
  Step("mkfs.vfat " + ShellQuote(efi), tr("Formatting partition") + ": " + efi);
  Wait(milliseconds(250));
  const FsUuid fs = ReadUuid(efi);
  Fatal(fs.err, "UUID " + tr("boot partition") + ": " + (fs.listingFailed ? fs.listed : efi));
  // Without it fstab would not mount the EFI partition and the boot files would land on root.
  if (fs.uuid.empty()) Fatal(utils::MakeErr(tr("empty")), "UUID " + tr("boot partition") + ": " + efi);
  frame::G().partPlan["boot"].UUID = fs.uuid;
}

// Physical volumes (through FormatDisk when encrypting) and the volume group over them.
void MakeVolumeGroup(const std::vector<std::string>& disks, const std::string& p, const std::string& vg,
                     const std::string& dmiDir) {
  frame::Globals& g = frame::G();
  const bool crypt = g.settings.CryptEnabled;
  std::vector<std::string> pvs;
  for (size_t i = 0; i < disks.size(); ++i) {
    const std::string device = PvDevice(disks, i, p);
    Log(std::nullopt, "trace", tr("initialising a physical volume on disk") + ": " + device);
    if (crypt) {
      // The passphrase holds the device's serial number as udev records it: read once udev
      // has taken in the partitioning and the previous volume's format.
      if (auto settled = Run(Settle(30)); settled.err)
        Fatal(utils::MakeErr(tr("udev has not settled, the serial number of the device cannot be read") + ": " +
                             utils::ErrText(settled.err)),
              tr("gost encryption disk") + ": " + device);
      Fatal(FormatDisk(device, g.config.CryptName, dmiDir), tr("gost encryption disk") + ": " + device);
      pvs.push_back(MappingPath(device, g.config.CryptName));
    } else {
      Fatal(Run("pvcreate -ff -y " + ShellQuote(device)).err,
            tr("initialising a physical volume on disk") + ": " + device);
      pvs.push_back(device);
    }
  }
  Log(std::nullopt, "trace", tr("make volume group"));
  for (size_t i = 0; i < pvs.size(); ++i) {
    const std::string command = (i == 0 ? "vgcreate " : "vgextend ") + ShellQuote(vg) + " " + ShellQuote(pvs[i]);
    Fatal(Run(command).err, command);
  }
  (void)Run("vgs");
}

// Swap, root and home as the plan sizes them; in manual mode the operator may refuse swap
// and home and gives every size.
void MakeStandardVolumes(const std::string& vg) {
  frame::Globals& g = frame::G();
  for (size_t i = 1; i <= 3; ++i) {
    const std::string name = PartOrder[i];
    TPart& e = g.partPlan[name];
    if (g.vgFull || e.Size == "0") continue;
    if (!g.settings.Force) {
      if (name != "root" && !AskYesNo(fmt::sprintf(tr("Make %s partition?"), utils::ToUpper(name)))) continue;
      AskPartSize(name);
    } else {
      auto [size, err] = CheckSize(e.Size);
      e.Size = size;
      Fatal(err, tr("checking size"));
    }
    Fatal(MakeLVMpartition(name, vg), tr("partitioning disk"));
  }
}

// Manual mode: further volumes while the operator wants them and space is left.
void MakeExtraVolumes(const std::string& vg) {
  frame::Globals& g = frame::G();
  while (!g.vgFull && !g.settings.Force) {
    if (!AskYesNo(fmt::sprintf(tr("Make %s partition?"), tr("next")))) break;
    const std::string name = AskNewPart();
    Fatal(MakeLVMpartition(name, vg), tr("partitioning disk"));
  }
}

}  // namespace

std::string CheckPart(const std::string& disk) {
  logging::TraceEntry();
  // Loop and device-mapper devices name their partitions with "p" as well (loop0p1).
  // grep -x: the major number must equal one of the listed ones, not merely occur in one
  // (7 occurs in 179); $1+0 drops the blanks lsblk may pad the column with.
  const std::string command =
      "cat /proc/devices |awk '/( mmc)|( blkext)|( loop)|( device-mapper)/{print $1}'|grep -x \"$(lsblk " +
      ShellQuote(disk) +
      " --nodeps --noheadings --output MAJ:MIN|awk -F: '{print $1+0}')\"";
  return frame::G().mainShell.ShellExec(command).err ? "" : "p";
}

std::string PvDevice(const std::vector<std::string>& disks, size_t i, const std::string& sep) {
  return i == 0 ? disks[0] + sep + "2" : disks[i];
}

std::string MappingPath(const std::string& device, const std::string& cryptName) {
  return "/dev/mapper/" + utils::BaseName(device) + cryptName;
}

utils::Err MakeLVMpartition(const std::string& name, const std::string& vg) {
  logging::TraceEntry();
  static const RE2 kShare("[0-9]+%(FREE)?$");
  TPart& e = frame::G().partPlan[name];
  const std::string upper = utils::ToUpper(name);
  const std::string args = std::string(RE2::PartialMatch(e.Size, kShare) ? "--extents " : "--size ") +
                           ShellQuote(e.Size) + " --yes --name " + ShellQuote(name) + " " + ShellQuote(vg);
  Log(std::nullopt, "debug", tr("arguments") + ": " + args);
  if (auto err = Boxed("lvcreate " + args, tr("Create partition") + ": " + upper)) return err;
  Wait(milliseconds(500));
  const std::string device = "/dev/" + vg + "/" + name;
  const std::string format = (name == "swap" ? "mkswap -f " : "mkfs.ext4 -F ") + ShellQuote(device);
  if (auto err = Boxed(format, tr("Formatting partition") + ": " + upper)) return err;
  Wait(milliseconds(750));
  const FsUuid fs = ReadUuid(device);
  if (fs.err) return fs.err;
  if (fs.uuid.empty()) return utils::MakeErr("UUID " + name + " " + tr("partitions is empty"));
  e.UUID = fs.uuid;
  Log(std::nullopt, "debug", upper + " " + tr("partitions UUID") + ": " + e.UUID);
  return std::nullopt;
}

void PartitionDisks(const std::string& procDir, const std::string& dmiDir) {
  logging::TraceEntry();
  frame::Globals& g = frame::G();
  const std::vector<std::string> disks = g.selectedDisks;
  if (disks.empty()) Fatal(utils::MakeErr(tr("no disk selected")), tr("partitioning disk"));
  const std::string vg = g.settings.VgName;

  // Nothing is changed on a disk that the running system is mounted from (only an earlier
  // run's target, below /tmp/tmp.*, may be mounted there), nor when the teardown or the new
  // volume group would reach a disk that was not chosen.
  Leftovers found;
  Fatal(FindLeftovers(disks, found), tr("block devices cannot be listed") + ": " + utils::ListText(disks));
  for (const std::string& point : found.mounts)
    if (!point.starts_with("/tmp/tmp."))
      Fatal(utils::MakeErr(tr("mounted on") + " " + point),
            tr("a selected disk holds the running system") + ": " + utils::ListText(disks));
  Fatal(CheckGroups(found, vg), tr("volume groups of the selected disks") + ": " + utils::ListText(disks));
  Fatal(CheckArrays(found), tr("md arrays of the selected disks") + ": " + utils::ListText(disks));
  Log(CorrectClose(found, procDir), "info", tr("correct close"));
  const auto start = std::chrono::steady_clock::now();
  WipeDisks(disks, found.partitions);
  const std::string& d0 = disks[0];
  const std::string p = CheckPart(d0);
  MakeEfiAndLvmPartitions(d0, p);
  frame::TimeIsDone(fmt::sprintf(tr("partition %s completed"), d0 + p + "1"), start);
  MakeVolumeGroup(disks, p, vg, dmiDir);
  MakeStandardVolumes(vg);
  MakeExtraVolumes(vg);
  for (const auto& [name, part] : g.partPlan)
    Log(std::nullopt, "info", utils::ToUpper(name) + " UUID: " + part.UUID);
}

}  // namespace disk
