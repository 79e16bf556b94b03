/*
 * Decides which earlier firmware entries go, working on text and lists alone. EntriesLabelled
 * takes boot numbers and GUIDs from the efibootmgr listing, ParsePartitions takes devices, disks
 * and GUIDs from the lsblk output, and JudgeEntries joins the two by GUID. Both parsers lower-case
 * the GUIDs because the join compares them exactly.
 */
#include "bootmenu/entries.h"

#include <re2/re2.h>

#include "utils/strings.h"

namespace bootmenu {

std::vector<LabelledEntry> EntriesLabelled(const std::string& listing, const std::string& label) {
  // The label runs up to the first tab and the device path follows it. "Boot0003* Zorv Linux"
  // gives the number 0003 and the name "Zorv Linux"; a line such as "BootOrder: 0003" does not
  // match, as four hexadecimal digits must follow "Boot".
  static const RE2 kEntry("Boot([0-9A-Fa-f]{4})\\*? ([^\t]*)(\t.*)?");
  static const RE2 kGptPartition("HD\\([0-9]+,GPT,([0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-"
                                 "[0-9A-Fa-f]{12}),");
  std::vector<LabelledEntry> out;
  for (const std::string& line : utils::Split(listing, "\n")) {
    std::string number, name, path, guid;
    if (!RE2::FullMatch(utils::TrimSpace(line), kEntry, &number, &name, &path) || utils::TrimSpace(name) != label)
      continue;
    // Without a match guid stays empty, and JudgeEntries keeps such an entry.
    RE2::PartialMatch(path, kGptPartition, &guid);
    out.push_back({number, utils::ToLower(guid)});
  }
  return out;
}

std::vector<Partition> ParsePartitions(const std::string& pairs) {
  static const RE2 kPair("\\s*([A-Z_:-]+)=\"([^\"]*)\"");
  std::vector<Partition> out;
  for (const std::string& line : utils::Split(pairs, "\n")) {
    Partition p;
    re2::StringPiece rest(line);
    std::string key, value;
    // Consume moves rest past each KEY="value" pair, so the order of the columns does not matter.
    while (RE2::Consume(&rest, kPair, &key, &value)) {
      if (key == "NAME") p.device = value;
      if (key == "PKNAME") p.disk = value;
      if (key == "PARTUUID") p.guid = utils::ToLower(value);
    }
    if (!p.device.empty() && !p.guid.empty()) out.push_back(p);
  }
  return out;
}

std::vector<EntryVerdict> JudgeEntries(const std::vector<LabelledEntry>& entries,
                                       const std::vector<Partition>& partitions, const std::string& espPartition) {
  const Partition* esp = nullptr;
  for (const Partition& p : partitions)
    if (p.device == espPartition) esp = &p;
  std::vector<EntryVerdict> out;
  for (const LabelledEntry& e : entries) {
    if (!esp) {
      out.push_back({e.number, false,
                     "the partitions of this machine are unknown (no partition GUID listed for " + espPartition + ")"});
      continue;
    }
    if (e.guid.empty()) {
      out.push_back({e.number, false, "its device path names no GPT partition"});
      continue;
    }
    // A GUID found twice (a cloned disk) counts as on the new entry's disk if one copy is.
    const Partition* named = nullptr;
    // The first match is taken and a later one replaces it only when it is on the new entry's
    // disk. With copies on /dev/sdb and /dev/sda and the new entry on /dev/sda, the /dev/sda copy
    // is chosen whichever is listed first.
    for (const Partition& p : partitions)
      if (p.guid == e.guid && (!named || p.disk == esp->disk)) named = &p;
    if (!named)
      out.push_back({e.number, true, "no partition of this machine has its partition GUID " + e.guid});
    else if (named->disk == esp->disk)
      out.push_back({e.number, true, "its partition " + named->device + " is on " + named->disk +
                                         ", the disk of the new entry"});
    else
      out.push_back({e.number, false, "its partition " + named->device + " is on " + named->disk +
                                          ", not on the disk of the new entry"});
  }
  return out;
}

}  // namespace bootmenu
