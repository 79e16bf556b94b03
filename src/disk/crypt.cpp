/*
 * Turns a disk into an opened LUKS volume. FormatDisk finds the device in lsblk's JSON listing,
 * derives a passphrase from the board's serial, the disk's serial and a secret, and runs
 * cryptsetup twice with that passphrase on standard input: luksFormat, then luksOpen. The
 * passphrase is not stored here, so it has to be derivable again from the same inputs; a change to
 * its recipe would no longer match disks formatted before. Failures are returned as errors, and
 * the caller decides what follows.
 */
#include "disk/crypt.h"

#include <nlohmann/json.hpp>
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include "build_settings.h"
#include "frame/globals.h"
#include "logging/funcname.h"
#include "logging/input_exec.h"
#include "logging/logger.h"
#include "utils/fdio.h"
#include "utils/i18n.h"
#include "utils/strings.h"

namespace disk {
namespace {

// -J asks for JSON and -l for a flat list, so partitions stand beside their disks instead of
// nested below them. The rm column has to stay, since DecodeDevices refuses a device without it.
const char* const kListCommand = "lsblk -Jlo name,path,tran,type,fstype,serial,size,vendor,rm,uuid";
const char* const kCipher = "-c=gost-ecb";

// Clears a secret text before its memory is given back.
struct Wiped {
  std::string text;
  // OPENSSL_cleanse is used because a compiler may drop a plain memset on memory that is about to
  // be freed.
  ~Wiped() { OPENSSL_cleanse(text.data(), text.size()); }
};

std::string Hex(std::string_view bytes) {
  static const char* const kDigits = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  // unsigned char matters: a negative char would index outside the digit table. Byte 0xaf gives
  // "af".
  for (unsigned char c : bytes) {
    out.push_back(kDigits[c >> 4]);
    out.push_back(kDigits[c & 0x0f]);
  }
  return out;
}

// The SHA-512 digest of an empty input, 64 bytes.
std::string EmptyDigest() {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  // A failure gives an empty text, which generatePassphrase notices by the length.
  if (EVP_Digest("", 0, md, &len, EVP_sha512(), nullptr) != 1) return "";
  return std::string(reinterpret_cast<const char*>(md), len);
}

// A missing key and a JSON null both give an empty text, as lsblk writes null for a column without
// a value. A number, boolean or other type is an error that quotes what was found.
utils::Err TextField(const nlohmann::json& dev, const char* key, std::string& out) {
  auto it = dev.find(key);
  if (it == dev.end() || it->is_null()) {
    out.clear();
    return std::nullopt;
  }
  if (!it->is_string()) return utils::MakeErr(std::string("\"") + key + "\" is not a text: " + it->dump());
  out = it->get<std::string>();
  return std::nullopt;
}

}  // namespace

// Rebuilds the text by XOR of each piece with the mask for its position, so the pieces and the
// mask function must be changed together.
std::string CryptSecret() {
  std::string secret;
  for (unsigned i = 0; i < frame::build::kCryptSecretLength; ++i)
    secret.push_back(static_cast<char>(frame::build::kCryptSecretPieces[i] ^ frame::build::CryptSecretMask(i)));
  return secret;
}

// Accepts exactly kCryptSecretLen characters from space (0x20) to tilde (0x7e). The messages tell
// the length found but quote none of the text.
utils::Err CheckCryptSecret(const std::string& secret) {
  if (secret.size() != kCryptSecretLen)
    return utils::MakeErr(tr("the encryption secret has") + " " + std::to_string(secret.size()) + " " +
                          tr("characters instead of") + " " + std::to_string(kCryptSecretLen));
  for (unsigned char c : secret)
    if (c < 0x20 || c > 0x7e)
      return utils::MakeErr(tr("the encryption secret holds a character that is not printable ASCII"));
  return std::nullopt;
}

std::pair<std::string, utils::Err> GetBoardSN(const std::string& dmiDir) {
  std::string text;
  // product_uuid is read only when board_serial cannot be read. A serial that is readable but
  // empty or a placeholder is an error below, with no second source tried.
  if (utils::ReadWholeFile(dmiDir + "/board_serial", text)) {
    if (auto err = utils::ReadWholeFile(dmiDir + "/product_uuid", text)) return {"", err};
  }
  // The value becomes part of the passphrase, so the line end that comes with the file must not
  // get in.
  std::string sn = utils::TrimSpace(text);
  const std::string prefix = tr("board Serial Number is") + " ";
  if (sn.empty()) return {"", utils::MakeErr(prefix + tr("empty"))};
  if (sn == "null") return {"", utils::MakeErr(prefix + tr("nil"))};
  if (PlaceholderSerial(sn)) return {"", utils::MakeErr(prefix + tr("not filled"))};
  return {sn, std::nullopt};
}

bool PlaceholderSerial(const std::string& serial) {
  // What firmware writes, the same on every unit, where nobody set a serial.
  static const char* const kFillers[] = {
      "to be filled by o.e.m.", "default string", "not specified", "not applicable", "none",
      "system serial number", "base board serial number", "0123456789", "123456789",
      // the product UUID that many firmware builds leave in place
      "03000200-0400-0500-0006-000700080009"};
  // Trimmed and lower-cased, so "Default String " matches its entry in the table.
  const std::string lower = utils::ToLower(utils::TrimSpace(serial));
  for (const char* filler : kFillers)
    if (lower == filler) return true;
  // All zeros or all F's, with or without the UUID's dashes and blanks.
  std::string digits;
  for (char c : lower)
    if (c != '-' && c != ' ') digits.push_back(c);
  // "0000-0000" and "FFFF" count as placeholders, "00f0" does not, as it is neither all zeros nor
  // all F's. A text of dashes alone leaves no digits and is not matched; without the empty test it
  // would be, because find_first_not_of finds nothing in it.
  return !digits.empty() && (digits.find_first_not_of('0') == std::string::npos ||
                             digits.find_first_not_of('f') == std::string::npos);
}

// Checks the secret, the board serial and the digest before putting them together, so an error
// always comes with an empty passphrase.
std::pair<std::string, utils::Err> generatePassphrase(const std::string& serial, const std::string& dmiDir,
                                                      const std::string& secret) {
  Wiped fixed{secret};
  if (auto err = CheckCryptSecret(fixed.text)) return {"", err};
  auto [board, err] = GetBoardSN(dmiDir);
  if (err) return {"", err};
  const std::string digest = EmptyDigest();
  if (digest.size() != 64) return {"", utils::MakeErr("SHA-512")};
  // The order and the single blank are part of the recipe: board "AB" and serial "12" start the
  // result with 4142203132. The hex form is needed because the digest is raw bytes, which may
  // include zero or a line end.
  Wiped clear{board + " " + serial + fixed.text + digest};
  return {Hex(clear.text), std::nullopt};
}

utils::Err DecodeDevices(const std::string& json, Devices& out) {
  // Drops entries from an earlier call. After an error the list may still hold the devices decoded
  // before the bad one, so use it only on success.
  out.BlockDevs.clear();
  // With exceptions turned off, bad input gives a discarded value, tested on the next line.
  nlohmann::json doc = nlohmann::json::parse(json, nullptr, false);
  if (doc.is_discarded()) return utils::MakeErr("not JSON");
  if (!doc.is_object()) return utils::MakeErr("not a JSON object");
  auto list = doc.find("blockdevices");
  // No list means no devices, not a decoding error; findDisk reports the empty result itself.
  if (list == doc.end() || list->is_null()) return std::nullopt;
  if (!list->is_array()) return utils::MakeErr("\"blockdevices\" is not a list");
  for (const auto& dev : *list) {
    if (!dev.is_object()) return utils::MakeErr("a device is not a JSON object: " + dev.dump());
    BlockDevice d;
    // Pairs each key with the field it fills. The pointers refer to this pass's d, which is moved
    // away only after the table has been used.
    const std::pair<const char*, std::string*> texts[] = {
        {"name", &d.Name},     {"path", &d.Path},     {"tran", &d.Tran}, {"type", &d.Type},
        {"serial", &d.Serial}, {"size", &d.Size},     {"vendor", &d.Vendor},
        {"uuid", &d.UUID},     {"fstype", &d.FSType}};
    for (const auto& [key, field] : texts)
      if (auto err = TextField(dev, key, *field)) return err;
    auto rm = dev.find("rm");
    // A text such as "1" is refused as well as a missing key, so the removable flag is never a
    // guess.
    if (rm == dev.end() || !rm->is_boolean())
      return utils::MakeErr("\"rm\" is not a boolean: " + (rm == dev.end() ? std::string("missing") : rm->dump()));
    d.Rm = rm->get<bool>();
    out.BlockDevs.push_back(std::move(d));
  }
  return std::nullopt;
}

std::pair<BlockDevice, utils::Err> findDisk(const std::string& nameOrPath) {
  logging::TraceEntry();
  auto [out, err] = frame::G().mainShell.ShellExec(kListCommand);
  if (err) return {{}, err};
  Devices devices;
  if (auto bad = DecodeDevices(out, devices)) {
    logging::Alert({bad, "debug", tr("it is impossible to convert disk information to json format")});
    return {{}, utils::MakeErr(tr("it is impossible to convert disk information to json format") + ": " + out)};
  }
  if (devices.BlockDevs.empty()) return {{}, utils::MakeErr(tr("disks not found") + ": " + out)};
  // The pointers refer to entries of devices, which is not changed while they are in use; the
  // match is copied out on return.
  std::vector<const BlockDevice*> found;
  for (const auto& d : devices.BlockDevs)
    if (d.Name == nameOrPath || d.Path == nameOrPath) found.push_back(&d);
  // Several matches are refused just like none, so FormatDisk cannot go on with an ambiguous
  // device.
  if (found.size() != 1) return {{}, utils::MakeErr(tr("disk not found"))};
  return {*found[0], std::nullopt};
}

std::string CryptsetupPath() {
  const auto& tools = frame::G().settings.ToolPaths;
  auto it = tools.find("CRYPTSETUP");
  // An entry that is present but empty counts as not set.
  return it != tools.end() && !it->second.empty() ? it->second : "cryptsetup";
}

std::string DeviceText(const BlockDevice& d) {
  return "{Name:" + d.Name + " Path:" + d.Path + " Tran:" + d.Tran + " Type:" + d.Type + " Serial:" + d.Serial +
         " Size:" + d.Size + " Vendor:" + d.Vendor + " Rm:" + (d.Rm ? "true" : "false") + " UUID:" + d.UUID +
         " FSType:" + d.FSType + "}";
}

// Overwrites the device's LUKS header area, making earlier contents unreachable. The lookup and
// the passphrase come first, so an error in either leaves the disk untouched.
utils::Err FormatDisk(const std::string& path, const std::string& cryptName, const std::string& dmiDir) {
  logging::TraceEntry();
  auto [dev, err] = findDisk(path);
  if (err) return err;
  logging::Alert({std::nullopt, "debug", tr("disk information found") + ": " + DeviceText(dev)});
  auto [phrase, perr] = generatePassphrase(dev.Serial, dmiDir);
  if (perr) return perr;
  // Lives until both cryptsetup runs are over and is cleared on each return after this point.
  Wiped passphrase{std::move(phrase)};
  logging::Alert(
      {std::nullopt, "info", tr("Formatting and encoding disk") + " " + dev.Path + " " + tr("by CryptoPro GOST")});
  const std::string cryptsetup = CryptsetupPath();
  // -q suppresses the confirmation question, as standard input carries the passphrase and not an
  // answer. The final "-" names standard input as the key source, so the passphrase is not among
  // the arguments.
  if (auto run = logging::RunWithInput({cryptsetup, "-q", "luksFormat", kCipher, dev.Path, "-"}, passphrase.text);
      run.err) {
    logging::Alert({run.err, "debug", "luksFormat"});
    return utils::MakeErr(tr("error encryption disk") + ": " + dev.Path);
  }
  // The "Ok" error is only the text for the log entry; nothing has failed and the run goes on.
  logging::Alert({utils::MakeErr("Ok"), "info", "luksFormat"});
  // The mapping is named after the disk plus cryptName: "sda" and "_crypt" give
  // /dev/mapper/sda_crypt. If this step fails, the disk stays formatted, as luksFormat is not
  // undone.
  if (auto run = logging::RunWithInput({cryptsetup, "luksOpen", dev.Path, dev.Name + cryptName, "-"}, passphrase.text);
      run.err) {
    logging::Alert({run.err, "debug", "luksOpen"});
    return utils::MakeErr(tr("error opening encrypted disk") + ": " + dev.Path);
  }
  logging::Alert({utils::MakeErr("Ok"), "info", "luksOpen"});
  return std::nullopt;
}

}  // namespace disk
