/*
 * Turns a nanosecond count into compact text using integer arithmetic only, so no rounding occurs.
 * FormatDuration picks the units by size, and Fixed prints the decimal part.
 */
#include "utils/duration.h"

#include <cstdint>

namespace utils {
namespace {

// value / 10^digits as a decimal without trailing zeros.
std::string Fixed(uint64_t value, int digits) {
  uint64_t scale = 1;
  for (int i = 0; i < digits; ++i) scale *= 10;
  std::string s = std::to_string(value / scale);
  uint64_t frac = value % scale;
  if (frac != 0) {
    std::string f = std::to_string(frac);
    // to_string drops leading zeros, so they are put back: 1005000 with 6 digits has the fraction
    // 5000, padded to "005000" and trimmed to give "1.005".
    f.insert(0, static_cast<size_t>(digits) - f.size(), '0');
    while (!f.empty() && f.back() == '0') f.pop_back();
    s += "." + f;
  }
  return s;
}

}  // namespace

std::string FormatDuration(std::chrono::nanoseconds d) {
  int64_t ns = d.count();
  if (ns == 0) return "0s";
  std::string sign = ns < 0 ? "-" : "";
  // Negating as unsigned avoids overflow for the smallest int64_t.
  uint64_t u = ns < 0 ? uint64_t(0) - uint64_t(ns) : uint64_t(ns);
  if (u < 1000) return sign + std::to_string(u) + "ns";
  if (u < 1000000) return sign + Fixed(u, 3) + "µs";
  if (u < 1000000000) return sign + Fixed(u, 6) + "ms";
  // For 3723500000000 this leaves 3500000000 ns and 62 minutes, which gives "1h2m3.5s".
  uint64_t secNs = u % 60000000000ULL;
  uint64_t minutes = u / 60000000000ULL;
  std::string s = Fixed(secNs, 9) + "s";
  if (minutes == 0) return sign + s;
  uint64_t hours = minutes / 60;
  s = std::to_string(minutes % 60) + "m" + s;
  if (hours == 0) return sign + s;
  return sign + std::to_string(hours) + "h" + s;
}

}  // namespace utils
