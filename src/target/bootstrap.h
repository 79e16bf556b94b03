// The base system in the target: repository choice and copy, bootstrap, archive keys,
// package sources and host name; and the package sources the installed system keeps.
#pragma once

#include "target/live_paths.h"
#include "utils/error.h"

namespace target {

// dpkg's setting for the installation only, in the target: written before the bootstrap,
// removed before the final flush.
inline constexpr const char* kUnsafeIo = "/etc/dpkg/dpkg.cfg.d/zorv-installer-unsafe-io";

// Driver phase 10, after the root volume is mounted: chooses the repository (copying the
// local one into the target for a standalone installation), bootstraps the base system
// and writes the keys, the source file and the host name. dpkg in the target runs without
// its per-file syncs from the bootstrap until DropUnsafeIo. Fatal: 21 (copy, bootstrap,
// keys), 10 (directories), 9 (files).
void Bootstrap(const LivePaths& paths = {});

// Driver phase 17, after the autoremove: keys and source file of the repository the installed system
// uses from now on (plus the snapshot source for the internal scope), the bootstrap's
// classic source list removed, and the repository copy removed (fatal 11).
void FinalSources(const LivePaths& paths = {});

// Gives the target dpkg's per-file syncs back (before the final flush); a setting already
// gone is no error.
utils::Err DropUnsafeIo();

}  // namespace target
