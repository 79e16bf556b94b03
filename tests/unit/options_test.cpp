/*
 * Checks command-line parsing, the usage text and the settings dump. In the table tests
 * RegisterOptions writes the defaults into a RunSettings and ties its fields to option names,
 * OptionSet::Parse overwrites fields from the arguments, and the result is flattened to a map and
 * compared with the defaults. ParseOptions has tests of its own because it also writes to stdout,
 * refuses leftover arguments and warns about log levels. Most tests take their password defaults
 * from TestDefaults, so that masking can be checked whatever the build has set.
 */
#include "frame/options.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "build_settings.h"
#include "frame/exit_status.h"
#include "frame/settings_dump.h"

namespace frame {
namespace {

using Args = std::vector<std::string>;

// Every field an option writes, by option name, so that a case can state exactly
// which fields change and the rest are checked to keep their defaults.
std::map<std::string, std::string> OptionFields(const RunSettings& s, bool version) {
  auto b = [](bool v) { return std::string(v ? "on" : "off"); };
  // The keys are the option names without dashes, the same as in kDefaults and in
  // ParseCase::changed. The maps are compared whole, so a key added here has to be added to
  // kDefaults as well.
  return {
      {"version", b(version)},    {"c", s.ConfigFile},         {"H", s.HostName},
      {"u", s.UserName},          {"p", s.UserPass},           {"r", s.RootPass},
      {"ll", s.LogLevel},         {"vg", s.VgName},            {"defsize", s.SizeList},
      {"repo-scope", s.RepoScope}, {"devices", s.Screws},      {"elvees", b(s.Elvees)},
      {"force", b(s.Force)},      {"server", b(s.Server)},     {"logdis", b(s.LogDisable)},
      {"P", b(s.Percentage)},     {"X", b(s.ExpandDisable)},   {"nohard", b(s.NoHard)},
      {"v", b(s.Verbose)},        {"O", b(s.OneShot)},         {"W", b(s.WaylandDisable)},
      {"A", b(s.AutoLogin)},      {"gr", b(s.GrubMenu)},       {"check", b(s.Check)},
  };
}

// Fixed values in place of the build's own, so that the expected texts hold for any build. The
// passwords are distinctive words that a search through printed output can find.
OptionDefaults TestDefaults() {
  OptionDefaults d;
  d.configFile = "/opt/zorv-installer.yml";
  d.userPass = "userSecret";
  d.rootPass = "rootSecret";
  return d;
}

// The state right after registration, before any argument is read. The configuration path and the
// two passwords come from TestDefaults, the rest from RegisterOptions.
const std::map<std::string, std::string> kDefaults = {
    {"version", "off"},  {"c", "/opt/zorv-installer.yml"}, {"H", "be-m1k"},     {"u", "user"},
    {"p", "userSecret"}, {"r", "rootSecret"},              {"ll", "info"},      {"vg", "brem"},
    {"defsize", ",,"},   {"repo-scope", "public"},         {"devices", ""},     {"elvees", "off"},
    {"force", "off"},    {"server", "off"},                {"logdis", "off"},   {"P", "off"},
    {"X", "off"},        {"nohard", "off"},                {"v", "off"},        {"O", "off"},
    {"W", "off"},        {"A", "off"},                     {"gr", "off"},       {"check", "off"},
};

struct ParseCase {
  std::string title;
  Args args;
  ParseOutcome outcome;
  std::map<std::string, std::string> changed;  // option name -> value (Ok cases only)
  std::string error;                           // the reason (Error cases only)
};

// Lets GoogleTest show a failing case by its title instead of its raw bytes.
void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.title; }

// Uses the OptionSet directly and so leaves out what ParseOptions adds, such as the refusal of
// leftover arguments. Registration has to come before Parse, as it makes the names known and fills
// in the defaults. The fields of s are therefore set even for an empty command line.
ParseResult ParseQuiet(const Args& args, RunSettings& s, bool& version) {
  OptionSet set;
  RegisterOptions(set, s, TestDefaults(), version);
  return set.Parse(args, "/opt/zorv-installer");
}

// In an Ok row the map names just the fields that end up different from kDefaults, so an empty map
// means that nothing changed: "-force -force=false" ends where it began. Rows that stop early put
// an option after the stopping point to show that it is not read. In "-force sda -v -x" the flag
// -v stays off and the unknown -x is no error.
const std::vector<ParseCase> kParseCases = {
    {"nothing given keeps every default", {}, ParseOutcome::Ok, {}, ""},
    // text options: one or two dashes, value as next argument or after "="
    {"one dash, next argument", {"-u", "bob"}, ParseOutcome::Ok, {{"u", "bob"}}, ""},
    {"two dashes, next argument", {"--u", "bob"}, ParseOutcome::Ok, {{"u", "bob"}}, ""},
    {"one dash, equals", {"-u=bob"}, ParseOutcome::Ok, {{"u", "bob"}}, ""},
    {"two dashes, equals", {"--u=bob"}, ParseOutcome::Ok, {{"u", "bob"}}, ""},
    {"equals with nothing gives the empty text", {"-H="}, ParseOutcome::Ok, {{"H", ""}}, ""},
    {"only the first equals splits", {"-defsize=a=b"}, ParseOutcome::Ok, {{"defsize", "a=b"}}, ""},
    {"value starting with equals", {"-devices==x"}, ParseOutcome::Ok, {{"devices", "=x"}}, ""},
    {"next argument taken even when it looks like an option", {"-u", "-v"}, ParseOutcome::Ok,
     {{"u", "-v"}}, ""},
    {"long names with a dash", {"--repo-scope", "internal", "-defsize", "2G,,10%"}, ParseOutcome::Ok,
     {{"repo-scope", "internal"}, {"defsize", "2G,,10%"}}, ""},
    {"passwords from the command line", {"-p", "a b", "-r=c'd"}, ParseOutcome::Ok,
     {{"p", "a b"}, {"r", "c'd"}}, ""},
    {"last one wins", {"-u", "a", "--u=b", "-vg", "x", "-vg=y"}, ParseOutcome::Ok,
     {{"u", "b"}, {"vg", "y"}}, ""},
    // flags
    {"flag by name", {"-force"}, ParseOutcome::Ok, {{"force", "on"}}, ""},
    {"flag with two dashes", {"--force"}, ParseOutcome::Ok, {{"force", "on"}}, ""},
    {"flag =true", {"-v=true"}, ParseOutcome::Ok, {{"v", "on"}}, ""},
    {"flag =1", {"-X=1"}, ParseOutcome::Ok, {{"X", "on"}}, ""},
    {"flag =t =T =TRUE =True", {"-A=t", "-O=T", "-W=TRUE", "-gr=True"}, ParseOutcome::Ok,
     {{"A", "on"}, {"O", "on"}, {"W", "on"}, {"gr", "on"}}, ""},
    {"flag =false after on", {"-force", "-force=false"}, ParseOutcome::Ok, {}, ""},
    {"flag =0 =f =F =FALSE =False after on", {"-v", "-v=0", "-P", "-P=f", "-X", "-X=F", "-A", "-A=FALSE",
     "-O", "-O=False"}, ParseOutcome::Ok, {}, ""},
    {"flag value is never the next argument", {"-v", "false", "-force"}, ParseOutcome::Ok,
     {{"v", "on"}}, ""},
    {"every option at once",
     {"-version", "-c", "/etc/x.yml", "-H", "host1", "-u", "oper", "-p", "pw1", "-r", "pw2", "-ll", "trace",
      "-vg", "vg0", "-defsize", "1G,20G,", "-repo-scope", "internal", "-devices", "sda,sdb", "-elvees",
      "-force", "-server", "-logdis", "-P", "-X", "-nohard", "-v", "-O", "-W", "-A", "-gr", "-check"},
     ParseOutcome::Ok,
     {{"version", "on"}, {"c", "/etc/x.yml"}, {"H", "host1"}, {"u", "oper"}, {"p", "pw1"}, {"r", "pw2"},
      {"ll", "trace"}, {"vg", "vg0"}, {"defsize", "1G,20G,"}, {"repo-scope", "internal"},
      {"devices", "sda,sdb"}, {"elvees", "on"}, {"force", "on"}, {"server", "on"}, {"logdis", "on"},
      {"P", "on"}, {"X", "on"}, {"nohard", "on"}, {"v", "on"}, {"O", "on"}, {"W", "on"}, {"A", "on"},
      {"gr", "on"}, {"check", "on"}},
     ""},
    // where parsing stops
    {"stops at the first non-option", {"-force", "sda", "-v", "-x"}, ParseOutcome::Ok,
     {{"force", "on"}}, ""},
    {"a lone dash is not an option", {"-v", "-", "-force"}, ParseOutcome::Ok, {{"v", "on"}}, ""},
    {"a lone double dash ends the options", {"-v", "--", "-force", "-x"}, ParseOutcome::Ok,
     {{"v", "on"}}, ""},
    {"the empty argument is not an option", {"", "-v"}, ParseOutcome::Ok, {}, ""},
    // help
    {"-h", {"-h"}, ParseOutcome::Help, {}, ""},
    {"-help", {"-help"}, ParseOutcome::Help, {}, ""},
    {"--help", {"--help"}, ParseOutcome::Help, {}, ""},
    {"help before an unknown option", {"-v", "-h", "-x"}, ParseOutcome::Help, {}, ""},
    // errors
    {"unknown option", {"-x"}, ParseOutcome::Error, {}, "flag provided but not defined: -x"},
    {"unknown option with two dashes and a value", {"--nosuch=1"}, ParseOutcome::Error, {},
     "flag provided but not defined: -nosuch"},
    {"names are case-sensitive", {"-V"}, ParseOutcome::Error, {}, "flag provided but not defined: -V"},
    {"unknown option before help", {"-x", "-h"}, ParseOutcome::Error, {},
     "flag provided but not defined: -x"},
    {"flag with a word that is not boolean", {"-force=yes"}, ParseOutcome::Error, {},
     "invalid boolean value \"yes\" for -force: parse error"},
    {"flag with an empty value", {"--v="}, ParseOutcome::Error, {},
     "invalid boolean value \"\" for -v: parse error"},
    {"flag with a value needing escapes", {"-gr=a\"b\tc"}, ParseOutcome::Error, {},
     "invalid boolean value \"a\\\"b\\tc\" for -gr: parse error"},
    {"text option without its value at the end", {"-v", "-u"}, ParseOutcome::Error, {},
     "flag needs an argument: -u"},
    {"text option without its value, two dashes", {"--devices"}, ParseOutcome::Error, {},
     "flag needs an argument: -devices"},
    {"three dashes", {"---v"}, ParseOutcome::Error, {}, "bad flag syntax: ---v"},
    {"dash equals", {"-=v"}, ParseOutcome::Error, {}, "bad flag syntax: -=v"},
};

class ParseTable : public testing::TestWithParam<ParseCase> {};

TEST_P(ParseTable, GivesOutcomeAndFields) {
  const ParseCase& c = GetParam();
  // The test's name holds only a number, so the title is added to each failure message.
  SCOPED_TRACE(c.title);
  RunSettings s;
  bool version = false;
  ParseResult r = ParseQuiet(c.args, s, version);

  // A fatal check, because the branches below test fields that make sense only for the expected
  // outcome.
  ASSERT_EQ(r.outcome, c.outcome);
  switch (c.outcome) {
    case ParseOutcome::Ok: {
      EXPECT_EQ(r.exitStatus, 0);
      EXPECT_EQ(r.error, "");
      EXPECT_EQ(r.printed, "");
      std::map<std::string, std::string> want = kDefaults;
      for (const auto& [name, value] : c.changed) {
        // A misspelt name in a row would otherwise add a new key to the map and fail later with a
        // less clear message.
        ASSERT_TRUE(want.count(name)) << name;
        want[name] = value;
      }
      // Comparing the whole map also catches an option that writes to a field not its own.
      EXPECT_EQ(OptionFields(s, version), want);
      break;
    }
    case ParseOutcome::Help:
      EXPECT_EQ(r.exitStatus, 0);
      EXPECT_EQ(r.error, "");
      // The usage text is built again from the same path and defaults, so this checks that it was
      // given back, not how it is worded. The wording is fixed by kExpectedUsage.
      EXPECT_EQ(r.printed, Usage("/opt/zorv-installer", TestDefaults()));
      break;
    case ParseOutcome::Error:
      EXPECT_EQ(r.exitStatus, 2);
      EXPECT_EQ(r.error, c.error);
      // The reason comes first on a line of its own, then the full usage text.
      EXPECT_EQ(r.printed, c.error + "\n" + Usage("/opt/zorv-installer", TestDefaults()));
      break;
  }
}

INSTANTIATE_TEST_SUITE_P(Options, ParseTable, testing::ValuesIn(kParseCases),
                         [](const testing::TestParamInfo<ParseCase>& info) {
                           // GoogleTest allows only letters, digits and underscores in names, and
                           // the titles hold spaces and dashes. A row put in the middle renumbers
                           // the cases after it.
                           return "case" + std::to_string(info.index);
                         });

TEST(ParseOptions, RegistrationOverwritesEarlierValuesWithDefaults) {
  RunSettings s;
  // These values differ from the defaults on purpose. Registration replaces them even without any
  // argument, so a field that belongs to an option cannot be preset before parsing.
  s.HostName = "old";
  s.Force = true;
  s.UserPass = "stale";
  bool version = true;
  ParseResult r = ParseOptions({}, s, TestDefaults(), version);
  EXPECT_EQ(r.outcome, ParseOutcome::Ok);
  EXPECT_EQ(OptionFields(s, version), kDefaults);
}

TEST(ParseOptions, BuildDefaultsAndCallerConfig) {
  RunSettings s;
  bool version = false;
  // This overload takes only the configuration path from the caller; both passwords come from the
  // build settings.
  ParseResult r = ParseOptions({"-u", "bob"}, s, "/usr/local/bin/OsSetup.run.yml", version);
  ASSERT_EQ(r.outcome, ParseOutcome::Ok);
  EXPECT_EQ(s.ConfigFile, "/usr/local/bin/OsSetup.run.yml");
  EXPECT_EQ(s.UserPass, std::string(build::kDefaultUserPassword));
  EXPECT_EQ(s.RootPass, std::string(build::kDefaultRootPassword));
  EXPECT_EQ(s.UserName, "bob");
}

TEST(ParseOptions, ErrorWritesReasonAndUsageToStdout) {
  RunSettings s;
  // The usage text names the program by this field. It must be set before the call, and
  // registration leaves it alone.
  s.InvocationPath = "/usr/local/bin/OsSetup.run";
  bool version = false;
  testing::internal::CaptureStdout();
  ParseResult r = ParseOptions({"-force=maybe"}, s, TestDefaults(), version);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(r.exitStatus, 2);
  EXPECT_EQ(out, "invalid boolean value \"maybe\" for -force: parse error\n" +
                     Usage("/usr/local/bin/OsSetup.run", TestDefaults()));
  // The usage text is printed on an error too, so the default password must not show up in it.
  EXPECT_EQ(out.find("userSecret"), std::string::npos);
}

TEST(ParseOptions, HelpWritesUsageToStdout) {
  RunSettings s;
  s.InvocationPath = "./setup";
  bool version = false;
  testing::internal::CaptureStdout();
  ParseResult r = ParseOptions({"-help"}, s, TestDefaults(), version);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(r.outcome, ParseOutcome::Help);
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_EQ(out, Usage("./setup", TestDefaults()));
  // With position 0 rfind can match only at the start, which makes this a test of the prefix.
  EXPECT_EQ(out.rfind("Usage of ./setup:\n", 0), 0u);
}

TEST(ParseOptions, OkWritesNothing) {
  RunSettings s;
  bool version = false;
  testing::internal::CaptureStdout();
  // The result is dropped on purpose, since only the silence on stdout matters here.
  ParseOptions({"-v", "-u", "x"}, s, TestDefaults(), version);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST(OptionSet, TellsWhichValuesTheSecretOptionsTookAndWhereParsingStopped) {
  struct Case {
    Args args;
    // Each entry is the index of an argument and the offset in it at which the secret starts. A
    // value given as the next argument has offset 0. In "--p=pw1" it starts after four characters,
    // giving {0, 4}, and in "-r=pw22" after three, giving {1, 3}.
    std::vector<ValueAt> secrets;
    // Index of the first argument that was not read. If all were read it equals their number, such
    // as 6 in the first row. A lone "--" counts as read, so "-force -- -p pw" gives 2. Help and
    // errors leave it at 0.
    size_t ignoredFrom;
  } cases[] = {
      {{"-p", "pw1", "-r", "pw22", "-u", "bob"}, {{1, 0}, {3, 0}}, 6},
      {{"-u", "-p", "-r", "TopSecret77"}, {{3, 0}}, 4},  // -u takes "-p" as its value
      {{"--p=pw1", "-r=pw22", "--force"}, {{0, 4}, {1, 3}}, 3},
      {{"-p", "-r", "-r", "x"}, {{1, 0}, {3, 0}}, 4},
      {{"-v", "sda", "-p", "pw"}, {}, 1},
      {{"-force", "--", "-p", "pw"}, {}, 2},
      {{"-p", "pw", "-h"}, {{1, 0}}, 0},        // help: the value was still taken
      {{"-r=pw", "-bogus", "-p", "x"}, {{0, 3}}, 0},  // error: likewise
  };
  for (const Case& c : cases) {
    RunSettings s;
    bool version = false;
    ParseResult r = ParseQuiet(c.args, s, version);
    // Positions follow what the parser took, not what looks like an option. In "-p -r -r x" the
    // first -r is the value of -p and so a secret itself, and the second -r takes "x": {1, 0} and
    // {3, 0}.
    EXPECT_EQ(r.secretValues, c.secrets) << testing::PrintToString(c.args);
    EXPECT_EQ(r.ignoredFrom, c.ignoredFrom) << testing::PrintToString(c.args);
  }
}

// Start-up asks before its first step, as a check changes nothing from there on. -check
// counts wherever it stands: a check taken for a run would wipe disks.
TEST(CheckRequested, FindsCheckAnywhereOnTheCommandLine) {
  struct Case {
    Args args;
    bool check;
  } cases[] = {
      {{"-check"}, true},
      {{"--check", "-c", "/etc/x.yml"}, true},
      {{"-force", "-check=true"}, true},
      {{"-check", "-check=0"}, true},
      {{"-check=no", "-check=off"}, false},
      {{}, false},
      {{"check", "-checks", "-u", "check"}, false},
      {{"-u", "-check"}, true},                                   // the value of -u
      {{"-v", "-force", "-p", "my", "pass", "-check"}, true},     // after the options end
      {{"-v", "--", "-check"}, true},
      {{"-check", "-bogus"}, true},
      {{"-bogus", "-check"}, true},
      {{"-check", "-h"}, true},
  };
  // The arguments are searched one by one, without regard to the parser's rules. One "-check" is
  // enough, and a later "-check=0" does not take it back. "-check=no" and "-check=off" do not
  // count, nor do "check" without a dash and the longer name "-checks".
  for (const Case& c : cases) {
    testing::internal::CaptureStdout();
    EXPECT_EQ(CheckRequested(c.args), c.check) << testing::PrintToString(c.args);
    // The question must stay silent even for a line that a parse would reject, such as one with
    // -bogus.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  }
}

// A word left over after the options is a command line that was not understood: the run
// stops with the usage status and names what was left (secret values masked).
TEST(ParseOptions, RefusesArgumentsLeftOverAfterTheOptions) {
  const std::string left = "arguments left over after the options: ";
  struct Case {
    Args args;
    std::string named;
  } cases[] = {
      {{"-v", "sda", "-force", "-ll", "debug"}, "sda -force -ll debug"},
      {{"-v", "-force", "-devices", "sda", "-p", "my", "pass", "-check"}, "pass -check"},
      {{"-v", "--", "-check"}, "-check"},
      {{"-v", "sda", "-p", "Secret1", "--r=Secret2", "-u", "bob"}, "sda -p xxx --r=xxx -u bob"},
  };
  // In the second row -p takes "my", so "pass" is the first word left over and "-check" is named
  // after it, though it looks like an option. The "--" of the third row is not named itself. In
  // the last row the values after -p and --r were never parsed as secrets, yet both have to appear
  // as xxx, in either way of writing them.
  for (const Case& c : cases) {
    RunSettings s;
    bool version = false;
    testing::internal::CaptureStdout();
    ParseResult r = ParseOptions(c.args, s, TestDefaults(), version);
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(r.outcome, ParseOutcome::Error) << testing::PrintToString(c.args);
    EXPECT_EQ(r.exitStatus, kExitUsage);
    EXPECT_EQ(r.error, left + c.named);
    // Only the start is compared: the reason, a line end and the beginning of the usage text.
    EXPECT_TRUE(printed.starts_with(left + c.named + "\nUsage of ")) << printed;
  }
}

TEST(ParseOptions, WarnsAboutAnUnknownLevel) {
  // The expected warning up to the level, which follows in quotes. Code 33 is yellow.
  const std::string level = "[ \033[33mWARN\033[0m ] - unknown log level, no record will be logged: ";
  struct Case {
    Args args;
    std::string printed;
  } cases[] = {
      {{"-ll", "verbose", "-force"}, level + "\"verbose\"\n"},
      {{"-ll="}, level + "\"\"\n"},
      {{"-v", "--"}, ""},
      {{"-ll", "skip", "-ll", "notset", "-ll", "trace"}, ""},
  };
  // An empty level is warned about like an unknown one and shown as "". The row with "-v --" also
  // shows that a closing "--" with nothing after it is not refused.
  for (const Case& c : cases) {
    RunSettings s;
    bool version = false;
    testing::internal::CaptureStdout();
    ParseResult r = ParseOptions(c.args, s, TestDefaults(), version);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed) << testing::PrintToString(c.args);
    // The unknown level is reported, but it does not stop the run.
    EXPECT_EQ(r.outcome, ParseOutcome::Ok);
  }
}

// The whole list, with the password defaults injected so that the mask can be seen.
const char* const kExpectedUsage =
    "Usage of /opt/zorv-installer:\n"
    "  -version\n"
    "    \tprint version and exit\n"
    "  -c value\n"
    "    \trun the installer with configure file (default \"/opt/zorv-installer.yml\")\n"
    "  -H value\n"
    "    \trun the installer with the hosname set (default \"be-m1k\")\n"
    "  -u value\n"
    "    \trun the installer with the user name set (default \"user\")\n"
    "  -p value\n"
    "    \trun the installer with the user password set (default \"********\")\n"
    "  -r value\n"
    "    \trun the installer with the root password set (default \"********\")\n"
    "  -ll value\n"
    "    \trun the installer with log level (default \"info\")\n"
    "  -vg value\n"
    "    \tset volume group name (default \"brem\")\n"
    "  -defsize value\n"
    "    \tcomma-separated list of size partitions: swap,root,home (пустое поле - оставить без "
    "изменения; можно указывать с %) (default \",,\")\n"
    "  -repo-scope value\n"
    "    \ta parameter that determines which repository to use on the target system "
    "[public|internal] (default \"public\")\n"
    "  -devices value\n"
    "    \tset disks to partitioned\n"
    "  -report value\n"
    "    \twrite one more copy of the run's receipt (JSON) to this file\n"
    "  -elvees\n"
    "    \trun the installer to install on elvees device\n"
    "  -force\n"
    "    \trun the installer with the force mode (without question)\n"
    "  -server\n"
    "    \trun the installer with server packages\n"
    "  -logdis\n"
    "    \trun the installer w/o logging to file\n"
    "  -P\n"
    "    \trun the installer with output to dialog-tool percentage mode (under construction)\n"
    "  -X\n"
    "    \tnot installing expand packages\n"
    "  -nohard\n"
    "    \trun the installer without GUI install `hard` packages\n"
    "  -v\n"
    "    \trun the installer with output to stdout, default to dialog-tool\n"
    "  -O\n"
    "    \tmake a one-time executable script\n"
    "  -W\n"
    "    \tdisable the use of the wayland, use X11\n"
    "  -A\n"
    "    \tenable automatic login\n"
    "  -gr\n"
    "    \tenable Grub menu creating\n"
    "  -check\n"
    "    \tcheck the options, environment and configuration, print the settings and every problem and exit "
    "with the status a run would end with (changes nothing)\n";

TEST(Usage, ListsEveryOptionWithUsageTextAndDefault) {
  // The comparison is exact, so a change to an option's text, order or default has to be made in
  // kExpectedUsage too. An option with an empty default, such as -devices, shows no default, and
  // neither does a flag that is off.
  EXPECT_EQ(Usage("/opt/zorv-installer", TestDefaults()), kExpectedUsage);
}

TEST(Usage, HasTwentyFiveOptions) {
  std::string u = Usage("/opt/zorv-installer", TestDefaults());
  int lines = 0;
  // An option line starts with two spaces and a dash, while its description starts with four
  // spaces and a tab, so the pattern counts options only. The first option is counted too, because
  // the "Usage of" line before it ends with a newline.
  for (size_t at = u.find("\n  -"); at != std::string::npos; at = u.find("\n  -", at + 1)) ++lines;
  EXPECT_EQ(lines, 25);
  EXPECT_NE(u.find("\n  -report value\n"), std::string::npos) << u;
}

TEST(Usage, NeverShowsPasswordDefaults) {
  std::string u = Usage("/opt/zorv-installer", TestDefaults());
  EXPECT_EQ(u.find("userSecret"), std::string::npos);
  EXPECT_EQ(u.find("rootSecret"), std::string::npos);
}

TEST(Usage, EmptyPasswordDefaultsShowNoDefault) {
  OptionDefaults d = TestDefaults();
  // A mask for an empty default would claim that a password is set, so the default has to vanish
  // altogether.
  d.userPass = "";
  d.rootPass = "";
  std::string u = Usage("/opt/zorv-installer", d);
  EXPECT_NE(u.find("  -p value\n    \trun the installer with the user password set\n"), std::string::npos);
  EXPECT_NE(u.find("  -r value\n    \trun the installer with the root password set\n"), std::string::npos);
  EXPECT_EQ(u.find("********"), std::string::npos);
}

TEST(Usage, BuildPasswordDefaultsAreMaskedWhenSet) {
  std::string u = Usage("/usr/local/bin/OsSetup.run");
  // The build may or may not set these passwords, so the checks below adapt: the mask must be
  // there exactly when the password is not empty.
  const std::string user = build::kDefaultUserPassword, root = build::kDefaultRootPassword;
  const std::string mask = " (default \"********\")\n";
  EXPECT_EQ(u.find("the user password set" + mask) != std::string::npos, !user.empty());
  EXPECT_EQ(u.find("the root password set" + mask) != std::string::npos, !root.empty());
  // The guard is needed because find gives 0 for an empty text, which would fail the check without
  // anything having leaked.
  if (!user.empty()) EXPECT_EQ(u.find(user), std::string::npos);
  if (!root.empty()) EXPECT_EQ(u.find(root), std::string::npos);
}

TEST(Usage, ConfigDefaultFromInvocationPath) {
  std::string u = Usage("/usr/local/bin/OsSetup.run");
  EXPECT_EQ(u.rfind("Usage of /usr/local/bin/OsSetup.run:\n", 0), 0u);
  // Without a path from the caller the default configuration file is the program's own path with
  // ".yml" added.
  EXPECT_NE(u.find("configure file (default \"/usr/local/bin/OsSetup.run.yml\")\n"), std::string::npos);
}

TEST(OptionSet, GenericTypeLayoutAndDefaults) {
  std::string name, key;
  bool quiet = false, loud = false;
  OptionSet set;
  set.AddText("name", "who", "a\"b", &name);
  // The last argument marks the option as secret. Its default of one letter shows up as the same
  // eight stars as longer ones, so the mask does not give away the length.
  set.AddText("key", "secret key", "k", &key, true);
  set.AddFlag("q", "quiet", false, &quiet);
  set.AddFlag("loud", "loud", true, &loud);
  // The defaults are already in the variables before any parsing takes place.
  EXPECT_EQ(name, "a\"b");
  EXPECT_EQ(key, "k");
  EXPECT_TRUE(loud);
  // Options are listed in the order in which they were added. The quote inside the default is
  // escaped, and a flag shows its default only when it is on.
  EXPECT_EQ(set.Usage("prog"),
            "Usage of prog:\n"
            "  -name value\n    \twho (default \"a\\\"b\")\n"
            "  -key value\n    \tsecret key (default \"********\")\n"
            "  -q\n    \tquiet\n"
            "  -loud\n    \tloud (default true)\n");
  // A flag that is on by default can be turned off only by a value after "=". The word "rest" ends
  // the options, which is still Ok at this level.
  ParseResult r = set.Parse({"-loud=false", "--q", "-key", "x", "rest"}, "prog");
  EXPECT_EQ(r.outcome, ParseOutcome::Ok);
  EXPECT_FALSE(loud);
  EXPECT_TRUE(quiet);
  EXPECT_EQ(key, "x");
}

TEST(SettingsDump, ExactLineWithMaskedPasswords) {
  RunSettings s;
  s.ConfigFile = "/etc/zorv-installer.yml";
  s.BaseDir = "/usr/local/bin";
  s.HostName = "be-m1k";
  s.UserName = "user";
  s.UserPass = "secret1";
  s.RootPass = "secret2";
  s.Force = true;
  s.LogDisable = false;
  s.Percentage = true;
  s.ExpandDisable = false;
  s.Screws = "sda,sdb";
  s.OneShot = true;
  s.WaylandDisable = false;
  s.GrubMenu = true;
  s.Virtio = false;
  s.Server = true;
  s.Verbose = false;
  s.AutoLogin = true;
  s.KernelVer = "5.10.0";
  TConfig c;
  c.Standalone = true;
  c.CodeName = "bookworm";
  c.Distribution = "zorv2";
  // The three sizes are joined by single spaces, so the empty last one leaves a space before the
  // closing brace: "{2G 20G }".
  c.PartSize = {"2G", "20G", ""};

  const std::string dump = SettingsDump(s, c);
  EXPECT_EQ(dump,
            "ConfigFile: /etc/zorv-installer.yml, BaseDir: /usr/local/bin, HostName: be-m1k, "
            "UserName: user, UserPass: ********, RootPass: ********, Force: true, LogDisable: false, "
            "Percentage: true, Standalone: true, ExpandDisable: false, Screws: sda,sdb, "
            "CodeName: bookworm, Distribution: zorv2, OneShot: true, WaylandDisable: false, "
            "GrubMenu: true, Virtio: false, PartSize: {2G 20G }, Server: true, Verbose: false, "
            "AutoLogin: true, KernelVer: 5.10.0");
  // Names the leak itself if a password ever gets into the line, where the long comparison above
  // would only show a difference.
  EXPECT_EQ(dump.find("secret1"), std::string::npos);
  EXPECT_EQ(dump.find("secret2"), std::string::npos);
}

TEST(SettingsDump, FlagsFlipIndependently) {
  RunSettings s;
  TConfig c;
  // The flags set here are those that were false in the test before, and the others stay off.
  // Between the two tests each flag is seen both true and false, so one printed as a constant
  // would fail.
  s.LogDisable = true;
  s.ExpandDisable = true;
  s.WaylandDisable = true;
  s.Virtio = true;
  s.Verbose = true;
  c.PartSize = {"", "", ""};
  // Passwords that were never set are masked as well, so the line does not tell whether one was
  // given; the usage text, by contrast, drops an empty default. Three empty sizes leave just the
  // two spaces between them.
  EXPECT_EQ(SettingsDump(s, c),
            "ConfigFile: , BaseDir: , HostName: , UserName: , UserPass: ********, RootPass: ********, "
            "Force: false, LogDisable: true, Percentage: false, Standalone: false, ExpandDisable: true, "
            "Screws: , CodeName: , Distribution: , OneShot: false, WaylandDisable: true, "
            "GrubMenu: false, Virtio: true, PartSize: {  }, Server: false, Verbose: true, "
            "AutoLogin: false, KernelVer: ");
}

}  // namespace
}  // namespace frame
