// The operator's account in the target: checks of the user name and the passwords, the
// account script and the preconfiguration script.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "utils/error.h"

namespace target {

// None when useradd accepts name: 1 to 32 characters of [A-Za-z0-9_.-], not beginning
// with "-", an optional "$" at the end, not all digits, not "." or "..", and not a user or
// group that Debian's base system defines (base-passwd's fixed lists and the system users
// and groups of bookworm's base packages): useradd would refuse it in the target.
utils::Err CheckUserName(std::string_view name);

// None when name is neither a user of passwd nor a group of group (the texts of the
// target's /etc/passwd and /etc/group).
utils::Err CheckNameFree(std::string_view name, std::string_view passwd, std::string_view group);

// None unless a package of the blank-separated lists will create a system user or group of
// that name once it is installed after the account: its maintainer script's "adduser
// --system" or "addgroup --system" then fails on the user's own, or the service runs as the
// user. Packages name their system user after themselves, or as a few well-known ones do.
utils::Err CheckNotPackageUser(std::string_view name, const std::vector<std::string>& packageLists);

// Whether a password is given as a crypt(3) hash: it begins with the prefix of a method
// that Debian 12's libcrypt makes ("$y$" yescrypt, "$6$" SHA-512, "$5$" SHA-256, "$2b$"
// bcrypt). Such a value is set as it stands (chpasswd -e), never as a clear password.
bool IsPasswordHash(std::string_view password);

// None when chpasswd can take the password. A hash (IsPasswordHash) must have its method's
// exact form: the salt and the digest in crypt's alphabet and of the method's lengths. A
// clear password: not empty and at most 511 bytes (what PAM takes), no line feed (chpasswd
// reads one "name:password" per line).
utils::Err CheckPassword(std::string_view password);

// One chpasswd call: its input ("name:password" lines) and whether the passwords are hashes
// (chpasswd -e).
struct ChpasswdCall {
  bool hashed = false;
  std::string input;
};

// The chpasswd calls that set both passwords, the user's line first: one call when both are
// clear or both hashes ("user:userPass\nroot:rootPass\n"), else one for each kind, the
// clear one first.
std::vector<ChpasswdCall> ChpasswdCalls(std::string_view user, std::string_view userPass, std::string_view rootPass);

// The account script, the text that inner bash runs in the target: creates the user with
// its home, in the sudo group. The passwords follow on chpasswd's standard input.
std::string UseraddScript(std::string_view label, std::string_view user);

// The rest of the preconfiguration: gives debconf the keyboard answers, imports the
// repository key and refreshes the package indexes. Every value is one literal word.
std::string PreconfigScript(std::string_view keyring, std::string_view key);

// prefix followed by the script in its single-quoted form: the outer shell hands the script
// to the inner bash unchanged.
std::string PreconfigLine(std::string_view prefix, std::string_view script);

}  // namespace target
