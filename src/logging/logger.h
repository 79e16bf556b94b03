// Leveled logging to the terminal (stdout mode only) and to the log file.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "utils/error.h"

namespace logging {

// Level name to number; a name missing from the table counts as 0.
extern const std::map<std::string, int> LevelMap;
int LevelNumber(const std::string& name);

struct TlogInit {
  bool Verbose = false;   // stdout mode: records and command output also go to the terminal
  std::string LogLevel;   // threshold level name
  int Fd = -1;            // the open log file, -1 when logging to a file is off
};

struct TlogRecord {
  utils::Err Err;
  std::string Level;
  std::string Msg;
};

// Stores the configuration (kept by reference) and builds the writers of every level.
void New(TlogInit& init);

// The only way to log. Never fails visibly.
void Alert(const TlogRecord& record);

// The configuration given to New, or nullptr before New.
const TlogInit* Config();

// Writes one chunk of a command's output to the log file, serialised with the records.
// Returns false on a write failure (errno tells why); true (and writes nothing) when no
// file is open. A record written after output that ended inside a line starts on a new line.
bool WriteFile(std::string_view chunk);

// Writes the installer's own text to the terminal's standard output, serialised with
// the records.
void WriteTerm(std::string_view chunk);

// Writes one chunk of a command's output to the terminal's standard output or standard
// error, serialised with the records; as in the file, the next record starts a new line.
void WriteTermOutput(std::string_view chunk);
void WriteTermErrOutput(std::string_view chunk);

// Closes the log file; later records and output no longer reach a file.
void CloseFile();

// Drops the configuration and the writers (the state before New).
void Reset();

}  // namespace logging
