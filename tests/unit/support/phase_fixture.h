// The scaffolding of a phase's unit tests: the program-wide state given back after each
// test, a target tree, a log file and a scripted command runner.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "frame/globals.h"
#include "support/capture.h"
#include "support/scripted_runner.h"

namespace testing_support {

// A test of a phase, or of a step of one, on a target tree:
//  - frame::G() is taken when the test starts and given back when it ends, so nothing a
//    test sets there reaches the next one;
//  - root_ is a fresh directory "/tmp/<rootPrefix>-XXXXXX", the target's root
//    (frame::G().chrootDir);
//  - log_ receives the log from logLevel up;
//  - runner_ (a ScriptedRunner, or a runner built on one) answers every command and fails
//    the test on any command nobody scripted.
// A phase's fixture derives from it and sets, in its SetUp, the configuration and run
// settings its phase reads.
template <class Runner = ScriptedRunner>
class PhaseTest : public ::testing::Test {
 protected:
  explicit PhaseTest(const std::string& rootPrefix = "zorv-chroot", const std::string& logLevel = "trace")
      : root_(rootPrefix), log_(logLevel) {
    frame::G().chrootDir = root_.path();
  }
  ~PhaseTest() override { frame::G() = saved_; }

  // A path in the target tree: below is absolute there ("/etc/fstab").
  std::string Root(const std::string& below) const { return root_.path() + below; }

  // The command lines run so far that start with prefix, in order.
  std::vector<std::string> Commands(const std::string& prefix) const {
    std::vector<std::string> out;
    for (const auto& c : runner_.commands())
      if (c.rfind(prefix, 0) == 0) out.push_back(c);
    return out;
  }

  // Where in the run the first command that starts with prefix ran; a failure of the test
  // (and the number of commands run) when none did.
  size_t IndexOf(const std::string& prefix) const {
    const auto commands = runner_.commands();
    for (size_t i = 0; i < commands.size(); ++i)
      if (commands[i].rfind(prefix, 0) == 0) return i;
    ADD_FAILURE() << "not run: " << prefix;
    return commands.size();
  }

  const frame::Globals saved_ = frame::G();
  TempDir root_;
  TempLog log_;
  Runner runner_;
};

}  // namespace testing_support
