/*
 * Runs one installation as a fixed sequence of steps and returns the status of a normal end. Entry
 * records the start and makes the target directory, the phases after it pass through Step, which
 * brackets each in the receipt, and End waits for a key, closes the receipt, may reboot and closes
 * the log. The code here shares the global settings object, so the order of calls matters. A step
 * that throws ExitRequest skips all that follows, End included.
 */
#include "app/driver.h"

#include <cerrno>
#include <chrono>
#include <ctime>
#include <fmt/format.h>

#include "app/banner.h"
#include "clock/clock_phase.h"
#include "disk/partition.h"
#include "disk/select.h"
#include "frame/dialog_counter.h"
#include "frame/exit_status.h"
#include "frame/fatal.h"
#include "frame/globals.h"
#include "frame/receipt.h"
#include "frame/settings_dump.h"
#include "frame/signals.h"
#include "logging/counter.h"
#include "logging/dialog.h"
#include "logging/funcname.h"
#include "target/boot.h"
#include "target/bootstrap.h"
#include "target/chroot.h"
#include "target/configure.h"
#include "target/desktop.h"
#include "target/packages.h"
#include "target/sysfiles.h"
#include "utils/hostip.h"
#include "utils/i18n.h"
#include "utils/strings.h"

namespace frame {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kRebootCountdown = 15;
// Terminal escape sequences: clear the screen, move to the top left corner, then show the cursor
// (?25h) or, in the next constant, hide it (?25l).
const char* const kClearShowCursor = "\033[2J\033[H\033[?25h";
const char* const kClearHideCursor = "\033[2J\033[H\033[?25l";

// The local date and time as in "Tue, 10 Dec 2024 14:03:27 MSK".
std::string Rfc1123Now() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  // Fixed English names, indexed from 0 by tm_wday (Sunday) and tm_mon (January), keep the text
  // independent of the locale.
  static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // tm_year counts from 1900, so 124 prints as 2024; a missing zone name prints as UTC.
  return fmt::format("{}, {:02d} {} {:04d} {:02d}:{:02d}:{:02d} {}", kDays[tm.tm_wday], tm.tm_mday,
                     kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec,
                     tm.tm_zone ? tm.tm_zone : "UTC");
}

class Driver {
 public:
  int Run() {
    Entry();
    Step("preparation", [&] {
      // Comes before StartBanner, which shows the back title and the address filled in here.
      BackTitleAndAddress();
      clocksync::SyncClock();
      StartBanner();
      if (!g_.settings.Verbose) clocksync::CheckNetworkAndDate();
      target::CheckAccount();  // a user name or password that cannot be set stops before any disk is touched
    });
    Step("disk selection", [] { disk::SelectDisks(); });
    Step("partitioning", [] { disk::PartitionDisks(); });
    Step("package choice", [] { target::ChoosePackages(); });
    Step("bootstrap", [&] {
      // The root must be mounted before the bootstrap fills it; the remaining mounts follow once
      // that has run.
      target::MountRoot();
      ReceiptTargetRoot(g_.chrootDir);
      target::Bootstrap();
      target::MountRest();
    });
    Step("target configuration", [] { target::ConfigureTarget(); });
    Step("package groups",
         [] { target::InstallPackageGroups({target::LinkPhosh, target::EditDisplayManager}); });
    Step("system files", [] { target::WriteSystemFiles(); });
    Step("distribution and kernel", [] { target::InstallDistributionAndKernel(); });
    Step("boot set-up", [] { target::SetUpBoot(); });
    Step("autoremove", [] { target::Autoremove(); });
    Step("final sources", [] { target::FinalSources(); });
    Step("services", [] { target::WriteServices(); });
    // The installed system's copy, while its root is still mounted.
    WriteTargetReceipt();
    Step("finish", [] { target::Finish(); });
    // Called outside Step because it ends the receipt itself.
    return End();
  }

 private:
  // One phase of the run, as the receipt tells it. A fatal stop leaves it open: the receipt
  // gives it the run's end.
  template <class Body>
  void Step(const char* name, Body body) {
    ReceiptPhaseBegin(name);
    body();
    ReceiptPhaseEnd();
    ReceiptTake(g_);
  }

  // Phase 1.
  void Entry() {
    start_ = Clock::now();
    ReceiptStart();
    logging::TraceEntry();
    StartSignalTask();
    logging::Alert({std::nullopt, "info", SettingsDump(g_.settings, g_.config)});
    // A writable array, since mkdtemp replaces the six X in place with the name it made.
    char dir[] = "/tmp/tmp.XXXXXX";
    utils::Err err;
    if (::mkdtemp(dir) == nullptr) {
      // Built before dir is emptied, so the message still names the path and errno is still
      // mkdtemp's.
      err = utils::MakeErr(utils::PathErrText("mkdirtemp", dir, errno));
      // Leaves chrootDir empty rather than naming a directory that was not made.
      dir[0] = '\0';
    }
    g_.chrootDir = dir;
    ErrorCheck(err, tr("making temp dir") + ": " + g_.chrootDir, kExitMakeDir);
    g_.currentCommand = "systemctl restart console-setup";
    (void)g_.mainShell.ShellExec(g_.currentCommand);
  }

  // Phase 2.
  void BackTitleAndAddress() {
    const TVendor& v = g_.config.Vendor;
    g_.backTitle = v.Name + " | " + v.Site + " | " + v.Wiki;
    // An address that cannot be resolved is only a warning: the run goes on and the banner shows
    // an empty one.
    if (auto err = utils::ResolveHostIp(g_.hostIp)) {
      g_.hostIp.clear();
      logging::Alert({err, "warn", tr("resolve host ip")});
    }
  }

  // Phase 4.
  void StartBanner() {
    std::string text = tr("Start Zorv Linux installation") + "\n\n\n" + tr("Codename") + ": " + g_.config.CodeName +
                       ", " + tr("Kernel") + ": " + utils::TrimSpace(g_.settings.KernelPack) + "\n" +
                       tr("IP address") + ": " + g_.hostIp + "\n\n" + Rfc1123Now();
    if (!g_.settings.Verbose) {
      logging::TlogShell autoSized{"bash", {0, 0}};
      // A set result means the user did not agree. The exception passes through Step and reaches
      // main, which ends the receipt as cancelled. A verbose run asks nothing and goes straight
      // on.
      if (logging::DialogYesNo(autoSized, g_.backTitle, text)) {
        logging::Alert({std::nullopt, "info", tr("Terminated by user")});
        throw ExitRequest{kExitTerminated};
      }
    }
    logging::WriteTerm(kClearHideCursor);
    TimeIsDone(tr("preparation") + " " + tr("completed"), start_);
  }

  // Phase 19.
  int End() {
    TimeIsDone(tr("all completed"), start_);
    const std::string prompt = tr("Press any key to continue or ESC to cancel");
    utils::KeyEvent key;
    if (g_.settings.Verbose) {
      logging::WriteTerm("\n" + SuccessBanner(g_.settings.Lang));
      logging::WriteTerm(prompt + ": ");
      key = logging::Counter(kRebootCountdown);
    } else {
      // The prompt takes the place of the back title, so the countdown box shows it there.
      g_.backTitle = prompt;
      key = DialogCounter(tr("reboot after"), "", kRebootCountdown);
    }
    // Ended before the reboot command, after which the machine may go down at any moment.
    EndReceipt(kExitOk, "completed");
    if (key.code != utils::kKeyEsc) {
      logging::Alert({std::nullopt, "info", tr("reboot")});
      // Debug thresholds and above keep the machine running for inspection.
      if (logging::LevelNumber(g_.settings.LogLevel) < logging::LevelNumber("debug")) {
        g_.currentCommand = "reboot";
        (void)g_.mainShell.ShellExec(g_.currentCommand);
      }
    }
    // Brings back the cursor that StartBanner hid; the log closes last, after the final records.
    logging::WriteTerm(kClearShowCursor);
    logging::CloseFile();
    return kExitOk;
  }

  Globals& g_ = G();
  // Set by Entry, so Entry has to run before the two TimeIsDone calls that measure from it.
  Clock::time_point start_;
};

}  // namespace

int RunInstallation() { return Driver().Run(); }

}  // namespace frame
