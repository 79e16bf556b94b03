#include "disk/names.h"

#include <re2/re2.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

#include "utils/i18n.h"

namespace disk {
namespace {

// The volume manager's character set and length limit for group and volume names.
const RE2 kLvmName("[A-Za-z0-9+_.-]{1,64}");
// Names lvcreate keeps for its own volumes: prefixes, then parts of a name.
const char* const kReservedPrefixes[] = {"snapshot", "pvmove"};
const char* const kReservedParts[] = {"_cdata", "_cmeta", "_corig", "_cpool", "_cvol", "_wcorig", "_mlog",
                                      "_mimage", "_pmspare", "_rimage", "_rmeta", "_tdata", "_tmeta",
                                      "_vdata", "_vorigin", "_imeta", "_iorig"};
// The characters udev keeps unchanged in a /dev/mapper name.
const RE2 kMapperSuffix("[A-Za-z0-9#+.:=@_-]{0,64}");

const RE2 kZero("0+(%(FREE)?)?");
const RE2 kShare("([0-9]{1,3})%(FREE)?");
const RE2 kMiB("[0-9]{1,18}");

utils::Err Refuse(const std::string& name, const std::string& why) { return utils::MakeErr("\"" + name + "\" " + why); }

// True when dir holds links to device-mapper nodes and nothing else, as an active volume
// group's directory does.
bool VolumeGroupDir(const std::string& dir) {
  std::error_code ec;
  bool any = false;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    if (!entry.is_symlink(ec)) return false;
    const std::string target = std::filesystem::read_symlink(entry.path(), ec).filename().string();
    if (ec || !RE2::FullMatch(target, "dm-[0-9]+")) return false;
    any = true;
  }
  return any && !ec;
}

}  // namespace

utils::Err CheckVgName(const std::string& name, const std::string& devDir) {
  if (!RE2::FullMatch(name, kLvmName) || name.front() == '-' || name == "." || name == "..")
    return Refuse(name, tr("is not a volume group name: 1 to 64 letters, digits and \"+_.-\", not beginning with "
                           "\"-\", not \".\" or \"..\""));
  // vgcreate refuses a name whose /dev path exists. An active group's own directory (links to
  // device-mapper nodes only) goes with the teardown of earlier runs; any other path stays.
  struct stat st;
  const std::string path = devDir + "/" + name;
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  if (!S_ISDIR(st.st_mode)) return Refuse(name, tr("is taken by a device file") + ": " + path);
  if (!VolumeGroupDir(path)) return Refuse(name, tr("is taken by a directory of the system's devices") + ": " + path);
  return std::nullopt;
}

utils::Err CheckVolumeName(const std::string& name) {
  if (!RE2::FullMatch(name, kLvmName) || name.front() == '-' || name == "." || name == "..")
    return Refuse(name, tr("is not a volume name: 1 to 64 letters, digits and \"+_.-\", not beginning with \"-\", "
                           "not \".\" or \"..\""));
  for (const char* prefix : kReservedPrefixes)
    if (name.starts_with(prefix)) return Refuse(name, tr("is kept by the volume manager for its own volumes"));
  for (const char* part : kReservedParts)
    if (name.find(part) != std::string::npos)
      return Refuse(name, tr("is kept by the volume manager for its own volumes"));
  return std::nullopt;
}

utils::Err CheckCryptName(const std::string& name) {
  if (!RE2::FullMatch(name, kMapperSuffix))
    return Refuse(name, tr("is not a mapping name suffix: at most 64 letters, digits and \"#+.:=@_-\""));
  return std::nullopt;
}

bool IsZeroSize(const std::string& size) { return RE2::FullMatch(size, kZero); }

int SharePercent(const std::string& size) {
  std::string digits;
  return RE2::FullMatch(size, kShare, &digits) ? std::atoi(digits.c_str()) : -1;
}

utils::Err CheckDefaultSize(const std::string& name, const std::string& size) {
  if (size == "0") {
    if (name == "root") return Refuse(size, tr("leaves the new system without a root volume"));
    return std::nullopt;
  }
  if (IsZeroSize(size)) return Refuse(size, tr("is an empty volume: \"0\" leaves the volume out"));
  if (const int share = SharePercent(size); share >= 0) {
    if (name == "swap" && share >= 100)
      return Refuse(size, tr("takes the whole volume group and leaves no room for the root volume"));
    return std::nullopt;
  }
  if (RE2::FullMatch(size, kMiB)) return std::nullopt;
  return Refuse(size, tr("is not a size: \"0\", 1 to 3 digits followed by \"%\" or \"%FREE\", or whole MiB"));
}

}  // namespace disk
