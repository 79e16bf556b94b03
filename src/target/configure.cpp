/*
 * Configures the bootstrapped target from the live system: user and root accounts, keyboard
 * answers, SSH keys, shell profile scripts and the sftp setting. ConfigureTarget fixes the order:
 * the account is checked before anything is written, and the keyboard answers are written before
 * Preconfigure and removed after it. Files in the target are reached by prefixing the shared
 * chrootDir, and scripts inside it run through chrootPrefix, so both have to be set beforehand.
 * Account failures end the run, while the preconfiguration script, the copies and the sshd edit
 * may fail without stopping it.
 */
#include "target/configure.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fcntl.h>

#include "frame/exit_status.h"
#include "frame/fatal.h"
#include "frame/globals.h"
#include "logging/dialog.h"
#include "logging/funcname.h"
#include "logging/input_exec.h"
#include "logging/logger.h"
#include "target/account.h"
#include "target/conf_edits.h"
#include "utils/fdio.h"
#include "utils/files.h"
#include "utils/i18n.h"
#include "utils/strings.h"

namespace target {

// One debconf answer per line: owner, question, type, value. Each literal needs its own "\n",
// since adjacent literals are joined without one. The layout and variant codes are parallel lists:
// "us,ru" goes with ",", two layouts with an empty variant each, so a third layout needs another
// comma in both.
const char* const kKeyboardAnswers =
    "\n"
    "keyboard-configuration  keyboard-configuration/unsupported_config_layout        boolean true\n"
    "keyboard-configuration  keyboard-configuration/xkb-keymap       select  us\n"
    "keyboard-configuration  keyboard-configuration/model    select  Generic 105-key PC (intl.)\n"
    "keyboard-configuration  keyboard-configuration/switch   select  No temporary switch\n"
    "keyboard-configuration  keyboard-configuration/toggle   select  Alt+Shift\n"
    "keyboard-configuration  keyboard-configuration/variantcode      string  ,\n"
    "keyboard-configuration  keyboard-configuration/optionscode      string  grp:alt_shift_toggle,grp_led:scroll\n"
    "keyboard-configuration  keyboard-configuration/compose  select  No compose key\n"
    "keyboard-configuration  keyboard-configuration/unsupported_options      boolean true\n"
    "keyboard-configuration  keyboard-configuration/layoutcode       string  us,ru\n"
    "keyboard-configuration  keyboard-configuration/layout   select  Russian\n"
    "keyboard-configuration  keyboard-configuration/unsupported_config_options       boolean true\n"
    "keyboard-configuration  keyboard-configuration/altgr    select  The default for the keyboard layout\n"
    "keyboard-configuration  keyboard-configuration/variant  select  Russian\n"
    "keyboard-configuration  keyboard-configuration/modelcode        string  pc105\n"
    "keyboard-configuration  keyboard-configuration/store_defaults_in_debconf_db     boolean true\n"
    "keyboard-configuration  keyboard-configuration/ctrl_alt_bksp    boolean false\n"
    "keyboard-configuration  keyboard-configuration/unsupported_layout       boolean true\n";

namespace {

// The path as seen from inside the target; InTarget turns it into the live system's view.
constexpr const char* kKbdConf = "/tmp/kbd.conf";
// The braces are expanded by the shell, so this part must stay unquoted; the quoted destination
// follows the trailing blank.
constexpr const char* kProfileScripts = "cp /etc/profile.d/{color.sh,aliases.sh,prompt.sh} ";

// Plain joining, so path has to start with "/".
std::string InTarget(const std::string& path) { return frame::G().chrootDir + path; }

// Uses lstat, so a symbolic link counts as existing even when its destination does not. A failure
// of lstat for another reason also reads as absent.
bool Exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// Runs a live-system command whose result is not acted on.
void RunUnchecked(const std::string& command) {
  (void)frame::RunCurrent(command);
}

}  // namespace

void ConfigureTarget(const LiveFiles& live) {
  logging::TraceEntry();
  CheckAccount();
  WriteKeyboardAnswers();
  Preconfigure();
  RemoveKeyboardAnswers();
  CopySshKeys(live.authorizedKeys);
  CopyProfileScripts();
  UseInternalSftpServer();
}

// Runs the checks with a Refusals object of its own; the overload below takes the caller's
// instead.
void CheckAccount() {
  frame::Refusals run;
  CheckAccount(run);
}

void CheckAccount(frame::Refusals& refusals) {
  const frame::RunSettings& s = frame::G().settings;
  const frame::TPack& p = frame::G().config.Pack;
  utils::Err nameErr = CheckUserName(s.UserName);
  // The comparison with the package lists runs only for a name that passed the first check, so
  // nameErr keeps the first reason found.
  if (!nameErr)
    nameErr = CheckNotPackageUser(s.UserName, {p.Debootstrap, p.Base, p.Baseserver, p.Crypt, p.Gui.Base, p.Gui.Hard,
                                               p.Gui.Bullseye, p.Gui.NotBullseye, p.Gui.Elvees, p.Server, p.Zorv,
                                               p.Zorvutils, p.Expand});
  refusals.Fatal(nameErr, tr("invalid user name") + ": " + s.UserName, frame::kExitUsage, "option -u");
  refusals.Fatal(CheckPassword(s.UserPass), tr("invalid password") + ": " + s.UserName, frame::kExitUsage,
                 "option -p");
  refusals.Fatal(CheckPassword(s.RootPass), tr("invalid password") + ": root", frame::kExitUsage, "option -r");
}

void WriteKeyboardAnswers() {
  const std::string path = InTarget(kKbdConf);
  frame::ErrorCheck(utils::MakeFile(path, kKeyboardAnswers), tr("making file") + ": " + path, frame::kExitMakeFile);
}

// Creates the account, sets the passwords, then runs the remaining preconfiguration script.
// useradd has to come before chpasswd, which can only change an account that exists.
void Preconfigure() {
  frame::Globals& g = frame::G();
  const frame::RunSettings& s = g.settings;
  // A missing target would turn the paths below into paths of the live system.
  if (g.chrootDir.empty() || g.chrootPrefix.empty())
    frame::ErrorCheck(utils::MakeErr("the target is not mounted"), tr("Preconfiguration"), frame::kExitCommand);

  // The name must be free in the system just bootstrapped too.
  std::string passwd, group;
  // ReadWholeFile returns an error on failure, so "!" means the file was read. The name is
  // compared only when both files could be read; otherwise this check is skipped and useradd
  // decides.
  if (!utils::ReadWholeFile(InTarget("/etc/passwd"), passwd) && !utils::ReadWholeFile(InTarget("/etc/group"), group))
    frame::ErrorCheck(CheckNameFree(s.UserName, passwd, group), tr("invalid user name") + ": " + s.UserName,
                      frame::kExitUsage);

  // The account: without it nobody can log in, so each step is fatal. The passwords reach
  // chpasswd on its standard input only: no file anywhere, no argument list.
  const std::string accountStep = tr("account step");
  g.currentCommand = PreconfigLine(g.chrootPrefix, UseraddScript(g.config.ZorvLabel, s.UserName));
  frame::ErrorCheck(logging::DialogExec(g.mainShell, g.currentCommand, g.backTitle, tr("Preconfiguration")),
                    accountStep + ": useradd " + s.UserName, frame::kExitCommand);
  // A password given as a crypt(3) hash is set as it stands (chpasswd -e).
  auto chroot = s.ToolPaths.find("CHROOT");
  // The -e option applies to the whole input of one chpasswd run, so a hashed and a plain password
  // cannot share a call.
  for (const ChpasswdCall& call : ChpasswdCalls(s.UserName, s.UserPass, s.RootPass)) {
    std::vector<std::string> chpasswd = {chroot == s.ToolPaths.end() ? "chroot" : chroot->second, g.chrootDir,
                                         "/sbin/chpasswd"};
    if (call.hashed) chpasswd.push_back("-e");
    // Only the argument words go into currentCommand, not call.input, which keeps the passwords
    // out of it.
    g.currentCommand = utils::ShellWords(chpasswd);
    frame::ErrorCheck(logging::RunWithInput(chpasswd, call.input).err,
                      accountStep + ": chpasswd" + (call.hashed ? " -e" : ""), frame::kExitCommand);
  }

  // The rest keeps its tolerance: a failure is logged.
  g.currentCommand = PreconfigLine(g.chrootPrefix, PreconfigScript(s.ArchiveKeyring, s.TrustedKey));
  utils::Err err = logging::DialogExec(g.mainShell, g.currentCommand, g.backTitle, tr("Preconfiguration"));
  logging::Alert({err, "debug", tr("Preconfiguration")});
}

// A failed removal is logged and does not end the run.
void RemoveKeyboardAnswers() {
  const std::string path = InTarget(kKbdConf);
  utils::Err err;
  if (::unlink(path.c_str()) != 0) err = utils::MakeErr(utils::PathErrText("remove", path, errno));
  logging::Alert({err, "info", tr("remove file") + ": " + path});
}

void CopySshKeys(const std::string& authorizedKeys) {
  // Without a key file on the live system there is nothing to install, and .ssh is not created.
  if (!Exists(authorizedKeys)) return;
  using utils::ShellQuote;
  const std::string home = InTarget("/home/" + frame::G().settings.UserName);
  const std::string sshDir = home + "/.ssh";
  if (!Exists(sshDir))
    frame::ErrorCheck(utils::MakeDirAll(sshDir, 0755), tr("make dir") + ": " + sshDir, frame::kExitMakeDir);
  RunUnchecked("cp " + ShellQuote(authorizedKeys) + " " + ShellQuote(sshDir));
  // Comes after the copy so that -R covers the new file too. Owner and group are taken from the
  // user's .bashrc, because the account exists in the target and its name need not be known to the
  // live system.
  RunUnchecked("chown -R --reference=" + ShellQuote(home + "/.bashrc") + " " + ShellQuote(sshDir));
  // cp keeps the source's file name, so the file given must be called authorized_keys for this
  // path to match.
  RunUnchecked("chmod 0644 " + ShellQuote(sshDir + "/authorized_keys"));
}

void CopyProfileScripts() { RunUnchecked(kProfileScripts + utils::ShellQuote(InTarget("/etc/profile.d"))); }

void UseInternalSftpServer() {
  const std::string path = InTarget("/etc/ssh/sshd_config");
  std::string text;
  // A file that cannot be read is left alone; going on would replace it with the edit of an empty
  // text.
  if (utils::Err err = utils::ReadWholeFile(path, text)) {
    logging::Alert({err, "warn", tr("read file") + ": " + path});
    return;
  }
  // The file is rewritten in place: O_TRUNC drops the old content, and 0644 counts only when the
  // file has to be created.
  if (utils::Err err = utils::WriteWholeFile(path, UseInternalSftp(text), O_WRONLY | O_CREAT | O_TRUNC, 0644))
    logging::Alert({err, "warn", tr("write file") + ": " + path});
}

}  // namespace target
