/*
 * Cuts the compiler's function signature down to the qualified name and logs it at trace level.
 */
#include "logging/funcname.h"

#include "logging/logger.h"
#include "utils/i18n.h"

namespace logging {

std::string GetCurrentFuncName(const std::source_location& loc) {
  std::string name = loc.function_name();
  // "void frame::Run(int)" -> "frame::Run"
  size_t paren = name.find('(');
  if (paren != std::string::npos) name.erase(paren);
  // Works only after the parameters are gone: in "Run(int, char)" the last space would be inside
  // them.
  size_t space = name.rfind(' ');
  if (space != std::string::npos) name.erase(0, space + 1);
  return name;
}

void TraceEntry(const std::source_location& loc) {
  logging::Alert({std::nullopt, "trace", tr("entering to function") + ": " + GetCurrentFuncName(loc)});
}

}  // namespace logging
