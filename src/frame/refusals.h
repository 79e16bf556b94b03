// What start-up does with the problems its steps find: a run ends at the first, a check
// (-check) notes every one and goes on.
#pragma once

#include <string>
#include <vector>

#include "utils/error.h"

namespace frame {

// One problem: the exit status it ends a run with, what is wrong (msg, naming the option,
// key or variable it concerns) and, for a step of the fatal path, the reason.
struct Problem {
  int status = 0;
  std::string msg;
  utils::Err err;
};

// The steps before the first change hand their problems here. In a run the first one ends
// the run with its status, printed in the form of the step that found it. In a check each
// is noted, in the order a run meets them, with its subject (as `option -c`) before it, and
// the check goes on.
class Refusals {
 public:
  explicit Refusals(bool check = false) : check_(check) {}

  // On in a check: steps that would change something look instead of acting.
  bool Checking() const { return check_; }

  // Before the logger exists: text in the start-up error form, without a line feed.
  void Refuse(int status, const std::string& text, const std::string& subject = "");

  // Before the logger exists: every text in the start-up error form, one a line; nothing
  // when texts is empty.
  void RefuseAll(int status, const std::vector<std::string>& texts);

  // Once the logger exists: the fatal path with err and msg; nothing when err is none.
  void Fatal(const utils::Err& err, const std::string& msg, int status, const std::string& subject = "");

  // A check's own finding, for a step that a check does not run but judges.
  void Note(int status, const std::string& msg, const utils::Err& err = std::nullopt,
            const std::string& subject = "");

  const std::vector<Problem>& Found() const { return found_; }

  // The status a run would end with: the first problem's, 0 when there is none.
  int Status() const { return found_.empty() ? 0 : found_.front().status; }

 private:
  bool check_;
  std::vector<Problem> found_;
};

}  // namespace frame
