// Peak resident memory of the installer's command runner.
//   bench_memory none            the floor: logging set up, nothing run
//   bench_memory box BYTES       a command printing BYTES feeds a progress box (DialogExec)
//   bench_memory capture BYTES   a command printing BYTES is captured (ShellExec)
// The log file is open (on /dev/null) as in a real run; `dialog` is whatever PATH finds
// (bench/run puts one there that drains its input). Prints "maxrss_kib N kept_bytes M".
#include <fcntl.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "logging/dialog.h"
#include "logging/logger.h"
#include "logging/shell.h"

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "none";
  const long long bytes = argc > 2 ? std::atoll(argv[2]) : 0;
  logging::TlogInit init;
  init.LogLevel = "info";
  init.Fd = ::open("/dev/null", O_WRONLY);
  logging::New(init);
  const logging::TlogShell sh{"bash", {80, 24}};
  // Lines as a package manager prints them, not one endless line.
  const std::string command =
      "yes 'Unpacking libexample1:arm64 (1.2.3-4) over (1.2.3-3) ...' | head -c " + std::to_string(bytes);
  size_t kept = 0;
  int failed = 0;
  if (mode == "box") {
    failed = logging::DialogExec(sh, command, "bench", "output passing through").has_value();
  } else if (mode == "capture") {
    logging::ExecResult r = sh.ShellExec(command);
    failed = r.err.has_value();
    kept = r.out.size();
  } else if (mode != "none") {
    std::fprintf(stderr, "usage: bench_memory none|box BYTES|capture BYTES\n");
    return 2;
  }
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  std::printf("maxrss_kib %ld kept_bytes %zu failed %d\n", ru.ru_maxrss, kept, failed);
  return failed;
}
