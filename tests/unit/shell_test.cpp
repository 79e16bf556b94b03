/*
 * Runs real shell commands through TlogShell and the process runner and checks the trimmed output
 * and error text, where each stream ends up with and without a log file or stdout mode, and how
 * much memory large output costs. The logger is shared by the whole program, so tests set it up
 * themselves through Reset, New or TempLog before they run a command. The table tests take their
 * cases from the INSTANTIATE blocks below them. The memory cases run in a forked child, so the
 * logger and descriptors they change there stay out of the test process.
 */
#include "logging/shell.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <gtest/gtest.h>

#include "support/capture.h"

using testing_support::CaptureFd;
using testing_support::TempLog;

namespace {

logging::ExecResult Sh(const std::string& command) { return logging::TlogShell{}.ShellExec(command); }

struct OutputCase {
  std::string command;
  std::string out;
  std::string err;  // empty: none
};

class ShellOutput : public ::testing::TestWithParam<OutputCase> {};

TEST_P(ShellOutput, TrimsAndReportsStatus) {
  logging::Reset();
  const auto& c = GetParam();
  auto [out, err] = Sh(c.command);
  EXPECT_EQ(out, c.out);
  // A successful run must give an empty error text, so this one comparison covers both the passing
  // and the failing rows.
  EXPECT_EQ(utils::ErrText(err), c.err);
}

// Trimming touches the two ends only: "  a\n\n  b\t\n\n" becomes "a\n\n  b", with the inner empty
// line and indentation kept. Output printed before a failure is still returned. In the kill rows
// $$ is the shell itself, so it ends by a signal and has no exit status to report.
INSTANTIATE_TEST_SUITE_P(
    Table, ShellOutput,
    ::testing::Values(OutputCase{"true", "", ""}, OutputCase{"printf '24 80\\n'", "24 80", ""},
                      OutputCase{"printf '  a\\n\\n  b\\t\\n\\n'", "a\n\n  b", ""},
                      OutputCase{"printf '\\xc2\\xa0x y\\xe3\\x80\\x80\\n'", "x y", ""},  // NBSP, ideographic space
                      OutputCase{"false", "", "exit status 1"}, OutputCase{"echo part; exit 7", "part", "exit status 7"},
                      OutputCase{"echo before; kill -TERM $$", "before", "signal: terminated"},
                      OutputCase{"kill -KILL $$", "", "signal: killed"},
                      OutputCase{"for i in 1 2 3; do echo $i; done | wc -l", "3", ""}));

TEST(Shell, MissingShellGivesStartError) {
  logging::Reset();
  auto [out, err] = logging::TlogShell{"no-such-shell-zorv", {}}.ShellExec("true");
  // ASSERT rather than EXPECT, because the next line dereferences err.
  ASSERT_TRUE(err);
  EXPECT_NE(err->text.find("no-such-shell-zorv"), std::string::npos);
}

TEST(Shell, OutputAndErrorsGoToLogFile) {
  // Captured before the logger is installed, so anything the logger or the command writes to
  // standard error would show up in Take() below.
  CaptureFd term(2);
  TempLog log("info", false);
  auto [out, err] = Sh("echo to-stdout; echo to-stderr >&2; exit 2");
  EXPECT_EQ(out, "to-stdout");
  EXPECT_EQ(utils::ErrText(err), "exit status 2");
  // The log keeps the line ends that trimming removes from out, hence the "\n" in the searches.
  std::string text = log.Text();
  EXPECT_NE(text.find("to-stdout\n"), std::string::npos);
  EXPECT_NE(text.find("to-stderr\n"), std::string::npos);
  EXPECT_EQ(term.Take(), "");  // not in stdout mode: nothing on the terminal
}

TEST(Shell, StdoutModeCopiesErrorsToTerminal) {
  CaptureFd termErr(2);
  CaptureFd termOut(1);
  TempLog log("info", true);
  auto [out, err] = Sh("echo visible-out; echo visible-err >&2");
  EXPECT_EQ(termErr.Take(), "visible-err\n");
  EXPECT_EQ(termOut.Take(), "");  // standard output never reaches the terminal directly
  EXPECT_NE(log.Text().find("visible-err"), std::string::npos);
}

TEST(Shell, WithoutLogFileErrorsFollowStdoutMode) {
  for (bool verbose : {false, true}) {
    // With Fd -1 there is no log file, so stdout mode alone decides whether the command's error
    // output is seen.
    logging::TlogInit init{verbose, "info", -1};
    logging::New(init);
    CaptureFd termErr(2);
    auto [out, err] = Sh("echo lost-or-shown >&2; false");
    EXPECT_EQ(utils::ErrText(err), "exit status 1");
    EXPECT_EQ(termErr.Take(), verbose ? "lost-or-shown\n" : "");
    // Runs while init is still in scope and gives the next round a clean start.
    logging::Reset();
  }
}

TEST(Shell, LargeOutputOnBothStreams) {
  logging::Reset();
  // Each stream carries far more than a Linux pipe holds by default (64 KiB): standard output gets
  // 188894 bytes and standard error 168894. A runner that read one stream to its end before the
  // other would block forever, with the command stuck writing to the full pipe.
  auto [out, err] = Sh("for i in $(seq 1 20000); do echo line$i; echo err$i >&2; done");
  EXPECT_FALSE(err);
  EXPECT_EQ(out.substr(0, 6), "line1\n");
  // "line20000" is 9 characters; the newline after it has been trimmed.
  EXPECT_EQ(out.substr(out.size() - 9), "line20000");
}

struct LogFailureCase {
  const char* name;
  // Called in the test body, so the descriptor is opened only when its case runs.
  std::function<int()> open;  // the log file's descriptor
  std::string err;
};
// GoogleTest finds this by overload and prints the case name in place of the raw bytes of the
// struct.
void PrintTo(const LogFailureCase& c, std::ostream* os) { *os << c.name; }

class ShellLogFailure : public ::testing::TestWithParam<LogFailureCase> {};

// The command itself succeeds, so the error can only come from writing the log, and the output
// must survive it.
TEST_P(ShellLogFailure, KeepsTheSystemsReason) {
  logging::TlogInit init{false, "info", GetParam().open()};
  logging::New(init);
  auto [out, err] = Sh("echo kept");
  // The logger is taken down before its descriptor is closed, so it can't write to a closed or
  // reused number.
  logging::Reset();
  ::close(init.Fd);
  EXPECT_EQ(out, "kept");
  EXPECT_EQ(utils::ErrText(err), GetParam().err);
}

// Each write to /dev/full fails with ENOSPC, and a write to a descriptor opened read-only fails
// with EBADF.
INSTANTIATE_TEST_SUITE_P(
    Table, ShellLogFailure,
    ::testing::Values(LogFailureCase{"NoSpace", [] { return ::open("/dev/full", O_WRONLY | O_CLOEXEC); },
                                     "write to log file failed: no space left on device"},
                      LogFailureCase{"NotWritable", [] { return ::open("/dev/null", O_RDONLY | O_CLOEXEC); },
                                     "write to log file failed: bad file descriptor"}),
    [](const ::testing::TestParamInfo<LogFailureCase>& i) { return std::string(i.param.name); });

// ---- memory ----

constexpr long kBig = 64L << 20;  // bytes of output
// Prints kBig bytes: kBig - 1 letters and a newline.
const std::string kBigOutput = "head -c " + std::to_string(kBig - 1) + " /dev/zero | tr '\\0' x; echo";

// The second number in statm is the resident set in pages; with 4096-byte pages each counts as 4
// KiB. If the file can't be read the result is 0, which makes PeakGrowth report more growth, not
// less.
long RssKiB() {
  long pages = 0, resident = 0;
  FILE* f = std::fopen("/proc/self/statm", "r");
  if (f) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

// Runs body in a child process and returns how far its peak resident memory rose above
// what it started with (bytes). body fails by returning false.
long PeakGrowth(const std::function<bool()>& body) {
  const long start = RssKiB();
  pid_t pid = ::fork();
  // _exit skips the exit handlers and stdio buffers inherited from the test process, which would
  // otherwise run or be written twice. The verdict travels as the exit status, since a failure
  // recorded in the child's memory would not reach the parent.
  if (pid == 0) ::_exit(body() ? 0 : 1);
  int status = 0;
  rusage ru{};
  // wait4 reports the usage of this child; getrusage with RUSAGE_CHILDREN would carry over the
  // highest peak of earlier cases.
  EXPECT_EQ(::wait4(pid, &status, 0, &ru), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  // Linux gives ru_maxrss in KiB, the same unit as start.
  return (ru.ru_maxrss - start) * 1024;
}

struct MemoryCase {
  const char* name;
  std::function<bool()> body;
  long bound;  // bytes above the start
};
void PrintTo(const MemoryCase& c, std::ostream* os) { *os << c.name; }

class ShellMemory : public ::testing::TestWithParam<MemoryCase> {};

// kBig * 3 / 2 is 96 MiB: one 64 MiB copy fits with room to spare, two copies (128 MiB) don't.
// kBig / 8 is 8 MiB, which passes only if the output is streamed and not collected.
TEST_P(ShellMemory, OutputIsHeldAtMostOnce) {
  const long growth = PeakGrowth(GetParam().body);
  EXPECT_LT(growth, GetParam().bound) << (growth >> 20) << " MiB for " << (kBig >> 20) << " MiB of output";
}

// In the child: the logger writes its file to /dev/null, stdout mode as given.
void LogToNull(bool verbose) {
  // Static, so the struct is still there after this function returns and the logger is in use.
  static logging::TlogInit init;
  init = {verbose, "info", ::open("/dev/null", O_WRONLY | O_CLOEXEC)};
  logging::New(init);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ShellMemory,
    ::testing::Values(
        MemoryCase{"Captured",
                   [] {
                     logging::Reset();
                     auto r = Sh(kBigOutput);
                     return !r.err && r.out.size() == size_t(kBig - 1);
                   },
                   kBig * 3 / 2},
        MemoryCase{"CapturedAndLogged",
                   [] {
                     LogToNull(false);
                     auto r = Sh(kBigOutput);
                     return !r.err && r.out.size() == size_t(kBig - 1);
                   },
                   kBig * 3 / 2},
        MemoryCase{"FedToABox",
                   [] {
                     LogToNull(false);
                     return !logging::ProcessRunner().ExecBoxed("bash", kBigOutput, "cat >/dev/null");
                   },
                   kBig / 8},
        MemoryCase{"ShownInStdoutMode",
                   [] {
                     LogToNull(true);
                     // Only the child's standard output is replaced, so the 64 MiB don't land on
                     // the terminal of the test run.
                     int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
                     ::dup2(null, STDOUT_FILENO);
                     return !logging::ProcessRunner().ExecBoxed("bash", kBigOutput, "");
                   },
                   kBig / 8}),
    [](const ::testing::TestParamInfo<MemoryCase>& i) { return std::string(i.param.name); });

}  // namespace
