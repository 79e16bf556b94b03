// The target's package sources: archive keys and deb822 source files.
#pragma once

#include <string>

#include "target/live_paths.h"

namespace target {

// The deb822 description of one repository (five lines, no final newline).
std::string SourcesText(const std::string& url, const std::string& suite, const std::string& keyring);

// Copies the key file of the assets directory into the target as the trusted key and
// converts it into the archive keyring (fatal 21). With makeDirs the directories of both
// are created first when missing (fatal 10).
void InstallKeys(const std::string& keyFile, bool makeDirs, const LivePaths& paths);

// Writes a source file of the target (path inside the target) for url (fatal 9).
void WriteSources(const std::string& targetPath, const std::string& url);

}  // namespace target
