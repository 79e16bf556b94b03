// The one-line failure forms printed before the logger exists.
#pragma once

#include <string>

namespace frame {

// "[ ERROR ] - text" in red, without a trailing newline, on standard output.
void PrintStartupError(const std::string& text);

}  // namespace frame
