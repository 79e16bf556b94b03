// A command runner for unit tests: answers from a table and fails the test on any
// command nobody scripted, so no unit test can reach the machine.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "logging/shell.h"

namespace testing_support {

struct Answer {
  std::string pattern;  // RE2 pattern matched against the whole command line
  std::string out;      // standard output (returned trimmed, like the real runner)
  int status = 0;       // exit status; non-zero gives "exit status N"
};

struct Ran {
  std::string command;
  std::string box;  // the box command line for boxed runs, else empty
  bool boxed = false;
  // Runs without a shell: the argument vector and the bytes given on standard input.
  // command is then the arguments joined by blanks (for matching and ordering only).
  std::vector<std::string> argv;
  std::string input;
  bool direct = false;
};

class ScriptedRunner : public logging::CommandRunner {
 public:
  ScriptedRunner();  // installs itself as the program-wide runner
  ~ScriptedRunner() override;

  // Later entries win over earlier ones, so a test can override a default answer.
  ScriptedRunner& On(const std::string& pattern, std::string out = "", int status = 0);
  // An answer used once, before the table: answers given this way to the same command
  // are used in the order given (a dialog answered wrongly, then rightly).
  ScriptedRunner& Once(const std::string& pattern, std::string out = "", int status = 0);

  // effect runs whenever a command matching pattern runs, before it is answered: a test
  // sees the tree as that command found it.
  ScriptedRunner& When(const std::string& pattern, std::function<void()> effect);

  logging::ExecResult Exec(const std::string& shell, const std::string& command) override;
  utils::Err ExecBoxed(const std::string& shell, const std::string& command, const std::string& box) override;
  logging::ExecResult ExecInput(const std::vector<std::string>& argv, const std::string& input) override;

  std::vector<Ran> ran() const;
  std::vector<std::string> commands() const;  // the command lines in order

 private:
  std::optional<Answer> Find(const std::string& command);
  void Effects(const std::string& command);
  mutable std::mutex mu_;
  std::vector<Answer> answers_;
  std::vector<Answer> once_;
  std::vector<std::pair<std::string, std::function<void()>>> effects_;
  std::vector<Ran> ran_;
  logging::CommandRunner* previous_;
};

}  // namespace testing_support
