// A minimal SNTP client: one version-4 query that measures how far the local clock is
// behind an NTP server.
#pragma once

#include <chrono>
#include <string>

#include "utils/error.h"

namespace clocksync {

// Queries server (a host name or address, optionally with a port: "host:port",
// "[v6]:port"; port 123 otherwise) once over UDP. On success offset is the amount by
// which the local clock is behind the server (negative when it is ahead). Any failure
// (empty name, lookup, refusal, time-out, an invalid reply) is an error and leaves
// offset untouched.
utils::Err QueryOffset(const std::string& server, std::chrono::nanoseconds& offset,
                       std::chrono::milliseconds timeout = std::chrono::seconds(5));

}  // namespace clocksync
