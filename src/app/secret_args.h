// Keeps the passwords given on the command line out of the process list.
#pragma once

namespace frame {

// Replaces, in the program's own argument strings (which any user can read in
// /proc/PID/cmdline), exactly the values the option parser takes for -p and -r by the
// fixed kArgumentMask. The arguments are rewritten as one text, separated by blanks, in
// the space they held, and the kernel is told to show that text only, so that neither a
// value nor its length shows. Nothing changes when no such value was given. Call it after
// the arguments have been copied for parsing; argv[1..] no longer hold the arguments.
void HideSecretArguments(int argc, char** argv);

}  // namespace frame
