// The single-instance guard: one installer at a time on a live system.
#pragma once

#include <string>

#include "utils/error.h"

namespace frame {

// What the guard does about other copies.
enum class OtherCopies {
  Refuse,     // another copy is a refusal ("second instance launched")
  Terminate,  // every other copy is sent SIGTERM and the run goes on (-force)
  Leave,      // a check with -force: the run would take over, so nothing is refused or sent
};

// Looks for other copies of this program in the process list under procDir: processes
// named like it (the kernel's short command name) that run the same program file as
// ownPid (their exe links name the same path), and deals with them as copies says. An
// unreadable process list is an error whatever copies says.
utils::Err CheckInstance(const std::string& progBase, OtherCopies copies, int ownPid,
                         const std::string& procDir = "/proc");

}  // namespace frame
