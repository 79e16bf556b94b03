// Which earlier firmware boot entries of the label a new entry replaces.
//
// efibootmgr -v names the partition an entry starts from by its GPT partition GUID:
//   Boot0003* LABEL<tab>HD(1,GPT,<guid>,0x800,0x100000)/File(\EFI\...)
// An entry of the label goes when that partition is on the disk of the new entry (the
// disk the installation has just partitioned: the entry is an earlier system's there, or
// one made for this system before) or when no partition of the machine carries the GUID
// any more (a wiped disk). Any other entry of the label stays: it starts a system on
// another disk of the machine, or its device path names no GPT partition to judge by.
// A disk that an installation wipes without partitioning it (a further physical volume)
// keeps no partitions, so its earlier entries fall under the second rule.
#pragma once

#include <string>
#include <vector>

namespace bootmenu {

// An entry of efibootmgr -v's listing: its boot number ("0003") and the GUID of the GPT
// partition its device path names, lower-cased (empty when it names none).
struct LabelledEntry {
  std::string number, guid;
};

// The entries labelled label (the whole label, white space around it ignored), in order.
std::vector<LabelledEntry> EntriesLabelled(const std::string& listing, const std::string& label);

// A partition of the machine: its device, its disk and its partition GUID (lower case).
struct Partition {
  std::string device, disk, guid;
};

// The partitions in the output of lsblk --pairs --paths --output NAME,PKNAME,PARTUUID;
// devices without a partition GUID (disks, volumes) are left out.
std::vector<Partition> ParsePartitions(const std::string& pairs);

struct EntryVerdict {
  std::string number;
  bool remove = false;
  std::string reason;  // for the log: why the entry goes or stays
};

// The verdicts on entries, in their order. espPartition is the partition of the new
// entry (/dev/nvme0n1p1); entries on its disk are replaced. When partitions does not hold
// it (lsblk failed, or showed no GUIDs), the machine's partitions are unknown and every
// entry stays.
std::vector<EntryVerdict> JudgeEntries(const std::vector<LabelledEntry>& entries,
                                       const std::vector<Partition>& partitions, const std::string& espPartition);

}  // namespace bootmenu
