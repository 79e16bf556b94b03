// Keeps the passwords given on the command line out of the process list.
#pragma once

namespace frame {

// Overwrites the values of -p and -r (any of -p X, --p X, -p=X, --p=X) in the program's own
// argument strings, which other users can read in /proc/PID/cmdline. Call it after the
// arguments have been copied for parsing.
void HideSecretArguments(int argc, char** argv);

}  // namespace frame
