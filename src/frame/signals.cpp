#include "frame/signals.h"

#include <pthread.h>
#include <signal.h>

#include <cstdlib>
#include <thread>

#include "frame/exit_status.h"
#include "logging/logger.h"
#include "logging/process.h"
#include "utils/i18n.h"
#include "utils/rawkbd.h"

namespace frame {

void StartSignalTask() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  std::thread([set] {
    int sig = 0;
    while (sigwait(&set, &sig) != 0) {
    }
    utils::RestoreTerminal();
    logging::WriteTerm("\033[2J\033[H\033[?25h" + logging::SignalName(sig) + "\n");
    logging::Alert({std::nullopt, "info", tr("Terminated by user")});
    // The main flow and any running command are not waited for.
    std::_Exit(kExitTerminated);
  }).detach();
}

}  // namespace frame
