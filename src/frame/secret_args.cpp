/*
 * Walks the arguments once and overwrites each secret value in place with x characters, keeping
 * its length.
 */
#include "frame/secret_args.h"

#include <cstring>
#include <string_view>

namespace frame {
namespace {

bool IsSecretOption(std::string_view name) { return name == "p" || name == "r"; }

void Blank(char* s) { std::memset(s, 'x', std::strlen(s)); }

}  // namespace

void HideSecretArguments(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg.size() < 2 || arg[0] != '-') continue;
    std::string_view name = arg.substr(arg[1] == '-' ? 2 : 1);
    size_t eq = name.find('=');
    if (eq != std::string_view::npos) {
      // For --p=abc, name is p=abc, so 7 - 5 + 1 + 1 = 4 is the index of the a.
      if (IsSecretOption(name.substr(0, eq))) Blank(argv[i] + (arg.size() - name.size()) + eq + 1);
    } else if (IsSecretOption(name) && i + 1 < argc) {
      Blank(argv[++i]);
    }
  }
}

}  // namespace frame
