// The receipt of a run: what was installed where, how, and where a failed run stopped, in
// JSON for a factory line to read (docs/receipt.schema.json). The driver feeds it between
// the phases from the program-wide state; whatever way the run ends (its end, a fatal
// step on any thread, a signal) writes it once, next to the log file, into the installed
// system while its root is mounted, and to the -report path. It never holds a password, a
// hash of one, a passphrase or the build's secret.
#pragma once

#include <nlohmann/json.hpp>

#include <string>

#include "frame/globals.h"
#include "utils/error.h"

namespace frame {

inline constexpr int kReceiptSchema = 1;
// Where the installed system keeps its receipt, below its root.
inline constexpr const char* kTargetReceipt = "/var/log/zorv-installer/receipt.json";

// Where the machine's identity is read; tests point them elsewhere.
struct ReceiptSources {
  std::string dmiDir = "/sys/devices/virtual/dmi/id";
  std::string sysBlockDir = "/sys/class/block";
  std::string udevDataDir = "/run/udev/data";
};

// The run has got past start-up: from now on every end writes a receipt.
void ReceiptStart(const ReceiptSources& sources = {});

// A phase of the driver begins or ends ("ok"; a phase left open when the run ends gets the
// run's end as its result).
void ReceiptPhaseBegin(const std::string& name);
void ReceiptPhaseEnd();

// The first fatal step of the run: the message of its error record and the error.
void ReceiptFailure(const std::string& message, const utils::Err& err);

// Copies what the receipt tells of the run from g (on the driver's thread, between phases):
// the disks, volumes, encryption, kernel, package groups, configuration and names.
void ReceiptTake(const Globals& g);

// The installed system's root while it is mounted (empty once it is not).
void ReceiptTargetRoot(const std::string& root);

// The receipt as it stands, ended with status and how the run ended ("completed",
// "failed", "signal SIGTERM", ...).
nlohmann::json ReceiptJson(int status, const std::string& ending);

// Writes the receipt once (later calls do nothing): next to the log file unless logging to
// a file is off, into the target while its root is mounted, and to the -report path. A copy
// that cannot be written is logged at warn; the run's status stays what it was. Safe from
// any thread. Does nothing before ReceiptStart.
void WriteReceipt(int status, const std::string& ending);

// The end of the run on the driver's thread: takes the program-wide state once more (what
// the phase that failed got done) and writes the receipt.
void EndReceipt(int status, const std::string& ending);

// Writes the installed system's copy now (the run has succeeded and its root is about to be
// unmounted): its end is this moment, its status 0.
void WriteTargetReceipt();

// Forgets everything (tests).
void ReceiptReset();

}  // namespace frame
