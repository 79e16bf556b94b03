#include "logging/shell.h"

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <bit>
#include <fcntl.h>
#include <thread>

#include "logging/logger.h"
#include "logging/process.h"
#include "utils/fdio.h"
#include "utils/strings.h"

namespace logging {
namespace {

Sink LogSink() { return {[](std::string_view c) { return WriteFile(c); }, true}; }
Sink TermOutSink() { return {[](std::string_view c) { WriteTermOutput(c); return true; }}; }
Sink TermErrSink() { return {[](std::string_view c) { WriteTermErrOutput(c); return true; }}; }

bool LogOpen() { return Config() && Config()->Fd >= 0; }
bool Verbose() { return Config() && Config()->Verbose; }

// Appends a chunk of captured output. The buffer grows in powers of two, so the copy
// made while it grows never holds more than the buffer's final capacity.
bool Keep(std::string& buffer, std::string_view chunk) {
  const size_t need = buffer.size() + chunk.size();
  if (need > buffer.capacity()) buffer.reserve(std::bit_ceil(need));
  buffer.append(chunk);
  return true;
}

// Writes into the pipe that feeds a box; fails once the box is gone.
Sink PipeSink(int fd) {
  return {[fd](std::string_view c) { return utils::WriteAll(fd, c); }};
}

class RealRunner : public CommandRunner {
 public:
  ExecResult Exec(const std::string& shell, const std::string& command) override {
    std::string buffer;
    OutputPlan plan;
    plan.out.push_back({[&buffer](std::string_view c) { return Keep(buffer, c); }});
    if (LogOpen()) plan.out.push_back(LogSink());
    if (Verbose()) plan.err.push_back(TermErrSink());
    if (LogOpen()) plan.err.push_back(LogSink());
    utils::Err err = RunProcess(shell, command, plan);
    // The output is held once: trimmed where it lies and handed over, never copied.
    utils::TrimSpaceInPlace(buffer);
    return {std::move(buffer), err};
  }

  utils::Err ExecBoxed(const std::string& shell, const std::string& command, const std::string& box) override {
    OutputPlan plan;
    if (box.empty()) {
      plan.out.push_back(TermOutSink());
      if (LogOpen()) plan.out.push_back(LogSink());
      plan.err.push_back(TermErrSink());
      if (LogOpen()) plan.err.push_back(LogSink());
      return RunProcess(shell, command, plan);
    }
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return RunProcess(shell, command, plan);
    int boxPid = StartDetached(shell, box, fds[0]);
    ::close(fds[0]);
    plan.out.push_back(PipeSink(fds[1]));
    if (LogOpen()) {
      plan.out.push_back(LogSink());
      plan.err.push_back(LogSink());
    } else {
      plan.err.push_back(PipeSink(fds[1]));
    }
    // A box that failed to start or quit early stops taking data; the command still
    // runs to its end because its output keeps being read (and dropped for the box).
    utils::Err err = RunProcess(shell, command, plan);
    ::close(fds[1]);  // the box sees the end of its input and quits on its own
    if (boxPid > 0) std::thread([boxPid] { ReapDetached(boxPid); }).detach();
    return err;
  }
};

std::atomic<CommandRunner*> gRunner{nullptr};

}  // namespace

CommandRunner& ProcessRunner() {
  static RealRunner runner;
  return runner;
}

CommandRunner* SetCommandRunner(CommandRunner* runner) { return gRunner.exchange(runner); }

CommandRunner& CurrentRunner() {
  CommandRunner* r = gRunner.load();
  return r ? *r : ProcessRunner();
}

ExecResult TlogShell::ShellExec(const std::string& command) const { return CurrentRunner().Exec(Shell, command); }

}  // namespace logging
