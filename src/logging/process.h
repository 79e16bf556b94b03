// Runs one bash command line as a child process and fans its output out to sinks.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "utils/error.h"

namespace logging {

// One target of a command's output stream. write returns false when the target failed
// (errno telling why); the target then gets nothing more.
struct Sink {
  std::function<bool(std::string_view)> write;
  // A failing target with this flag set turns a successful run into an error.
  bool failureIsError = false;
};

struct OutputPlan {
  std::vector<Sink> out;  // standard output; empty means discarded
  std::vector<Sink> err;  // standard error; empty means discarded
  int stdinFd = -1;       // -1: the installer's own standard input
};

// Runs `shell -c command` with the installer's environment, copies its output to the
// sinks chunk by chunk and waits for it to end. The result is none, "exit status N",
// "signal: NAME", the start error, or "write to log file failed: REASON" when only a
// sink whose failure is an error failed.
utils::Err RunProcess(const std::string& shell, const std::string& command, const OutputPlan& plan);

// Starts `shell -c command` without waiting: standard input from stdinFd, standard output
// and standard error to the installer's standard output. Returns the process id or -1;
// the process is reaped with ReapDetached.
int StartDetached(const std::string& shell, const std::string& command, int stdinFd);
void ReapDetached(int pid);

// Every child the installer starts, by whatever path, is registered when it has started
// and reaped through ReapChild, so that EndChildren reaches it. ReapChild returns the wait
// status; while the installer is ending the calling thread does not come back: the
// process ends around it.
void RegisterChild(pid_t pid);
int ReapChild(pid_t pid);

// For the installer's way out on a signal: asks every running child and the processes
// they started to end (SIGTERM), waits for them at most grace, then kills what is left.
// From then on no command's end is handed back to its caller: a flow that ran one
// stays where it is until the process ends.
void EndChildren(std::chrono::milliseconds grace);

// "interrupt", "terminated", "killed", ...
std::string SignalName(int sig);

}  // namespace logging
