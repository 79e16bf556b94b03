// The run settings: options, environment switches and start-up results.
#pragma once

#include <map>
#include <string>

namespace frame {

struct RunSettings {
  std::string ConfigFile, BaseDir, ProgName, Lang, LogDir, LogFile;
  std::string HostName, UserName, UserPass, RootPass, LogLevel, VgName, SizeList, RepoScope, Screws, ReportPath;
  bool Elvees = false, Force = false, Server = false, LogDisable = false, Percentage = false,
       ExpandDisable = false, NoHard = false, Verbose = false, OneShot = false, WaylandDisable = false,
       AutoLogin = false, GrubMenu = false, Virtio = false, CryptEnabled = false;
  bool Check = false;  // -check: judge the start-up, change nothing, install nothing
  std::string KernelVer, ArchiveKeyring, TrustedKey, LabelDir;
  std::map<std::string, std::string> ToolPaths;  // "DEBOOTSTRAP", "CHROOT", "CRYPTSETUP"

  // Set by start-up, read by the driver: the kernel pack entry, the invocation path.
  std::string KernelPack, InvocationPath;
};

}  // namespace frame
