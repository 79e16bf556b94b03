// The reboot countdown: seconds count down while the operator may press a key (any key
// goes ahead at once, ESC cancels). Counter shows it as text; the boxed form builds on
// the same Countdown.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "utils/rawkbd.h"

namespace logging {

// Waits for d. wake tells when waiting on is pointless (a stop is already waiting to be
// taken); the real sleeper ignores it and sleeps the fixed tick, a test sleeper may wait
// for it instead of for the clock.
using Sleeper = std::function<void(std::chrono::milliseconds d, const std::function<bool()>& wake)>;

struct CountdownOptions {
  Sleeper sleep;                                    // empty: real time
  std::function<std::unique_ptr<utils::RawKeyboard>()> keyboard;  // empty: the terminal on standard input
};

// The real sleeper.
void RealSleep(std::chrono::milliseconds d, const std::function<bool()>& wake);

// Counts from count down to 1, calling show(n) once a second, while a key reader waits
// for one key. Returns the first key event, or the empty event when the time ran out
// (also when there is no terminal). done, when given, runs when the count ends or stops.
// Both helper tasks have ended when it returns.
utils::KeyEvent Countdown(int count, const std::function<void(int)>& show, const std::function<void()>& done,
                   const CountdownOptions& options = {});

// The text countdown of the stdout mode: "15..14..", then "0" and a newline.
utils::KeyEvent Counter(int count);
utils::KeyEvent Counter(int count, const CountdownOptions& options);

}  // namespace logging
