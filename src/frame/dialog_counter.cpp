#include "frame/dialog_counter.h"

#include <fmt/format.h>

#include "frame/globals.h"
#include "logging/dialog.h"
#include "logging/funcname.h"

namespace frame {

utils::KeyEvent DialogCounter(const std::string& title, const std::string& textBox, int count) {
  return DialogCounter(title, textBox, count, {});
}

utils::KeyEvent DialogCounter(const std::string& title, const std::string& textBox, int count,
                              const logging::CountdownOptions& options) {
  logging::TraceEntry();
  const logging::TlogShell box{"bash", {70, 10}};
  auto show = [&](int n) {
    // The box only shows the time left; a box that cannot be drawn does not stop the count.
    (void)logging::DialogInfo(box, G().backTitle, title + fmt::format(" {}..", n), textBox);
  };
  return logging::Countdown(count, show, nullptr, options);
}

}  // namespace frame
