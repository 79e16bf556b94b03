// Every way the installer ends, by exit status. The numbers are the program's contract
// with the factory scripts that run it.
#pragma once

namespace frame {

enum ExitStatus : int {
  kExitOk = 0,              // normal end, -version, -h
  kExitInstance = 1,        // a second copy refused, or the process list unreadable
  kExitUsage = 2,           // unknown option or malformed option value
  kExitMountVolume = 3,     // a plan volume other than root and swap cannot be mounted
  kExitLogFile = 4,         // the log file cannot be opened
  kExitConfigRead = 6,      // the configuration file cannot be read
  kExitMakeFile = 9,        // a file cannot be written
  kExitMakeDir = 10,        // a directory cannot be created
  kExitRemove = 11,         // the repository copy or the run's dpkg setting cannot be removed from the target
  kExitAppendFile = 12,     // a line cannot be appended to the file-system table
  kExitTtySize = 16,        // the terminal size cannot be read
  kExitConfigDecode = 19,   // the configuration does not decode (or names no board entry)
  kExitCommand = 21,        // any other failing command or dialog step
  kExitNotFound = 22,       // no configuration file, or a required tool missing
  kExitTerminated = 25,     // no disk, nothing chosen, a No to a question, or a signal
};

// Thrown to end the run with a status; main catches it and returns the status, so
// destructors run and the log is flushed.
struct ExitRequest {
  int status;
};

}  // namespace frame
