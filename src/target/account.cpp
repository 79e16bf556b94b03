#include "target/account.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <re2/re2.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "logging/logger.h"
#include "utils/fdio.h"
#include "utils/i18n.h"
#include "utils/strings.h"

namespace target {
namespace {

// useradd keeps names within what utmp records hold.
constexpr size_t kMaxUserName = 32;
// chpasswd changes a password through PAM, whose replies hold at most 511 bytes.
constexpr size_t kMaxPassword = 511;

// The users and groups of Debian's base system: base-passwd's fixed lists, then the system
// users and groups that bookworm's base packages (systemd, dbus, openssh, polkit, apt)
// create.
constexpr std::string_view kBaseNames[] = {
    "root", "daemon", "bin", "sys", "sync", "games", "man", "lp", "mail", "news", "uucp", "proxy", "www-data",
    "backup", "list", "irc", "_apt", "nobody", "adm", "tty", "disk", "kmem", "dialout", "fax", "voice", "cdrom",
    "floppy", "tape", "sudo", "audio", "dip", "operator", "src", "gnats", "shadow", "utmp", "video", "sasl",
    "plugdev", "staff", "users", "nogroup", "systemd-journal", "systemd-network", "systemd-resolve",
    "systemd-timesync", "systemd-coredump", "input", "sgx", "kvm", "render", "netdev", "messagebus", "_ssh",
    "sshd", "polkitd", "crontab"};

// The names of the entries of a passwd or group text (the field before the first ":").
bool Listed(std::string_view name, std::string_view text) {
  for (const std::string& line : utils::Split(std::string(text), "\n"))
    if (line.substr(0, line.find(':')) == name) return true;
  return false;
}

bool PortableNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
         c == '-';
}

utils::Err CheckPasswordHash(std::string_view hash) {
  // crypt's alphabet: "./", digits, letters. SHA-crypt: an optional "rounds=N$" (crypt takes
  // 1000 to 999999999), a salt of up to 16 characters, a digest of 86 (SHA-512) or 43
  // (SHA-256). bcrypt: a two-digit cost from 04 to 31, 22 characters of salt and 31 of
  // digest. yescrypt: its parameters, a salt, a digest of 43. (Whether yescrypt's parameters
  // are ones it takes is not judged: crypt would have to hash with them.)
  static const RE2 kForms(
      "\\$6\\$(?:rounds=[1-9][0-9]{3,8}\\$)?[./0-9A-Za-z]{0,16}\\$[./0-9A-Za-z]{86}|"
      "\\$5\\$(?:rounds=[1-9][0-9]{3,8}\\$)?[./0-9A-Za-z]{0,16}\\$[./0-9A-Za-z]{43}|"
      "\\$2b\\$(?:0[4-9]|[12][0-9]|3[01])\\$[./0-9A-Za-z]{53}|"
      "\\$y\\$[./0-9A-Za-z]+\\$[./0-9A-Za-z]{0,86}\\$[./0-9A-Za-z]{43}");
  if (RE2::FullMatch(re2::StringPiece(hash.data(), hash.size()), kForms)) return std::nullopt;
  return utils::MakeErr(tr("begins as a crypt(3) hash ($y$, $6$, $5$ or $2b$) but is not one in that method's form"));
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
  for (std::string_view base : kBaseNames)
    if (name == base) return utils::MakeErr("a user or group of the base system");
  return std::nullopt;
}

utils::Err CheckNameFree(std::string_view name, std::string_view passwd, std::string_view group) {
  if (Listed(name, passwd)) return utils::MakeErr("a user of the installed system");
  if (Listed(name, group)) return utils::MakeErr("a group of the installed system");
  return std::nullopt;
}

utils::Err CheckNotPackageUser(std::string_view name, const std::vector<std::string>& packageLists) {
  // Packages whose system user or group is not named after them.
  static const std::pair<std::string_view, std::string_view> kOtherNames[] = {
      {"postgresql", "postgres"}, {"docker.io", "docker"}, {"docker-ce", "docker"}, {"avahi-daemon", "avahi"},
      {"pulseaudio", "pulse"},    {"gdm3", "Debian-gdm"},   {"chrony", "_chrony"}};
  for (const std::string& list : packageLists) {
    for (std::string package : utils::Fields(list)) {
      package = package.substr(0, package.find_first_of("=:"));  // a version or architecture
      bool taken = package == name;
      for (const auto& [pkg, user] : kOtherNames) taken = taken || (package == pkg && user == name);
      if (taken) return utils::MakeErr(tr("the system user or group of a package that will be installed") + ": " + package);
    }
  }
  return std::nullopt;
}

bool IsPasswordHash(std::string_view password) {
  for (std::string_view prefix : {"$y$", "$6$", "$5$", "$2b$"})
    if (password.starts_with(prefix)) return true;
  return false;
}

utils::Err CheckPassword(std::string_view password) {
  if (IsPasswordHash(password)) return CheckPasswordHash(password);
  if (password.empty()) return utils::MakeErr(tr("empty: chpasswd sets no empty password (give -p or -r, or build with one)"));
  if (password.size() > kMaxPassword)
    return utils::MakeErr(fmt::format("{} {} {}", tr("longer than"), kMaxPassword, tr("bytes, which PAM refuses")));
  if (password.find('\n') != std::string_view::npos) return utils::MakeErr(tr("contains a line feed"));
  return std::nullopt;
}

std::vector<ChpasswdCall> ChpasswdCalls(std::string_view user, std::string_view userPass, std::string_view rootPass) {
  const std::string userLine = std::string(user) + ":" + std::string(userPass) + "\n";
  const std::string rootLine = "root:" + std::string(rootPass) + "\n";
  const bool userHashed = IsPasswordHash(userPass), rootHashed = IsPasswordHash(rootPass);
  if (userHashed == rootHashed) return {{userHashed, userLine + rootLine}};
  if (userHashed) return {{false, rootLine}, {true, userLine}};
  return {{false, userLine}, {true, rootLine}};
}

std::string UseraddScript(std::string_view label, std::string_view user) {
  using utils::ShellQuote;
  const std::string u = ShellQuote(user);
  return "\nuseradd --comment " + ShellQuote(std::string(label) + " user") + " --home-dir /home/" + u +
         " --create-home --groups sudo --shell /bin/bash " + u;
}

std::string PreconfigScript(std::string_view keyring, std::string_view key) {
  using utils::ShellQuote;
  const std::string k = ShellQuote(key);
  return "\n"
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
