/*
 * Turns the command lines of mknsh and mkefimenu into a ToolOptions, and supplies their usage
 * texts and their messages on standard error. A table chosen by tool drives the parser, which
 * first collects the values and then checks them. Errors go back to the caller as values; nothing
 * is printed while parsing. Say relies on the level name stored in the parsed options.
 */
#include "bootmenu/args.h"

#include <re2/re2.h>
#include <unistd.h>

#include <map>

#include "logging/logger.h"
#include "utils/fdio.h"

namespace bootmenu {
namespace {

// The member pointer lets one assignment in ParseArgs fill whichever string the option names. An
// entry with takesValue set must have one, because it is used there without a check.
struct OptionDef {
  const char* name;
  bool takesValue;
  bool required;
  std::string ToolOptions::*text;  // nullptr for the flags
};

// An option that belongs only to the other tool is absent here and so is reported as unknown, for
// example -c given to mknsh.
std::vector<OptionDef> OptionDefs(Tool tool) {
  if (tool == Tool::Mknsh)
    return {{"-p", true, true, &ToolOptions::root},       {"-vg", true, true, &ToolOptions::vg},
            {"-k", true, true, &ToolOptions::version},    {"-ll", true, false, &ToolOptions::level},
            {"--cmdline", true, false, &ToolOptions::cmdline}, {"-h", false, false, nullptr}};
  return {{"-vg", true, true, &ToolOptions::vg},           {"-k", true, true, &ToolOptions::version},
          {"-ll", true, false, &ToolOptions::level},       {"-c", false, false, nullptr},
          {"--cmdline", true, false, &ToolOptions::cmdline}, {"--label", true, false, &ToolOptions::label},
          {"-h", false, false, nullptr}};
}

// LVM's volume group names; kernel versions as file-name suffixes.
const RE2& VgPattern() {
  // The first character cannot be a hyphen, so an option such as "-k" swallowed as the value is
  // refused. Slashes and spaces do not match either.
  static const RE2 re("[A-Za-z0-9+_.][A-Za-z0-9+_.-]*");
  return re;
}
const RE2& VersionPattern() {
  static const RE2 re("[A-Za-z0-9._+~][A-Za-z0-9._+~-]*");
  return re;
}

}  // namespace

const char* ToolName(Tool tool) { return tool == Tool::Mknsh ? "mknsh" : "mkefimenu"; }

// Returns nullopt on success. On an error out is left untouched, because the values are gathered
// in a local copy.
utils::Err ParseArgs(Tool tool, const std::vector<std::string>& args, ToolOptions& out) {
  const std::vector<OptionDef> defs = OptionDefs(tool);
  ToolOptions o;
  std::map<std::string, bool> seen;
  for (size_t i = 0; i < args.size(); ++i) {
    const OptionDef* def = nullptr;
    for (const OptionDef& s : defs)
      if (args[i] == s.name) def = &s;
    if (!def) return utils::MakeErr("unknown option \"" + args[i] + "\"");
    if (seen[def->name]) return utils::MakeErr("option " + std::string(def->name) + " given twice");
    seen[def->name] = true;
    // Every flag other than -h sets create, so a new flag in the table needs its own branch here.
    if (!def->takesValue) {
      (args[i] == "-h" ? o.help : o.create) = true;
      continue;
    }
    if (i + 1 == args.size()) return utils::MakeErr("option " + std::string(def->name) + " needs a value");
    // The next argument is taken whatever it looks like, so "--cmdline -h" stores "-h" as text and
    // does not ask for help.
    o.*(def->text) = args[++i];
  }
  // Help skips the required options and value checks, so "-h" alone succeeds, but "-h -x" has
  // already failed as unknown.
  if (o.help) {
    out = o;
    return std::nullopt;
  }
  for (const OptionDef& s : defs)
    if (s.required && !seen[s.name]) return utils::MakeErr("option " + std::string(s.name) + " is required");
  // An empty argument after -p counts as given, so the check for required options lets it through.
  if (tool == Tool::Mknsh && o.root.empty()) return utils::MakeErr("option -p needs a directory");
  if (!RE2::FullMatch(o.vg, VgPattern())) return utils::MakeErr("invalid volume group name \"" + o.vg + "\"");
  if (!RE2::FullMatch(o.version, VersionPattern()))
    return utils::MakeErr("invalid kernel version \"" + o.version + "\"");
  // This and the label check also cover the defaults in ToolOptions, which must therefore pass for
  // both tools.
  if (!logging::LevelMap.count(o.level)) return utils::MakeErr("unknown log level \"" + o.level + "\"");
  if (o.label.empty() || o.label.find_first_of("\t\n") != std::string::npos)
    return utils::MakeErr("invalid label \"" + o.label + "\"");
  out = o;
  return std::nullopt;
}

std::string Usage(Tool tool) {
  if (tool == Tool::Mknsh)
    return "usage: mknsh -p ROOT -vg VG -k VERSION [-ll LEVEL] [--cmdline TEXT]\n"
           "Writes startup.nsh at the root of the EFI system partition below ROOT: the UEFI shell\n"
           "then starts the kernel VERSION with its initial RAM disk, root=/dev/VG/root and TEXT.\n";
  return "usage: mkefimenu -vg VG -k VERSION [-ll LEVEL] [-c] [--cmdline TEXT] [--label LABEL]\n"
         "Shows (or with -c creates, through efibootmgr) the firmware boot entry LABEL (default\n"
         "\"Zorv Linux\") that starts the kernel VERSION of the system whose root volume\n"
         "/dev/VG/root is mounted, with its initial RAM disk, root=/dev/VG/root and TEXT. With -c,\n"
         "earlier entries of that label on the same disk, or on a partition that no longer exists,\n"
         "are removed first; those on other disks stay.\n";
}

void Say(Tool tool, const ToolOptions& opts, const std::string& level, const std::string& message) {
  // A higher number means a more detailed message: one equal to the chosen level is still written,
  // one above it is dropped.
  if (logging::LevelNumber(level) > logging::LevelNumber(opts.level)) return;
  (void)utils::WriteAll(STDERR_FILENO, std::string(ToolName(tool)) + ": " + message + "\n");
}

}  // namespace bootmenu
