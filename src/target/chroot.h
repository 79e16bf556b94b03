// The target's mounts below the chroot directory, the prefix that runs a script inside
// the target, and the detach and flush at the end of the installation.
#pragma once

#include <string>

#include "target/live_paths.h"
#include "utils/error.h"

namespace target {

// Mounts the partition plan entry name below the chroot directory ("swap": nothing; every
// other name, "tmpfs" included, is a volume of the plan; the volumes of the group without
// write barriers until Finish). Content already in the mount point is moved into
// tmpDir/<name>.tgz before the mount and restored onto the mounted file system after it;
// an archive this call did not make is never unpacked.
// A mount point that would lead outside the chroot directory (an existing component that
// is a symbolic link, or one that resolves elsewhere) is an error before anything runs.
utils::Err MountChroot(const std::string& name, const LivePaths& paths = {});

// Mounts proc, sysfs, devtmpfs and devpts below the chroot directory, in this order; the
// first failure stops the sequence.
utils::Err MountVirtualFs();

// The prefix that runs a bash script inside the target (ends with a blank).
std::string ChrootPrefix();

// Detaches dev, sys and proc below dir when any of them is mounted.
utils::Err UmountTmpFs(const std::string& dir);

// Flushes all file systems.
utils::Err SyncFs();

// Driver phase 9: mounts the root volume (fatal 21).
void MountRoot(const LivePaths& paths = {});

// Driver phase 11: mounts every other created volume, parents before nested mount points
// (fatal 3), then the virtual file systems (fatal 21), and sets the program-wide prefix.
void MountRest(const LivePaths& paths = {});

// Driver phase 18: detaches the virtual file systems (result ignored), gives the target
// dpkg's syncs back (fatal 11), turns the volumes' write barriers on again (fatal 21) and
// flushes the file systems (fatal 21).
void Finish();

}  // namespace target
