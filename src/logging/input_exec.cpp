/*
 * Starts a program from an argument vector, then runs one poll loop that feeds its standard input
 * while draining its output and error, so a full pipe on one side cannot stall the other. Calls
 * enter through RunWithInput, pass the current runner's ExecInput and by default end in
 * RunProcessWithInput. A started child is registered, and reaped once its pipes are closed.
 */
#include "logging/input_exec.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "logging/logger.h"
#include "logging/process.h"
#include "utils/strings.h"

extern char** environ;

namespace logging {
namespace {

// Sets the descriptor to -1, so closing it again later, as ~Pipes does, has no effect.
void CloseFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

struct Pipes {
  int fds[3][2] = {{-1, -1}, {-1, -1}, {-1, -1}};  // standard input, output, error
  ~Pipes() {
    for (auto& p : fds) {
      CloseFd(p[0]);
      CloseFd(p[1]);
    }
  }
};

}  // namespace

ExecResult CommandRunner::ExecInput(const std::vector<std::string>& argv, const std::string& input) {
  return RunProcessWithInput(argv, input);
}

ExecResult RunWithInput(const std::vector<std::string>& argv, const std::string& input) {
  return CurrentRunner().ExecInput(argv, input);
}

ExecResult RunProcessWithInput(const std::vector<std::string>& argv, const std::string& input) {
  if (argv.empty()) return {"", utils::MakeErr("exec: no program")};
  ::signal(SIGPIPE, SIG_IGN);  // a child that quits early must not kill the installer
  Pipes p;
  for (auto& fd : p.fds)
    if (pipe2(fd, O_CLOEXEC) != 0) return {"", utils::MakeErr(std::string("pipe: ") + std::strerror(errno))};

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, p.fds[0][0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&fa, p.fds[1][1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&fa, p.fds[2][1], STDERR_FILENO);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Blocked and ignored signals pass through exec: without this reset the child would keep SIGPIPE
  // ignored and the mask that StartSignalTask sets.
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  for (int s : {SIGINT, SIGTERM, SIGPIPE, SIGQUIT, SIGHUP, SIGCHLD}) sigaddset(&defaults, s);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, argv[0].c_str(), &fa, &attr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  // The parent must drop its copies of the child's ends, or its reads would never see end of file.
  CloseFd(p.fds[0][0]);
  CloseFd(p.fds[1][1]);
  CloseFd(p.fds[2][1]);
  if (rc != 0) return {"", utils::MakeErr("exec: \"" + argv[0] + "\": " + std::strerror(rc))};
  RegisterChild(pid);  // the way out on a signal ends it with the others

  const TlogInit* config = Config();
  const bool logOpen = config && config->Fd >= 0, verbose = config && config->Verbose;
  int& in = p.fds[0][1];
  int& out = p.fds[1][0];
  int& err = p.fds[2][0];
  ::fcntl(in, F_SETFL, O_NONBLOCK);
  size_t written = 0;
  // Nothing to write: closing now gives the child end of file at once.
  if (input.empty()) CloseFd(in);
  std::string buffer;
  bool logFailed = false;
  char chunk[65536];
  while (in >= 0 || out >= 0 || err >= 0) {
    pollfd pfds[3];
    int* owners[3];
    int n = 0;
    if (in >= 0) pfds[n] = {in, POLLOUT, 0}, owners[n++] = &in;
    if (out >= 0) pfds[n] = {out, POLLIN, 0}, owners[n++] = &out;
    if (err >= 0) pfds[n] = {err, POLLIN, 0}, owners[n++] = &err;
    if (::poll(pfds, n, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int k = 0; k < n; ++k) {
      int& fd = *owners[k];
      // A hang-up alone also sets revents; the read below then returns 0 and the descriptor is
      // closed.
      if (!pfds[k].revents) continue;
      if (&fd == &in) {
        // A write may take only part: of 100000 bytes, 65536 taken leaves 34464 for the next
        // round.
        ssize_t w = ::write(fd, input.data() + written, input.size() - written);
        if (w < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        if (w < 0) {  // the program closed its input early: nothing more to give it
          CloseFd(fd);
          continue;
        }
        written += static_cast<size_t>(w);
        if (written == input.size()) CloseFd(fd);
        continue;
      }
      ssize_t got = ::read(fd, chunk, sizeof chunk);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        CloseFd(fd);
        continue;
      }
      std::string_view text(chunk, static_cast<size_t>(got));
      if (&fd == &out) buffer.append(text);
      if (&fd == &err && verbose) WriteTermErrOutput(text);
      // After one failed write the log is left alone, but reading goes on so that the child does
      // not block on a full pipe.
      if (logOpen && !logFailed) logFailed = !WriteFile(text);
    }
  }
  // Still open only after a failed poll; closing them before the wait lets a child that reads its
  // input see the end.
  CloseFd(in);
  CloseFd(out);
  CloseFd(err);
  const int status = ReapChild(pid);
  std::string trimmed = utils::TrimSpace(buffer);
  // A signal or a non-zero exit outranks a failed log write, and the captured output is returned
  // in each case.
  if (WIFSIGNALED(status)) return {trimmed, utils::MakeErr("signal: " + SignalName(WTERMSIG(status)))};
  if (WIFEXITED(status) && WEXITSTATUS(status) != 0)
    return {trimmed, utils::MakeErr("exit status " + std::to_string(WEXITSTATUS(status)))};
  if (logFailed) return {trimmed, utils::MakeErr("write to log file failed")};
  return {trimmed, std::nullopt};
}

}  // namespace logging
