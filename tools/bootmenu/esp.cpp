/*
 * Finds where the installed system boots from, using the mount table and a search of directories.
 * ParseMounts turns the table into entries and RootOfVolumeGroup picks the root volume's mount
 * point from them. LocateEsp gathers candidate directories below a root and has ImagesIn judge
 * each product directory by file names and content. Its result may point into the list of mounts
 * passed in, so the caller must keep that list while using it.
 */
#include "bootmenu/esp.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "utils/error.h"
#include "utils/strings.h"

namespace bootmenu {
namespace {

// A backslash is an escape only when three octal digits follow: "/mnt/my\040disk" becomes "/mnt/my
// disk", and any other backslash is copied as it stands.
std::string Unescape(const std::string& field) {
  std::string out;
  for (size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size()) {
      const std::string oct = field.substr(i + 1, 3);
      if (std::all_of(oct.begin(), oct.end(), [](char c) { return c >= '0' && c <= '7'; })) {
        out += static_cast<char>(std::stoi(oct, nullptr, 8));
        // Skips the three digits; the loop's own step skips the backslash.
        i += 3;
        continue;
      }
    }
    out += field[i];
  }
  return out;
}

// lstat looks at the link itself, so a link to a directory gives false; IsFile below uses stat and
// does follow links.
bool IsRealDir(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsFile(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// A directory that cannot be opened gives an empty list, so a missing /boot just adds no
// candidates. Sorting makes the search order, and so the result, independent of the order readdir
// returns.
std::vector<std::string> Entries(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (const dirent* e = ::readdir(d)) {
      std::string name = e->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// A file that cannot be opened or has fewer than two bytes is no kernel image.
bool StartsWithMz(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char head[2] = {0, 0};
  ssize_t n = ::read(fd, head, 2);
  ::close(fd);
  return n == 2 && head[0] == 'M' && head[1] == 'Z';
}

// The check for a slash keeps /mnt/target2 from counting as below /mnt/target. root must come
// without a trailing slash, except for "/" itself.
bool Below(const std::string& path, const std::string& root) {
  if (root == "/") return path != "/";
  return path.size() > root.size() && path.compare(0, root.size(), root) == 0 && path[root.size()] == '/';
}

// The kernel and initrd for version in dir; found false when dir holds no kernel image.
utils::Err ImagesIn(const std::string& dir, const std::string& version, bool& found, std::string& kernel,
                    std::string& initrd) {
  const std::string suffix = "-" + version;
  std::vector<std::string> kernels, initrds;
  for (const std::string& name : Entries(dir)) {
    // The name must be longer than the suffix, so the stem is never empty. For version 6.1,
    // vmlinuz-6.1 is taken with the stem "vmlinuz", and vmlinuz-6.1.2 is passed over.
    if (name.size() <= suffix.size() || name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
      continue;
    const std::string path = dir + "/" + name;
    if (!IsFile(path)) continue;
    const std::string stem = utils::ToLower(name.substr(0, name.size() - suffix.size()));
    // Content is tested before the name, so a file with the signature counts as a kernel even if
    // its stem contains "initrd".
    if (StartsWithMz(path))
      kernels.push_back(name);
    else if (stem.find("initrd") != std::string::npos || stem.find("initramfs") != std::string::npos)
      initrds.push_back(name);
  }
  found = !kernels.empty();
  // An initial RAM disk without a kernel is no error, and the search goes on; once a kernel is
  // there, a missing or second file is one.
  if (!found) return std::nullopt;
  if (kernels.size() > 1) return utils::MakeErr("several kernel images in " + dir + ": " + utils::ListText(kernels));
  if (initrds.empty()) return utils::MakeErr("no initial RAM disk for " + version + " in " + dir);
  if (initrds.size() > 1)
    return utils::MakeErr("several initial RAM disks in " + dir + ": " + utils::ListText(initrds));
  kernel = kernels[0];
  initrd = initrds[0];
  return std::nullopt;
}

}  // namespace

std::vector<MountEntry> ParseMounts(const std::string& text) {
  std::vector<MountEntry> mounts;
  for (const std::string& line : utils::Split(text, "\n")) {
    std::vector<std::string> f;
    for (const std::string& field : utils::Split(line, " "))
      if (!field.empty()) f.push_back(field);
    // Blank and short lines are skipped; fields after the file system type are not used.
    if (f.size() < 3) continue;
    mounts.push_back({Unescape(f[0]), Unescape(f[1]), f[2]});
  }
  return mounts;
}

utils::Err LocateEsp(const std::string& root, const std::vector<MountEntry>& mounts, const std::string& version,
                     EspImages& out) {
  // Below needs the root without trailing slashes: "/mnt/target/" becomes "/mnt/target", while "/"
  // stays.
  std::string base = root;
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  struct Candidate {
    std::string dir;
    const MountEntry* mount;
  };
  std::vector<Candidate> candidates;
  for (const MountEntry& m : mounts)
    if ((m.fstype == "vfat" || m.fstype == "msdos") && Below(m.target, base)) candidates.push_back({m.target, &m});
  // An empty prefix for "/" gives "/boot/efi" instead of "//boot/efi".
  const std::string prefix = base == "/" ? "" : base;
  candidates.push_back({prefix + "/boot/efi", nullptr});
  candidates.push_back({prefix + "/efi", nullptr});
  for (const std::string& a : Entries(prefix + "/boot")) {
    const std::string one = prefix + "/boot/" + a;
    if (!IsRealDir(one)) continue;
    candidates.push_back({one, nullptr});
    for (const std::string& b : Entries(one))
      if (IsRealDir(one + "/" + b)) candidates.push_back({one + "/" + b, nullptr});
  }

  std::vector<std::string> looked;
  for (const Candidate& c : candidates) {
    // A directory can be both a mount and a fixed candidate. The mounts were added first, so the
    // copy that is kept is the one with its mount entry, which mkefimenu needs.
    if (std::find(looked.begin(), looked.end(), c.dir) != looked.end()) continue;
    looked.push_back(c.dir);
    const std::string efi = c.dir + "/EFI";
    if (!IsRealDir(efi)) continue;
    std::vector<EspImages> hits;
    for (const std::string& product : Entries(efi)) {
      if (!IsRealDir(efi + "/" + product)) continue;
      EspImages img{c.dir, c.mount, product, "", ""};
      bool found = false;
      // An error in one product directory ends the whole search, even if a later candidate would
      // have fitted: an ambiguous installation is reported, not skipped.
      if (utils::Err err = ImagesIn(efi + "/" + product, version, found, img.kernel, img.initrd)) return err;
      if (found) hits.push_back(img);
    }
    if (hits.size() > 1)
      return utils::MakeErr("kernel images for " + version + " in several directories of " + efi + ": " +
                            hits[0].productDir + " " + hits[1].productDir);
    if (hits.size() == 1) {
      out = hits[0];
      return std::nullopt;
    }
  }
  return utils::MakeErr("no EFI system partition below " + base + " holds an EFI kernel image for " + version +
                        " (looked in " + utils::ListText(looked) + ")");
}

// The device mapper doubles hyphens inside a group name, since a single one separates group and
// volume: the root of "zorv-sys" appears as /dev/mapper/zorv--sys-root. The first matching mount
// wins, and root is left alone on an error.
utils::Err RootOfVolumeGroup(const std::vector<MountEntry>& mounts, const std::string& vg, std::string& root) {
  std::string mapper;
  for (char c : vg) mapper += c == '-' ? std::string("--") : std::string(1, c);
  const std::string byVg = "/dev/" + vg + "/root";
  const std::string byMapper = "/dev/mapper/" + mapper + "-root";
  for (const MountEntry& m : mounts)
    if (m.source == byVg || m.source == byMapper) {
      root = m.target;
      return std::nullopt;
    }
  return utils::MakeErr("the root volume " + byVg + " is not mounted");
}

}  // namespace bootmenu
