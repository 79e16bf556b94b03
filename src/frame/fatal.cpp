#include "frame/fatal.h"

#include <cstdlib>
#include <mutex>
#include <thread>

#include "frame/exit_status.h"
#include "frame/globals.h"
#include "frame/receipt.h"
#include "logging/logger.h"
#include "utils/duration.h"
#include "utils/exit_removals.h"
#include "utils/rawkbd.h"

namespace frame {
namespace {

// The thread that starts the program runs the driver; main catches its ExitRequest.
const std::thread::id gDriverThread = std::this_thread::get_id();

// One fatal path at a time. A background task's path keeps it to the end of the
// process, so any later one (on a task or the driver) waits for that end.
std::mutex gFatalMutex;

}  // namespace

void ErrorCheck(const utils::Err& err, const std::string& msg, int status) {
  if (!err) return;
  const bool driver = std::this_thread::get_id() == gDriverThread;
  std::unique_lock lock(gFatalMutex);
  logging::WriteTerm("\033[2J\033[H\033[?25h");
  logging::Alert({err, "error", msg});
  ReceiptFailure(msg, err);
  const std::string cnorm = "tput cnorm";
  if (driver) G().currentCommand = cnorm;  // the current-command string belongs to the driver
  (void)G().mainShell.ShellExec(cnorm);
  if (driver) {
    lock.unlock();
    throw ExitRequest{status};
  }
  // A background task cannot hand the status to main: it ends the process itself,
  // without waiting for any other thread. The log is written unbuffered: nothing is lost.
  // No destructor runs on this way out: the files they would remove go here.
  utils::RestoreTerminal();
  WriteReceipt(status, "failed");
  utils::RemoveExitFiles();
  std::_Exit(status);
}

void TimeIsDone(const std::string& msg, std::chrono::steady_clock::time_point start) {
  auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start);
  logging::Alert({utils::MakeErr(utils::FormatDuration(elapsed)), "info", msg});
}

}  // namespace frame
