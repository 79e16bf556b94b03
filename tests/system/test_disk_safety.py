"""Disk safety on the live systems operators really boot: a medium on an optical drive, a
live root on LVM beside an earlier run's volumes, util-linux without MOUNTPOINTS, listings
that fail, and the values that would fail only after the disks are wiped."""
import json
import unittest

from harness import LISTING, LIVE_MOUNTS, MOUNT_PROBE, MOUNT_TABLE, Scenario
from scenarios import SECRET_ARGS, ScenarioCase, sandbox_config
from test_disk_runs import FORCE, MANUAL_ANSWERS, SRV_UUID, Disk, dialog, machine

YES = {"tool": "dialog", "args": r".*--yesno.*", "status": 0}
CALENDAR = {"tool": "dialog", "args": r".*--calendar.*", "out": "05/12/2026\n"}
WRITES = ("sfdisk", "wipefs", "parted", "mkfs.vfat", "mkfs.ext4", "mkswap", "pvcreate", "vgcreate", "vgextend",
          "vgremove", "lvcreate", "lvchange", "cryptsetup", "umount", "swapoff")


def chain(device, out, status=0):
    return {"tool": "lsblk", "args": rf"--inverse --list --noheadings --output PATH,TYPE {device}", "out": out,
            "status": status}


# A live ISO on a server's virtual CD: the medium on /dev/sr0, the squashfs on /dev/loop0.
OPTICAL_MEDIUM = [
    {"tool": "lsblk", "args": MOUNT_PROBE,
     "out": "/dev/sda\n/dev/sr0 /run/live/medium\n/dev/loop0 /run/live/rootfs/filesystem.squashfs\n"},
    chain("/dev/sr0", "/dev/sr0 rom\n"),
    chain("/dev/loop0", "/dev/loop0 loop\n"),
    {"tool": "lsblk", "args": LISTING, "out": "/dev/sda disk 64G QEMU HARDDISK QM00001\n/dev/loop0 loop 1.2G\n"},
]

# A live system whose root is on LVM (livevg on /dev/vda), beside an interrupted earlier
# run's group on /dev/sda and a spare loop device.
LIVE_ON_LVM = [
    {"tool": "lsblk", "args": MOUNT_PROBE,
     "out": "/dev/sda\n/dev/vda\n/dev/vda1 /boot/efi\n/dev/mapper/livevg-root /\n/dev/mapper/livevg-swap [SWAP]\n"},
    chain("/dev/vda1", "/dev/vda1 part\n/dev/vda disk\n"),
    chain("/dev/mapper/livevg-root", "/dev/mapper/livevg-root lvm\n/dev/vda2 part\n/dev/vda disk\n"),
    chain("/dev/mapper/livevg-swap", "/dev/mapper/livevg-swap lvm\n/dev/vda2 part\n/dev/vda disk\n"),
    chain("/dev/mapper/brem-root", "/dev/mapper/brem-root lvm\n/dev/sda2 part\n/dev/sda disk\n"),
    chain("/dev/mapper/brem-swap", "/dev/mapper/brem-swap lvm\n/dev/sda2 part\n/dev/sda disk\n"),
    chain("/dev/loop1", "/dev/loop1 loop\n"),
    {"tool": "lsblk", "args": LISTING,
     "out": "/dev/sda disk 64G QEMU HARDDISK QM00001\n/dev/vda disk 16G\n/dev/mapper/livevg-root lvm 12G\n"
            "/dev/mapper/livevg-swap lvm 2G\n/dev/mapper/brem-root lvm 20G\n/dev/mapper/brem-swap lvm 2G\n"
            "/dev/loop1 loop 4G\n"},
]

# util-linux 2.36 (bullseye): lsblk refuses the MOUNTPOINTS column. An earlier run's EFI
# partition is mounted outside its target directory.
OLD_LSBLK = {"tool": "lsblk", "args": r".*(mountpoints|MOUNTPOINTS).*", "status": 1,
             "err": "lsblk: unknown column: mountpoints\n"}
MOUNTED_ELSEWHERE = [
    OLD_LSBLK,
    {"tool": "lsblk", "args": r"-Jlpo name,type,maj:min,mountpoint /dev/sda", "out": json.dumps({"blockdevices": [
        {"name": "/dev/sda", "type": "disk", "maj:min": "8:0", "mountpoint": None},
        {"name": "/dev/sda1", "type": "part", "maj:min": "8:1", "mountpoint": None}]})},
    {"tool": "findmnt", "args": MOUNT_TABLE, "out": LIVE_MOUNTS + "8:1 /dev/sda1 /mnt/old\\x20efi\n"},
]
SWAP_ON_SDA = {"tool": "lsblk", "args": r"-Jlpo name,type,maj:min,mountpoint /dev/sda",
               "out": json.dumps({"blockdevices": [
                   {"name": "/dev/sda", "type": "disk", "maj:min": "8:0", "mountpoint": None},
                   {"name": "/dev/sda2", "type": "part", "maj:min": "8:2", "mountpoint": "[SWAP]"}]})}
# The listings the guards rely on, each failing in turn: scenario name, rule, logged error.
BLIND = [
    ("disk-blind-probe", {"tool": "lsblk", "args": MOUNT_PROBE, "status": 1},
     "block devices cannot be listed: lsblk --noheadings --output PATH,MOUNTPOINT --list [ exit status 1 ]"),
    ("disk-blind-findmnt", {"tool": "findmnt", "status": 1},
     "block devices cannot be listed: [/dev/sda] [ findmnt --raw --noheadings --output MAJ:MIN,SOURCE,TARGET: "
     "exit status 1 ]"),
    ("disk-blind-vgs", {"tool": "vgs", "args": r"--noheadings -o vg_name,pv_name", "status": 5},
     "block devices cannot be listed: [/dev/sda] [ vgs --noheadings -o vg_name,pv_name: exit status 5 ]"),
    ("disk-swapoff-fails", [SWAP_ON_SDA, {"tool": "swapoff", "status": 255}],
     "turning off swap: /dev/sda2 [ exit status 255 ]"),
]

# Values that fail only after the wipe, refused at start-up: scenario, arguments,
# configuration edits, status, printed problem.
STARTUP = [
    ("size-syntax", ["-defsize", "4G,,"], [], 2,
     'option -defsize: "4G" is not a size: "0", 1 to 3 digits followed by "%" or "%FREE", or whole MiB (swap)'),
    ("size-swap-all", ["-defsize", "100%,,"], [], 2,
     'option -defsize: "100%" takes the whole volume group and leaves no room for the root volume (swap)'),
    ("size-zero-share", ["-defsize", ",,0%"], [], 2,
     'option -defsize: "0%" is an empty volume: "0" leaves the volume out (home)'),
    ("vg-name", ["-vg", "my/vg"], [], 2, 'option -vg: "my/vg" is not a volume group name'),
    ("vg-device", ["-vg", "null"], [], 2, 'option -vg: "null" is taken by a device file: /dev/null'),
    ("config-root-zero", [], [(r'^  root: "20480"$', '  root: "0"')], 19,
     'key "partsize" "root": "0" leaves the new system without a root volume'),
    ("config-cryptname", [], [(r"^cryptname:.*$", 'cryptname: "a b"')], 19, 'key "cryptname": "a b" is not a mapping'),
]

# The operator's names for an extra volume: lvcreate's own names refused, "tmpfs" taken.
NAMES = [dialog(r"--inputbox .*name:", name + "\n", once=True) for name in ("snapshot", "data_tmeta", "tmpfs")] + [
    dialog(r"--title TMPFS .*--inputbox", "100%\n")]
TMPFS_UUID = {"tool": "lsblk", "args": r"--output UUID --noheadings /dev/brem/tmpfs",
              "out": "7e7e0000-0000-4000-8000-000000000005\n"}
# The operator's swap sizes: an empty volume, an empty share, more than the group has free.
SWAP_SIZES = [dialog(r"--title SWAP .*--inputbox", size + "\n", once=True) for size in ("0", "0%", "70000", "1024")]


class DiskSafety(ScenarioCase):
    SCENARIOS = [
        Scenario("disk-optical-medium", args=SECRET_ARGS + ["-ll", "debug"], config=sandbox_config(),
                 tools=OPTICAL_MEDIUM + [dialog(r"--checklist", "/dev/sda\n"), YES, CALENDAR]),
        Scenario("disk-live-lvm", args=SECRET_ARGS + ["-ll", "debug"], config=sandbox_config(),
                 tools=LIVE_ON_LVM + [dialog(r"--checklist", "/dev/sda\n"), YES, CALENDAR]),
        Scenario("disk-loop", args=FORCE + ["-elvees", "-devices", "loop1"], config=sandbox_config(),
                 tools=machine(Disk("loop1", "7:1", type="loop", partitions=["loop1p1", "loop1p2"])) +
                 [chain("/dev/loop1", "/dev/loop1 loop\n")]),
        Scenario("disk-mounted-elsewhere", args=FORCE + ["-devices", "sda"], config=sandbox_config(),
                 tools=MOUNTED_ELSEWHERE),
        Scenario("disk-manual-names", args=SECRET_ARGS, config=sandbox_config(),
                 tools=NAMES + SWAP_SIZES + MANUAL_ANSWERS + [SRV_UUID, TMPFS_UUID]),
    ] + [Scenario(name, args=FORCE + ["-devices", "sda"], config=sandbox_config(),
                  tools=rule if isinstance(rule, list) else [rule]) for name, rule, _ in BLIND] + [
        Scenario("start-" + name, args=FORCE + ["-devices", "sda"] + args,
                 config=sandbox_config(*edits))
        for name, args, edits, _, _ in STARTUP]

    def writes(self, r):
        return [c for c in r.commands() if c.split()[0] in WRITES]

    def check_list(self, r):
        [box] = [e["args"] for e in r.transcript if e["tool"] == "dialog" and "--checklist" in e["args"]]
        return box[box.index("--checklist") + 5:]

    def test_medium_on_an_optical_drive(self):
        r = self.result("disk-optical-medium")
        self.assertEqual(r.status, 0, r.describe())
        self.assertEqual(self.check_list(r), ["/dev/sda", "64G QEMU HARDDISK QM00001", "on"])
        self.assertIn("root disk: /dev/sr0 /dev/loop0", r.log)

    def test_live_volumes_and_earlier_volumes_are_not_offered(self):
        r = self.result("disk-live-lvm")
        self.assertEqual(r.status, 0, r.describe())
        self.assertEqual(self.check_list(r), ["/dev/sda", "64G QEMU HARDDISK QM00001", "on", "/dev/loop1", "4G", "on"])
        for line in ("not offered: /dev/mapper/livevg-swap on a device of the running system: /dev/vda2",
                     "not offered: /dev/mapper/brem-root on a disk that is offered itself: /dev/sda"):
            self.assertIn(line, r.log)
        self.assertFalse([c for c in self.writes(r) if "livevg" in c or "vda" in c], self.writes(r))

    def test_loop_device_as_first_disk(self):
        r = self.result("disk-loop")
        self.assertEqual(r.status, 0, r.describe())
        for command in ("mkfs.vfat /dev/loop1p1", "pvcreate -ff -y /dev/loop1p2", "vgcreate brem /dev/loop1p2"):
            self.assertIn(command, r.commands())

    def test_a_mount_outside_the_target_stops_the_run_on_old_util_linux(self):
        r = self.result("disk-mounted-elsewhere")
        self.assertEqual(r.status, 21, r.describe())
        self.assertIn("[ ERROR ] - a selected disk holds the running system: [/dev/sda] [ mounted on /mnt/old efi ]",
                      r.log)
        self.assertEqual(self.writes(r), [])

    def test_failing_listings_stop_before_any_write(self):
        for name, _, logged in BLIND:
            r = self.result(name)
            self.assertEqual(r.status, 21, r.describe())
            self.assertIn(f"[ ERROR ] - {logged}\n", r.log, name)
            self.assertEqual([c for c in self.writes(r) if not c.startswith("swapoff")], [], name)

    def test_values_that_would_fail_after_the_wipe_are_refused_at_start_up(self):
        for name, _, _, status, printed in STARTUP:
            r = self.result("start-" + name)
            self.assertEqual(r.status, status, r.describe())
            self.assertIn(printed, r.stdout, name)
            self.assertEqual([c for c in r.commands() if not c.startswith("systemd-detect-virt")], [],
                             f"{name}: nothing ran but the start-up's probe")

    def test_operator_sizes_and_names_are_asked_again(self):
        r = self.result("disk-manual-names")
        self.assertEqual(r.status, 0, r.describe())
        boxes = r.commands("dialog")
        self.assertEqual(len([b for b in boxes if "--inputbox" in b and "SWAP" in b]), 4)
        self.assertEqual(len([b for b in boxes if "Specify the partition name" in b]), 3)
        errors = [b for b in boxes if "--msgbox" in b]
        self.assertEqual(len(errors), 5, errors)
        self.assertIn("70000 MiB do not fit: 65024 MiB are free", " ".join(errors))
        self.assertIn('"snapshot" is kept by the volume manager', " ".join(errors))
        lv = [c for c in r.commands() if c.startswith("lvcreate")]
        self.assertEqual(lv[0], "lvcreate --size 1024m --yes --name swap brem")
        self.assertEqual(lv[-1], "lvcreate --extents 100%FREE --yes --name tmpfs brem")
        mounts = r.commands("mount")
        self.assertIn("/srv/data", " ".join(c for c in mounts if c.startswith("mount -o nobarrier /dev/brem/tmpfs ")))
        self.assertEqual(len([c for c in mounts if c.startswith("mount -t proc ")]), 1, mounts)


if __name__ == "__main__":
    unittest.main()
