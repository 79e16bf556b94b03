/*
 * Puts the archive key and the deb822 source files into the target tree below chrootDir.
 * InstallKeys runs shell commands on the live system, recording each one in g.currentCommand
 * before it starts, while WriteSources goes through MakeFile without a shell. Each step hands its
 * error to ErrorCheck with the exit code that belongs to it.
 */
#include "target/sources.h"

#include <fmt/format.h>
#include <re2/re2.h>

#include "frame/exit_status.h"
#include "frame/fatal.h"
#include "frame/globals.h"
#include "logging/logger.h"
#include "utils/files.h"
#include "utils/i18n.h"
#include "utils/strings.h"

namespace target {
namespace {

using utils::ShellQuote;

// There is no newline at the end because MakeFile adds one when WriteSources writes the text.
constexpr const char* kSourcesFormat = "Types: deb\nURIs: {}\nSuites: {}\nComponents: main\nSigned-By: {}";

// The directory of a key path: its last component removed.
std::string KeyDir(const std::string& path) {
  // The match is tied to the end, so "/etc/apt/a.gpg" gives "/etc/apt" and "/a" gives an empty
  // string. A path without a slash, or ending in one, comes back unchanged.
  static const RE2 kLast("/[^/]+$");
  std::string dir = path;
  RE2::Replace(&dir, kLast, "");
  return dir;
}

void MakeKeyDir(const std::string& keyPath) {
  const std::string dir = KeyDir(keyPath);
  logging::Alert({std::nullopt, "debug", tr("dir") + ": " + dir});
  const std::string full = frame::G().chrootDir + dir;
  if (utils::PathExists(full)) return;
  frame::ErrorCheck(utils::MakeDirAll(full, 0755), tr("make dir") + ": " + dir, frame::kExitMakeDir);
}

}  // namespace

std::string SourcesText(const std::string& url, const std::string& suite, const std::string& keyring) {
  return fmt::format(kSourcesFormat, url, suite, keyring);
}

void InstallKeys(const std::string& keyFile, bool makeDirs, const LivePaths& paths) {
  frame::Globals& g = frame::G();
  const std::string trusted = g.chrootDir + g.settings.TrustedKey;
  const std::string keyring = g.chrootDir + g.settings.ArchiveKeyring;
  if (makeDirs) MakeKeyDir(g.settings.TrustedKey);
  g.currentCommand = "cp " + ShellQuote(paths.assetsDir + "/" + keyFile) + " " + ShellQuote(trusted);
  frame::ErrorCheck(g.mainShell.ShellExec(g.currentCommand).err, tr("copying public keys"), frame::kExitCommand);
  if (makeDirs) MakeKeyDir(g.settings.ArchiveKeyring);
  // gpg reads the copy made above, so that step has to succeed first. The shell opens the output
  // file itself, so the keyring's directory must already exist.
  g.currentCommand = "gpg --dearmor < " + ShellQuote(trusted) + " >" + ShellQuote(keyring);
  frame::ErrorCheck(g.mainShell.ShellExec(g.currentCommand).err, g.currentCommand, frame::kExitCommand);
}

void WriteSources(const std::string& targetPath, const std::string& url) {
  const frame::Globals& g = frame::G();
  const std::string path = g.chrootDir + targetPath;
  // The keyring path goes into the text without chrootDir, because apt resolves it inside the
  // installed system.
  frame::ErrorCheck(utils::MakeFile(path, SourcesText(url, g.config.Distribution, g.settings.ArchiveKeyring)),
                    tr("making file") + ": " + path, frame::kExitMakeFile);
}

}  // namespace target
