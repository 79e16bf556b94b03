#include "target/packages.h"

#include <re2/re2.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <utility>
#include <vector>

#include "frame/exit_status.h"
#include "frame/fatal.h"
#include "frame/globals.h"
#include "logging/dialog.h"
#include "logging/funcname.h"
#include "logging/logger.h"
#include "utils/fdio.h"
#include "utils/files.h"
#include "utils/i18n.h"
#include "utils/strings.h"

namespace target {
namespace {

// The group scripts, run inside the target in their double-quoted form: the outer shell
// removes the quotes and the "\$" escapes, the inner "bash -e" loops. A failure inside
// "&&" does not stop the script, so only the last package decides its status.
// DEBIAN_FRONTEND is exported so that no package asks a question in the progress box.
// The install script also names every package that failed both tries in a file of the
// target (%f), keeping the last package's status as the script's.
constexpr const char* kInstallScript =
    "\"\nexport DEBIAN_FRONTEND=noninteractive;\nfor ix in %s; do\n\tfor iy in {0..1}; do\n"
    "\t\tapt-get install --no-install-recommends -y \\${ix} 2>/dev/null && break;\n\tdone;\n"
    "\tst=\\$?;\n\t[ \\${st} -eq 0 ] || echo \\${ix} >>%f;\ndone;\nexit \\${st:-0}\"";
constexpr const char* kPurgeScript =
    "\"\nexport DEBIAN_FRONTEND=noninteractive;\nfor ix in %s; do\n\tfor iy in {0..1}; do\n"
    "\t\tapt-get purge -y \\${ix} 2>/dev/null && break;\n\tdone;\ndone\"";
constexpr const char* kAutoremoveScript = "\"apt -y autoremove 2>/dev/null\"";
constexpr const char* kRestartConsole = "systemctl restart console-setup";

// The one-shot autostart entry; %s is the entry's directory below the target's root.
constexpr const char* kOneShotEntry =
    "\n[Desktop Entry]\n"
    "Version=1.0\n"
    "Name=OneShot\n"
    "Comment=Fist congigure desktop\n"
    "Exec=desktop_icons enable\t&& \\\n"
    "\t window_buttons enable\t&& \\\n"
    "\t display_sleep_off\t\t&& \\\n"
    "\t gnome_rdp enable\t\t&& \\\n"
    "\t set_timezone\t\t\t&& \\\n"
    "\t rm -f /%s/oneshot.desktop\n"
    "\n"
    "Terminal=false\n"
    "Type=Application\n"
    "#Actions=Quit;\n"
    "#X-GNOME-UsesNotifications=true";

// A translated message with its one "%s" filled.
std::string Fill(const std::string& text, const std::string& value) { return utils::ReplaceAll(text, "%s", value); }

// The list as words for the loop: each package one literal word for the target's shell,
// escaped for the double quotes around the script.
std::string LoopWords(const std::string& list) {
  std::string words;
  for (const std::string& w : utils::Fields(list)) {
    if (!words.empty()) words += ' ';
    words += utils::EscapeDoubleQuoted(utils::ShellQuote(w));
  }
  return words;
}

utils::Err Wrap(const std::string& alias, const char* script, const std::string& boxText, const std::string& funcName) {
  logging::Alert({std::nullopt, "trace", tr("entering to function") + ": " + funcName + " <- " + alias});
  frame::Globals& g = frame::G();
  g.currentCommand = g.chrootPrefix + utils::ReplaceAll(script, "%s", LoopWords(packs(alias)));
  return logging::DialogExec(g.mainShell, g.currentCommand, g.backTitle, Fill(boxText, alias));
}

// The file in the target's /tmp where the install script names the packages it could not
// install; removed when the group step ends.
class FailedList {
 public:
  FailedList() {
    std::string name = frame::G().chrootDir + "/tmp/zorv-failed-XXXXXX";
    const int fd = ::mkstemp(name.data());
    if (fd < 0) {
      logging::Alert({utils::MakeErr(utils::PathErrText("mkstemp", name, errno)), "warn", tr("making file")});
      return;
    }
    ::close(fd);
    path_ = name;
  }
  ~FailedList() {
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  FailedList(const FailedList&) = delete;
  FailedList& operator=(const FailedList&) = delete;

  // The file as the target's shell names it, escaped for the double-quoted script.
  std::string InTarget() const {
    if (path_.empty()) return "/dev/null";
    return utils::EscapeDoubleQuoted(utils::ShellQuote(path_.substr(frame::G().chrootDir.size())));
  }
  // Every package named in the file, at warn.
  void Report(const std::string& alias) const {
    std::string text;
    if (path_.empty() || utils::ReadWholeFile(path_, text)) return;
    for (const std::string& name : utils::Fields(text))
      logging::Alert({std::nullopt, "warn", Fill(tr("package of the %s group not installed"), alias) + ": " + name});
  }

 private:
  std::string path_;
};

// A group step: the group installed, or the run ends with 21 and "install <name> pack".
void InstallGroup(const std::string& alias, const std::string& name) {
  const auto start = std::chrono::steady_clock::now();
  const std::string msg = Fill(tr("install %s pack"), name);
  frame::ErrorCheck(InstallWrap(alias), msg, frame::kExitCommand);
  frame::G().installedGroups.push_back(alias);
  frame::TimeIsDone(msg + ": " + tr("completed"), start);
}
void InstallGroup(const std::string& alias) { InstallGroup(alias, alias); }

void PurgeGroup(const std::string& alias) {
  const auto start = std::chrono::steady_clock::now();
  frame::ErrorCheck(PurgeWrap(alias), tr("purge packs"), frame::kExitCommand);
  frame::TimeIsDone(Fill(tr("purge %s pack"), alias) + ": " + tr("completed"), start);
}

// The Pack field named by alias with its first letter upper-cased ("base" is Base).
const std::string* PackField(const std::string& alias) {
  const frame::TPack& p = frame::G().config.Pack;
  const std::pair<const char*, const std::string*> fields[] = {
      {"Debootstrap", &p.Debootstrap}, {"Base", &p.Base},     {"Baseserver", &p.Baseserver},
      {"Crypt", &p.Crypt},             {"Server", &p.Server}, {"Zorv", &p.Zorv},
      {"Zorvutils", &p.Zorvutils},     {"Expand", &p.Expand}, {"Purge", &p.Purge}};
  std::string name = alias;
  if (!name.empty()) name[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
  for (const auto& [field, text] : fields)
    if (name == field) return text;
  return nullptr;
}

std::string GuiList() {
  const frame::Globals& g = frame::G();
  const frame::TGuiPacks& gui = g.config.Pack.Gui;
  std::string list = gui.Base;
  if (!g.settings.NoHard) list += " " + gui.Hard;
  list += " " + (g.config.CodeName == "bullseye" ? gui.Bullseye : gui.NotBullseye);
  if (g.settings.Elvees) list += " " + gui.Elvees;
  return list;
}

}  // namespace

std::string packs(const std::string& alias) {
  logging::Alert({std::nullopt, "trace", tr("entering to function") + ": packs"});
  std::string list;
  if (alias == "gui") {
    list = GuiList();
  } else if (alias == "kernel") {
    if (frame::PickBoard(frame::G().config.Pack.Kernel, list)) list.clear();
  } else if (const std::string* field = PackField(alias)) {
    list = *field;
  }
  list = utils::TrimSpace(list);
  if (list.empty())
    logging::Alert({utils::MakeErr("not correct"), "warn", tr("getting a list of packages from an alias")});
  else
    logging::Alert({std::nullopt, "debug", tr("list of packages for installing: ") + list});
  return list;
}

utils::Err InstallWrap(const std::string& alias) {
  const FailedList failed;
  const std::string script = utils::ReplaceAll(kInstallScript, "%f", failed.InTarget());
  utils::Err err = Wrap(alias, script.c_str(), tr("Install %s pack"), logging::GetCurrentFuncName());
  failed.Report(alias);
  return err;
}

utils::Err PurgeWrap(const std::string& alias) {
  return Wrap(alias, kPurgeScript, tr("Purge %s pack"), logging::GetCurrentFuncName());
}

utils::Err MakeOneShot(const std::string& userName) {
  logging::TraceEntry();
  const std::string& root = frame::G().chrootDir;
  const std::string dir = "home/" + userName + "/.config" + "/autostart";
  const std::string full = root + "/" + dir;
  struct stat st;
  if (::stat(full.c_str(), &st) != 0 && ::mkdir(full.c_str(), 0755) != 0)
    return utils::MakeErr("Mkdir: " + utils::PathErrText("mkdir", full, errno));
  const std::string entry = full + "/oneshot.desktop";
  if (utils::Err err = utils::MakeFile(entry, utils::ReplaceAll(kOneShotEntry, "%s", dir)))
    return utils::MakeErr("MakeFile: " + err->text);
  // The entry deletes itself as the user: the directory must be the user's.
  const std::string home = root + "/home/" + userName;
  if (::stat(home.c_str(), &st) != 0) return utils::MakeErr("Chown: " + utils::PathErrText("stat", home, errno));
  for (const std::string& path : {full, entry})
    if (::lchown(path.c_str(), st.st_uid, st.st_gid) != 0)
      return utils::MakeErr("Chown: " + utils::PathErrText("chown", path, errno));
  return std::nullopt;
}

void DropMesa() {
  static const RE2 kMesa("mesa ");
  if (!kMesa.ok()) {
    logging::Alert({utils::MakeErr(kMesa.error()), "warn", tr("make regexp compile") + ": mesa"});
    return;
  }
  RE2::GlobalReplace(&frame::G().config.Pack.Gui.Base, kMesa, "");
}

void ChoosePackages() {
  logging::TraceEntry();
  frame::Globals& g = frame::G();
  frame::RunSettings& s = g.settings;
  if (s.Force || s.Elvees) {
    s.ExpandDisable = true;
    return;
  }
  if (s.ExpandDisable) return;

  std::vector<std::string> words;
  if (s.Server) words = utils::Fields(g.config.Pack.Server);
  for (std::string& w : utils::Fields(g.config.Pack.Expand)) words.push_back(std::move(w));
  std::string items;
  for (const std::string& w : words) {
    const std::string word = utils::ShellQuote(w);
    items += word + " " + word + " off ";
  }
  std::string chosen;
  if (!words.empty())  // a list without entries cannot be shown; nothing can be chosen
    chosen = logging::DialogCheckList(g.mainShell, g.backTitle, tr("List avaliable packages"),
                                      tr("Choose an packages"), items)
                 .out;
  logging::Alert({std::nullopt, "debug", tr("selected packages") + ": " + chosen});
  if (chosen.empty())
    s.ExpandDisable = true;
  else
    g.config.Pack.Expand = chosen;
}

void InstallPackageGroups(const DesktopHooks& hooks) {
  logging::TraceEntry();
  frame::Globals& g = frame::G();
  const frame::RunSettings& s = g.settings;
  InstallGroup("base");
  g.currentCommand = kRestartConsole;
  frame::ErrorCheck(g.mainShell.ShellExec(g.currentCommand).err, tr("restart console-setup"), frame::kExitCommand);
  InstallGroup("crypt");
  InstallGroup("zorvutils");
  if (!s.ExpandDisable && !s.Elvees) InstallGroup("expand");
  if (s.Server) {
    InstallGroup("baseserver");
    return;
  }
  if (s.Virtio) DropMesa();
  InstallGroup("gui");
  if (hooks.afterGui) hooks.afterGui();
  PurgeGroup("purge");
  if ((s.WaylandDisable || s.AutoLogin) && hooks.afterPurge) hooks.afterPurge();
  if (s.OneShot)
    if (utils::Err err = MakeOneShot(s.UserName))
      logging::Alert({err, "warn", tr("one-shot autostart entry") + ": " + s.UserName});
}

void InstallDistributionAndKernel() {
  logging::TraceEntry();
  InstallGroup("zorv", "Zorv");
  InstallGroup("kernel");
}

void Autoremove() {
  logging::TraceEntry();
  frame::Globals& g = frame::G();
  const std::string text = tr("Autoremove pack") + " " + tr("completed");
  g.currentCommand = g.chrootPrefix + kAutoremoveScript;
  frame::ErrorCheck(logging::DialogExec(g.mainShell, g.currentCommand, g.backTitle, text), text,
                    frame::kExitCommand);
}

}  // namespace target
