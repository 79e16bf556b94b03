/*
 * Turns errno values into message texts, with PathErrText adding the operation and path to
 * ErrnoText's reason.
 */
#include "utils/error.h"

#include <cctype>
#include <cstring>

namespace utils {

std::string ErrnoText(int errnum) {
  std::string reason = std::strerror(errnum);
  // tolower requires a non-negative value, hence the unsigned char cast.
  if (!reason.empty()) reason[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
  return reason;
}

std::string PathErrText(const std::string& op, const std::string& path, int errnum) {
  return op + " " + path + ": " + ErrnoText(errnum);
}

}  // namespace utils
