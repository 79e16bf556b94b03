// mkefimenu: creates the firmware boot entry of the installed system.
#include <string>
#include <vector>

#include "bootmenu/efimenu.h"

int main(int argc, char** argv) {
  return bootmenu::RunMkefimenu(std::vector<std::string>(argv + 1, argv + argc), bootmenu::SpawnRunner());
}
