// Durations as text: 1h0m3s, 4m2.5s, 1.5ms, 250µs, 0s.
#pragma once

#include <chrono>
#include <string>

namespace utils {

std::string FormatDuration(std::chrono::nanoseconds d);

}  // namespace utils
