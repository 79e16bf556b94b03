#include "logging/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "utils/strings.h"

extern char** environ;

namespace logging {
namespace {

// The installer writes into pipes whose reader may be gone (a progress box that quit):
// that must come back as a write error, never kill the installer.
void IgnoreSigpipe() {
  static std::once_flag once;
  std::call_once(once, [] { ::signal(SIGPIPE, SIG_IGN); });
}

// Children start with every signal at its default and nothing blocked.
struct SpawnAttr {
  posix_spawnattr_t attr;
  SpawnAttr() {
    posix_spawnattr_init(&attr);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    for (int s : {SIGINT, SIGTERM, SIGPIPE, SIGQUIT, SIGHUP, SIGCHLD}) sigaddset(&defaults, s);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  }
  ~SpawnAttr() { posix_spawnattr_destroy(&attr); }
};

struct Actions {
  posix_spawn_file_actions_t fa;
  Actions() { posix_spawn_file_actions_init(&fa); }
  ~Actions() { posix_spawn_file_actions_destroy(&fa); }
};

int Spawn(const std::string& shell, const std::string& command, Actions& actions, std::string& startError) {
  SpawnAttr attr;
  std::string dashC = "-c";
  char* argv[] = {const_cast<char*>(shell.c_str()), dashC.data(), const_cast<char*>(command.c_str()), nullptr};
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, shell.c_str(), &actions.fa, &attr.attr, argv, environ);
  if (rc != 0) {
    startError = "exec: \"" + shell + "\": " + std::strerror(rc);
    return -1;
  }
  return pid;
}

struct Stream {
  int fd = -1;
  const std::vector<Sink>* sinks = nullptr;
  std::vector<bool> alive;
};

}  // namespace

std::string SignalName(int sig) {
  const char* s = strsignal(sig);
  std::string name = s ? s : "signal " + std::to_string(sig);
  if (!name.empty()) name[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(name[0])));
  return name;
}

utils::Err RunProcess(const std::string& shell, const std::string& command, const OutputPlan& plan) {
  IgnoreSigpipe();
  Actions actions;
  std::array<Stream, 2> streams;
  const std::vector<Sink>* sinks[2] = {&plan.out, &plan.err};
  int childEnds[2] = {-1, -1};
  for (int i = 0; i < 2; ++i) {
    int target = i + 1;  // STDOUT_FILENO, STDERR_FILENO
    if (sinks[i]->empty()) {
      posix_spawn_file_actions_addopen(&actions.fa, target, "/dev/null", O_WRONLY, 0);
      continue;
    }
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return utils::MakeErr(std::string("pipe: ") + std::strerror(errno));
    streams[i].fd = fds[0];
    streams[i].sinks = sinks[i];
    streams[i].alive.assign(sinks[i]->size(), true);
    childEnds[i] = fds[1];
    posix_spawn_file_actions_adddup2(&actions.fa, fds[1], target);
  }
  if (plan.stdinFd >= 0) posix_spawn_file_actions_adddup2(&actions.fa, plan.stdinFd, STDIN_FILENO);

  std::string startError;
  pid_t pid = Spawn(shell, command, actions, startError);
  for (int fd : childEnds)
    if (fd >= 0) ::close(fd);
  if (pid < 0) {
    for (auto& s : streams)
      if (s.fd >= 0) ::close(s.fd);
    return utils::MakeErr(startError);
  }

  int sinkErrno = -1;  // why the first failing sink whose failure is an error failed
  char buf[65536];
  while (true) {
    pollfd pfds[2];
    int n = 0;
    Stream* order[2];
    for (auto& s : streams)
      if (s.fd >= 0) {
        pfds[n] = {s.fd, POLLIN, 0};
        order[n++] = &s;
      }
    if (n == 0) break;
    if (::poll(pfds, n, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int k = 0; k < n; ++k) {
      if (!(pfds[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      Stream& s = *order[k];
      ssize_t got = ::read(s.fd, buf, sizeof buf);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        ::close(s.fd);
        s.fd = -1;
        continue;
      }
      std::string_view chunk(buf, static_cast<size_t>(got));
      for (size_t j = 0; j < s.sinks->size(); ++j) {
        if (!s.alive[j]) continue;
        if (!(*s.sinks)[j].write(chunk)) {
          const int why = errno;
          s.alive[j] = false;
          if ((*s.sinks)[j].failureIsError && sinkErrno < 0) sinkErrno = why;
        }
      }
    }
  }

  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFSIGNALED(status)) return utils::MakeErr("signal: " + SignalName(WTERMSIG(status)));
  if (WIFEXITED(status) && WEXITSTATUS(status) != 0)
    return utils::MakeErr("exit status " + std::to_string(WEXITSTATUS(status)));
  if (sinkErrno >= 0) return utils::MakeErr("write to log file failed: " + utils::ErrnoText(sinkErrno));
  return std::nullopt;
}

int StartDetached(const std::string& shell, const std::string& command, int stdinFd) {
  IgnoreSigpipe();
  Actions actions;
  posix_spawn_file_actions_adddup2(&actions.fa, stdinFd, STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions.fa, STDOUT_FILENO, STDERR_FILENO);
  std::string ignored;
  return Spawn(shell, command, actions, ignored);
}

}  // namespace logging
