#include "disk/plan.h"

#include <fmt/format.h>
#include <fmt/printf.h>
#include <re2/re2.h>

#include <charconv>
#include <cstdlib>

#include "disk/names.h"
#include "frame/globals.h"
#include "logging/dialog.h"
#include "logging/funcname.h"
#include "logging/logger.h"
#include "utils/i18n.h"
#include "utils/strings.h"

namespace disk {
namespace {

void Debug(const std::string& msg) { logging::Alert({std::nullopt, "debug", msg}); }

// Boxes of this module are sized by dialog itself.
const logging::TlogShell kAutoSized{"bash", {0, 0}};

// The size box of AskPartSize: the answer, or the dialog's error.
logging::ExecResult AskSizeBox(const std::string& name, const std::string& current) {
  return logging::DialogInputBox(kAutoSized, frame::G().backTitle, utils::ToUpper(name),
                                 tr("Choise size partition, [MB]:"), utils::ShellQuote(current));
}

void LogSizeSet(const std::string& name, const std::string& size) {
  Debug(name + " " + tr("partition size is set to") + " " + size);
}

void LogAskFailed(const std::string& answer, const utils::Err& err) {
  logging::Alert({err, "error", fmt::sprintf(tr("Choising size %s partition"), utils::ToUpper(answer))});
}

// An error box; in the stdout mode no box is shown: the caller's error record is printed.
void ShowError(const logging::TlogShell& box, const std::string& text) {
  if (!frame::G().settings.Verbose) (void)logging::DialogMsgBox(box, frame::G().backTitle, tr("ERROR"), text);
}

void Refuse(const std::string& text) { ShowError(kAutoSized, text); }

// What the size box refuses beyond CheckSize: an empty volume, more MiB than are free, and
// a volume made before root (swap) that would fill the group, so that root could not be
// made. None when the answer may go on to CheckSize.
utils::Err RefuseTyped(const std::string& name, const std::string& size) {
  static const RE2 kDigits("[0-9]+");
  frame::Globals& g = frame::G();
  const bool beforeRoot = name != "root" && g.partPlan["root"].UUID.empty();
  const std::string rootNeedsSpace = tr("the root volume still needs space in the volume group");
  if (IsZeroSize(size)) return utils::MakeErr(tr("Incorrect value") + ": " + size);
  if (const int share = SharePercent(size); share >= 0)
    return beforeRoot && share >= 100 ? utils::MakeErr(rootNeedsSpace) : std::nullopt;
  if (!RE2::FullMatch(size, kDigits)) return std::nullopt;  // CheckSize refuses it
  auto [free, err] = GetFreeSize(g.settings.VgName);
  if (err) return err;
  int64_t n = 0;
  auto [end, ec] = std::from_chars(size.data(), size.data() + size.size(), n);
  if (ec != std::errc() || n > free)
    return utils::MakeErr(fmt::sprintf(tr("%s MiB do not fit: %d MiB are free"), size, free));
  if (beforeRoot && n == free) return utils::MakeErr(rootNeedsSpace);
  return std::nullopt;
}

// A size typed for the volume name: its normalised form, or why it is refused (the
// refusal shown in an error box).
std::pair<std::string, utils::Err> TypedSize(const std::string& name, const std::string& size) {
  if (utils::Err err = RefuseTyped(name, size)) {
    Refuse(err->text);
    return {"", err};
  }
  return CheckSize(size);
}

}  // namespace

PartPlanMap InitialPlan(const std::string& sizeList, const frame::TSizes& partSize, const std::string& bootPath) {
  std::vector<std::string> fields = utils::Split(sizeList, ",");
  auto pick = [&](size_t i, const std::string& configured) {
    return i < fields.size() && !fields[i].empty() ? fields[i] : configured;
  };
  PartPlanMap plan;
  plan["boot"] = {"/" + bootPath, "512", ""};
  plan["swap"] = {"none", pick(0, partSize.Swap), ""};
  plan["root"] = {"/", pick(1, partSize.Root), ""};
  plan["home"] = {"/home", pick(2, partSize.Home), ""};
  return plan;
}

std::pair<std::string, utils::Err> CheckSize(const std::string& size) {
  logging::TraceEntry();
  static const RE2 kPercent("^[0-9]{1,3}%(FREE)?$");
  static const RE2 kDigits("^[0-9]+$");
  frame::Globals& g = frame::G();
  Debug(tr("size") + ": " + size);
  if (RE2::FullMatch(size, kPercent)) {
    Debug(tr("with %"));
    int n = std::atoi(size.c_str());  // the leading one to three digits
    if (n >= 100) {
      g.vgFull = true;
      return {"100%FREE", std::nullopt};
    }
    return {fmt::format("{}%FREE", n), std::nullopt};
  }
  Debug(tr("without %"));
  if (!RE2::FullMatch(size, kDigits)) {
    ShowError(logging::TlogShell{"bash", {35, 5}}, tr("Incorrect value"));
    return {"", utils::MakeErr(tr("Incorrect value") + ": " + size)};
  }
  auto [free, err] = GetFreeSize(g.settings.VgName);
  if (err) return {"", err};
  int64_t n = 0;
  auto [end, ec] = std::from_chars(size.data(), size.data() + size.size(), n);
  if (ec != std::errc() || end != size.data() + size.size()) return {"", utils::MakeErr("Atoi")};
  if (n < free) return {size + "m", std::nullopt};
  g.vgFull = true;
  return {"100%FREE", std::nullopt};
}

std::pair<int64_t, utils::Err> GetFreeSize(const std::string& vg) {
  logging::TraceEntry();
  static const RE2 kNoise("[ \"<>Mm]");
  auto res = frame::G().mainShell.ShellExec("vgs --noheadings --options vg_free --unit m " + utils::ShellQuote(vg));
  if (res.err) return {0, utils::MakeErr("ShellExec")};
  std::string out = res.out;
  RE2::GlobalReplace(&out, kNoise, "");
  Debug("out: " + out);
  std::string number = out.substr(0, out.find(','));
  // Whole MiB: the fraction goes, whether written with a decimal comma or point.
  number = number.substr(0, number.find('.'));
  int64_t n = 0;
  auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), n);
  if (number.empty() || ec != std::errc() || end != number.data() + number.size())
    return {0, utils::MakeErr(tr("free space is not a number") + ": " + out)};
  return {n, std::nullopt};
}

void AskPartSize(const std::string& name) {
  TPart& part = frame::G().partPlan[name];
  for (;;) {
    auto answer = AskSizeBox(name, part.Size);
    if (answer.err) {
      LogAskFailed(name, answer.err);
      continue;
    }
    auto [size, err] = TypedSize(name, answer.out);
    part.Size = size;
    if (err) {
      logging::Alert({err, "error", tr("checking size") + ": " + utils::ToUpper(name)});
      continue;
    }
    LogSizeSet(name, part.Size);
    return;
  }
}

bool ValidMountPoint(const std::string& mountpoint) {
  // Components of printable characters other than blanks, none of them "." or "..", so
  // that the mount point stays below the target's root.
  static const RE2 kMount("(/[^\\x00-\\x20\\x7f/]+)+");
  static const RE2 kDots("(.*/)?\\.\\.?(/.*)?");
  // The kernel's and the run-time trees: the chroot mounts them, and in the installed
  // system /var/run and /var/lock are links to /run.
  static const RE2 kSystem("/(proc|sys|dev|run|var/run|var/lock)(/.*)?");
  return RE2::FullMatch(mountpoint, kMount) && !RE2::FullMatch(mountpoint, kDots) &&
         !RE2::FullMatch(mountpoint, kSystem);
}

std::string AskNewPart() {
  frame::Globals& g = frame::G();
  for (;;) {
    auto name = logging::DialogInputBox(kAutoSized, g.backTitle, tr("Specify the partition name"), tr("name:"), "''");
    if (name.err) {
      LogAskFailed(name.out, name.err);
      continue;
    }
    // The name becomes a volume and a device path, the mount point a line of fstab:
    // refuse what would change either, and names already in the plan.
    utils::Err bad = CheckVolumeName(name.out);
    if (!bad && g.partPlan.count(name.out)) bad = utils::MakeErr("\"" + name.out + "\" " + tr("is taken"));
    if (bad) {
      logging::Alert({bad, "error", tr("Incorrect value") + ": " + name.out});
      Refuse(tr("Incorrect value") + ": " + bad->text);
      continue;
    }
    auto mount = logging::DialogInputBox(kAutoSized, g.backTitle, tr("Setup mount point"), tr("specify mount point:"), "''");
    if (mount.err) {
      LogAskFailed(mount.out, mount.err);
      continue;
    }
    bool taken = false;
    for (const auto& [other, part] : g.partPlan) taken = taken || part.Mountpoint == mount.out;
    if (!ValidMountPoint(mount.out) || taken) {
      logging::Alert({std::nullopt, "error", tr("Incorrect value") + ": " + mount.out});
      Refuse(tr("Incorrect value") + ": " + mount.out);
      continue;
    }
    TPart entry{mount.out, "100%FREE", ""};
    auto answer = AskSizeBox(name.out, entry.Size);
    if (answer.err) {
      LogAskFailed(name.out, answer.err);
      continue;
    }
    auto [size, err] = TypedSize(name.out, answer.out);
    if (err) {
      logging::Alert({err, "error", tr("checking size") + ": " + utils::ToUpper(name.out)});
      continue;
    }
    entry.Size = size;
    g.partPlan[name.out] = entry;
    LogSizeSet(name.out, size);
    return name.out;
  }
}

}  // namespace disk
