// The encrypted physical volume: a LUKS volume with the GOST cipher whose passphrase is
// derived from the board's serial number, the device's serial number and the build's secret.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "utils/error.h"

namespace disk {

// One element of the block device listing of "lsblk -J"; a null text is empty.
struct BlockDevice {
  std::string Name, Path, Tran, Type, Serial, Size, Vendor;
  bool Rm = false;
  std::string UUID, FSType;
};

struct Devices {
  std::vector<BlockDevice> BlockDevs;
};

inline constexpr const char* kDmiDir = "/sys/devices/virtual/dmi/id";

// Length of the build's encryption secret.
inline constexpr size_t kCryptSecretLen = 20;

// The build's encryption secret, assembled from its pieces.
std::string CryptSecret();

// None when secret is usable: exactly 20 one-byte (printable ASCII) characters. The error
// tells what is wrong without showing the secret.
utils::Err CheckCryptSecret(const std::string& secret);

// The board's serial number from dmiDir/board_serial, or dmiDir/product_uuid when the
// first cannot be read. Empty, "null", "To be filled by O.E.M." and the other fillers of
// PlaceholderSerial are errors: every unit with such a value would share one passphrase.
std::pair<std::string, utils::Err> GetBoardSN(const std::string& dmiDir = kDmiDir);

// True for a value that firmware puts where no serial was set ("Default string", "Not
// Specified", an all-zero or all-F UUID, ...), compared without regard to case.
bool PlaceholderSerial(const std::string& serial);

// The passphrase for a device with this serial: the hexadecimal text of board serial,
// a blank, the device serial and the secret, followed by the SHA-512 digest of nothing.
std::pair<std::string, utils::Err> generatePassphrase(const std::string& serial, const std::string& dmiDir = kDmiDir,
                                                      const std::string& secret = CryptSecret());

// Decodes the output of "lsblk -J": an error names what does not decode.
utils::Err DecodeDevices(const std::string& json, Devices& out);

// The one device of the listing whose name or path is nameOrPath.
std::pair<BlockDevice, utils::Err> findDisk(const std::string& nameOrPath);

// The cryptsetup program found at start-up ("cryptsetup" through the search path before).
std::string CryptsetupPath();

// "{Name:sda2 Path:/dev/sda2 ...}": every field of a device, for the log.
std::string DeviceText(const BlockDevice& d);

// Formats the device as a LUKS volume with the GOST cipher and opens it as
// /dev/mapper/<kernel name><cryptName>. The passphrase goes to cryptsetup on its standard
// input only.
utils::Err FormatDisk(const std::string& path, const std::string& cryptName, const std::string& dmiDir = kDmiDir);

}  // namespace disk
