/*
 * Stands in for the program-wide command runner. A command is first recorded, then matching
 * effects run, then a one-time answer or else the table gives its output and status. The three
 * Exec methods share this path through Find and differ in what they record and return. One mutex
 * guards the tables and the record, so commands may come from several threads.
 */
#include "support/scripted_runner.h"

#include <gtest/gtest.h>
#include <re2/re2.h>

#include "utils/strings.h"

namespace testing_support {

// The destructor puts the replaced runner back, so nested runners must end in reverse order of
// creation.
ScriptedRunner::ScriptedRunner() { previous_ = logging::SetCommandRunner(this); }

ScriptedRunner::~ScriptedRunner() { logging::SetCommandRunner(previous_); }

ScriptedRunner& ScriptedRunner::On(const std::string& pattern, std::string out, int status) {
  std::lock_guard lock(mu_);
  answers_.push_back({pattern, std::move(out), status});
  return *this;
}

ScriptedRunner& ScriptedRunner::Once(const std::string& pattern, std::string out, int status) {
  std::lock_guard lock(mu_);
  once_.push_back({pattern, std::move(out), status});
  return *this;
}

ScriptedRunner& ScriptedRunner::When(const std::string& pattern, std::function<void()> effect) {
  std::lock_guard lock(mu_);
  effects_.emplace_back(pattern, std::move(effect));
  return *this;
}

void ScriptedRunner::Effects(const std::string& command) {
  // A pattern must cover the whole command: "mount" does not match "mount /mnt", "mount .*" does.
  // The caller holds mu_, which is not recursive, so an effect must not call back into this
  // runner.
  for (const auto& [pattern, effect] : effects_)
    if (RE2::FullMatch(command, pattern)) effect();
}

std::optional<Answer> ScriptedRunner::Find(const std::string& command) {
  Effects(command);
  for (auto it = once_.begin(); it != once_.end(); ++it)
    if (RE2::FullMatch(command, it->pattern)) {
      // Copied first, because erase destroys the element.
      Answer a = *it;
      once_.erase(it);
      return a;
    }
  for (auto it = answers_.rbegin(); it != answers_.rend(); ++it)
    if (RE2::FullMatch(command, it->pattern)) return *it;
  ADD_FAILURE() << "unscripted command: " << command;
  return std::nullopt;
}

logging::ExecResult ScriptedRunner::Exec(const std::string&, const std::string& command) {
  std::lock_guard lock(mu_);
  // Recorded before the lookup, so an unscripted command is listed too.
  ran_.push_back({command, "", false});
  auto a = Find(command);
  if (!a) return {"", utils::MakeErr("exit status 127")};
  utils::Err err;
  if (a->status != 0) err = utils::MakeErr("exit status " + std::to_string(a->status));
  return {utils::TrimSpace(a->out), err};
}

utils::Err ScriptedRunner::ExecBoxed(const std::string&, const std::string& command, const std::string& box) {
  std::lock_guard lock(mu_);
  ran_.push_back({command, box, true});
  auto a = Find(command);
  if (!a) return utils::MakeErr("exit status 127");
  // Only the status counts here; the answer's out is not returned.
  if (a->status != 0) return utils::MakeErr("exit status " + std::to_string(a->status));
  return std::nullopt;
}

logging::ExecResult ScriptedRunner::ExecInput(const std::vector<std::string>& argv, const std::string& input) {
  std::lock_guard lock(mu_);
  std::string joined;
  // {"wc", "-c"} is matched as "wc -c"; the recorded argv keeps the argument boundaries that
  // joining loses.
  for (const auto& a : argv) joined += (joined.empty() ? "" : " ") + a;
  ran_.push_back({joined, "", false, argv, input, true});
  auto a = Find(joined);
  if (!a) return {"", utils::MakeErr("exit status 127")};
  utils::Err err;
  if (a->status != 0) err = utils::MakeErr("exit status " + std::to_string(a->status));
  return {utils::TrimSpace(a->out), err};
}

std::vector<Ran> ScriptedRunner::ran() const {
  std::lock_guard lock(mu_);
  return ran_;
}

std::vector<std::string> ScriptedRunner::commands() const {
  std::lock_guard lock(mu_);
  std::vector<std::string> v;
  for (const auto& r : ran_) v.push_back(r.command);
  return v;
}

}  // namespace testing_support
