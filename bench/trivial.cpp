// The floor of the start-up figures: a C++ program that starts and ends. With an argument it
// runs that command line through bash first (as the installer runs its first box) and waits.
#include <spawn.h>
#include <sys/wait.h>

#include <iostream>

extern char** environ;

int main(int argc, char** argv) {
  std::ios::sync_with_stdio(false);
  if (argc < 2) return 0;
  char bash[] = "bash";
  char dashC[] = "-c";
  char* args[] = {bash, dashC, argv[1], nullptr};
  pid_t pid = -1;
  if (posix_spawnp(&pid, "bash", nullptr, nullptr, args, environ) != 0) return 1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
