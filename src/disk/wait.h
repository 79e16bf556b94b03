// The fixed waits between disk steps, through a sleeper that unit tests replace.
#pragma once

#include <chrono>
#include <functional>

namespace disk {

using Sleeper = std::function<void(std::chrono::milliseconds)>;

// Installs the sleeper of the fixed waits (empty: the real one); returns the previous one.
Sleeper SetSleeper(Sleeper sleeper);

// Waits ms through the installed sleeper.
void Wait(std::chrono::milliseconds ms);

}  // namespace disk
