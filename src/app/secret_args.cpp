#include "app/secret_args.h"

#include <cstring>
#include <string>
#include <vector>

#include "frame/options.h"

namespace frame {

void HideSecretArguments(int argc, char** argv) {
  if (argc < 2) return;
  const std::vector<std::string> args(argv + 1, argv + argc);
  RunSettings scratch;
  bool version = false;
  OptionSet set;
  RegisterOptions(set, scratch, OptionDefaults{}, version);
  const ParseResult parsed = set.Parse(args, "");
  if (parsed.secretValues.empty()) return;

  // What stays visible: every argument, each secret value replaced by the mask.
  std::vector<std::string> shown(argv, argv + argc);
  for (const ValueAt& v : parsed.secretValues) shown[v.arg + 1] = shown[v.arg + 1].substr(0, v.offset) + kArgumentMask;
  std::string text;
  for (const std::string& s : shown) text += (text.empty() ? "" : " ") + s;

  // The kernel keeps the arguments one after the other, each ended by a NUL.
  char* const begin = argv[0];
  char* end = begin;
  for (int i = 0; i < argc; ++i) {
    if (argv[i] != end) {  // not laid out as the kernel does: at least clear the values
      for (const ValueAt& v : parsed.secretValues) {
        char* value = argv[v.arg + 1] + v.offset;
        std::memset(value, 0, std::strlen(value));
      }
      return;
    }
    end += std::strlen(argv[i]) + 1;
  }
  const size_t room = static_cast<size_t>(end - begin);
  if (text.size() >= room) text.resize(room - 1);  // only when the values were shorter than the masks
  std::memset(begin, 0, room);
  std::memcpy(begin, text.data(), text.size());
  // A last byte other than NUL makes the kernel show the text up to its first NUL and
  // not the NULs after it, whose number would tell the values' lengths.
  if (text.size() + 1 < room) begin[room - 1] = ' ';
}

}  // namespace frame
