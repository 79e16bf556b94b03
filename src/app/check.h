// -check: a run that judges what its start-up would meet and ends there, changing nothing.
#pragma once

#include "frame/refusals.h"

namespace frame {

// Completes the start-up's findings with the account check that the driver makes before
// the disks, then prints on standard output the settings dump, every problem (each naming
// the option, key or variable it concerns) and the verdict, in the logger's terminal form
// whatever -v and -ll say, with no log file. Returns the status a run would end with: the
// first problem's, 0 when a run would start.
int FinishCheck(Refusals& refusals);

}  // namespace frame
