#include "target/account.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "logging/logger.h"
#include "utils/exit_removals.h"
#include "utils/fdio.h"
#include "utils/i18n.h"
#include "utils/strings.h"

namespace target {
namespace {

// useradd keeps names within what utmp records hold.
constexpr size_t kMaxUserName = 32;

bool PortableNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
         c == '-';
}

}  // namespace

utils::Err CheckUserName(std::string_view name) {
  if (name.empty()) return utils::MakeErr("empty");
  if (name.size() > kMaxUserName) return utils::MakeErr("longer than 32 characters");
  if (name == "." || name == "..") return utils::MakeErr("not a name");
  if (name.front() == '-') return utils::MakeErr("begins with \"-\"");
  std::string_view body = name.back() == '$' ? name.substr(0, name.size() - 1) : name;
  bool digitsOnly = true;
  for (char c : body) {
    if (!PortableNameChar(c)) return utils::MakeErr("only letters, digits, \"_\", \".\", \"-\" and a final \"$\"");
    digitsOnly = digitsOnly && c >= '0' && c <= '9';
  }
  if (body.empty() || digitsOnly) return utils::MakeErr("not a name");
  return std::nullopt;
}

utils::Err CheckPassword(std::string_view password) {
  if (password.find('\n') != std::string_view::npos) return utils::MakeErr("contains a line feed");
  return std::nullopt;
}

std::string ChpasswdLines(std::string_view user, std::string_view userPass, std::string_view rootPass) {
  std::string text;
  text.append(user).append(":").append(userPass).append("\n");
  text.append("root:").append(rootPass).append("\n");
  return text;
}

SecretFile::~SecretFile() { Remove(); }

utils::Err SecretFile::MakeDir(const std::string& parent) {
  Remove();
  parent_ = parent;
  dir_ = parent + "/zorv-XXXXXX";
  if (::mkdtemp(dir_.data()) == nullptr) return utils::MakeErr(utils::PathErrText("mkdir", dir_, errno));
  made_ = true;
  utils::RemoveOnExit(dir_);
  return std::nullopt;
}

utils::Err SecretFile::Write(const std::string& name, std::string_view text) {
  path_ = dir_ + "/" + name;
  if (!made_) return utils::MakeErr(utils::PathErrText("open", path_, ENOENT));
  // Listed before it exists: a signal during the write must not leave a part behind.
  utils::RemoveOnExit(path_);
  return utils::WriteWholeFile(path_, text, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
}

void SecretFile::Remove() {
  if (!made_) return;
  made_ = false;
  if (!path_.empty() && ::unlink(path_.c_str()) != 0 && errno != ENOENT)
    logging::Alert({utils::MakeErr(utils::PathErrText("remove", path_, errno)), "warn", tr("remove file") + ": " + path_});
  if (!path_.empty()) utils::KeepOnExit(path_);
  if (::rmdir(dir_.c_str()) != 0)
    logging::Alert({utils::MakeErr(utils::PathErrText("remove", dir_, errno)), "warn", tr("remove file") + ": " + dir_});
  utils::KeepOnExit(dir_);
}

std::string PreconfigScript(std::string_view label, std::string_view user, std::string_view keyring,
                            std::string_view key, std::string_view secretsPath) {
  using utils::ShellQuote;
  const std::string u = ShellQuote(user), k = ShellQuote(key);
  return "\n"
         "useradd --comment " + ShellQuote(std::string(label) + " user") + " --home-dir /home/" + u +
         " --create-home --groups sudo --shell /bin/bash " + u + ";\n"
         "/sbin/chpasswd < " + ShellQuote(secretsPath) + ";\n"
         "DEBIAN_FRONTEND=noninteractive;\n"
         "debconf-set-selections /tmp/kbd.conf;\n"
         "gpg --no-default-keyring --keyring " + ShellQuote(keyring) + " --import " + k + "; \\\n"
         "gpg --no-default-keyring --keyring /usr/share/keyrings/debian-archive-keyring.gpg --import " + k + "; \\\n"
         "apt update 2>/dev/null";
}

std::string PreconfigLine(std::string_view prefix, std::string_view script) {
  return std::string(prefix) + utils::ShellQuote(script);
}

}  // namespace target
