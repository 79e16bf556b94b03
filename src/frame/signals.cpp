#include "frame/signals.h"

#include <pthread.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "frame/exit_status.h"
#include "frame/receipt.h"
#include "logging/logger.h"
#include "logging/process.h"
#include "utils/exit_removals.h"
#include "utils/i18n.h"
#include "utils/rawkbd.h"

namespace frame {

namespace {

// How long the running commands get to end on their own before they are killed.
constexpr std::chrono::milliseconds kChildGrace{1000};

}  // namespace

void StartSignalTask() {
  utils::KeepTerminalSettings();
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);  // a serial console or SSH session that drops
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  std::thread([set] {
    int sig = 0;
    while (sigwait(&set, &sig) != 0) {
    }
    // A box left open would keep the terminal and redraw itself at the next key.
    logging::EndChildren(kChildGrace);
    utils::RestoreTerminal();
    logging::WriteTerm("\033[2J\033[H\033[?25h" + logging::SignalName(sig) + "\n");
    logging::Alert({std::nullopt, "info", tr("Terminated by user")});
    const char* abbrev = sigabbrev_np(sig);
    WriteReceipt(kExitTerminated, std::string("signal SIG") + (abbrev ? abbrev : std::to_string(sig).c_str()));
    // The main flow is not waited for, so its destructors do not run: the files they
    // would remove go here.
    utils::RemoveExitFiles();
    std::_Exit(kExitTerminated);
  }).detach();
}

}  // namespace frame
