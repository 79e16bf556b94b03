// The installation driver: the phases of one installation, in order.
#pragma once

namespace frame {

// Runs the installation after start-up; returns the exit status of a normal end.
// Fatal steps and refusals end it by throwing ExitRequest.
int RunInstallation();

}  // namespace frame
