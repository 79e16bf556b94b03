// The operator's account in the target: checks of the user name and the passwords, the
// root-only file that carries the passwords to chpasswd, and the preconfiguration script.
#pragma once

#include <string>
#include <string_view>

#include "utils/error.h"

namespace target {

// None when useradd accepts name: 1 to 32 characters of [A-Za-z0-9_.-], not beginning
// with "-", an optional "$" at the end, not all digits, not "." or "..".
utils::Err CheckUserName(std::string_view name);

// None when chpasswd can take the password: no line feed (it reads one "name:password" per line).
utils::Err CheckPassword(std::string_view password);

// The chpasswd input: "user:userPass\nroot:rootPass\n".
std::string ChpasswdLines(std::string_view user, std::string_view userPass, std::string_view rootPass);

// A root-only file in a directory of its own. The destructor removes file and directory,
// so the file is gone however the step that uses it ends; both are also listed for
// utils::RemoveExitFiles while they exist, for the ways out that run no destructor.
class SecretFile {
 public:
  SecretFile() = default;
  SecretFile(const SecretFile&) = delete;
  SecretFile& operator=(const SecretFile&) = delete;
  ~SecretFile();

  // Makes a new directory parent + "/zorv-XXXXXX", mode 0700; dir() names it (on failure,
  // the name that was tried).
  utils::Err MakeDir(const std::string& parent);
  // Creates name in that directory with O_EXCL and O_NOFOLLOW, mode 0600, and writes text.
  utils::Err Write(const std::string& name, std::string_view text);

  const std::string& dir() const { return dir_; }
  const std::string& path() const { return path_; }
  // The file's path below the parent given to MakeDir, such as "/zorv-Ab12Cd/chpasswd".
  std::string relativePath() const { return path_.substr(parent_.size()); }

 private:
  void Remove();
  std::string parent_, dir_, path_;
  bool made_ = false;
};

// The preconfiguration script, the text that inner bash runs in the target (not yet quoted
// for the outer shell): creates the user, feeds secretsPath (a path in the target) to
// chpasswd, gives debconf the keyboard answers, imports the repository key and refreshes the
// package indexes. Every value is one literal word of the script.
std::string PreconfigScript(std::string_view label, std::string_view user, std::string_view keyring,
                            std::string_view key, std::string_view secretsPath);

// prefix followed by the script in its single-quoted form: the outer shell hands the script
// to the inner bash unchanged.
std::string PreconfigLine(std::string_view prefix, std::string_view script);

}  // namespace target
