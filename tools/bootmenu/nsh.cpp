/*
 * Writes startup.nsh, the script with which the UEFI shell starts the installed kernel, to the
 * root of the partition LocateEsp finds. RunMknsh builds the whole text through StartupScript
 * before it opens the file, so a refused name or command line leaves an existing script as it was.
 * The partition need not be a mount of its own here, as only its directory is used.
 */
#include "bootmenu/nsh.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "bootmenu/args.h"
#include "bootmenu/cmdline.h"
#include "utils/fdio.h"
#include "utils/strings.h"

namespace bootmenu {
namespace {

constexpr const char* kShellSpecials = "%^#\"<>|";

// Accepts the characters from space (0x20) to tilde (0x7e) except the special ones; a tab is
// refused as a control character.
utils::Err CheckShellText(const std::string& what, const std::string& text) {
  for (unsigned char c : text) {
    if (c < 0x20 || c >= 0x7f) return utils::MakeErr(what + " holds a control or non-ASCII character");
    if (std::string(kShellSpecials).find(static_cast<char>(c)) != std::string::npos)
      return utils::MakeErr(what + " holds the character " + std::string(1, static_cast<char>(c)) +
                            ", which the UEFI shell interprets (" + kShellSpecials + ")");
  }
  return std::nullopt;
}

}  // namespace

utils::Err StartupScript(const EspImages& img, const std::string& vg, const std::string& cmdline, std::string& out) {
  if (utils::Err err = CheckShellText("the command line", cmdline)) return err;
  // Spaces are allowed in the command line, but a file name with one would be split into two words
  // by the shell.
  for (const std::string& name : {img.productDir, img.kernel, img.initrd})
    if (name.find(' ') != std::string::npos || CheckShellText("the file name " + name, name))
      return utils::MakeErr("the file name \"" + name + "\" cannot be given to the UEFI shell");
  const std::string dir = "\\EFI\\" + img.productDir + "\\";
  // %i is the variable of the script's for loop: in the round for 2 the shell reads fs%i: as fs2:.
  std::string line = "fs%i:" + dir + img.kernel + " initrd=" + dir + img.initrd + " root=/dev/" + vg + "/root";
  const std::string extra = utils::TrimSpace(cmdline);
  if (!extra.empty()) line += " " + extra;
  // The loop needs no exit, because a kernel that starts takes over the machine. The last echo is
  // reached when no file system held the kernel or it could not be started.
  out = "@echo -off\n"
        "for %i in 0 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15\n"
        "  if exist fs%i:" + dir + img.kernel + " then\n"
        "    " + line + "\n"
        "  endif\n"
        "endfor\n"
        "echo \"cannot start " + dir + img.kernel + "\"\n";
  return std::nullopt;
}

int RunMknsh(const std::vector<std::string>& args, const std::string& mountsPath) {
  const Tool tool = Tool::Mknsh;
  ToolOptions opts;
  if (utils::Err err = ParseArgs(tool, args, opts)) {
    (void)utils::WriteAll(STDERR_FILENO, "mknsh: " + err->text + "\n" + Usage(tool));
    return 2;
  }
  if (opts.help) {
    (void)utils::WriteAll(STDOUT_FILENO, Usage(tool));
    return 0;
  }
  // Has to come before StartupScript, which appends opts.cmdline after the root= it writes itself.
  DropRoot(tool, opts);
  std::string table;
  if (utils::Err err = utils::ReadWholeFile(mountsPath, table)) {
    Say(tool, opts, "error", err->text);
    return 1;
  }
  const std::vector<MountEntry> mounts = ParseMounts(table);
  EspImages img;
  std::string script;
  utils::Err err = LocateEsp(opts.root, mounts, opts.version, img);
  if (!err) err = StartupScript(img, opts.vg, opts.cmdline, script);
  if (err) {
    Say(tool, opts, "error", err->text);
    return 1;
  }
  Say(tool, opts, "debug", "EFI system partition " + img.espDir + ", kernel \\EFI\\" + img.productDir + "\\" +
                               img.kernel + ", initrd " + img.initrd);
  const std::string path = img.espDir + "/startup.nsh";
  // O_TRUNC matters when the earlier script was longer, as its tail would otherwise remain after
  // the new text.
  if (utils::Err werr = utils::WriteWholeFile(path, script, O_WRONLY | O_CREAT | O_TRUNC, 0644)) {
    Say(tool, opts, "error", werr->text);
    return 1;
  }
  (void)::chmod(path.c_str(), 0644);  // an existing file keeps its mode otherwise; FAT may refuse
  Say(tool, opts, "info", "wrote " + path);
  return 0;
}

}  // namespace bootmenu
