// The single-instance guard: one installer at a time on a live system.
#pragma once

#include <string>

#include "utils/error.h"

namespace frame {

// Looks for other copies of this program in the process list under procDir: processes
// named like it (the kernel's short command name) that run the same program file as
// ownPid (their exe links name the same path). Without force another copy is a refusal
// ("second instance launched"); with force every other copy is sent SIGTERM and the run
// goes on.
utils::Err CheckInstance(const std::string& progBase, bool force, int ownPid, const std::string& procDir = "/proc");

}  // namespace frame
