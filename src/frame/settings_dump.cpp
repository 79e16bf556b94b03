/*
 * Appends label and value pairs to one string, mostly from RunSettings, with Standalone, CodeName,
 * Distribution and PartSize taken from TConfig.
 */
#include "frame/settings_dump.h"

namespace frame {
namespace {

const char* Bool(bool b) { return b ? "true" : "false"; }

}  // namespace

std::string SettingsDump(const RunSettings& s, const TConfig& c) {
  std::string out;
  out += "ConfigFile: " + s.ConfigFile;
  out += ", BaseDir: " + s.BaseDir;
  out += ", HostName: " + s.HostName;
  out += ", UserName: " + s.UserName;
  // The mask is fixed, so the line shows neither a password's length nor whether one was set. The
  // std::string wrapper is needed because two C strings cannot be added.
  out += std::string(", UserPass: ") + kSecretMask;
  out += std::string(", RootPass: ") + kSecretMask;
  out += std::string(", Force: ") + Bool(s.Force);
  out += std::string(", LogDisable: ") + Bool(s.LogDisable);
  out += std::string(", Percentage: ") + Bool(s.Percentage);
  out += std::string(", Standalone: ") + Bool(c.Standalone);
  out += std::string(", ExpandDisable: ") + Bool(s.ExpandDisable);
  out += ", Screws: " + s.Screws;
  out += ", CodeName: " + c.CodeName;
  out += ", Distribution: " + c.Distribution;
  out += std::string(", OneShot: ") + Bool(s.OneShot);
  out += std::string(", WaylandDisable: ") + Bool(s.WaylandDisable);
  out += std::string(", GrubMenu: ") + Bool(s.GrubMenu);
  out += std::string(", Virtio: ") + Bool(s.Virtio);
  // The three sizes are texts separated by blanks; an empty swap size gives "{ root home}", with
  // the blank still there.
  out += ", PartSize: {" + c.PartSize.Swap + " " + c.PartSize.Root + " " + c.PartSize.Home + "}";
  out += std::string(", Server: ") + Bool(s.Server);
  out += std::string(", Verbose: ") + Bool(s.Verbose);
  out += std::string(", AutoLogin: ") + Bool(s.AutoLogin);
  out += ", KernelVer: " + s.KernelVer;
  return out;
}

}  // namespace frame
