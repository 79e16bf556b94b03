// Line edits of configuration files in the target: the SSH daemon's sftp subsystem and the
// display manager's Wayland and automatic-login options. Pure text in, text out.
#pragma once

#include <string>
#include <string_view>

namespace target {

// Every line that begins with "Subsystem", blanks (spaces or tabs) and "sftp" becomes
// "Subsystem sftp internal-sftp"; every other byte stays as it is.
std::string UseInternalSftp(std::string_view text);

// gdm's daemon.conf: every line containing "WaylandEnable=" becomes the three lines
// "WaylandEnable=false", "DefaultSession=gnome-xorg.desktop" and an empty line.
std::string DisableWayland(std::string_view text);

// gdm's daemon.conf: every line containing "AutomaticLoginEnable" becomes
// "AutomaticLoginEnable = true"; then every line containing "AutomaticLogin", optional
// blanks and "=" becomes "AutomaticLogin = " + user, the user name taken literally.
std::string EnableAutoLogin(std::string_view text, std::string_view user);

}  // namespace target
