// The stand-alone repository copy as the installer makes it (target::CopyRepo, with its
// gauge), timed: bench_copy REPO_DIR TARGET_DIR TMP_DIR. `dialog` is whatever PATH finds
// (bench/run puts one there that drains its input). Prints "seconds S status OK|error".
#include <fcntl.h>

#include <chrono>
#include <cstdio>

#include "frame/globals.h"
#include "logging/logger.h"
#include "target/repo_copy.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: bench_copy REPO_DIR TARGET_DIR TMP_DIR\n");
    return 2;
  }
  frame::Globals& g = frame::G();
  g.logInit.LogLevel = "info";
  g.logInit.Fd = ::open("/dev/null", O_WRONLY);
  logging::New(g.logInit);
  g.chrootDir = argv[2];
  g.mainShell.TTYsize = {80, 24};
  target::LivePaths paths;
  paths.repoDir = argv[1];
  paths.tmpDir = argv[3];
  const auto start = std::chrono::steady_clock::now();
  utils::Err err = target::CopyRepo(paths);
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  std::printf("seconds %.3f status %s\n", took.count(), err ? err->text.c_str() : "ok");
  return err ? 1 : 0;
}
