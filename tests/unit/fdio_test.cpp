/*
 * Tests WriteAll, ReadWholeFile and WriteWholeFile against real pipes and temporary files. Pattern
 * makes large data in which a misplaced chunk shows, and Pipe owns both ends of a pipe, so one
 * thread can write while the test drains the other end. Drain reads until end of file, so the
 * writing end has to be closed for it to finish. Failure cases compare errno or the complete error
 * text.
 */
#include "utils/fdio.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <thread>

#include "support/capture.h"

namespace {

namespace fs = std::filesystem;
using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;

// Text that is not the same every 4 KiB, so a lost or repeated chunk shows.
std::string Pattern(size_t size) {
  std::string s;
  s.reserve(size);
  // The last number may overshoot the size, and resize cuts the surplus: Pattern(5) builds
  // "0,1,2," and returns "0,1,2".
  for (size_t i = 0; s.size() < size; ++i) s += std::to_string(i) + ",";
  s.resize(size);
  return s;
}

// Owns both descriptors of a pipe. A closed end is marked -1, so a second close does nothing and
// the destructor can follow an explicit close.
struct Pipe {
  int fds[2] = {-1, -1};
  Pipe() { EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0); }
  ~Pipe() {
    CloseWriter();
    CloseReader();
  }
  void CloseReader() {
    if (fds[0] >= 0) ::close(fds[0]);
    fds[0] = -1;
  }
  void CloseWriter() {
    if (fds[1] >= 0) ::close(fds[1]);
    fds[1] = -1;
  }
  // A pipe reports end of file only once every writing descriptor is closed, so a writer left open
  // would block this loop. An interrupted read is retried; another error ends the loop with what
  // was gathered so far.
  std::string Drain() {
    std::string got;
    char buf[8192];
    ssize_t n;
    while ((n = ::read(fds[0], buf, sizeof buf)) != 0) {
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) break;
      got.append(buf, static_cast<size_t>(n));
    }
    return got;
  }
};

// ---- WriteAll ------------------------------------------------------------------------

TEST(WriteAll, MoreThanAPipeHoldsArrivesWholeAndInOrder) {
  const std::string data = Pattern(1 << 20);  // far more than the 64 KiB a pipe buffers
  Pipe p;
  bool ok = false;
  std::thread writer([&] {
    ok = utils::WriteAll(p.fds[1], data);
    p.CloseWriter();
  });
  std::string got = p.Drain();
  writer.join();
  EXPECT_TRUE(ok);
  EXPECT_EQ(got.size(), data.size());
  EXPECT_TRUE(got == data);
}

TEST(WriteAll, EmptyDataWritesNothingAndSucceeds) {
  Pipe p;
  EXPECT_TRUE(utils::WriteAll(p.fds[1], ""));
  p.CloseWriter();
  EXPECT_EQ(p.Drain(), "");
}

TEST(WriteAll, FailureReturnsFalseWithErrno) {
  errno = 0;
  EXPECT_FALSE(utils::WriteAll(-1, "x"));
  EXPECT_EQ(errno, EBADF);

  Pipe p;
  p.CloseReader();
  struct sigaction ignore{}, old{};
  ignore.sa_handler = SIG_IGN;
  // Writing to a pipe without a reader raises SIGPIPE, which by default ends the process. Ignoring
  // it lets the write return EPIPE instead.
  ASSERT_EQ(::sigaction(SIGPIPE, &ignore, &old), 0);
  errno = 0;
  EXPECT_FALSE(utils::WriteAll(p.fds[1], "to nobody"));
  EXPECT_EQ(errno, EPIPE);
  ::sigaction(SIGPIPE, &old, nullptr);
}

std::atomic<int> gInterrupts{0};
void CountInterrupt(int) { gInterrupts.fetch_add(1); }

// The state letter of a thread of this process ('S' while it sleeps in a system call).
char ThreadState(pid_t tid) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The thread name stands in parentheses and may contain some itself, so the search starts from
  // the last one: in "12 (a) b) S 1" the state is two places after it.
  size_t close = stat.rfind(')');
  return close == std::string::npos || close + 2 >= stat.size() ? '?' : stat[close + 2];
}

TEST(WriteAll, ASignalDuringABlockedWriteDoesNotStopIt) {
  struct sigaction on{}, old{};
  on.sa_handler = CountInterrupt;  // no SA_RESTART: the blocked write returns EINTR
  ASSERT_EQ(::sigaction(SIGUSR1, &on, &old), 0);
  gInterrupts = 0;

  Pipe p;
  // Fill the pipe so that the next write blocks before it has written anything.
  ASSERT_EQ(::fcntl(p.fds[1], F_SETFL, O_NONBLOCK), 0);
  std::string filler;
  // Nobody reads yet, so the loop ends with EAGAIN once the pipe is full; filler records what went
  // in ahead of the real data.
  while (true) {
    ssize_t n = ::write(p.fds[1], "................", 16);
    if (n < 0) break;
    filler.append(16, '.');
  }
  ASSERT_EQ(errno, EAGAIN);
  // Back to blocking mode, so that the writer sleeps in the full pipe instead of getting EAGAIN.
  ASSERT_EQ(::fcntl(p.fds[1], F_SETFL, 0), 0);

  const std::string data = Pattern(200000);
  std::atomic<pid_t> tid{0};
  bool ok = false;
  std::thread writer([&] {
    tid = ::gettid();
    ok = utils::WriteAll(p.fds[1], data);
    p.CloseWriter();
  });
  while (tid == 0) std::this_thread::yield();
  // Wait until the writer sleeps in the full pipe, then interrupt it.
  for (int i = 0; i < 2000 && ThreadState(tid) != 'S'; ++i) ::usleep(1000);
  // The signal is aimed at the writer; one sent to the whole process could be handled by another
  // thread and leave the write undisturbed.
  ASSERT_EQ(::pthread_kill(writer.native_handle(), SIGUSR1), 0);
  // Draining waits for the handler, for about two seconds at most, because reading earlier would
  // free space and let the write finish without an interruption.
  for (int i = 0; i < 2000 && gInterrupts == 0; ++i) ::usleep(1000);

  std::string got = p.Drain();
  writer.join();
  ::sigaction(SIGUSR1, &old, nullptr);
  EXPECT_EQ(gInterrupts, 1);
  EXPECT_TRUE(ok);
  ASSERT_EQ(got.size(), filler.size() + data.size());
  EXPECT_TRUE(got.compare(filler.size(), std::string::npos, data) == 0);
}

// ---- ReadWholeFile ---------------------------------------------------------------------

TEST(ReadWholeFile, ReadsEveryByteAndReplacesTheOldContent) {
  TempDir dir("zorv-fdio-test");
  const std::string path = dir.File("big");
  // The explicit length 6 keeps the leading NUL, which would otherwise end the C string at once.
  const std::string data = Pattern(300000) + std::string("\0tail\n", 6);  // several reads, a NUL byte
  WriteFile(path, data);
  std::string out = "old content";
  ASSERT_EQ(utils::ReadWholeFile(path, out), std::nullopt);
  EXPECT_EQ(out.size(), data.size());
  EXPECT_TRUE(out == data);

  WriteFile(path, "");
  ASSERT_EQ(utils::ReadWholeFile(path, out), std::nullopt);
  EXPECT_EQ(out, "");
}

TEST(ReadWholeFile, FailuresNameTheStepAndThePath) {
  TempDir dir("zorv-fdio-test");
  std::string out;
  utils::Err err = utils::ReadWholeFile(dir.File("missing"), out);
  ASSERT_TRUE(err);
  EXPECT_EQ(err->text, "open " + dir.File("missing") + ": no such file or directory");

  // A directory can be opened for reading, so the failure comes from the read step and the message
  // says so.
  err = utils::ReadWholeFile(dir.path(), out);
  ASSERT_TRUE(err);
  EXPECT_EQ(err->text, "read " + dir.path() + ": is a directory");
}

// ---- WriteWholeFile --------------------------------------------------------------------

TEST(WriteWholeFile, WritesExactlyTheDataWithTheGivenFlagsAndMode) {
  TempDir dir("zorv-fdio-test");
  const std::string path = dir.File("f");
  // Mask 022 takes nothing from 0640, and setting it keeps the expected mode independent of the
  // mask the tests were started with.
  const mode_t oldMask = ::umask(022);
  EXPECT_EQ(utils::WriteWholeFile(path, "first\nsecond", O_WRONLY | O_CREAT | O_TRUNC, 0640), std::nullopt);
  ::umask(oldMask);
  EXPECT_EQ(ReadFile(path), "first\nsecond");
  EXPECT_EQ(fs::status(path).permissions(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);

  EXPECT_EQ(utils::WriteWholeFile(path, "x", O_WRONLY | O_CREAT | O_TRUNC, 0644), std::nullopt);
  EXPECT_EQ(ReadFile(path), "x");
  EXPECT_EQ(utils::WriteWholeFile(path, "yz", O_WRONLY | O_APPEND, 0644), std::nullopt);
  EXPECT_EQ(ReadFile(path), "xyz");

  const std::string big = Pattern(500000);
  EXPECT_EQ(utils::WriteWholeFile(path, big, O_WRONLY | O_TRUNC, 0644), std::nullopt);
  EXPECT_TRUE(ReadFile(path) == big);
}

TEST(WriteWholeFile, FailuresNameTheStepAndThePath) {
  TempDir dir("zorv-fdio-test");
  const std::string missing = dir.File("no-dir/f");
  utils::Err err = utils::WriteWholeFile(missing, "x", O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_TRUE(err);
  EXPECT_EQ(err->text, "open " + missing + ": no such file or directory");

  // Without O_CREAT a missing file stays missing.
  err = utils::WriteWholeFile(dir.File("absent"), "x", O_WRONLY | O_TRUNC, 0644);
  ASSERT_TRUE(err);
  EXPECT_EQ(err->text, "open " + dir.File("absent") + ": no such file or directory");
  EXPECT_FALSE(fs::exists(dir.File("absent")));

  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  // Opening /dev/full succeeds but writing to it gives ENOSPC, which reaches the write step
  // without filling a disk.
  err = utils::WriteWholeFile("/dev/full", "x", O_WRONLY, 0);
  ASSERT_TRUE(err);
  EXPECT_EQ(err->text, "write /dev/full: no space left on device");
}

}  // namespace
