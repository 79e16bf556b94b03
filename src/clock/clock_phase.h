// The clock phase: the live system's NTP service and clock offset, its network
// connection and the operator's date confirmation.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "utils/error.h"

namespace clocksync {

// Waits for the given time. The installer sleeps; unit tests record the wait instead.
using Sleeper = std::function<void(std::chrono::milliseconds)>;

// Replaces the wait used by this phase; an empty function restores the real sleep.
// Returns the previous one.
Sleeper SetSleeper(Sleeper sleeper);

// Sets IGNORE_DHCP="yes" in the NTP defaults file at path (every "IGNORE_DHCP=" setting to
// the end of its line, a comment sign before it stays). A read failure is logged at warn
// and returned; a write failure is logged at warn only. Used for the live system at start
// and for the target at the end of the installation.
utils::Err IgnoreDhcpServers(const std::string& path);

// Makes the NTP service ignore DHCP-announced servers, shows the notice, stops the NTP
// service, measures the clock against the configured servers and starts the service again.
void SyncClock(const std::string& ntpDefaultsPath = "/etc/default/ntpsec");

// Makes sure the network is up (starting dhclient when neither NetworkManager nor dhclient
// runs; a failing dhclient ends the run with status 21) and lets the operator confirm or
// correct the date in a calendar box. Does nothing in the stdout mode.
void CheckNetworkAndDate();

}  // namespace clocksync
