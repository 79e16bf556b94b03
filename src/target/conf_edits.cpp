/*
 * Rewrites single lines of sshd and gdm configuration texts held in memory. Each public function
 * hands a line callback to EditLines, which joins the results into a new string; reading and
 * writing files is left to the caller.
 */
#include "target/conf_edits.h"

#include <re2/re2.h>

#include <functional>

namespace target {
namespace {

// Applies edit to the content of every line (without its line feed) and keeps each line's
// ending as it was, so a last line without a line feed stays without one.
std::string EditLines(std::string_view text, const std::function<std::string(std::string_view)>& edit) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    size_t end = text.find('\n');
    // For "a\nb" the first pass takes "a" and puts its feed back; the second takes "b" and adds
    // none.
    bool hasFeed = end != std::string_view::npos;
    std::string_view line = text.substr(0, hasFeed ? end : text.size());
    out += edit(line);
    if (hasFeed) out += '\n';
    text.remove_prefix(hasFeed ? end + 1 : text.size());
  }
  return out;
}

bool Contains(std::string_view line, std::string_view word) { return line.find(word) != std::string_view::npos; }

}  // namespace

std::string UseInternalSftp(std::string_view text) {
  static const RE2 kSftp("^Subsystem[ \t]+sftp");
  return EditLines(text, [](std::string_view line) {
    return RE2::PartialMatch(line, kSftp) ? std::string("Subsystem sftp internal-sftp") : std::string(line);
  });
}

std::string DisableWayland(std::string_view text) {
  return EditLines(text, [](std::string_view line) {
    // EditLines still appends the line's own feed, so the trailing one here produces the empty
    // line.
    return Contains(line, "WaylandEnable=") ? std::string("WaylandEnable=false\nDefaultSession=gnome-xorg.desktop\n")
                                            : std::string(line);
  });
}

std::string EnableAutoLogin(std::string_view text, std::string_view user) {
  static const RE2 kAutoLogin("AutomaticLogin[ \t\v\f\r]*=");
  return EditLines(text, [user](std::string_view line) {
    std::string edited = Contains(line, "AutomaticLoginEnable") ? std::string("AutomaticLoginEnable = true")
                                                                : std::string(line);
    // "AutomaticLoginEnable = true" does not match, as "Enable" stands before the "=". The pattern
    // is unanchored, so "# AutomaticLogin = x" matches and loses its "#".
    if (RE2::PartialMatch(edited, kAutoLogin)) edited = "AutomaticLogin = " + std::string(user);
    return edited;
  });
}

}  // namespace target
