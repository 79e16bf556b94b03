/*
 * Starts shell commands with posix_spawnp, pumps their output to sinks and keeps a register of
 * live children so that they can be ended together. RunProcess wires the pipes, spawns, registers
 * the child, reads until both pipes are finished and then reaps; StartDetached returns right after
 * registering and leaves the reaping to ReapDetached. ReapChild and EndChildren meet in gChildren
 * and gEnding: EndChildren raises the flag, signals the process tree and watches the register
 * empty while other threads reap.
 */
#include "logging/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <dirent.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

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
    // SIGPIPE matters most here: an ignored signal stays ignored across exec, so without the reset
    // a command would inherit the SIG_IGN set by IgnoreSigpipe.
    for (int s : {SIGINT, SIGTERM, SIGPIPE, SIGQUIT, SIGHUP, SIGCHLD}) sigaddset(&defaults, s);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    // The mask and the default set take effect only through these flags.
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
  // The error comes back as the return value, not in errno, hence strerror(rc) below.
  int rc = posix_spawnp(&pid, shell.c_str(), &actions.fa, &attr.attr, argv, environ);
  if (rc != 0) {
    startError = "exec: \"" + shell + "\": " + std::strerror(rc);
    return -1;
  }
  return pid;
}

// The children that run now, for EndChildren. Once the installer is ending, a child
// that ends is not handed back to its caller.
std::mutex gChildrenMutex;
std::set<pid_t> gChildren;
std::atomic<bool> gEnding{false};

}  // namespace

void RegisterChild(pid_t pid) {
  std::lock_guard lock(gChildrenMutex);
  gChildren.insert(pid);
  // Tested under the mutex, after the insert. EndChildren raises the flag before it copies the
  // register, so a child is either in that copy or sees the flag here; none slips between.
  if (gEnding) ::kill(pid, SIGTERM);  // started while the installer was already ending
}

int ReapChild(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  {
    // The entry goes before the wait on gEnding below, so EndChildren sees the register drain even
    // though this thread stays here.
    std::lock_guard lock(gChildrenMutex);
    gChildren.erase(pid);
  }
  while (gEnding) ::pause();
  return status;
}

namespace {

// A process as /proc shows it: its parent and its start time (which tells it from a
// later process that got the same number).
struct ProcEntry {
  pid_t ppid = 0;
  unsigned long long start = 0;
};

bool ReadProcEntry(pid_t pid, ProcEntry& e) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(in, line)) return false;
  // In "42 (a) b) S 1 ..." the last ")" ends the name, since only a state letter and numbers
  // follow it.
  size_t close = line.rfind(')');  // the command name may hold anything
  if (close == std::string::npos) return false;
  std::istringstream rest(line.substr(close + 2));
  std::string field;
  rest >> field >> e.ppid;  // state, parent
  // Skips the 17 fields from 5 to 21, so that the next read yields field 22.
  for (int i = 5; i < 22 && rest >> field; ++i) {
  }
  return static_cast<bool>(rest >> e.start);  // field 22
}

std::map<pid_t, ProcEntry> ProcessTable() {
  std::map<pid_t, ProcEntry> table;
  DIR* dir = ::opendir("/proc");
  if (!dir) return table;
  while (dirent* d = ::readdir(dir)) {
    char* end = nullptr;
    long pid = std::strtol(d->d_name, &end, 10);
    ProcEntry e;
    // Names such as "self" leave end on a letter and are passed over; so is a process that ended
    // before its stat could be read.
    if (*end == '\0' && pid > 0 && ReadProcEntry(static_cast<pid_t>(pid), e)) table[static_cast<pid_t>(pid)] = e;
  }
  ::closedir(dir);
  return table;
}

// roots and every process started below them.
std::map<pid_t, unsigned long long> WithDescendants(const std::set<pid_t>& roots) {
  const std::map<pid_t, ProcEntry> table = ProcessTable();
  std::multimap<pid_t, pid_t> children;
  for (const auto& [pid, e] : table) children.emplace(e.ppid, pid);
  std::map<pid_t, unsigned long long> found;
  std::vector<pid_t> todo(roots.begin(), roots.end());
  while (!todo.empty()) {
    pid_t pid = todo.back();
    todo.pop_back();
    auto it = table.find(pid);
    // A failed emplace means the pid was already visited, as when one root is also the child of
    // another. A root missing from the table is kept, with start 0.
    if (!found.emplace(pid, it == table.end() ? 0 : it->second.start).second) continue;
    auto [b, e] = children.equal_range(pid);
    for (auto c = b; c != e; ++c) todo.push_back(c->second);
  }
  return found;
}

std::set<pid_t> Running() {
  std::lock_guard lock(gChildrenMutex);
  return gChildren;
}

struct Stream {
  int fd = -1;
  const std::vector<Sink>* sinks = nullptr;
  // Parallel to sinks; a cleared entry stops the writes to that sink, while the stream is still
  // read for the others.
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
    // O_CLOEXEC keeps the pipe ends out of children started by other threads; a stray write end
    // there would delay end of file. The dup2 copy in the child does not carry the flag.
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
  // The parent's write ends must go before the read loop, or the pipes would never report end of
  // file.
  for (int fd : childEnds)
    if (fd >= 0) ::close(fd);
  if (pid < 0) {
    for (auto& s : streams)
      if (s.fd >= 0) ::close(s.fd);
    return utils::MakeErr(startError);
  }
  RegisterChild(pid);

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
    // Ends when both streams are closed, not when the shell exits: a background process that
    // inherited a pipe keeps the loop going.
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
          // Saved at once, before a later call can overwrite errno.
          const int why = errno;
          s.alive[j] = false;
          if ((*s.sinks)[j].failureIsError && sinkErrno < 0) sinkErrno = why;
        }
      }
    }
  }

  // Reaping waits until the output is drained, since a child blocked on a full pipe would never
  // exit. The command's own failure outranks a sink's: status 3 together with a failed log write
  // gives "exit status 3".
  int status = ReapChild(pid);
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
  // Standard output is simply inherited; standard error is made a copy of it.
  posix_spawn_file_actions_adddup2(&actions.fa, STDOUT_FILENO, STDERR_FILENO);
  std::string ignored;
  int pid = Spawn(shell, command, actions, ignored);
  if (pid > 0) RegisterChild(pid);
  return pid;
}

void ReapDetached(int pid) { (void)ReapChild(pid); }

void EndChildren(std::chrono::milliseconds grace) {
  gEnding = true;
  // The tree is recorded before any signal is sent: once a parent dies, its children get another
  // parent and could no longer be found below it.
  const std::map<pid_t, unsigned long long> all = WithDescendants(Running());
  for (const auto& entry : all) ::kill(entry.first, SIGTERM);
  // Their owners reap them; a child that ignores the request is killed after grace.
  const auto deadline = std::chrono::steady_clock::now() + grace;
  // Only registered children are waited for; their descendants may still be running when the
  // register empties.
  while (!Running().empty() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  for (const auto& [pid, start] : all) {
    ProcEntry e;
    // An equal start time shows that the pid still belongs to the recorded process and was not
    // reused during the wait.
    if (ReadProcEntry(pid, e) && e.start == start) ::kill(pid, SIGKILL);
  }
}

}  // namespace logging
