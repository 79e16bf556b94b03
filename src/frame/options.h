// The command line: a small option set (text options and flags written with one or two
// dashes) and the installer's 24 options bound to the run settings.
#pragma once

#include <string>
#include <vector>

#include "build_settings.h"
#include "frame/settings.h"

namespace frame {

enum class ParseOutcome {
  Ok,     // all options taken; the run goes on
  Help,   // -h, -help or --help: the usage list was printed, exit 0
  Error,  // unknown option or malformed value: reason and usage list printed, exit 2
};

// Where the parser took the value of an option: args[arg] from byte offset on (0 for
// "-p VALUE", the byte after "=" for "-p=VALUE").
struct ValueAt {
  size_t arg = 0;
  size_t offset = 0;
  bool operator==(const ValueAt&) const = default;
};

struct ParseResult {
  ParseOutcome outcome = ParseOutcome::Ok;
  int exitStatus = 0;     // 0 for Ok and Help, 2 for Error
  std::string error;      // the one-line reason, empty unless Error
  std::string printed;    // what goes to the terminal (empty for Ok)
  std::vector<ValueAt> secretValues;  // the values taken for secret options, in order
  size_t ignoredFrom = 0;             // args from this index on were not parsed (Ok only)
};

// What a secret option's value given on the command line is shown as: in the process
// list and in the warning about ignored arguments. Fixed, so it tells nothing of the value.
inline constexpr const char* kArgumentMask = "xxx";

// A set of options, each writing into a field the caller owns. Registering an option
// stores its default in the field at once.
class OptionSet {
 public:
  // A text option; `secret` keeps its default out of the usage list (shown masked).
  void AddText(const std::string& name, const std::string& usage, const std::string& def,
               std::string* dest, bool secret = false);
  void AddFlag(const std::string& name, const std::string& usage, bool def, bool* dest);

  // Parses args (the arguments after the program name). Stops at the first argument that
  // is not an option ("-" alone or not starting with "-"); a lone "--" is consumed and
  // stops parsing. Prints nothing: the text for the terminal is in the result.
  // progInvocation names the program in the usage list.
  ParseResult Parse(const std::vector<std::string>& args, const std::string& progInvocation) const;

  // "Usage of <prog>:" and every option in registration order with its usage text and
  // its non-empty default.
  std::string Usage(const std::string& progInvocation) const;

  // The arguments as one text for the terminal, the values of secret options written
  // as mask: every argument after the name of a secret option ("-p", "--r") and the part
  // after "=" of "-p=VALUE". For arguments the parser did not take.
  std::string MaskedText(const std::vector<std::string>& args, const std::string& mask) const;

 private:
  struct Option {
    std::string name, usage, textDefault;
    bool isFlag = false, flagDefault = false, secret = false;
    std::string* text = nullptr;
    bool* flag = nullptr;
  };
  const Option* Find(const std::string& name) const;
  std::vector<Option> options_;
};

// The defaults that are not fixed texts: -c from the invocation path, -p and -r from the
// integrator's build settings.
struct OptionDefaults {
  std::string configFile;
  std::string userPass = build::kDefaultUserPassword;
  std::string rootPass = build::kDefaultRootPassword;
};

// Registers the installer's options, bound to s and version, in their fixed order.
void RegisterOptions(OptionSet& set, RunSettings& s, const OptionDefaults& defaults, bool& version);

// Whether -check (or -check=true) stands anywhere in args: also as another option's value,
// after the options end and beside an option that cannot be read. Taking a run for a check
// costs nothing; taking a check for a run wipes disks. Prints nothing, writes no settings.
bool CheckRequested(const std::vector<std::string>& args);

// Registers the options, parses args (after the program name) into s and version and
// writes the reason and usage list (error) or the usage list (help) to standard output.
// The usage list names the program by s.InvocationPath. Arguments left over after the
// options end (a first argument that is not an option, or "--") are an error: the reason
// names them, secret values masked. After a successful parse, a warning line goes to
// standard output when -ll names no level: the run goes on, but no record is logged.
ParseResult ParseOptions(const std::vector<std::string>& args, RunSettings& s,
                         const OptionDefaults& defaults, bool& version);
ParseResult ParseOptions(const std::vector<std::string>& args, RunSettings& s,
                         const std::string& defaultConfig, bool& version);

// The usage list of the installer's options for a program invoked as progInvocation
// (the -c default is DefaultConfigFile of it, see frame/config.h).
std::string Usage(const std::string& progInvocation);
std::string Usage(const std::string& progInvocation, const OptionDefaults& defaults);

}  // namespace frame
