#include "disk/wait.h"

#include <thread>
#include <utility>

namespace disk {
namespace {

Sleeper& Current() {
  static Sleeper sleeper;
  return sleeper;
}

}  // namespace

Sleeper SetSleeper(Sleeper sleeper) { return std::exchange(Current(), std::move(sleeper)); }

void Wait(std::chrono::milliseconds ms) {
  if (Current())
    Current()(ms);
  else
    std::this_thread::sleep_for(ms);
}

}  // namespace disk
