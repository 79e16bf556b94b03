/*
 * Ends a run at its first start-up problem, or in a check collects the problems in the order met,
 * so that the first one decides the status.
 */
#include "frame/refusals.h"

#include "frame/exit_status.h"
#include "frame/fatal.h"
#include "frame/startup_error.h"

namespace frame {

void Refusals::Refuse(int status, const std::string& text, const std::string& subject) {
  if (!check_) {
    PrintStartupError(text);
    throw ExitRequest{status};
  }
  Note(status, text, std::nullopt, subject);
}

void Refusals::RefuseAll(int status, const std::vector<std::string>& texts) {
  if (texts.empty()) return;
  if (!check_) {
    // All texts are printed before the single throw; each gets its line feed here.
    for (const std::string& text : texts) PrintStartupError(text + "\n");
    throw ExitRequest{status};
  }
  for (const std::string& text : texts) Note(status, text);
}

void Refusals::Fatal(const utils::Err& err, const std::string& msg, int status, const std::string& subject) {
  // Lets callers pass a step's result untested.
  if (!err) return;
  if (!check_) ErrorCheck(err, msg, status);
  Note(status, msg, err, subject);
}

void Refusals::Note(int status, const std::string& msg, const utils::Err& err, const std::string& subject) {
  // Subject "option -c" and message "not found" give "option -c: not found".
  found_.push_back({status, subject.empty() ? msg : subject + ": " + msg, err});
}

}  // namespace frame
