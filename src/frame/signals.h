// SIGINT, SIGTERM and SIGHUP end the run at any moment with status 25.
#pragma once

namespace frame {

// Keeps the terminal settings, blocks the three signals in the calling thread (and every
// thread it starts later) and starts the task that waits for the first of them. That task
// ends the running commands (a dialog box among them), restores the terminal, prints the
// signal's name, logs "Terminated by user", removes the files listed for removal at exit
// (utils::RemoveOnExit) and ends the process.
void StartSignalTask();

}  // namespace frame
