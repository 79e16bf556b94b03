/*
 * Drives the live system's time set-up through shell commands. SyncClock edits the NTP defaults,
 * pauses, stops the service, asks the servers for an offset and starts the service again;
 * CheckNetworkAndDate looks after the connection and then the date. Service and network commands
 * go through the shared shell in frame::G(), the dialog and date commands through a local one, and
 * g.currentCommand is set before each command built here. The measured offset is only logged: the
 * one step that sets the clock is ConfirmDate.
 */
#include "clock/clock_phase.h"

#include <fcntl.h>
#include <re2/re2.h>

#include <fmt/format.h>
#include <thread>

#include "clock/sntp.h"
#include "frame/exit_status.h"
#include "frame/fatal.h"
#include "frame/globals.h"
#include "logging/dialog.h"
#include "logging/funcname.h"
#include "logging/logger.h"
#include "utils/duration.h"
#include "utils/error.h"
#include "utils/fdio.h"
#include "utils/i18n.h"
#include "utils/strings.h"

namespace clocksync {
namespace {

using namespace std::chrono_literals;

// Stops whichever NTP service runs.
constexpr const char* kStopNtp =
    "systemctl --quiet is-active ntp.service && systemctl stop ntp.service || "
    "{ systemctl --quiet is-active ntpsec.service && systemctl stop ntpsec.service; }; sleep 0.1";
constexpr const char* kStartNtp = "systemctl start ntp.service";
constexpr const char* kProbeNetworkManager = "systemctl --quiet is-active NetworkManager.service";
constexpr const char* kProbeDhclient = "pidof dhclient";
constexpr const char* kStartDhclient = "dhclient";
// --stdout makes dialog print the chosen date where ShellExec collects it; the placeholders take
// the back title and the prompt.
constexpr const char* kCalendar = "dialog --stdout --backtitle \"{}\" --no-tags --calendar \"{}\" 0 0";
// The shell expands $(date +%T) when the command runs, so the current time of day is written back
// with the new date. The placeholders are month, day, year in that order.
constexpr const char* kSetDate = "date -s \"{}/{}/{} $(date +%T)\"";

void RealSleep(std::chrono::milliseconds d) { std::this_thread::sleep_for(d); }

// Returned by reference, so SetSleeper can replace the stored function in place.
Sleeper& CurrentSleeper() {
  static Sleeper sleeper = RealSleep;
  return sleeper;
}

void Wait(std::chrono::milliseconds d) {
  logging::Alert({std::nullopt, "trace", fmt::format("pause {} ms", d.count())});
  CurrentSleeper()(d);
}

// The local shell record: the dialog tool sizes its boxes itself.
logging::TlogShell LocalShell() { return logging::TlogShell{"bash", {0, 0}}; }

// Step 5: the first server that answers gives the offset.
void MeasureOffset(const std::string& servers) {
  // The list is separated by blanks and its order is the order of preference. When no server
  // answers, the loop runs out and clockServer keeps its former value.
  for (const std::string& name : utils::Split(servers, " ")) {
    std::chrono::nanoseconds offset{};
    // A true result is an error here, so this branch moves on to the next server.
    if (QueryOffset(name, offset)) {
      logging::Alert({utils::MakeErr(name), "warn", tr("server not available")});
      continue;
    }
    logging::Alert({std::nullopt, "info", tr("sync w/ server") + ": " + name});
    frame::G().clockServer = name;
    logging::Alert({std::nullopt, "info", "ClockOffset: " + utils::FormatDuration(offset)});
    return;
  }
}

// Both the length and the characters must fit, so nothing but digits gets from the calendar answer
// into the shell command.
bool AllDigits(const std::string& s, size_t count) {
  if (s.size() != count) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// "dd/mm/yyyy" as the calendar prints it to "mm/dd/yyyy" for date -s; false for anything else.
bool CalendarToDate(const std::string& answer, std::string& day, std::string& month, std::string& year) {
  // "31/12/2024" gives day 31, month 12, year 2024, while "1/2/2024" is refused for its short
  // fields. Only the shape is tested; whether the day exists is left to the date command.
  std::vector<std::string> f = utils::Split(answer, "/");
  if (f.size() != 3 || !AllDigits(f[0], 2) || !AllDigits(f[1], 2) || !AllDigits(f[2], 4)) return false;
  day = f[0];
  month = f[1];
  year = f[2];
  return true;
}

// Step 7: a network connection through NetworkManager or dhclient.
void CheckNetwork() {
  frame::Globals& g = frame::G();
  g.currentCommand = kProbeNetworkManager;
  logging::ExecResult r = g.mainShell.ShellExec(g.currentCommand);
  logging::Alert({r.err, "debug", tr("checking") + " NetworkManager"});
  // An active NetworkManager is enough: dhclient is neither looked for nor started.
  if (!r.err) return;

  g.currentCommand = kProbeDhclient;
  r = g.mainShell.ShellExec(g.currentCommand);
  logging::Alert({r.err, "debug", tr("checking") + " dhclient"});
  if (!r.err) return;

  g.currentCommand = kStartDhclient;
  r = g.mainShell.ShellExec(g.currentCommand);
  // Reached only when both probes failed. ErrorCheck ends the run on an error, so the lines below
  // see a started dhclient.
  frame::ErrorCheck(r.err, tr("starting") + " dhclient", frame::kExitCommand);
  logging::Alert({std::nullopt, "debug", tr("start") + " dhclient"});
  Wait(100ms);
}

// Step 8: the operator confirms or corrects the date; the time of day stays.
void ConfirmDate() {
  frame::Globals& g = frame::G();
  const logging::TlogShell local = LocalShell();
  // Both texts stand between double quotes in the command, hence the escaping.
  g.currentCommand = fmt::format(fmt::runtime(kCalendar), utils::EscapeDoubleQuoted(g.backTitle),
                                 utils::EscapeDoubleQuoted(tr("Check date") + "..."));
  std::string answer = local.ShellExec(g.currentCommand).out;
  if (answer.empty()) return;  // Cancel, ESC or no box: the clock stays as it is

  std::string day, month, year;
  if (!CalendarToDate(answer, day, month, year)) {
    logging::Alert({utils::MakeErr(answer), "warn", tr("unexpected calendar answer, date left unchanged")});
    return;
  }
  g.currentCommand = fmt::format(fmt::runtime(kSetDate), month, day, year);
  utils::Err err = local.ShellExec(g.currentCommand).err;
  // Logged whether or not the command worked; a refused date does not end the run.
  logging::Alert({err, "info", tr("set date/time") + ": " + g.currentCommand});
}

}  // namespace

utils::Err IgnoreDhcpServers(const std::string& path) {
  // Compiled once, on the first call. The dot does not match a newline, which keeps each
  // replacement within its own line.
  static const RE2 kIgnoreDhcp("IGNORE_DHCP=.*");
  std::string text;
  if (utils::Err err = utils::ReadWholeFile(path, text)) {
    logging::Alert({err, "warn", tr("read file") + ": " + path});
    return err;
  }
  // Without a match the text goes back unchanged; no setting is added.
  RE2::GlobalReplace(&text, kIgnoreDhcp, R"(IGNORE_DHCP="yes")");
  if (utils::Err err = utils::WriteWholeFile(path, text, O_WRONLY | O_CREAT | O_TRUNC, 0644))
    logging::Alert({err, "warn", tr("write file") + ": " + path});
  return std::nullopt;
}

Sleeper SetSleeper(Sleeper sleeper) {
  Sleeper previous = CurrentSleeper();
  // Calling an empty std::function would throw, so the real sleep takes its place. The previous
  // one is copied first, so that a caller can hand it back later.
  CurrentSleeper() = sleeper ? std::move(sleeper) : Sleeper(RealSleep);
  return previous;
}

void SyncClock(const std::string& ntpDefaultsPath) {
  logging::TraceEntry();
  frame::Globals& g = frame::G();

  // A failed read does not stop the synchronization; the error is kept for the verbose message
  // below.
  utils::Err readErr = IgnoreDhcpServers(ntpDefaultsPath);

  const std::string title = tr("NTP synchronization");
  if (g.settings.Verbose) {
    logging::Alert({readErr, "info", title + "\n"});
  } else {
    (void)logging::DialogInfo(LocalShell(), g.backTitle, title, tr("Please wait") + "...");
  }

  Wait(5s);
  logging::Alert({std::nullopt, "trace", tr("starting ntp synchronization")});

  g.currentCommand = kStopNtp;
  (void)g.mainShell.ShellExec(g.currentCommand);

  MeasureOffset(g.config.ServersNtp);

  // Runs whether or not a server answered, so a failed measurement does not leave out the restart.
  g.currentCommand = kStartNtp;
  (void)g.mainShell.ShellExec(g.currentCommand);
}

void CheckNetworkAndDate() {
  if (frame::G().settings.Verbose) return;
  logging::TraceEntry();
  CheckNetwork();
  ConfirmDate();
}

}  // namespace clocksync
