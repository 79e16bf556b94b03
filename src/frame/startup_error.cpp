/*
 * Reports failures straight to the terminal, or through the logger once it is configured.
 */
#include "frame/startup_error.h"

#include <fmt/format.h>

#include "logging/logger.h"
#include "utils/i18n.h"

namespace frame {

void PrintStartupError(const std::string& text) {
  logging::WriteTerm(fmt::format("[ {}{}{}{} ] - {}", "\033[31m", "\033[1m", tr("ERROR"), "\033[0m", text));
}

void ReportInternalError(const std::string& cause) {
  if (logging::Config() == nullptr) {
    PrintStartupError(tr("internal error") + ": " + cause);
    return;
  }
  // Sent apart from the record, because Alert turns control characters in a message into visible
  // escapes.
  logging::WriteTerm("\033[?25h");
  logging::Alert({utils::MakeErr(cause), "error", tr("internal error")});
}

}  // namespace frame
