/*
 * Registers paths with utils::RemoveOnExit, takes one back with KeepOnExit, and checks what
 * RemoveExitFiles deletes from a temporary directory.
 */
#include "utils/exit_removals.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/capture.h"

namespace {

namespace fs = std::filesystem;
using testing_support::TempDir;
using testing_support::WriteFile;

TEST(ExitRemovals, ListedPathsGoFileBeforeDirectoryAndTheListEmpties) {
  TempDir dir("zorv-exit");
  const std::string secrets = dir.File("secrets"), file = secrets + "/chpasswd", kept = dir.File("kept");
  fs::create_directory(secrets);
  WriteFile(file, "zorv:x\n");
  WriteFile(kept, "x\n");
  // The directory is registered before the file inside it, so working in registration order would
  // meet a directory that is not empty yet.
  utils::RemoveOnExit(secrets);
  utils::RemoveOnExit(file);
  utils::RemoveOnExit(file);  // listed once
  utils::RemoveOnExit(kept);
  utils::RemoveOnExit(dir.File("missing"));
  utils::KeepOnExit(kept);

  utils::RemoveExitFiles();

  EXPECT_FALSE(fs::exists(file));
  EXPECT_FALSE(fs::exists(secrets));
  EXPECT_TRUE(fs::exists(kept));
  // The list is empty now: a file made again at a listed path stays.
  WriteFile(dir.File("missing"), "x\n");
  utils::RemoveExitFiles();
  EXPECT_TRUE(fs::exists(dir.File("missing")));
}

}  // namespace
