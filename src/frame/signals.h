// SIGINT and SIGTERM end the run at any moment with status 25.
#pragma once

namespace frame {

// Blocks the two signals in the calling thread (and every thread it starts later) and
// starts the task that waits for the first of them.
void StartSignalTask();

}  // namespace frame
