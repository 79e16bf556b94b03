// The shell command runner: every command line and every dialog box of the installer goes through it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "utils/error.h"

namespace logging {

struct TttySize {
  int64_t X = 0;  // columns
  int64_t Y = 0;  // rows
};

struct ExecResult {
  std::string out;  // standard output, trimmed of surrounding white space
  utils::Err err;   // none when the command ended with status 0
};

// The process-running core behind TlogShell. Unit tests install a scripted one.
class CommandRunner {
 public:
  virtual ~CommandRunner() = default;
  // Runs the command with the output routing of ShellExec.
  virtual ExecResult Exec(const std::string& shell, const std::string& command) = 0;
  // Runs the command while its output feeds a dialog box (box empty: stdout mode, no box).
  virtual utils::Err ExecBoxed(const std::string& shell, const std::string& command, const std::string& box) = 0;
  // Runs argv[0] (through the search path) with argv, no shell in between, with input as
  // its whole standard input and the output routing of Exec (see logging/input_exec.h).
  virtual ExecResult ExecInput(const std::vector<std::string>& argv, const std::string& input);
};

// The runner that starts real processes.
CommandRunner& ProcessRunner();

// Replaces the program-wide runner; nullptr restores the process runner. Returns the previous one.
CommandRunner* SetCommandRunner(CommandRunner* runner);
CommandRunner& CurrentRunner();

struct TlogShell {
  std::string Shell = "bash";
  TttySize TTYsize;

  // Runs a complete bash command line; returns the trimmed output and the run error.
  ExecResult ShellExec(const std::string& command) const;
};

}  // namespace logging
