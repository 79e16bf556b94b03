/*
 * Implements the helpers that redirect a descriptor, keep temporary files and install a logger for
 * a test. Redirection works on the descriptor itself, so it also catches output from child
 * processes that inherit it. Cleanup sits in the destructors, so it also happens when a test
 * leaves early.
 */
#include "support/capture.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include "frame/exit_status.h"

namespace testing_support {

CaptureFd::CaptureFd(int fd) : fd_(fd) {
  char name[] = "/tmp/zorv-capture-XXXXXX";
  file_ = ::mkstemp(name);
  path_ = name;
  ::fflush(nullptr);
  // The flush above sends text already buffered by stdio to the old target, so it doesn't end up
  // in the capture. The duplicate is what Take() later puts back.
  saved_ = ::dup(fd_);
  ::dup2(file_, fd_);
}

std::string CaptureFd::Take() {
  // saved_ is -1 once the descriptor is restored, so a second call, such as the destructor's, only
  // reads the file again.
  if (saved_ >= 0) {
    ::fflush(nullptr);
    ::dup2(saved_, fd_);
    ::close(saved_);
    saved_ = -1;
  }
  return ReadFile(path_);
}

CaptureFd::~CaptureFd() {
  Take();
  ::close(file_);
  ::unlink(path_.c_str());
}

TempDir::TempDir(const std::string& prefix) {
  std::string name = "/tmp/" + prefix + "-XXXXXX";
  // mkdtemp fills in the X's in place, so name holds the real path afterwards.
  if (::mkdtemp(name.data()) == nullptr) throw std::system_error(errno, std::generic_category(), "mkdtemp " + name);
  path_ = name;
}

TempDir::~TempDir() {
  // The error_code overload reports failure without throwing, which a destructor must not do.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

TempLog::TempLog(const std::string& level, bool verbose) : path_(dir_.File("test.log")) {
  init_.Verbose = verbose;
  init_.LogLevel = level;
  init_.Fd = ::open(path_.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  logging::New(init_);
}

TempLog::~TempLog() {
  // The logger goes first, then its descriptor; dir_ removes the file after this body.
  logging::Reset();
  if (init_.Fd >= 0) ::close(init_.Fd);
}

int ExitStatusOf(const std::function<void()>& step) {
  CaptureFd terminal(1);
  try {
    step();
  } catch (const frame::ExitRequest& e) {
    // Other exceptions pass through to the caller, and terminal is restored on the way out.
    return e.status;
  }
  return -1;
}

}  // namespace testing_support
