#include "frame/secret_args.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<std::string> Hidden(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  frame::HideSecretArguments(static_cast<int>(argv.size()), argv.data());
  return args;
}

TEST(SecretArgs, PasswordValuesAreOverwritten) {
  using V = std::vector<std::string>;
  EXPECT_EQ(Hidden({"zorv-installer", "-p", "pw1", "-r", "pw22", "-u", "bob"}),
            (V{"zorv-installer", "-p", "xxx", "-r", "xxxx", "-u", "bob"}));
  EXPECT_EQ(Hidden({"zorv-installer", "--p=pw1", "-r=pw22", "--force"}),
            (V{"zorv-installer", "--p=xxx", "-r=xxxx", "--force"}));
  EXPECT_EQ(Hidden({"zorv-installer", "-pr", "keep", "-p"}), (V{"zorv-installer", "-pr", "keep", "-p"}));
  EXPECT_EQ(Hidden({"zorv-installer", "-u", "-p", "pw"}), (V{"zorv-installer", "-u", "-p", "xx"}));
}

}  // namespace
