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
