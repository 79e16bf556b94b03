#include "app/secret_args.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Lays the arguments out as the kernel does (one after the other, each ended by a NUL),
// hides the secrets and returns what /proc/PID/cmdline then shows, split at its NULs:
// the whole area, or, when its last byte is not a NUL, the text up to the first NUL.
std::vector<std::string> ProcessList(const std::vector<std::string>& args) {
  std::string area;
  std::vector<size_t> starts;
  for (const std::string& a : args) {
    starts.push_back(area.size());
    area += a + '\0';
  }
  std::vector<char*> argv;
  for (size_t start : starts) argv.push_back(area.data() + start);
  frame::HideSecretArguments(static_cast<int>(argv.size()), argv.data());
  std::string shown = area.back() == '\0' ? area : area.substr(0, area.find('\0') + 1);
  std::vector<std::string> out;
  for (size_t pos = 0, nul; (nul = shown.find('\0', pos)) != std::string::npos; pos = nul + 1)
    out.push_back(shown.substr(pos, nul - pos));
  return out;
}

TEST(SecretArgs, ExactlyTheParsedValuesBecomeAFixedText) {
  using V = std::vector<std::string>;
  struct Case {
    V args, shown;
  } cases[] = {
      {{"zorv-installer", "-p", "pw1", "-r", "pw22", "-u", "bob"}, {"zorv-installer -p xxx -r xxx -u bob"}},
      {{"zorv-installer", "-u", "-p", "-r", "TopSecret77"}, {"zorv-installer -u -p -r xxx"}},
      {{"zorv-installer", "--p=pw1", "-r=pw22", "--force"}, {"zorv-installer --p=xxx -r=xxx --force"}},
      {{"zorv-installer", "-p", "Short1", "-v"}, {"zorv-installer -p xxx -v"}},
      {{"zorv-installer", "-p", "A-much-longer-password-0815", "-v"}, {"zorv-installer -p xxx -v"}},
      {{"zorv-installer", "-p", "a"}, {"zorv-installer -p x"}},  // no room for more than the value had
      // nothing taken, nothing changed
      {{"zorv-installer", "-pr", "keep", "-p"}, {"zorv-installer", "-pr", "keep", "-p"}},
      {{"zorv-installer", "-v", "-force"}, {"zorv-installer", "-v", "-force"}},
      {{"zorv-installer"}, {"zorv-installer"}},
  };
  for (const Case& c : cases) EXPECT_EQ(ProcessList(c.args), c.shown) << testing::PrintToString(c.args);
}

}  // namespace
