// dpkg without its per-file fsync while the installer fills the target. Every file dpkg
// writes is synced before it is renamed into place, thousands of times in a bootstrap; the
// installer's final flush writes the whole target anyway, and a target cut off half-way is
// wiped and installed again. So the target's dpkg runs with force-unsafe-io from the
// bootstrap to that flush, and the installed system's dpkg syncs as usual.
#pragma once

#include <string>

namespace target {

// The target's dpkg setting, relative to the target's root.
inline constexpr const char* kUnsafeIoFile = "/etc/dpkg/dpkg.cfg.d/zorv-installer-unsafe-io";

// Before the bootstrap: writes the setting (mode 0644; missing directories 0755, whatever the
// umask) and lists it for removal should the run end early. A failure is logged and the
// installation goes on at dpkg's usual pace.
void PlaceUnsafeIo();

// Before the final flush: removes the setting. The installed system must never keep it:
// failing that is fatal (11).
void RemoveUnsafeIo();

}  // namespace target
