/*
 * Exercises the collector of a run's problems in its two modes. In a plain run, each step that has
 * a problem prints or logs it and throws an ExitRequest carrying the status. In a check, built
 * with true, the same calls print nothing, throw nothing and leave entries that Found() returns in
 * call order. Texts() flattens those entries so that one matcher can compare the whole list.
 */
#include "frame/refusals.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "frame/exit_status.h"
#include "support/capture.h"
#include "support/scripted_runner.h"

namespace {

using testing_support::CaptureFd;
using testing_support::ScriptedRunner;
using testing_support::TempLog;

// The coloured form on the terminal. The log's form, "[ ERROR ] - ", has no escape codes, so the
// two expectations cannot share a string.
const std::string kErrorForm = "[ \033[31m\033[1mERROR\033[0m ] - ";

// Puts status, message and, where there is one, the error in brackets into one string, such as "22
// variable PATH: package CHROOT not found [ not found ]".
std::vector<std::string> Texts(const frame::Refusals& r) {
  std::vector<std::string> out;
  for (const frame::Problem& p : r.Found())
    out.push_back(std::to_string(p.status) + " " + p.msg + (p.err ? " [ " + p.err->text + " ]" : ""));
  return out;
}

// A run ends at a step's first problem, in the form of the step; a step without problems
// lets it go on.
TEST(Refusals, ARunEndsAtTheFirstProblemInTheFormOfItsStep) {
  struct Case {
    const char* title;
    std::function<void(frame::Refusals&)> step;
    int status;           // -1: the run goes on
    std::string printed;  // on standard output
    std::string logged;   // a record of the fatal path
  } cases[] = {
      {"one problem, no line feed", [](auto& r) { r.Refuse(1, "second instance launched", "ignored"); }, 1,
       kErrorForm + "second instance launched", ""},
      {"a list, one a line",
       [](auto& r) { r.RefuseAll(2, {"option -vg: a", "option -defsize: b"}); }, 2,
       kErrorForm + "option -vg: a\n" + kErrorForm + "option -defsize: b\n", ""},
      {"an empty list", [](auto& r) { r.RefuseAll(19, {}); }, -1, "", ""},
      {"the fatal path", [](auto& r) { r.Fatal(utils::MakeErr("not found"), "package CHROOT not found", 22, "x"); },
       22, "\033[2J\033[H\033[?25h", "[ ERROR ] - package CHROOT not found [ not found ]\n"},
      {"no error", [](auto& r) { r.Fatal(std::nullopt, "convert tty size axis Y", 16); }, -1, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    ScriptedRunner runner;
    runner.On("tput cnorm");
    TempLog log("info");
    frame::Refusals run;
    EXPECT_FALSE(run.Checking());
    CaptureFd out(1);
    // Stays -1 when the step throws nothing, which is how the table marks a run that goes on.
    int status = -1;
    try {
      c.step(run);
    } catch (const frame::ExitRequest& e) {
      status = e.status;
    }
    EXPECT_EQ(out.Take(), c.printed);
    EXPECT_EQ(status, c.status);
    // An empty expectation leaves the log unchecked.
    if (!c.logged.empty()) EXPECT_THAT(log.Text(), testing::HasSubstr(c.logged));
    EXPECT_THAT(run.Found(), testing::IsEmpty());
  }
}

TEST(Refusals, ACheckNotesEveryProblemWithItsSubjectAndGoesOn) {
  ScriptedRunner runner;  // the fatal path's "tput cnorm" would fail the test
  TempLog log("trace");
  frame::Refusals check(true);
  EXPECT_TRUE(check.Checking());
  EXPECT_EQ(check.Status(), 0);
  CaptureFd out(1);
  check.RefuseAll(2, {"option -vg: a", "option -defsize: b"});
  check.Refuse(22, "stat /etc/zorv-installer.yml: no such file or directory", "option -c");
  check.RefuseAll(19, {});
  check.Fatal(std::nullopt, "convert tty size axis Y", 16);
  check.Note(4, "create file: /var/log/x.log", utils::MakeErr("open /var/log/x.log: read-only file system"));
  check.Fatal(utils::MakeErr("not found"), "package CHROOT not found", 22, "variable PATH");
  EXPECT_EQ(out.Take(), "");
  EXPECT_EQ(log.Text(), "");
  EXPECT_THAT(Texts(check),
              testing::ElementsAre("2 option -vg: a", "2 option -defsize: b",
                                   "22 option -c: stat /etc/zorv-installer.yml: no such file or directory",
                                   "4 create file: /var/log/x.log [ open /var/log/x.log: read-only file system ]",
                                   "22 variable PATH: package CHROOT not found [ not found ]"));
  // The list holds 2, 2, 22, 4 and 22 in call order, so the result is the first entry's status and
  // not the highest.
  EXPECT_EQ(check.Status(), 2) << "the first problem a run meets decides";
}

}  // namespace
