/*
 * Checks the command lines built for the dialog tool, the answers read back from it and the
 * running of a command whose output feeds a dialog box. Most tests use a ScriptedRunner, which
 * records the command and the box without starting a process. One test has bash itself parse the
 * built lines, and the last group runs real processes with a small script placed first on PATH as
 * the dialog. The logger is shared by the whole process and its Verbose setting decides whether a
 * box is drawn, so the fixtures reset it after each test.
 */
#include "logging/dialog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "logging/logger.h"
#include "support/capture.h"
#include "support/scripted_runner.h"
#include "utils/strings.h"

namespace {

namespace fs = std::filesystem;
using testing_support::CaptureFd;
using testing_support::ReadFile;
using testing_support::ScriptedRunner;
using testing_support::TempDir;

// The main shell on a terminal of 24 rows and 80 columns: 8 less each way.
const logging::TlogShell kMain{"bash", {72, 16}};

// The reset keeps a logger set up by one test from reaching the next; one test below depends on
// there being no logger yet.
class DialogTest : public testing::Test {
 protected:
  void TearDown() override { logging::Reset(); }
  ScriptedRunner runner;
};

// ---- the asking boxes: exact command lines ----

struct BoxCase {
  // Becomes the last part of the test's name, so it may hold only letters, digits and underscores
  // and must be unique in the table.
  const char* name;
  // Makes one box call and drops its result; only the recorded command line matters here.
  std::function<void(const logging::TlogShell&)> call;
  logging::TlogShell shell;
  const char* command;
};

class BoxCommandTest : public testing::TestWithParam<BoxCase> {
 protected:
  void TearDown() override { logging::Reset(); }
};

TEST_P(BoxCommandTest, BuildsTheExactCommandLine) {
  ScriptedRunner runner;
  runner.On("dialog .*");
  GetParam().call(GetParam().shell);
  ASSERT_EQ(runner.ran().size(), 1u);
  EXPECT_EQ(runner.ran()[0].command, GetParam().command);
  // These boxes are the command themselves, so they run plainly and not as a command feeding a
  // box.
  EXPECT_FALSE(runner.ran()[0].boxed);
}

// Shell sizes are columns first, then rows, while dialog wants the height first: {35, 5} comes out
// as "5 35". For dialog, 0 0 means a size of its own choosing.
const logging::TlogShell kAuto{"bash", {0, 0}};
// Negative sizes are handed on as they are, neither clamped nor replaced.
const logging::TlogShell kUnread{"bash", {-9, -9}};
const logging::TlogShell kSmall{"bash", {35, 5}};

// The height of the check list is the number of rows less 5: 16 gives 11 and -9 gives -14. The
// list items and the initial input value go into the line untouched, quotes included, so quoting
// those is up to the caller, unlike titles and texts.
INSTANTIATE_TEST_SUITE_P(
    Boxes, BoxCommandTest,
    testing::Values(
        BoxCase{"Info",
                [](const logging::TlogShell& sh) { (void)logging::DialogInfo(sh, "Zorv Linux", "Clock", "Please wait"); },
                kMain,
                R"(dialog --stdout --backtitle "Zorv Linux" --title "Clock" --infobox "Please wait" 16 72)"},
        BoxCase{"YesNo",
                [](const logging::TlogShell& sh) { (void)logging::DialogYesNo(sh, "Zorv Linux", "Start installation?"); },
                kMain, R"(dialog --stdout --backtitle "Zorv Linux" --yesno "Start installation?" 16 72)"},
        BoxCase{"MsgBox",
                [](const logging::TlogShell& sh) { (void)logging::DialogMsgBox(sh, "Zorv Linux", "ERROR", "Incorrect value"); },
                kSmall, R"(dialog --stdout --backtitle "Zorv Linux" --title "ERROR" --msgbox "Incorrect value" 5 35)"},
        BoxCase{"CheckList",
                [](const logging::TlogShell& sh) {
                  (void)logging::DialogCheckList(sh, "Zorv Linux", "Disks", "Choose the disks",
                                                 R"(/dev/sda "sda 100G" off /dev/sdb "sdb 20G" on)");
                },
                kMain,
                R"(dialog --stdout --title "Disks" --backtitle "Zorv Linux" --no-tags --checklist "Choose the disks" 16 72 11 /dev/sda "sda 100G" off /dev/sdb "sdb 20G" on)"},
        BoxCase{"InputBox",
                [](const logging::TlogShell& sh) {
                  (void)logging::DialogInputBox(sh, "Zorv Linux", "Size", "Root size", "'20G'");
                },
                kMain,
                R"(dialog --stdout --title "Size" --backtitle "Zorv Linux" --no-tags --inputbox "Root size" 16 72 '20G')"},
        BoxCase{"InfoAutoSize",
                [](const logging::TlogShell& sh) { (void)logging::DialogInfo(sh, "B", "T", "x"); }, kAuto,
                R"(dialog --stdout --backtitle "B" --title "T" --infobox "x" 0 0)"},
        BoxCase{"CheckListUnreadSize",
                [](const logging::TlogShell& sh) { (void)logging::DialogCheckList(sh, "B", "T", "x", "a A off"); },
                kUnread, R"(dialog --stdout --title "T" --backtitle "B" --no-tags --checklist "x" -9 -9 -14 a A off)"},
        BoxCase{"InputBoxEmptyInitial",
                [](const logging::TlogShell& sh) { (void)logging::DialogInputBox(sh, "B", "T", "x", R"("")"); },
                kMain, R"(dialog --stdout --title "T" --backtitle "B" --no-tags --inputbox "x" 16 72 "")"}),
    [](const testing::TestParamInfo<BoxCase>& info) { return std::string(info.param.name); });

TEST_F(DialogTest, CheckListAndInputBoxPutTheTitleBeforeTheBackTitle) {
  runner.On("dialog .*");
  (void)logging::DialogCheckList(kMain, "BACK", "TITLE", "text", "a A off");
  (void)logging::DialogInputBox(kMain, "BACK", "TITLE", "text", "v");
  (void)logging::DialogMsgBox(kMain, "BACK", "TITLE", "text");
  auto cmds = runner.commands();
  ASSERT_EQ(cmds.size(), 3u);
  for (int i = 0; i < 2; ++i) {
    EXPECT_LT(cmds[i].find(R"(--title "TITLE")"), cmds[i].find(R"(--backtitle "BACK")")) << cmds[i];
    // Needed beside the order check: a missing back title gives npos, the largest value, and the
    // comparison above would then pass.
    EXPECT_NE(cmds[i].find(R"(--backtitle "BACK")"), std::string::npos) << cmds[i];
  }
  // the other boxes keep the back title first
  EXPECT_GT(cmds[2].find(R"(--title "TITLE")"), cmds[2].find(R"(--backtitle "BACK")"));
}

// ---- escaping: a text can never end its quoting ----

struct EscapeCase {
  // The raw text as a caller passes it.
  const char* text;
  // The same text as it must stand between the double quotes of the command line.
  const char* escaped;
};

class DialogEscapeTest : public testing::TestWithParam<EscapeCase> {};

TEST_P(DialogEscapeTest, EveryQuotedValueIsEscaped) {
  ScriptedRunner runner;
  runner.On("dialog .*");
  // One text is used for back title, title and message at once, so a single place that forgot to
  // escape shows up in the comparison.
  const std::string t = GetParam().text, e = GetParam().escaped;
  (void)logging::DialogInfo(kMain, t, t, t);
  (void)logging::DialogYesNo(kMain, t, t);
  (void)logging::DialogMsgBox(kMain, t, t, t);
  (void)logging::DialogCheckList(kMain, t, t, t, "a A off");
  (void)logging::DialogInputBox(kMain, t, t, t, "v");
  auto cmds = runner.commands();
  ASSERT_EQ(cmds.size(), 5u);
  EXPECT_EQ(cmds[0], "dialog --stdout --backtitle \"" + e + "\" --title \"" + e + "\" --infobox \"" + e + "\" 16 72");
  EXPECT_EQ(cmds[1], "dialog --stdout --backtitle \"" + e + "\" --yesno \"" + e + "\" 16 72");
  EXPECT_EQ(cmds[2], "dialog --stdout --backtitle \"" + e + "\" --title \"" + e + "\" --msgbox \"" + e + "\" 16 72");
  EXPECT_EQ(cmds[3], "dialog --stdout --title \"" + e + "\" --backtitle \"" + e + "\" --no-tags --checklist \"" + e +
                         "\" 16 72 11 a A off");
  EXPECT_EQ(cmds[4], "dialog --stdout --title \"" + e + "\" --backtitle \"" + e + "\" --no-tags --inputbox \"" + e +
                         "\" 16 72 v");
}

// Inside double quotes bash gives a meaning to the double quote, the dollar sign, the backquote
// and the backslash, and each of them gets a backslash in front. Apostrophes, percent signs,
// braces and exclamation marks stay as they are. An input of a, backslash, quote, b becomes a, two
// backslashes, backslash, quote, b: the backslash is doubled and the quote escaped on its own.
INSTANTIATE_TEST_SUITE_P(Texts, DialogEscapeTest,
                         testing::Values(EscapeCase{R"("; touch /tmp/x; ")", R"(\"; touch /tmp/x; \")"},
                                         EscapeCase{"$(reboot)", R"(\$(reboot))"},
                                         EscapeCase{"`reboot`", R"(\`reboot\`)"},
                                         EscapeCase{R"(C:\path\)", R"(C:\\path\\)"},
                                         EscapeCase{R"(a\"b)", R"(a\\\"b)"},
                                         EscapeCase{"it's 100% ${HOME} !", R"(it's 100% \${HOME} !)"},
                                         EscapeCase{"", ""}));

// The command line as bash itself parses it: run it with printf in place of dialog and
// compare the words that come out. Nothing in the texts may run.
TEST_F(DialogTest, BashReadsEveryHostileTextBackLiterally) {
  TempDir dir("zorv-dialog");
  // Each file would be created by a different way of breaking out: x by closing the quotes, y by a
  // $( ) substitution and z by backquotes.
  const std::string x = dir.File("x"), y = dir.File("y"), z = dir.File("z");
  const std::string title = "\"; touch " + x + "; \"";
  // Ends in a backslash on purpose: left unescaped, it would swallow the closing quote and join
  // the following words to the text.
  const std::string text = "$(touch " + y + ") `touch " + z + "` \\\" \\ end\\";
  const std::string back = "back $HOME ${PATH} \"quoted\"";
  runner.On("dialog .*");
  (void)logging::DialogMsgBox(kMain, back, title, text);
  (void)logging::DialogCheckList(kMain, back, title, text, "a A off");
  auto cmds = runner.commands();
  ASSERT_EQ(cmds.size(), 2u);

  // The raw strings, not the escaped ones: after bash has removed the quoting, dialog must see
  // just what the caller passed.
  const std::vector<std::vector<std::string>> want = {
      {"--stdout", "--backtitle", back, "--title", title, "--msgbox", text, "16", "72"},
      {"--stdout", "--title", title, "--backtitle", back, "--no-tags", "--checklist", text, "16", "72", "11", "a", "A",
       "off"},
  };
  for (size_t i = 0; i < cmds.size(); ++i) {
    ASSERT_EQ(cmds[i].rfind("dialog ", 0), 0u);
    // Drops the 7 characters of "dialog " and lets printf repeat its format for each word. A NUL
    // ends each one because no argument can contain it, so blanks inside a text are not taken for
    // word borders.
    std::string probe = "printf '%s\\0' " + cmds[i].substr(7);
    // Uses a ProcessRunner directly, as the scripted runner would only record the line and never
    // have bash parse it.
    logging::ExecResult r = logging::ProcessRunner().Exec("bash", probe);
    ASSERT_FALSE(r.err) << r.err->text;
    // The separator is built by length because a literal "\0" would convert to an empty string.
    std::vector<std::string> words = utils::Split(r.out, std::string(1, '\0'));
    // The NUL after the last word leaves one empty piece at the end. Only that one is dropped, so
    // an argument that is truly empty would still be compared.
    if (!words.empty() && words.back().empty()) words.pop_back();
    EXPECT_EQ(words, want[i]) << cmds[i];
  }
  EXPECT_FALSE(fs::exists(x));
  EXPECT_FALSE(fs::exists(y));
  EXPECT_FALSE(fs::exists(z));
}

// ---- answers ----

TEST_F(DialogTest, YesNoAnswers) {
  runner.On("dialog .*--yesno.*", "", 0);
  EXPECT_FALSE(logging::DialogYesNo(kMain, "B", "Go?"));
  // The same pattern is scripted anew for each answer, and the test relies on the latest one being
  // served.
  runner.On("dialog .*--yesno.*", "", 1);  // No
  EXPECT_EQ(utils::ErrText(logging::DialogYesNo(kMain, "B", "Go?")), "exit status 1");
  runner.On("dialog .*--yesno.*", "", 255);  // ESC
  // No and ESC both come back as errors and differ only in the exit status within the text.
  EXPECT_EQ(utils::ErrText(logging::DialogYesNo(kMain, "B", "Go?")), "exit status 255");
}

TEST_F(DialogTest, CheckListReturnsTheChosenTags) {
  runner.On("dialog .*--checklist.*", "/dev/sda /dev/sdb\n", 0);
  logging::ExecResult r = logging::DialogCheckList(kMain, "B", "T", "x", "/dev/sda a off /dev/sdb b off");
  // The newline after the tags is gone, so a caller can split the answer at blanks without a stray
  // last piece.
  EXPECT_EQ(r.out, "/dev/sda /dev/sdb");
  EXPECT_FALSE(r.err);
  runner.On("dialog .*--checklist.*", "", 0);  // nothing chosen: empty answer, no error
  r = logging::DialogCheckList(kMain, "B", "T", "x", "/dev/sda a off");
  EXPECT_EQ(r.out, "");
  EXPECT_FALSE(r.err);
  runner.On("dialog .*--checklist.*", "", 1);  // Cancel
  r = logging::DialogCheckList(kMain, "B", "T", "x", "/dev/sda a off");
  // Cancel is told apart from an empty choice by the error, not by the output, which is empty in
  // both.
  EXPECT_EQ(utils::ErrText(r.err), "exit status 1");
}

TEST_F(DialogTest, InputBoxReturnsTheTypedText) {
  runner.On("dialog .*--inputbox.*", "  25G \n", 0);
  logging::ExecResult r = logging::DialogInputBox(kMain, "B", "T", "x", "'20G'");
  // Blanks are trimmed at both ends: "  25G \n" becomes "25G".
  EXPECT_EQ(r.out, "25G");
  EXPECT_FALSE(r.err);
}

TEST_F(DialogTest, InfoAndMsgBoxReturnTheToolsError) {
  // 127 is the status a shell gives when the command is not found, as on a machine without dialog.
  runner.On("dialog .*", "", 127);
  EXPECT_EQ(utils::ErrText(logging::DialogInfo(kMain, "B", "T", "x")), "exit status 127");
  EXPECT_EQ(utils::ErrText(logging::DialogMsgBox(kMain, "B", "T", "x")), "exit status 127");
}

// ---- Dialog and DialogExec ----

TEST_F(DialogTest, DialogFeedsTheBoxWhenNotVerbose) {
  logging::TlogInit init;  // stdout mode off
  logging::New(init);
  runner.On("cp -rv /repo /mnt", "", 0);
  EXPECT_FALSE(logging::Dialog(kMain, "cp -rv /repo /mnt", "Zorv \"Linux\"", "Copy $HOME", "files `x`", "gauge"));
  auto ran = runner.ran();
  ASSERT_EQ(ran.size(), 1u);
  // The command and its box are recorded apart: the command stays exactly as given, while the box
  // line has its texts escaped.
  EXPECT_TRUE(ran[0].boxed);
  EXPECT_EQ(ran[0].command, "cp -rv /repo /mnt");
  EXPECT_EQ(ran[0].box, R"(dialog --stdout --backtitle "Zorv \"Linux\"" --title "Copy \$HOME" --gauge "files \`x\`" 16 72)");
}

TEST_F(DialogTest, DialogBeforeTheLoggerExistsDrawsTheBox) {
  // No logging::New comes first, so this covers the default without a logger, which is to draw the
  // box.
  runner.On("true");
  EXPECT_FALSE(logging::Dialog(kMain, "true", "B", "T", "x", "progressbox"));
  ASSERT_EQ(runner.ran().size(), 1u);
  EXPECT_EQ(runner.ran()[0].box, R"(dialog --stdout --backtitle "B" --title "T" --progressbox "x" 16 72)");
}

TEST_F(DialogTest, DialogInStdoutModeDrawsNoBox) {
  logging::TlogInit init;
  init.Verbose = true;
  logging::New(init);
  runner.On("apt-get update", "", 100);
  utils::Err err = logging::Dialog(kMain, "apt-get update", "B", "T", "x", "progressbox");
  EXPECT_EQ(utils::ErrText(err), "exit status 100");
  auto ran = runner.ran();
  ASSERT_EQ(ran.size(), 1u);
  // The call still takes the boxed route, but with an empty box line, which stands for no box at
  // all. The exit status of the command comes back just the same.
  EXPECT_TRUE(ran[0].boxed);
  EXPECT_EQ(ran[0].box, "");
  EXPECT_EQ(ran[0].command, "apt-get update");
}

TEST_F(DialogTest, DialogExecIsAProgressBoxWithoutTitle) {
  logging::TlogInit init;
  logging::New(init);
  runner.On("debootstrap .*", "", 1);
  utils::Err err = logging::DialogExec(kMain, "debootstrap bookworm /tmp/t", "Zorv", "Installing \"base\"");
  EXPECT_EQ(utils::ErrText(err), "exit status 1");
  auto ran = runner.ran();
  ASSERT_EQ(ran.size(), 1u);
  EXPECT_EQ(ran[0].command, "debootstrap bookworm /tmp/t");
  // The title option is still there with an empty value, since DialogExec builds the same kind of
  // line as Dialog.
  EXPECT_EQ(ran[0].box, R"(dialog --stdout --backtitle "Zorv" --title "" --progressbox "Installing \"base\"" 16 72)");
}

// ---- the real runner with a stand-in dialog on PATH ----

class DialogProcessTest : public testing::Test {
 protected:
  void SetUp() override {
    fs::create_directory(dir_ / "bin");
    // getenv returns null when PATH is unset, and a std::string must not be built from null.
    oldPath_ = getenv("PATH") ? getenv("PATH") : "";
    // Put in front of the old PATH, so the script is found before an installed dialog while the
    // shell and its tools can still be found.
    setenv("PATH", ((dir_ / "bin").string() + ":" + oldPath_).c_str(), 1);
  }
  void TearDown() override {
    setenv("PATH", oldPath_.c_str(), 1);
    // The logger was given logFd_, so it is reset before the descriptor is closed.
    logging::Reset();
    if (logFd_ >= 0) ::close(logFd_);
  }
  // Installs a shell script with the given body as the dialog; the mode has to be executable or
  // the PATH search would pass over it.
  void FakeDialog(const std::string& body) {
    fs::path p = dir_ / "bin" / "dialog";
    testing_support::WriteFile(p, "#!/bin/sh\n" + body + "\n");
    ::chmod(p.c_str(), 0755);
  }
  void OpenLog() {
    logFd_ = ::open((dir_ / "run.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    // A failed assertion here leaves only this helper, not the calling test, though that test is
    // still marked as failed.
    ASSERT_GE(logFd_, 0);
    init_.Fd = logFd_;
  }
  TempDir tmp_{"zorv-dialog"};
  // Taken from tmp_, so it has to be declared after it: members are initialised in the order of
  // declaration.
  fs::path dir_ = tmp_.path();
  std::string oldPath_;
  logging::TlogInit init_;
  // Stays at -1 in tests that open no log, which tells TearDown that there is nothing to close.
  int logFd_ = -1;
};

// Prints about 209 kB, far more than the 64 KiB a Linux pipe holds by default, so a box that
// nobody reads from would block the command or kill it with a signal. The unusual status 3 shows
// that the command reached its own exit.
const char* kLongCommand = "for i in $(seq 1 20000); do echo line $i; done; exit 3";

TEST_F(DialogProcessTest, ABoxThatQuitsAtOnceDoesNotStopTheCommand) {
  FakeDialog("exit 0");
  logging::New(init_);
  utils::Err err = logging::Dialog(kMain, kLongCommand, "B", "T", "x", "progressbox");
  EXPECT_EQ(utils::ErrText(err), "exit status 3");
  // the command ran to its very end, well past what a pipe holds
  std::string cmd = "for i in $(seq 1 20000); do echo line $i; done; touch " + (dir_ / "end").string() + "; exit 3";
  err = logging::DialogExec(kMain, cmd, "B", "x");
  EXPECT_EQ(utils::ErrText(err), "exit status 3");
  // The file is made after the loop, so its presence proves that the loop was not cut off.
  EXPECT_TRUE(fs::exists(dir_ / "end"));
}

TEST_F(DialogProcessTest, ABoxThatCannotStartDoesNotStopTheCommand) {
  // Found on PATH but impossible to execute (a non-executable file would let the search
  // go on to the machine's own dialog).
  testing_support::WriteFile(dir_ / "bin" / "dialog", "#!/nonexistent/interpreter\n");
  ::chmod((dir_ / "bin" / "dialog").c_str(), 0755);
  OpenLog();  // with a log file the error output goes there, the output still to the box
  logging::New(init_);
  std::string cmd = "for i in $(seq 1 20000); do echo line $i; done; touch " + (dir_ / "end").string() + "; exit 3";
  CaptureFd terminal(1);  // the shell's complaint about the box lands on the terminal
  utils::Err err = logging::DialogExec(kMain, cmd, "B", "x");
  EXPECT_EQ(utils::ErrText(err), "exit status 3");
  EXPECT_TRUE(fs::exists(dir_ / "end"));
  // The last line is in the log, so the output was recorded to its end although no box could read
  // it.
  EXPECT_NE(ReadFile(dir_ / "run.log").find("line 20000\n"), std::string::npos);
}

TEST_F(DialogProcessTest, TheBoxGetsTheCommandsOutputAndErrorsWithoutLogFile) {
  std::string seen = (dir_ / "seen").string(), args = (dir_ / "args").string();
  // Writes each argument on a line of its own, then copies what arrives on standard input to a
  // file, so both can be compared later.
  FakeDialog("printf '%s\\n' \"$@\" > " + args + "; cat > " + seen);
  logging::New(init_);
  utils::Err err = logging::DialogExec(kMain, "echo out-line; echo err-line >&2; exit 0", "Back", "Working");
  EXPECT_FALSE(err);
  // the box is not waited for: give it its moment to write what it read
  for (int i = 0; i < 500 && ReadFile(seen).find("err-line") == std::string::npos; ++i) usleep(10000);
  // The loop above waits at most 500 times 10 ms, 5 seconds. If the text has not come by then, the
  // checks below fail and print what was read.
  std::string got = ReadFile(seen);
  EXPECT_NE(got.find("out-line"), std::string::npos) << got;
  EXPECT_NE(got.find("err-line"), std::string::npos) << got;
  // The empty line after --title is the empty title, passed as an argument of its own and not
  // lost.
  EXPECT_EQ(ReadFile(args), "--stdout\n--backtitle\nBack\n--title\n\n--progressbox\nWorking\n16\n72\n");
}

TEST_F(DialogProcessTest, StdoutModePrintsTheOutputAndLogsItWithoutStartingDialog) {
  OpenLog();
  init_.Verbose = true;
  logging::New(init_);
  // Catches what is written to descriptor 1 itself, so output from child processes is included.
  CaptureFd out(1);
  utils::Err err = logging::DialogExec(kMain, "echo visible-output; exit 4", "B", "x");
  std::string term = out.Take();
  EXPECT_EQ(utils::ErrText(err), "exit status 4");
  EXPECT_NE(term.find("visible-output"), std::string::npos);
  EXPECT_NE(ReadFile(dir_ / "run.log").find("visible-output"), std::string::npos);
}

}  // namespace
