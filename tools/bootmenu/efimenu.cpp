/*
 * Creates the firmware boot entry, or prints the efibootmgr command that would. RunMkefimenu goes
 * from the options to the mount table, the mounted root volume, the boot partition below it and
 * that partition's disk and number in sysfs, and the first step that fails ends it. Only after
 * that, and only with -c, are earlier entries removed and the new one created. Programs are
 * started through the ArgvRunner passed in, so the decisions do not depend on how a process is
 * run.
 */
#include "bootmenu/efimenu.h"

#include <limits.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <cerrno>
#include <cstring>

#include "bootmenu/args.h"
#include "bootmenu/cmdline.h"
#include "bootmenu/entries.h"
#include "utils/fdio.h"
#include "utils/paths.h"
#include "utils/strings.h"

extern char** environ;

namespace bootmenu {
namespace {

// Falls back to the path as given when it cannot be resolved; PartitionOf uses this to notice a
// sysfs entry that did not resolve.
std::string RealPath(const std::string& path) {
  char buf[PATH_MAX];
  return ::realpath(path.c_str(), buf) ? std::string(buf) : path;
}

class Spawner : public ArgvRunner {
 public:
  utils::Err Run(const std::vector<std::string>& argv) override { return Spawn(argv, nullptr); }
  utils::Err Capture(const std::vector<std::string>& argv, std::string& out) override { return Spawn(argv, &out); }

 private:
  // Starts the program, reads its output to the end when out is given, then waits for it. Output
  // is appended to out as it arrives, so a program that fails later still leaves there what it had
  // printed.
  utils::Err Spawn(const std::vector<std::string>& argv, std::string* out) {
    std::vector<char*> cargv;
    for (const std::string& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
    cargv.push_back(nullptr);
    int fds[2] = {-1, -1};
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    if (out) {
      // Both ends close on exec, so the child keeps just the copy that dup2 puts on its standard
      // output, which does not inherit the flag.
      if (::pipe2(fds, O_CLOEXEC) != 0) return utils::MakeErr(std::string("pipe: ") + std::strerror(errno));
      ::posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    }
    pid_t pid;
    // The error number is the return value here, not errno, hence strerror(rc) below.
    int rc = ::posix_spawnp(&pid, cargv[0], &actions, nullptr, cargv.data(), environ);
    ::posix_spawn_file_actions_destroy(&actions);
    // Our copy of the write end has to be closed before reading, or read would never see the end
    // of the output. Reading comes before waitpid because a child that fills the pipe blocks until
    // someone empties it.
    if (out) {
      ::close(fds[1]);
      if (rc == 0) {
        char buf[4096];
        ssize_t n;
        while ((n = ::read(fds[0], buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
          if (n > 0) out->append(buf, static_cast<size_t>(n));
      }
      ::close(fds[0]);
    }
    if (rc != 0) return utils::MakeErr("cannot start " + argv[0] + ": " + std::strerror(rc));
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0)
      if (errno != EINTR) return utils::MakeErr("wait for " + argv[0] + ": " + std::strerror(errno));
    // Exit status 0 alone counts as success; any other status is turned into an error text.
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return std::nullopt;
    if (WIFEXITED(status)) return utils::MakeErr(argv[0] + ": exit status " + std::to_string(WEXITSTATUS(status)));
    return utils::MakeErr(argv[0] + ": killed by signal " + std::to_string(WTERMSIG(status)));
  }
};

}  // namespace

ArgvRunner& SpawnRunner() {
  static Spawner spawner;
  return spawner;
}

// For /dev/nvme0n1p1 the sysfs entry resolves to a path ending in nvme0n1/nvme0n1p1, so its parent
// directory names the disk without any cutting of digits from the name. out is filled in after all
// checks have passed.
utils::Err PartitionOf(const std::string& device, const std::string& sysBlock, EspDevice& out) {
  // Resolving first turns a link such as one in /dev/disk/by-uuid into the kernel name, which
  // sysfs uses.
  const std::string name = utils::BaseName(RealPath(device));
  const std::string entry = sysBlock + "/" + name;
  std::string number;
  if (utils::Err err = utils::ReadWholeFile(entry + "/partition", number))
    return utils::MakeErr(device + " is not a disk partition (" + err->text + ")");
  number = utils::TrimSpace(number);
  char* end = nullptr;
  long part = std::strtol(number.c_str(), &end, 10);
  // strtol stops at the first character that is no digit, so *end catches text such as "1x";
  // partition numbers start at 1.
  if (number.empty() || *end != '\0' || part <= 0)
    return utils::MakeErr("unexpected partition number \"" + number + "\" in " + entry + "/partition");
  const std::string resolved = RealPath(entry);
  // Entries in /sys/class/block are links, so an unchanged path means nothing was resolved, and
  // its parent would be the class directory instead of a disk.
  if (resolved == entry) return utils::MakeErr("cannot resolve " + entry + " to its disk");
  out.partition = "/dev/" + name;
  out.disk = "/dev/" + utils::BaseName(utils::DirName(resolved));
  out.part = static_cast<int>(part);
  return std::nullopt;
}

// The options string with its spaces is one element of the list and reaches efibootmgr as one
// argument, so nothing is quoted here.
std::vector<std::string> EfibootmgrArgs(const EspDevice& dev, const EspImages& img, const std::string& vg,
                                        const std::string& cmdline, const std::string& label) {
  const std::string dir = "\\EFI\\" + img.productDir + "\\";
  std::string options = "initrd=" + dir + img.initrd + " root=/dev/" + vg + "/root";
  const std::string extra = utils::TrimSpace(cmdline);
  if (!extra.empty()) options += " " + extra;
  return {"efibootmgr", "--create",        "--disk",  dev.disk,  "--part",    std::to_string(dev.part),
          "--label",    label,             "--loader", dir + img.kernel, "--unicode", options};
}

namespace {

// A reinstallation replaces the entries of its label on its own disk, and those whose
// partition is gone; another disk's system keeps its entry. Every decision is logged.
void ReplaceEntries(Tool tool, const ToolOptions& opts, const EspDevice& dev, ArgvRunner& runner) {
  std::string listing;
  // A failure in this function gives a warning and nothing more: the new entry is still created.
  if (utils::Err err = runner.Capture({"efibootmgr", "-v"}, listing)) {
    Say(tool, opts, "warn", "cannot list the boot entries: " + err->text);
    return;
  }
  const std::vector<LabelledEntry> entries = EntriesLabelled(listing, opts.label);
  if (entries.empty()) return;
  std::string pairs;
  std::vector<Partition> partitions;
  // When lsblk fails, partitions stays empty and JudgeEntries keeps every entry.
  if (utils::Err err = runner.Capture({"lsblk", "--pairs", "--paths", "--output", "NAME,PKNAME,PARTUUID"}, pairs))
    Say(tool, opts, "warn", "cannot list the partitions: " + err->text);
  else
    partitions = ParsePartitions(pairs);
  for (const EntryVerdict& v : JudgeEntries(entries, partitions, dev.partition)) {
    const std::string what = "boot entry Boot" + v.number + " \"" + opts.label + "\"";
    if (!v.remove)
      Say(tool, opts, "info", "kept the " + what + ": " + v.reason);
    else if (utils::Err err = runner.Run({"efibootmgr", "-b", v.number, "-B"}))
      Say(tool, opts, "warn", "cannot remove the earlier " + what + " (" + v.reason + "): " + err->text);
    else
      Say(tool, opts, "info", "removed the earlier " + what + ": " + v.reason);
  }
}

}  // namespace

int RunMkefimenu(const std::vector<std::string>& args, ArgvRunner& runner, const std::string& mountsPath,
                 const std::string& sysBlock) {
  const Tool tool = Tool::Mkefimenu;
  ToolOptions opts;
  if (utils::Err err = ParseArgs(tool, args, opts)) {
    (void)utils::WriteAll(STDERR_FILENO, "mkefimenu: " + err->text + "\n" + Usage(tool));
    return 2;
  }
  if (opts.help) {
    (void)utils::WriteAll(STDOUT_FILENO, Usage(tool));
    return 0;
  }
  DropRoot(tool, opts);
  std::string table;
  if (utils::Err err = utils::ReadWholeFile(mountsPath, table)) {
    Say(tool, opts, "error", err->text);
    return 1;
  }
  const std::vector<MountEntry> mounts = ParseMounts(table);
  std::string root;
  EspImages img;
  EspDevice dev;
  utils::Err err = RootOfVolumeGroup(mounts, opts.vg, root);
  // Each step runs only while err is empty. img.mount points into mounts, so mounts must stay
  // alive and unchanged as long as img is used.
  if (!err) err = LocateEsp(root, mounts, opts.version, img);
  // LocateEsp also accepts a directory that is not in the mount table, but then there is no source
  // device from which to derive the disk.
  if (!err && !img.mount) err = utils::MakeErr(img.espDir + " is not a mounted EFI system partition");
  if (!err) err = PartitionOf(img.mount->source, sysBlock, dev);
  if (err) {
    Say(tool, opts, "error", err->text);
    return 1;
  }
  const std::vector<std::string> argv = EfibootmgrArgs(dev, img, opts.vg, opts.cmdline, opts.label);
  // Without -c the tool ends here, before any program is run.
  if (!opts.create) {
    (void)utils::WriteAll(STDOUT_FILENO, utils::ShellWords(argv) + "\n");
    return 0;
  }
  // Earlier entries must go before the new one is made: listed afterwards, the new entry would
  // carry the same label and sit on the same disk, and would be removed with them.
  ReplaceEntries(tool, opts, dev, runner);
  Say(tool, opts, "debug", utils::ShellWords(argv));
  if (utils::Err rerr = runner.Run(argv)) {
    Say(tool, opts, "error", rerr->text);
    return 1;
  }
  Say(tool, opts, "info", "boot entry \"" + opts.label + "\" created on " + dev.disk + " partition " +
                              std::to_string(dev.part));
  return 0;
}

}  // namespace bootmenu
