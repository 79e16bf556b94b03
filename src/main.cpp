// zorv-installer: start-up, then the installation driver.
#include "frame/exit_status.h"

int main(int, char**) { return frame::kExitOk; }
