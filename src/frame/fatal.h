// The fatal path and the elapsed-time record.
#pragma once

#include <chrono>
#include <source_location>
#include <string>

#include "utils/error.h"

namespace frame {

// Does nothing when err is none. Otherwise clears the screen, logs the error at
// "error" with msg, runs "tput cnorm" and ends the run with status: on the driver's
// thread by throwing ExitRequest, on any other thread (a background task) by ending the
// process at once, after removing the files listed for removal at exit. Calls from several threads take the path one after the other; once
// a background task has taken it, every later call waits for the process to end.
void ErrorCheck(const utils::Err& err, const std::string& msg, int status);

// Logs at "info" msg with the time elapsed since start as the record's error.
void TimeIsDone(const std::string& msg, std::chrono::steady_clock::time_point start);

}  // namespace frame
