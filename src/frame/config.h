// The installation configuration: what describes the distribution rather than the run.
#pragma once

#include <string>
#include <vector>

#include "utils/error.h"

namespace frame {

struct TBoardTexts {  // cmdline: a text per board and the name of the board in use
  std::string Default, Bm1000, Bs1000, Mcom03;
};
struct TVendor {
  std::string Name, Site, Wiki;
};
struct TDeveloper {
  std::string Name, Mail;
};
struct TSizes {
  std::string Swap, Root, Home;
};
struct TDefSize {
  TSizes Gui, NoGui;
};
struct TRepoUrl {
  std::string Snapshot, Internal, Public, Locl;
};
struct TGuiPacks {
  std::string Base, Hard, Bullseye, NotBullseye, Elvees;
};
struct TKernelPacks {
  std::string Default, Bm1000, Bs1000, Mcom03, Elpitech;
};
struct TPack {
  std::string Debootstrap, Base, Baseserver, Crypt;
  TGuiPacks Gui;
  std::string Server, Zorv, Zorvutils, Expand;
  TKernelPacks Kernel;
  std::string Purge;
};

struct TConfig {
  std::string CryptName, ZorvLabel, Region, Device, Arch, VolGroup, CodeName, Distribution;
  bool Standalone = false;
  bool Server = false;
  std::string KernelName, InitrdName, BootPath;
  TBoardTexts CmdLine;
  TVendor Vendor;
  TDeveloper Developer;
  TDefSize DefSize;
  TSizes PartSize;
  TRepoUrl RepoUrl;
  std::string ServersNtp;
  TPack Pack;
};

// Decodes the YAML text; the error names what does not decode.
utils::Err DecodeConfig(const std::string& text, TConfig& out);

// The per-board pick: Default names the board whose entry is used ("default" picks
// Default itself). The result is trimmed. An error when Default names no field.
utils::Err PickBoard(const TBoardTexts& section, std::string& out);
utils::Err PickBoard(const TKernelPacks& section, std::string& out);

enum class RepoMoment { Bootstrap, Final };

struct RepoChoice {
  std::string url;        // the address for the main source file
  std::string snapshot;   // a second source (final, internal scope only), else empty
  std::string keyFile;    // archive key file name in the assets directory
};

// Which repository and archive key a moment of the installation uses.
RepoChoice ChooseRepo(const TConfig& config, RepoMoment moment, const std::string& repoScope);

// The default -c value: the directory of the invocation path, "/", its base name and
// ".yml" (/usr/sbin/setup gives /usr/sbin/setup.yml).
std::string DefaultConfigFile(const std::string& invocationPath);

// The lookup, reading and decoding of LoadConfig without its way out: none and out filled,
// or the error and the status a run ends with (22, 6, 19). The per-board picks are not
// judged here.
utils::Err ReadConfig(const std::string& invocationPath, std::string& configFile, TConfig& out, int& status,
                      const std::string& etcDir = "/etc");

// The per-board picks a run needs, of pack.kernel and of cmdline: an error text for each
// that names no entry, naming its key.
std::vector<std::string> BoardPickProblems(const TConfig& config);

// The start-up step that finds, reads and decodes the configuration. configFile is the
// -c value; when it is empty or does not exist, the base name of the invocation path +
// ".yml" in the working directory, then in /etc, is used instead, and configFile becomes
// the name used. Only a regular file (links followed) of at most 1 MiB is read. The
// per-board picks of Pack.Kernel and CmdLine must succeed. On failure prints the start-up
// error and ends the run (throws ExitRequest): 22 when no file exists, 6 when it cannot
// be read or is not such a file, 19 when it does not decode.
void LoadConfig(const std::string& invocationPath, std::string& configFile, TConfig& out);

// The same with the directory of the last fallback given instead of /etc.
void LoadConfig(const std::string& invocationPath, std::string& configFile, TConfig& out,
                const std::string& etcDir);

}  // namespace frame
