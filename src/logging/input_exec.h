// Runs a program with an argument vector and given standard-input bytes, without a shell:
// the way a secret reaches a tool without ever being part of a command line.
#pragma once

#include <string>
#include <vector>

#include "logging/shell.h"

namespace logging {

// Through the program-wide runner (a scripted one in unit tests).
ExecResult RunWithInput(const std::vector<std::string>& argv, const std::string& input);

// The real process: argv[0] looked up in the search path, the installer's environment,
// input written to its standard input (then closed), standard output captured (trimmed)
// and copied to the log file, standard error to the log file (and the terminal in stdout
// mode). The error is none, "exit status N", "signal: NAME" or the start error.
ExecResult RunProcessWithInput(const std::vector<std::string>& argv, const std::string& input);

}  // namespace logging
