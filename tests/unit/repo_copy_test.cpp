// The repository copy against the real cp, find and bash, in temporary directories.
#include "target/repo_copy.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <re2/re2.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "frame/globals.h"
#include "logging/logger.h"
#include "support/capture.h"

namespace {

namespace fs = std::filesystem;
using testing_support::CaptureFd;
using testing_support::TempDir;
using testing_support::TempLog;
using testing_support::WriteFile;

// Entries below dir, dir itself included (what "find dir|wc -l" counts).
size_t Entries(const std::string& dir) {
  if (!fs::exists(dir)) return 0;
  size_t n = 1;
  for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it) ++n;
  return n;
}

// The percentages the gauge loop printed: the terminal lines that are a bare number.
std::vector<int> Percentages(const std::string& terminal) {
  std::vector<int> out;
  std::istringstream in(terminal);
  for (std::string line; std::getline(in, line);) {
    int n = 0;
    if (RE2::FullMatch(line, "(\\d+)", &n)) out.push_back(n);
  }
  return out;
}

class RepoCopyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    frame::G().chrootDir = root_.path();
    frame::G().mainShell.TTYsize = {72, 16};
    // A repository of a few thousand files in a few dozen directories.
    for (int d = 0; d < kDirs; ++d) {
      const std::string dir = repo_ + "/pool/d" + std::to_string(d);
      fs::create_directories(dir);
      for (int f = 0; f < kFiles; ++f) WriteFile(dir + "/package-" + std::to_string(f) + ".deb", "deb\n");
    }
  }

  static constexpr int kDirs = 30, kFiles = 100;
  TempDir source_{"zorv-live-repo"};
  TempDir root_{"zorv-chroot"};
  TempDir tmp_{"zorv-live-tmp"};
  const std::string repo_ = source_.File("repo");
  target::LivePaths paths_{tmp_.path(), repo_, "/nonexistent/assets"};
};

// The log file is a pipe read slowly, so the copy (whose verbose list goes to the log)
// lasts several of the gauge's half-second polls however fast the disk is.
class SlowLog {
 public:
  SlowLog() {
    if (::pipe2(fds_, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    ::fcntl(fds_[1], F_SETPIPE_SZ, 4096);
    init_.Verbose = true;  // stdout mode: the percentages appear on the terminal
    init_.LogLevel = "info";
    init_.Fd = fds_[1];
    logging::New(init_);
    reader_ = std::thread([this] {
      char buf[512];
      ssize_t n;
      while ((n = ::read(fds_[0], buf, sizeof buf)) > 0) {
        text_.append(buf, static_cast<size_t>(n));
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    });
  }
  ~SlowLog() { Stop(); }
  // Ends the logger and returns everything that reached the log.
  std::string Stop() {
    if (reader_.joinable()) {
      logging::Reset();
      ::close(fds_[1]);
      reader_.join();
      ::close(fds_[0]);
    }
    return text_;
  }

 private:
  int fds_[2];
  logging::TlogInit init_;
  std::thread reader_;
  std::string text_;
};

TEST_F(RepoCopyTest, TheGaugeRisesWhileTheRealCopyRunsAndTheCallEndsWithTheCopy) {
  CaptureFd terminal(1);
  SlowLog log;
  utils::Err err = target::CopyRepo(paths_);
  const std::string logText = log.Stop();
  const std::vector<int> shown = Percentages(terminal.Take());

  EXPECT_EQ(err, std::nullopt);
  EXPECT_EQ(Entries(root_.File("repo")), Entries(repo_));  // the copy is whole when the call returns
  ASSERT_FALSE(shown.empty()) << "no percentage shown";
  for (size_t i = 0; i < shown.size(); ++i) {
    EXPECT_GT(shown[i], 0);
    EXPECT_LT(shown[i], 100);
    if (i > 0) EXPECT_GT(shown[i], shown[i - 1]) << "percentages must rise";
  }
  EXPECT_NE(logText.find("/pool/d0/package-0.deb' -> '" + root_.path() + "/repo/pool/d0/package-0.deb'"),
            std::string::npos);
  EXPECT_TRUE(fs::is_empty(tmp_.path()));  // the marker is gone
}

TEST_F(RepoCopyTest, AFailingCopyEndsTheGaugeAndIsReported) {
  // A file where the copy needs a directory: that part is never copied, so the count
  // never reaches the total.
  fs::create_directories(root_.File("repo/pool"));
  WriteFile(root_.File("repo/pool/d3"), "in the way\n");
  CaptureFd terminal(1), errors(2);
  TempLog log("info", true);
  utils::Err err = target::CopyRepo(paths_);
  const std::vector<int> shown = Percentages(terminal.Take());

  EXPECT_EQ(utils::ErrText(err), "exit status 1");
  EXPECT_LT(Entries(root_.File("repo")), Entries(repo_));
  for (int p : shown) EXPECT_LT(p, 100);
  EXPECT_THAT(log.Text(), ::testing::HasSubstr("cannot overwrite non-directory"));
  EXPECT_TRUE(fs::is_empty(tmp_.path()));
}

// On a loaded machine the gauge may look before cp has written anything: it counts 0 and
// goes on rising with the copy, without a shell error.
TEST_F(RepoCopyTest, AGaugeThatLooksBeforeTheCopyStartsFollowsIt) {
  TempDir bin("zorv-slow-cp");
  // It starts late, and lists the first half of what it copied two seconds before the
  // rest: a gauge that keeps looking sees the half, even on a loaded machine.
  WriteFile(bin.File("cp"),
            "#!/bin/bash\nsleep 0.5\nout=$(/bin/cp \"$@\"); st=$?\nn=$(wc -l <<<\"$out\")\n"
            "head -n $((n / 2)) <<<\"$out\"; sleep 2; tail -n +$((n / 2 + 1)) <<<\"$out\"\nexit $st\n");
  fs::permissions(bin.File("cp"), fs::perms::owner_all);
  const std::string path = std::getenv("PATH");
  ::setenv("PATH", (bin.path() + ":" + path).c_str(), 1);
  CaptureFd terminal(1), errors(2);
  SlowLog log;
  utils::Err err = target::CopyRepo(paths_);
  log.Stop();
  ::setenv("PATH", path.c_str(), 1);
  const std::vector<int> shown = Percentages(terminal.Take());

  EXPECT_EQ(err, std::nullopt);
  EXPECT_EQ(errors.Take(), "");
  EXPECT_EQ(Entries(root_.File("repo")), Entries(repo_));
  EXPECT_THAT(shown, ::testing::Contains(::testing::AllOf(::testing::Ge(45), ::testing::Le(55))))
      << "the gauge did not follow the copy";
}

TEST_F(RepoCopyTest, AMissingRepositoryGivesNoTotalAndAFailedCopy) {
  paths_.repoDir = source_.File("missing");
  CaptureFd terminal(1), errors(2);
  TempLog log("info", true);
  utils::Err err = target::CopyRepo(paths_);
  EXPECT_EQ(utils::ErrText(err), "exit status 1");
  EXPECT_TRUE(Percentages(terminal.Take()).empty());
  EXPECT_FALSE(fs::exists(root_.File("repo")));
}

}  // namespace
