// Test helpers: capture a file descriptor's output, temporary directories, a temporary log.
#pragma once

#include <functional>
#include <string>

#include "logging/logger.h"

namespace testing_support {

// Redirects fd (1 or 2) into a temporary file until Take() or destruction.
class CaptureFd {
 public:
  explicit CaptureFd(int fd);
  ~CaptureFd();
  std::string Take();  // restores the descriptor and returns what was written

 private:
  int fd_, saved_, file_;
  std::string path_;
};

// A fresh directory "/tmp/<prefix>-XXXXXX", removed with its content on destruction.
class TempDir {
 public:
  explicit TempDir(const std::string& prefix = "zorv-test");
  ~TempDir();
  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Runs step with the terminal output captured (the fatal path clears the screen) and
// returns the exit status it ended the run with, or -1 when it returned.
int ExitStatusOf(const std::function<void()>& step);

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& text);

// Opens a log file in a temp dir and installs the logger on it; Reset on destruction.
class TempLog {
 public:
  explicit TempLog(const std::string& level = "trace", bool verbose = false);
  ~TempLog();
  std::string Text() const { return ReadFile(path_); }
  logging::TlogInit& init() { return init_; }

 private:
  TempDir dir_;
  std::string path_;
  logging::TlogInit init_;
};

}  // namespace testing_support
