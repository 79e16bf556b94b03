// Stage B of the target's configuration, inside the desktop branch of the package groups:
// the phosh unit link (after the "gui" group) and the gdm options (after the "purge" group).
#pragma once

namespace target {

// Enables the target's phosh unit for the graphical target with a relative link. A missing
// unit is a warning; a failing link ends the run with status 21. Does nothing on a server.
void LinkPhosh();

// Switches Wayland off (WaylandDisable) and automatic login for the user on (AutoLogin) in
// the target's /etc/gdm3/daemon.conf, Wayland first. Without either, or on a server, the
// file is not touched. Problems are warnings.
void EditDisplayManager();

}  // namespace target
