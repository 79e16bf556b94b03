/*
 * Turns the command line into run settings. Registration ties an option name to a destination
 * variable and writes the default there at once; parsing then overwrites that variable, so the
 * caller finds either the default or the last value given. The same option table drives the help
 * text and the masking of secret values. ParseOptions joins these steps, prints the help or error
 * text and refuses leftover words, while CheckRequested scans the raw arguments without a table.
 */
#include "frame/options.h"

#include <cstdio>
#include <fmt/format.h>

#include "frame/config.h"
#include "frame/exit_status.h"
#include "frame/settings_dump.h"
#include "logging/logger.h"
#include "utils/i18n.h"

namespace frame {
namespace {

// A value between double quotes with backslash escapes, as the installer's %q prints it.
std::string Quote(const std::string& value) {
  std::string out = "\"";
  // Unsigned, so that bytes from 0x80 up, as in UTF-8 text, do not count as below 0x20 and pass
  // through unchanged.
  for (unsigned char c : value) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\a': out += "\\a"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\v': out += "\\v"; break;
      default:
        // Control bytes without a short escape become two hex digits: byte 0x1b is shown as \x1b.
        if (c < 0x20 || c == 0x7f) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\x%02x", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

// The boolean spellings a flag accepts after "=".
bool ParseBool(const std::string& v, bool& out) {
  // Only these exact spellings count: "yes" or "tRUE" matches nothing, and out then keeps its old
  // value.
  static const char* const kTrue[] = {"1", "t", "T", "true", "TRUE", "True"};
  static const char* const kFalse[] = {"0", "f", "F", "false", "FALSE", "False"};
  for (const char* t : kTrue)
    if (v == t) return out = true, true;
  for (const char* f : kFalse)
    if (v == f) return out = false, true;
  return false;
}

}  // namespace

// Only the pointer dest is kept, and Parse writes through it later, so the variable must outlive
// the set's last Parse.
void OptionSet::AddText(const std::string& name, const std::string& usage, const std::string& def,
                        std::string* dest, bool secret) {
  Option o;
  o.name = name;
  o.usage = usage;
  o.textDefault = def;
  o.secret = secret;
  o.text = dest;
  *dest = def;
  options_.push_back(std::move(o));
}

void OptionSet::AddFlag(const std::string& name, const std::string& usage, bool def, bool* dest) {
  Option o;
  o.name = name;
  o.usage = usage;
  o.isFlag = true;
  o.flagDefault = def;
  o.flag = dest;
  *dest = def;
  options_.push_back(std::move(o));
}

// Names are compared exactly, so "h" does not find "H"; if a name was registered twice, the first
// entry wins.
const OptionSet::Option* OptionSet::Find(const std::string& name) const {
  for (const Option& o : options_)
    if (o.name == name) return &o;
  return nullptr;
}

std::string OptionSet::Usage(const std::string& progInvocation) const {
  std::string out = "Usage of " + progInvocation + ":\n";
  for (const Option& o : options_) {
    out += "  -" + o.name + (o.isFlag ? "" : " value") + "\n    \t" + o.usage;
    // A flag shows its default only when it is on and a text only when it is not empty; a secret
    // default appears as the mask.
    if (o.isFlag) {
      if (o.flagDefault) out += " (default true)";
    } else if (!o.textDefault.empty()) {
      out += " (default " + Quote(o.secret ? std::string(kSecretMask) : o.textDefault) + ")";
    }
    out += "\n";
  }
  return out;
}

// Const for the table only: values go straight to the destinations as they are read. After an
// error, options to the left of the bad one have therefore already been stored.
ParseResult OptionSet::Parse(const std::vector<std::string>& args,
                             const std::string& progInvocation) const {
  // Where secret values stand in args: the argument's index and the offset of the value within it.
  // Declared before fail so that error and help results also carry those found so far.
  std::vector<ValueAt> secrets;
  auto fail = [&](const std::string& reason) {
    ParseResult r;
    r.secretValues = secrets;
    r.outcome = ParseOutcome::Error;
    r.exitStatus = kExitUsage;
    r.error = reason;
    r.printed = reason + "\n" + Usage(progInvocation);
    return r;
  };

  size_t i = 0;
  for (; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // A lone "-" is too short to be an option and stops the loop as well.
    if (arg.size() < 2 || arg[0] != '-') break;  // first non-option: the rest is ignored
    size_t dashes = 1;
    if (arg[1] == '-') {
      if (arg.size() == 2) {  // "--" ends the options and is consumed
        ++i;
        break;
      }
      dashes = 2;
    }
    std::string name = arg.substr(dashes);
    // Refuses forms such as "---x" and "-=x", and guarantees a non-empty name for the search
    // below.
    if (name.empty() || name[0] == '-' || name[0] == '=') return fail("bad flag syntax: " + arg);

    bool hasValue = false;
    std::string value;
    // Only the first "=" splits, so "-u=a=b" gives the name "u" and the value "a=b". An empty
    // value, as in "-u=", still counts as given.
    if (size_t eq = name.find('=', 1); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.resize(eq);
      hasValue = true;
    }

    const Option* o = Find(name);
    if (!o) {
      // Reached only when the table has no such name, so a registered "h" or "help" would take
      // precedence.
      if (name == "h" || name == "help") {
        ParseResult r;
        r.outcome = ParseOutcome::Help;
        r.exitStatus = kExitOk;
        r.printed = Usage(progInvocation);
        r.secretValues = secrets;
        return r;
      }
      return fail("flag provided but not defined: -" + name);
    }

    // A flag never takes the next argument: "-force false" turns force on and leaves "false" as
    // the first word that is not an option.
    if (o->isFlag) {
      bool on = true;
      if (hasValue && !ParseBool(value, on))
        return fail("invalid boolean value " + Quote(value) + " for -" + name + ": parse error");
      *o->flag = on;
      continue;
    }
    if (!hasValue) {
      if (i + 1 >= args.size()) return fail("flag needs an argument: -" + name);
      // So "-u -force" sets the user name to "-force" and leaves the flag alone. The increment
      // also keeps the loop from reading the value as an option.
      value = args[++i];  // the next argument, whatever it looks like
      if (o->secret) secrets.push_back({i, 0});
    } else if (o->secret) {
      // The value starts after the dashes, the name and "=": offset 3 in "-p=x", 4 in "--p=x".
      secrets.push_back({i, dashes + name.size() + 1});
    }
    *o->text = value;
  }
  ParseResult r;
  r.secretValues = std::move(secrets);
  // Equals args.size() when everything was consumed, including a final "--".
  r.ignoredFrom = i;
  return r;
}

// Joins the arguments with blanks, putting mask in place of secret values: "-p x -force" becomes
// "-p", the mask and "-force".
std::string OptionSet::MaskedText(const std::vector<std::string>& args, const std::string& mask) const {
  std::string out;
  bool maskNext = false;
  for (const std::string& arg : args) {
    std::string shown = arg;
    // Tested before the option check, because Parse also takes the argument after a secret option
    // as its value even when it begins with a dash.
    if (maskNext) {
      shown = mask;
      maskNext = false;
    } else if (arg.size() >= 2 && arg[0] == '-') {
      const size_t dashes = arg[1] == '-' ? 2 : 1;
      const size_t eq = arg.find('=', dashes);
      const Option* o = Find(arg.substr(dashes, eq == std::string::npos ? std::string::npos : eq - dashes));
      if (o && o->secret) {
        if (eq == std::string::npos)
          maskNext = true;
        else
          shown = arg.substr(0, eq + 1) + mask;
      }
    }
    if (!out.empty()) out += ' ';
    out += shown;
  }
  return out;
}

// Overwrites the destinations with defaults, so settings the caller wants to keep must be assigned
// after this call. The order here is also the order of the usage text.
void RegisterOptions(OptionSet& set, RunSettings& s, const OptionDefaults& d, bool& version) {
  set.AddFlag("version", "print version and exit", false, &version);
  set.AddText("c", "run the installer with configure file", d.configFile, &s.ConfigFile);
  set.AddText("H", "run the installer with the hosname set", "be-m1k", &s.HostName);
  set.AddText("u", "run the installer with the user name set", "user", &s.UserName);
  set.AddText("p", "run the installer with the user password set", d.userPass, &s.UserPass, true);
  set.AddText("r", "run the installer with the root password set", d.rootPass, &s.RootPass, true);
  set.AddText("ll", "run the installer with log level", "info", &s.LogLevel);
  set.AddText("vg", "set volume group name", "brem", &s.VgName);
  set.AddText("defsize",
              "comma-separated list of size partitions: swap,root,home "
              "(пустое поле - оставить без изменения; можно указывать с %)",
              ",,", &s.SizeList);
  set.AddText("repo-scope",
              "a parameter that determines which repository to use on the target system "
              "[public|internal]",
              "public", &s.RepoScope);
  set.AddText("devices", "set disks to partitioned", "", &s.Screws);
  set.AddText("report", "write one more copy of the run's receipt (JSON) to this file", "", &s.ReportPath);
  set.AddFlag("elvees", "run the installer to install on elvees device", false, &s.Elvees);
  set.AddFlag("force", "run the installer with the force mode (without question)", false, &s.Force);
  set.AddFlag("server", "run the installer with server packages", false, &s.Server);
  set.AddFlag("logdis", "run the installer w/o logging to file", false, &s.LogDisable);
  set.AddFlag("P", "run the installer with output to dialog-tool percentage mode (under construction)",
              false, &s.Percentage);
  set.AddFlag("X", "not installing expand packages", false, &s.ExpandDisable);
  set.AddFlag("nohard", "run the installer without GUI install `hard` packages", false, &s.NoHard);
  set.AddFlag("v", "run the installer with output to stdout, default to dialog-tool", false, &s.Verbose);
  set.AddFlag("O", "make a one-time executable script", false, &s.OneShot);
  set.AddFlag("W", "disable the use of the wayland, use X11", false, &s.WaylandDisable);
  set.AddFlag("A", "enable automatic login", false, &s.AutoLogin);
  set.AddFlag("gr", "enable Grub menu creating", false, &s.GrubMenu);
  set.AddFlag("check",
              "check the options, environment and configuration, print the settings and every problem and "
              "exit with the status a run would end with (changes nothing)",
              false, &s.Check);
}

// One argument that asks for the check is enough, wherever it stands: a "-check=false" neither
// ends the search nor cancels another "-check".
bool CheckRequested(const std::vector<std::string>& args) {
  for (const std::string& arg : args) {
    std::string_view name = arg;
    // Two dashes are tried first; otherwise "--check" would lose only one and not match.
    if (name.starts_with("--"))
      name.remove_prefix(2);
    else if (name.starts_with("-"))
      name.remove_prefix(1);
    else
      continue;
    if (name == "check") return true;
    bool on = false;
    if (name.starts_with("check=") && ParseBool(std::string(name.substr(6)), on) && on) return true;
  }
  return false;
}

ParseResult ParseOptions(const std::vector<std::string>& args, RunSettings& s,
                         const OptionDefaults& defaults, bool& version) {
  OptionSet set;
  RegisterOptions(set, s, defaults, version);
  // InvocationPath must be set before this call for the usage text to show the real name.
  const std::string prog = s.InvocationPath.empty() ? "zorv-installer" : s.InvocationPath;
  ParseResult r = set.Parse(args, prog);
  // A word left over is a command line that was not understood (an unquoted blank in a
  // password, a "-check" after "--"): nothing of it may run.
  if (r.outcome == ParseOutcome::Ok && r.ignoredFrom < args.size()) {
    // For "-force extra", ignoredFrom is 1 and left holds just "extra".
    const std::vector<std::string> left(args.begin() + static_cast<std::ptrdiff_t>(r.ignoredFrom), args.end());
    r.outcome = ParseOutcome::Error;
    r.exitStatus = kExitUsage;
    r.error = tr("arguments left over after the options") + ": " + set.MaskedText(left, kArgumentMask);
    r.printed = r.error + "\n" + set.Usage(prog);
  }
  if (!r.printed.empty()) logging::WriteTerm(r.printed);
  if (r.outcome != ParseOutcome::Ok) return r;
  auto warn = [](const std::string& text) {
    logging::WriteTerm(fmt::format("[ {}{}{} ] - {}\n", "\033[33m", tr("WARN"), "\033[0m", text));
  };
  // A wrong level is only a warning; the outcome stays Ok and the run may go on.
  if (logging::LevelMap.count(s.LogLevel) == 0)
    warn(tr("unknown log level, no record will be logged") + ": " + Quote(s.LogLevel));
  return r;
}

ParseResult ParseOptions(const std::vector<std::string>& args, RunSettings& s,
                         const std::string& defaultConfig, bool& version) {
  OptionDefaults defaults;
  defaults.configFile = defaultConfig;
  return ParseOptions(args, s, defaults, version);
}

std::string Usage(const std::string& progInvocation, const OptionDefaults& defaults) {
  // Registration writes defaults through its pointers, so throwaway variables take them and no
  // live settings change.
  RunSettings scratch;
  bool version = false;
  OptionSet set;
  RegisterOptions(set, scratch, defaults, version);
  return set.Usage(progInvocation);
}

std::string Usage(const std::string& progInvocation) {
  OptionDefaults defaults;
  // The default shown for -c depends on the invocation path: /usr/sbin/setup shows
  // /usr/sbin/setup.yml.
  defaults.configFile = DefaultConfigFile(progInvocation);
  return Usage(progInvocation, defaults);
}

}  // namespace frame
