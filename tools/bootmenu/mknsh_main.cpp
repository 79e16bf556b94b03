// mknsh: writes the UEFI shell start-up script of the installed system.
#include <string>
#include <vector>

#include "bootmenu/nsh.h"

int main(int argc, char** argv) { return bootmenu::RunMknsh(std::vector<std::string>(argv + 1, argv + argc)); }
