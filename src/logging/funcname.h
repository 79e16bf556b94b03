// The caller's name for the "entering to function" trace record.
#pragma once

#include <source_location>
#include <string>

namespace logging {

// The qualified name of the calling operation, such as frame::CheckInstance.
std::string GetCurrentFuncName(const std::source_location& loc = std::source_location::current());

// Logs at "trace": "entering to function: " + the caller's name.
void TraceEntry(const std::source_location& loc = std::source_location::current());

}  // namespace logging
