#include "disk/wait.h"

#include <fmt/format.h>

#include <thread>
#include <utility>

#include "logging/logger.h"

namespace disk {
namespace {

Sleeper& Current() {
  static Sleeper sleeper;
  return sleeper;
}

}  // namespace

Sleeper SetSleeper(Sleeper sleeper) { return std::exchange(Current(), std::move(sleeper)); }

void Wait(std::chrono::milliseconds ms) {
  // Counted by bench/run: the run's fixed waits, told from the installer's own time.
  logging::Alert({std::nullopt, "trace", fmt::format("pause {} ms", ms.count())});
  if (Current())
    Current()(ms);
  else
    std::this_thread::sleep_for(ms);
}

}  // namespace disk
