/*
 * Keeps a process-wide list of paths, guarded by one mutex, that RemoveExitFiles deletes in
 * reverse order.
 */
#include "utils/exit_removals.h"

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <vector>

namespace utils {
namespace {

std::mutex gMutex;
std::vector<std::string> gPaths;

}  // namespace

void RemoveOnExit(const std::string& path) {
  std::lock_guard lock(gMutex);
  // Listing a path again keeps its first position, so a directory must be listed before the files
  // in it.
  if (std::find(gPaths.begin(), gPaths.end(), path) == gPaths.end()) gPaths.push_back(path);
}

void KeepOnExit(const std::string& path) {
  std::lock_guard lock(gMutex);
  gPaths.erase(std::remove(gPaths.begin(), gPaths.end(), path), gPaths.end());
}

void RemoveExitFiles() {
  std::lock_guard lock(gMutex);
  // std::remove also deletes empty directories.
  for (auto it = gPaths.rbegin(); it != gPaths.rend(); ++it) (void)std::remove(it->c_str());
  gPaths.clear();
}

}  // namespace utils
