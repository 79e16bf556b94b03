// Errors travel as values: an optional text that the caller turns into a warning, an answer or a fatal stop.
#pragma once

#include <optional>
#include <string>

namespace utils {

struct Error {
  std::string text;
};

// None means success.
using Err = std::optional<Error>;

inline Err MakeErr(std::string text) { return Error{std::move(text)}; }

inline std::string ErrText(const Err& err) { return err ? err->text : std::string(); }

}  // namespace utils

namespace utils {

// "op path: reason" for a failed system call, the reason in lower case as in
// "open /etc/x.yml: no such file or directory".
std::string PathErrText(const std::string& op, const std::string& path, int errnum);

// The system's reason for errnum in lower case, as in "no space left on device".
std::string ErrnoText(int errnum);

}  // namespace utils
