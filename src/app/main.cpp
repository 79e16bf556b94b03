// zorv-installer: start-up, then the installation driver.
#include <exception>
#include <string>
#include <vector>

#include "app/check.h"
#include "app/driver.h"
#include "app/secret_args.h"
#include "app/startup.h"
#include "frame/exit_status.h"
#include "frame/receipt.h"
#include "frame/startup_error.h"
#include "utils/rawkbd.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  try {
    frame::HideSecretArguments(argc, argv);
    frame::Refusals refusals = frame::Startup(args);
    if (refusals.Checking()) return frame::FinishCheck(refusals);
    return frame::RunInstallation();
  } catch (const frame::ExitRequest& exit) {
    utils::RestoreTerminal();
    // (nothing is written when the run ended at start-up)
    frame::EndReceipt(exit.status, exit.status == frame::kExitTerminated ? "cancelled" : "failed");
    return exit.status;
  } catch (const std::exception& e) {
    // A fault of the installer itself: leave the terminal usable and say what happened.
    utils::RestoreTerminal();
    frame::ReportInternalError(e.what());
    frame::ReceiptFailure(std::string("internal error: ") + e.what(), std::nullopt);
    frame::EndReceipt(frame::kExitCommand, "failed");
    return frame::kExitCommand;
  } catch (...) {
    utils::RestoreTerminal();
    frame::ReportInternalError("an exception of unknown type");
    frame::ReceiptFailure("internal error: an exception of unknown type", std::nullopt);
    frame::EndReceipt(frame::kExitCommand, "failed");
    return frame::kExitCommand;
  }
}
