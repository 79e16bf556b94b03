#include "frame/config.h"

#include <sys/stat.h>
#include <yaml-cpp/depthguard.h>
#include <yaml-cpp/yaml.h>

#include <cctype>
#include <cerrno>
#include <functional>
#include <map>
#include <vector>

#include "frame/exit_status.h"
#include "frame/startup_error.h"
#include "utils/error.h"
#include "utils/fdio.h"
#include "utils/paths.h"
#include "utils/strings.h"

namespace frame {
namespace {

// ---- Decoding -------------------------------------------------------------------------

// One key of a section: its name and how its value decodes. key is the dotted path of
// the key ("pack.kernel.default"), used in error texts.
struct Field {
  std::string name;
  std::function<utils::Err(const YAML::Node& value, const std::string& key)> decode;
};
using Fields = std::vector<Field>;

// "configuration line 3, column 9: ": where in the file an error lies.
std::string Where(const YAML::Mark& mark) {
  if (mark.is_null()) return "configuration: ";
  return "configuration line " + std::to_string(mark.line + 1) + ", column " + std::to_string(mark.column + 1) + ": ";
}

std::string LinePrefix(const YAML::Node& node) { return Where(node.Mark()); }

// An error of the YAML reader, said in the configuration's terms.
utils::Error ReaderError(const YAML::Exception& e) {
  std::string what = e.msg;
  if (dynamic_cast<const YAML::DeepRecursion*>(&e))
    what = "sections nested too deeply (a configuration nests sections at most three levels deep)";
  return utils::Error{Where(e.mark) + what};
}

// How a value that does not fit is named in an error: a scalar by its text.
std::string Describe(const YAML::Node& node) {
  switch (node.Type()) {
    case YAML::NodeType::Scalar:
      return (node.Tag() == "!" ? "the quoted text \"" : "\"") + node.Scalar() + "\"";
    case YAML::NodeType::Sequence: return "a sequence";
    case YAML::NodeType::Map: return "a mapping";
    default: return "an undefined value";
  }
}

utils::Err KindError(const YAML::Node& value, const std::string& key, const std::string& kind) {
  return utils::MakeErr(LinePrefix(value) + "key \"" + key + "\": cannot decode " + Describe(value) +
                        " as " + kind);
}

// A text: any scalar as written; null leaves the text empty.
utils::Err DecodeText(const YAML::Node& value, const std::string& key, std::string& out) {
  if (value.IsNull()) return std::nullopt;
  if (!value.IsScalar()) return KindError(value, key, "a text");
  out = value.Scalar();
  return std::nullopt;
}

// A flag: only the booleans of YAML 1.2 (true, True, TRUE, false, False, FALSE), plain or
// tagged !!bool; null leaves the flag off. A quoted "true" is a text, not a boolean.
utils::Err DecodeFlag(const YAML::Node& value, const std::string& key, bool& out) {
  if (value.IsNull()) return std::nullopt;
  if (value.IsScalar() && (value.Tag() == "?" || value.Tag() == "tag:yaml.org,2002:bool")) {
    const std::string& v = value.Scalar();
    if (v == "true" || v == "True" || v == "TRUE") {
      out = true;
      return std::nullopt;
    }
    if (v == "false" || v == "False" || v == "FALSE") {
      out = false;
      return std::nullopt;
    }
  }
  return KindError(value, key, "a boolean");
}

// A section: a mapping whose known keys decode into fields; unknown keys are ignored, a
// known key given twice is an error; null leaves every field empty.
utils::Err DecodeSection(const YAML::Node& node, const std::string& key, const Fields& fields) {
  if (node.IsNull()) return std::nullopt;
  if (!node.IsMap()) {
    if (key.empty())
      return utils::MakeErr(LinePrefix(node) + "cannot decode " + Describe(node) + " as the configuration");
    return KindError(node, key, "a section");
  }
  std::map<std::string, int> seen;  // known key -> line of its first appearance
  for (auto it = node.begin(); it != node.end(); ++it) {
    const YAML::Node name = it->first;
    const YAML::Node value = it->second;
    if (!name.IsScalar()) continue;
    // A merge key would copy keys from elsewhere; this reader does not apply it, so a
    // file that relies on one is refused rather than read with the keys left empty.
    if (name.Scalar() == "<<" && name.Tag() != "!")
      return utils::MakeErr(LinePrefix(name) + "merge key \"<<\"" + (key.empty() ? "" : " in \"" + key + "\"") +
                            " is not supported: write the keys out");
    const Field* field = nullptr;
    for (const Field& f : fields)
      if (f.name == name.Scalar()) field = &f;
    if (field == nullptr) continue;
    const std::string path = key.empty() ? field->name : key + "." + field->name;
    auto [at, fresh] = seen.emplace(field->name, name.Mark().line + 1);
    if (!fresh)
      return utils::MakeErr(LinePrefix(name) + "key \"" + path + "\" already defined at line " +
                            std::to_string(at->second));
    if (utils::Err err = field->decode(value, path)) return err;
  }
  return std::nullopt;
}

Field Text(const char* name, std::string& out) {
  return {name, [&out](const YAML::Node& v, const std::string& key) { return DecodeText(v, key, out); }};
}

Field Flag(const char* name, bool& out) {
  return {name, [&out](const YAML::Node& v, const std::string& key) { return DecodeFlag(v, key, out); }};
}

Field Section(const char* name, Fields fields) {
  return {name, [fields = std::move(fields)](const YAML::Node& v, const std::string& key) {
            return DecodeSection(v, key, fields);
          }};
}

Fields SizeFields(TSizes& s) { return {Text("swap", s.Swap), Text("root", s.Root), Text("home", s.Home)}; }

Fields ConfigFields(TConfig& c) {
  TPack& p = c.Pack;
  return {
      Text("cryptname", c.CryptName),
      Text("zorvlabel", c.ZorvLabel),
      Text("region", c.Region),
      Text("device", c.Device),
      Text("arch", c.Arch),
      Text("volgroup", c.VolGroup),
      Text("codename", c.CodeName),
      Text("distribution", c.Distribution),
      Flag("standalone", c.Standalone),
      Flag("server", c.Server),
      Text("kernelname", c.KernelName),
      Text("initrdname", c.InitrdName),
      Text("bootpath", c.BootPath),
      Section("cmdline", {Text("default", c.CmdLine.Default), Text("bm1000", c.CmdLine.Bm1000),
                          Text("bs1000", c.CmdLine.Bs1000), Text("mcom03", c.CmdLine.Mcom03)}),
      Section("vendor", {Text("name", c.Vendor.Name), Text("site", c.Vendor.Site), Text("wiki", c.Vendor.Wiki)}),
      Section("developer", {Text("name", c.Developer.Name), Text("mail", c.Developer.Mail)}),
      Section("defsize", {Section("gui", SizeFields(c.DefSize.Gui)), Section("nogui", SizeFields(c.DefSize.NoGui))}),
      Section("partsize", SizeFields(c.PartSize)),
      Section("repourl", {Text("snapshot", c.RepoUrl.Snapshot), Text("internal", c.RepoUrl.Internal),
                          Text("public", c.RepoUrl.Public), Text("locl", c.RepoUrl.Locl)}),
      Text("serversntp", c.ServersNtp),
      Section("pack",
              {Text("debootstrap", p.Debootstrap), Text("base", p.Base), Text("baseserver", p.Baseserver),
               Text("crypt", p.Crypt),
               Section("gui", {Text("base", p.Gui.Base), Text("hard", p.Gui.Hard), Text("bullseye", p.Gui.Bullseye),
                               Text("notbullseye", p.Gui.NotBullseye), Text("elvees", p.Gui.Elvees)}),
               Text("server", p.Server), Text("zorv", p.Zorv), Text("zorvutils", p.Zorvutils),
               Text("expand", p.Expand),
               Section("kernel", {Text("default", p.Kernel.Default), Text("bm1000", p.Kernel.Bm1000),
                                  Text("bs1000", p.Kernel.Bs1000), Text("mcom03", p.Kernel.Mcom03),
                                  Text("elpitech", p.Kernel.Elpitech)}),
               Text("purge", p.Purge)}),
  };
}

// ---- Per-board pick -------------------------------------------------------------------

struct Board {
  const char* name;
  const std::string* text;
};

utils::Err Pick(const char* section, const std::string& defaultText, const std::vector<Board>& boards,
                std::string& out) {
  // The name with its first letter upper-cased must be a field name: "bm1000" and
  // "Bm1000" pick Bm1000, "BM1000" picks nothing.
  std::string wanted = defaultText;
  if (!wanted.empty()) wanted[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(wanted[0])));
  std::string names;
  for (const Board& b : boards) {
    std::string field = b.name;
    field[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(field[0])));
    if (wanted == field) {
      out = utils::TrimSpace(*b.text);
      return std::nullopt;
    }
    names += names.empty() ? b.name : std::string(", ") + b.name;
  }
  return utils::MakeErr(std::string(section) + ": default \"" + defaultText + "\" names no board entry (one of " +
                        names + ")");
}

// ---- Lookup ---------------------------------------------------------------------------

// A configuration is a few kilobytes; anything near this size is a wrong file.
constexpr size_t kMaxConfigBytes = 1 << 20;

// 0 when the name exists or cannot be examined for another reason; ENOENT otherwise.
int StatMissing(const std::string& name) {
  struct stat st;
  if (::stat(name.c_str(), &st) == 0) return 0;
  return errno == ENOENT ? ENOENT : 0;
}

[[noreturn]] void StartupExit(const std::string& text, int status) {
  PrintStartupError(text);
  throw ExitRequest{status};
}

}  // namespace

utils::Err DecodeConfig(const std::string& text, TConfig& out) {
  YAML::Node root;
  try {
    root = YAML::Load(text);
  } catch (const YAML::Exception& e) {
    return ReaderError(e);
  }
  TConfig decoded;
  Fields fields = ConfigFields(decoded);
  try {
    if (utils::Err err = DecodeSection(root, "", fields)) return err;
  } catch (const YAML::Exception& e) {
    return ReaderError(e);
  }
  out = std::move(decoded);
  return std::nullopt;
}

utils::Err PickBoard(const TBoardTexts& s, std::string& out) {
  return Pick("cmdline", s.Default,
              {{"default", &s.Default}, {"bm1000", &s.Bm1000}, {"bs1000", &s.Bs1000}, {"mcom03", &s.Mcom03}}, out);
}

utils::Err PickBoard(const TKernelPacks& s, std::string& out) {
  return Pick("pack.kernel", s.Default,
              {{"default", &s.Default},
               {"bm1000", &s.Bm1000},
               {"bs1000", &s.Bs1000},
               {"mcom03", &s.Mcom03},
               {"elpitech", &s.Elpitech}},
              out);
}

RepoChoice ChooseRepo(const TConfig& config, RepoMoment moment, const std::string& repoScope) {
  if (moment == RepoMoment::Bootstrap) {
    if (config.Standalone) return {config.RepoUrl.Locl, "", "pub.hard.brem.key"};
    return {config.RepoUrl.Public, "", "pub.zorv.brem.key"};
  }
  if (repoScope == "internal") return {config.RepoUrl.Internal, config.RepoUrl.Snapshot, "pub.hard.brem.key"};
  return {config.RepoUrl.Public, "", "pub.zorv.brem.key"};
}

std::string DefaultConfigFile(const std::string& invocationPath) {
  std::string dir = utils::DirName(invocationPath);
  if (dir != "/") dir += "/";
  return dir + utils::BaseName(invocationPath) + ".yml";
}

void LoadConfig(const std::string& invocationPath, std::string& configFile, TConfig& out) {
  LoadConfig(invocationPath, configFile, out, "/etc");
}

utils::Err ReadConfig(const std::string& invocationPath, std::string& configFile, TConfig& out, int& status,
                      const std::string& etcDir) {
  // An empty name names no file: it is missing like any other -c name that does not exist.
  if (configFile.empty() || StatMissing(configFile)) {
    const std::string local = utils::BaseName(invocationPath) + ".yml";
    const std::string etc = etcDir + "/" + local;
    if (!StatMissing(local)) {
      configFile = local;
    } else if (!StatMissing(etc)) {
      configFile = etc;
    } else {
      status = kExitNotFound;
      return utils::MakeErr(utils::PathErrText("stat", etc, ENOENT));
    }
  }

  std::string text;
  if (utils::Err err = utils::ReadRegularFile(configFile, kMaxConfigBytes, text)) {
    status = kExitConfigRead;
    return err;
  }

  TConfig decoded;
  if (utils::Err err = DecodeConfig(text, decoded)) {
    status = kExitConfigDecode;
    return err;
  }
  out = std::move(decoded);
  return std::nullopt;
}

std::vector<std::string> BoardPickProblems(const TConfig& config) {
  std::vector<std::string> problems;
  std::string picked;
  if (utils::Err err = PickBoard(config.Pack.Kernel, picked)) problems.push_back(err->text);
  if (utils::Err err = PickBoard(config.CmdLine, picked)) problems.push_back(err->text);
  return problems;
}

void LoadConfig(const std::string& invocationPath, std::string& configFile, TConfig& out,
                const std::string& etcDir) {
  TConfig decoded;
  int status = 0;
  if (utils::Err err = ReadConfig(invocationPath, configFile, decoded, status, etcDir)) StartupExit(err->text, status);
  const std::vector<std::string> picks = BoardPickProblems(decoded);
  if (!picks.empty()) StartupExit(picks.front(), kExitConfigDecode);
  out = std::move(decoded);
}

}  // namespace frame
