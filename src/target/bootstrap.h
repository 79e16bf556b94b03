// The base system in the target: repository choice and copy, bootstrap, archive keys,
// package sources and host name; and the package sources the installed system keeps.
#pragma once

#include "target/live_paths.h"

namespace target {

// Driver phase 10, after the root volume is mounted: chooses the repository (copying the
// local one into the target for a standalone installation), bootstraps the base system
// and writes the keys, the source file and the host name. Fatal: 21 (copy, bootstrap,
// keys), 10 (key directories), 9 (files).
void Bootstrap(const LivePaths& paths = {});

// Driver phase 17, after the autoremove: keys and source file of the repository the installed system
// uses from now on (plus the snapshot source for the internal scope), the bootstrap's
// classic source list removed, and the repository copy removed (fatal 11).
void FinalSources(const LivePaths& paths = {});

}  // namespace target
