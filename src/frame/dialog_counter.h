// The boxed reboot countdown: an info box whose title counts the seconds down.
#pragma once

#include <string>

#include "logging/counter.h"

namespace frame {

// Redraws an info box of 10 rows and 70 columns once a second, titled title + " n..",
// with the program-wide back title and textBox, until a key or the end of the count.
// Returns the first key event, or the empty event when the time ran out.
utils::KeyEvent DialogCounter(const std::string& title, const std::string& textBox, int count);
utils::KeyEvent DialogCounter(const std::string& title, const std::string& textBox, int count,
                              const logging::CountdownOptions& options);

}  // namespace frame
