// The copy of the live system's package repository into the target, with a gauge.
#pragma once

#include "target/live_paths.h"
#include "utils/error.h"

namespace target {

// Copies paths.repoDir into the chroot directory (giving <chroot>/repo) with "cp" in a
// background task while a gauge shows the share of entries that have arrived. The gauge
// ends when the entries are all there or when the copy ends, whichever comes first;
// the call returns only once the copy has ended, with the copy's error.
utils::Err CopyRepo(const LivePaths& paths = {});

}  // namespace target
