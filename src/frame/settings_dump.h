// The settings dump: the one-line record of all run settings the driver logs at its start.
#pragma once

#include <string>

#include "frame/config.h"
#include "frame/settings.h"

namespace frame {

// What stands for a password wherever one would otherwise be shown.
inline constexpr const char* kSecretMask = "********";

// "ConfigFile: ..., BaseDir: ..., ..., KernelVer: ..." with flags as true/false, the
// partition sizes as {swap root home} and both passwords replaced by kSecretMask.
std::string SettingsDump(const RunSettings& s, const TConfig& c);

}  // namespace frame
