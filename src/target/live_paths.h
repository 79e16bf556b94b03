// Places of the live system that the target steps read or write. The defaults are the
// live system's own; unit tests point them into temporary directories.
#pragma once

#include <string>

namespace target {

struct LivePaths {
  std::string tmpDir = "/tmp";                          // saved mount-point archives, copy marker
  std::string repoDir = "/repo";                        // the local package repository
  std::string assetsDir = "/usr/local/libexec/assets";  // repository keys
};

}  // namespace target
