// The one-line failure forms printed before the logger exists.
#pragma once

#include <string>

namespace frame {

// "[ ERROR ] - text" in red, without a trailing newline, on standard output.
void PrintStartupError(const std::string& text);

// A fault of the installer itself, an exception nobody handled, with its cause. Before
// the logger exists: the start-up error form with "internal error" and the cause. After:
// the cursor is shown again and the fault is logged at "error".
void ReportInternalError(const std::string& cause);

}  // namespace frame
