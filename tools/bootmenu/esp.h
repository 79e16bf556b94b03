// Finding the installed system's EFI system partition and its kernel files for a version.
//
// The partition is the first of these directories whose EFI directory (a real directory,
// not a link) has a sub-directory holding a kernel image for the version:
//   1. every vfat or msdos mount strictly below the root (anywhere for the root "/"), in
//      the order of the mount table;
//   2. ROOT/boot/efi, ROOT/efi, then every directory one or two levels below ROOT/boot, in
//      name order (an unmounted tree, or a partition mounted elsewhere).
// Links are not followed, so the target's /boot/EFI link to the partition's EFI directory
// never makes /boot look like the partition.
//
// The kernel files are found by version, not by configured names: the entries of the
// product directory named STEM-VERSION; the kernel image is the one that starts with the
// "MZ" signature of an EFI application (the only kind the firmware and its shell start),
// the initial RAM disk the one whose stem contains "initrd" or "initramfs".
#pragma once

#include <string>
#include <vector>

#include "utils/error.h"

namespace bootmenu {

struct MountEntry {
  std::string source, target, fstype;
};

// The entries of a mount table text (/proc/self/mounts), octal escapes such as \040 decoded.
std::vector<MountEntry> ParseMounts(const std::string& text);

struct EspImages {
  std::string espDir;      // the partition's root directory
  const MountEntry* mount = nullptr;  // its mount entry, nullptr when found outside the table
  std::string productDir;  // the directory below EFI holding the files
  std::string kernel, initrd;  // file names in it
};

// An error when no candidate holds a kernel image for the version (naming the candidates
// looked at), when one product directory holds several, when two product directories of
// the partition hold one, or when the kernel has no initial RAM disk beside it.
utils::Err LocateEsp(const std::string& root, const std::vector<MountEntry>& mounts, const std::string& version,
                     EspImages& out);

// The mount point of the volume group's root volume (/dev/VG/root or /dev/mapper/VG-root).
utils::Err RootOfVolumeGroup(const std::vector<MountEntry>& mounts, const std::string& vg, std::string& root);

}  // namespace bootmenu
