/*
 * Builds the shared Globals on first use and records a command before running it.
 */
#include "frame/globals.h"

namespace frame {

Globals& G() {
  static Globals g;
  return g;
}

logging::ExecResult RunCurrent(const std::string& command) {
  Globals& g = G();
  g.currentCommand = command;
  return g.mainShell.ShellExec(g.currentCommand);
}

}  // namespace frame
