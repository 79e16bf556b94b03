"""Whole runs through the disk phases on sandbox machines with other disks than the default
one: wipe, partitions, encrypted physical volumes, the volume group and its volumes, the
leftovers of an earlier installation, and the sizes an operator types."""
import hashlib
import json
import shlex
import unittest
from dataclasses import dataclass, field

from harness import BLOCK_DEVICES, BOARD_SERIAL, LISTING, LIVE_MOUNTS, MOUNT_TABLE, MACHINE_MAJORS, MOUNT_PROBE, VOLUME_UUIDS, Scenario
from scenarios import SECRET_ARGS, ScenarioCase, sandbox_config

# The tools that act on disks, volumes and mappings.
DISK_TOOLS = {"lsblk", "findmnt", "vgs", "sfdisk", "wipefs", "parted", "mkfs.vfat", "mkfs.ext4", "mkswap", "cryptsetup",
              "pvcreate", "vgcreate", "vgextend", "vgremove", "lvcreate", "lvchange", "umount", "swapoff", "udevadm",
              "blkid"}
TEST_CRYPT_SECRET = "Zorv-Test-Secret-20c"  # the secret scripts/test builds with


@dataclass
class Disk:
    name: str  # sda, nvme0n1, mmcblk0
    majmin: str
    size: str = "64G"
    model: str = "QEMU HARDDISK"
    serial: str = ""
    tran: str = "sata"
    type: str = "disk"  # the kernel's: "disk", "loop", "lvm", "mpath", ...
    partitions: list = field(default_factory=list)  # names of the partitions after the partitioning

    @property
    def path(self):
        return "/dev/" + self.name


def machine(*disks: Disk, extra_listing: str = "") -> list:
    """Rules that make the sandbox machine's target disks these (the first one first), the
    live system staying on /dev/vda. Each disk is empty until partitioned."""
    rules = [
        {"tool": "lsblk", "args": MOUNT_PROBE,
         "out": "".join(f"{d.path}  \n" for d in disks) + "/dev/vda  \n/dev/vda1 /boot/efi\n/dev/vda2 /\n"},
        {"tool": "lsblk", "args": LISTING,
         "out": "".join(f"{d.path} {d.type} {d.size} {d.model} {d.serial}\n" for d in disks) + extra_listing +
                "/dev/vda disk 16G\n"},
    ]
    listing = []
    for d in disks:
        rules += [
            {"tool": "lsblk", "args": rf"-Jlpo name,type,maj:min,mountpoint {d.path}",
             "out": json.dumps({"blockdevices": [{"name": d.path, "type": d.type, "maj:min": d.majmin,
                                                  "mountpoint": None}]})},
            {"tool": "lsblk", "args": rf"{d.path} --nodeps --noheadings --output MAJ:MIN", "out": f"  {d.majmin}\n"},
            {"tool": "lsblk", "args": rf"--noheadings {d.path}", "out": f"{d.name} {d.majmin} 0 {d.size} 0 disk\n"},
        ]
        listing.append({"name": d.name, "path": d.path, "tran": d.tran, "type": "disk", "fstype": None,
                        "serial": d.serial or None, "size": d.size, "vendor": "ATA", "rm": False, "uuid": None})
        for part in d.partitions:
            listing.append({"name": part, "path": "/dev/" + part, "tran": None, "type": "part", "fstype": None,
                            "serial": None, "size": "1G", "vendor": None, "rm": False, "uuid": None})
    efi = "/dev/" + disks[0].partitions[0]
    rules += [
        {"tool": "lsblk", "args": rf"--output UUID --noheadings {efi}", "out": "B007-0001\n"},
        {"tool": "lsblk", "args": r"-Jlo name,path,tran,type,fstype,serial,size,vendor,rm,uuid",
         "out": json.dumps({"blockdevices": listing})},
    ]
    return rules


def passphrase(device_serial: str) -> str:
    """The passphrase of a physical volume on the sandbox machine's board."""
    clear = (BOARD_SERIAL + " " + device_serial + TEST_CRYPT_SECRET).encode() + hashlib.sha512(b"").digest()
    return clear.hex()


SDA = Disk("sda", "8:0", serial="QM00001", partitions=["sda1", "sda2"])
SDB = Disk("sdb", "8:16", size="32G", serial="QM00002")
NVME = Disk("nvme0n1", "259:0", model="Samsung SSD 980", serial="S64ANS0", tran="nvme",
            partitions=["nvme0n1p1", "nvme0n1p2"])
EMMC = Disk("mmcblk0", "179:0", size="29.1G", model="", tran="", partitions=["mmcblk0p1", "mmcblk0p2"])
EMMC_BOOT = "/dev/mmcblk0boot0 disk 4M \n/dev/mmcblk0boot1 disk 4M \n"

RECORD_STDIN = [{"tool": "sfdisk", "stdin": True}, {"tool": "cryptsetup", "stdin": True}]
FORCE = ["-v", "-force"] + SECRET_ARGS


def dialog(pattern, out="", status=0, once=False):
    rule = {"tool": "dialog", "args": rf".*{pattern}.*", "out": out, "status": status}
    if once:
        rule["once"] = True
    return rule


# Manual mode: the default sizes refused, a swap size typed wrongly and then right, root
# 20480 MiB, home a third of what is left, then one extra volume taking the rest.
MANUAL_ANSWERS = [
    dialog(r"--checklist", "/dev/sda\n"),
    dialog(r"--yesno Use default settings\?", status=1),
    dialog(r"--yesno Make SWAP partition\?"), dialog(r"--yesno Make HOME partition\?"),
    dialog(r"--title SWAP .*--inputbox", "12x\n", once=True), dialog(r"--title SWAP .*--inputbox", "1024\n", once=True),
    dialog(r"--title ROOT .*--inputbox", "20480\n"),
    dialog(r"--title HOME .*--inputbox", "30%\n"),
    dialog(r"--yesno Make next partition\?"),
    dialog(r"--inputbox .*name:", "srv\n"),
    dialog(r"--inputbox .*mount point:", "/srv/data\n"),
    dialog(r"--title SRV .*--inputbox", "100%\n"),
    dialog(r"--yesno"), dialog(r"--calendar", "05/12/2026\n"),
]
SRV_UUID = {"tool": "lsblk", "args": r"--output UUID --noheadings /dev/brem/srv", "out": "5e5e0000-0000-4000-8000-000000000004\n"}

# An interrupted earlier run on /dev/sda: its target /tmp/tmp.old still mounted,
# its swap on, its group "oldvg" on an open mapping; the live system has a group of its own.
LEFTOVERS = [
    {"tool": "lsblk", "args": r"-Jlpo name,type,maj:min,mountpoint /dev/sda", "out": json.dumps({"blockdevices": [
        {"name": "/dev/sda", "type": "disk", "maj:min": "8:0", "mountpoint": None},
        {"name": "/dev/sda1", "type": "part", "maj:min": "8:1", "mountpoint": "/tmp/tmp.old/boot/efi"},
        {"name": "/dev/sda2", "type": "part", "maj:min": "8:2", "mountpoint": None},
        {"name": "/dev/mapper/sda2old-crypt", "type": "crypt", "maj:min": "253:0", "mountpoint": None},
        {"name": "/dev/mapper/oldvg-swap", "type": "lvm", "maj:min": "253:1", "mountpoint": "[SWAP]"},
        {"name": "/dev/mapper/oldvg-root", "type": "lvm", "maj:min": "253:2", "mountpoint": "/tmp/tmp.old"},
        {"name": "/dev/mapper/oldvg-home", "type": "lvm", "maj:min": "253:3", "mountpoint": "/tmp/tmp.old/home"}]})},
    {"tool": "findmnt", "args": MOUNT_TABLE, "out": LIVE_MOUNTS + "8:1 /dev/sda1 /tmp/tmp.old/boot/efi\n"
     "253:2 /dev/mapper/oldvg-root /tmp/tmp.old\n253:3 /dev/mapper/oldvg-home /tmp/tmp.old/home\n"},
    {"tool": "vgs", "args": r"--noheadings -o vg_name,pv_name",
     "out": "  livevg /dev/vda3\n  oldvg  /dev/mapper/sda2old-crypt\n"},
]

# A reinstallation: /dev/sda holds an earlier Zorv Linux whose EFI partition and volumes lay
# where the new ones go. udev is modelled as it behaves: a tool that changes a device leaves
# udev's records (what lsblk reports) as they were, the old file systems' UUIDs and no serial
# number for the partition just made, until udevadm settle has let udev process the change
# events. blkid -p reads the devices themselves: the new file systems.
STALE = '"$ZORV_FAKE_DIR"/udev-stale'
OLD_UUIDS = {"/dev/sda1": "01D0-0001", "/dev/brem/swap": "01d5a000-0000-4000-8000-00000000000a",
             "/dev/brem/root": "01d7a000-0000-4000-8000-00000000000b",
             "/dev/brem/home": "01d4e000-0000-4000-8000-00000000000c"}
NEW_UUIDS = {"/dev/sda1": "B007-0001", **{f"/dev/brem/{n}": u for n, u in VOLUME_UUIDS.items()}}


def udev_listing(serial):
    """The block device listing, the physical volume's partition with this serial number."""
    devices = json.loads(json.dumps(BLOCK_DEVICES))
    next(d for d in devices["blockdevices"] if d["name"] == "sda2")["serial"] = serial
    return shlex.quote(json.dumps(devices))


UDEV_LATE = [
    {"tool": "udevadm", "args": r"settle --timeout=\d+", "effect": f"rm -f {STALE}"},
    {"tool": "sfdisk", "stdin": True, "effect": f"touch {STALE}"},
    {"tool": "cryptsetup", "stdin": True, "effect": f"touch {STALE}"},
] + [{"tool": t, "effect": f"touch {STALE}"} for t in ("wipefs", "mkfs.vfat", "mkfs.ext4", "mkswap")] + [
    {"tool": "lsblk", "args": r"-Jlo name,path,tran,type,fstype,serial,size,vendor,rm,uuid",
     "effect": f"if [ -e {STALE} ]; then echo {udev_listing(None)}; else echo {udev_listing(SDA.serial)}; fi"},
] + [{"tool": "lsblk", "args": rf"--output UUID --noheadings {dev}",
      "effect": f"if [ -e {STALE} ]; then echo {OLD_UUIDS[dev]}; else echo {NEW_UUIDS[dev]}; fi"}
     for dev in OLD_UUIDS] + [
    {"tool": "blkid", "args": rf"-p -s UUID -o value {dev}", "out": uuid + "\n"} for dev, uuid in NEW_UUIDS.items()]
# udev that never takes the new EFI partition in.
EFI_RECORD_STALE = [{"tool": "lsblk", "args": r"--output UUID --noheadings /dev/sda1", "out": OLD_UUIDS["/dev/sda1"]},
                    {"tool": "blkid", "args": r"-p -s UUID -o value /dev/sda1", "out": NEW_UUIDS["/dev/sda1"]}]


class DiskRuns(ScenarioCase):
    SCENARIOS = [
        Scenario("disk-one", args=FORCE + ["-devices", "sda"], config=sandbox_config(), tools=RECORD_STDIN),
        Scenario("disk-two", args=FORCE + ["-devices", "sda,/dev/sdb"], config=sandbox_config(),
                 tools=RECORD_STDIN + machine(SDA, SDB)),
        Scenario("disk-nvme", args=FORCE + ["-devices", "nvme0n1"], config=sandbox_config(),
                 tools=RECORD_STDIN + machine(NVME)),
        Scenario("disk-emmc", args=FORCE + ["-elvees", "-devices", "mmcblk0"], config=sandbox_config(),
                 tools=RECORD_STDIN + machine(EMMC, extra_listing=EMMC_BOOT)),
        Scenario("disk-root-all", args=FORCE + ["-devices", "sda", "-defsize", ",100%,"], config=sandbox_config()),
        Scenario("disk-no-home", args=FORCE + ["-devices", "sda", "-defsize", ",,0"], config=sandbox_config()),
        Scenario("disk-manual", args=SECRET_ARGS, config=sandbox_config(), tools=MANUAL_ANSWERS + [SRV_UUID]),
        Scenario("disk-leftovers", args=FORCE + ["-devices", "sda"], config=sandbox_config(), tools=LEFTOVERS),
        Scenario("disk-reinstall", args=FORCE + ["-gr", "-devices", "sda"], config=sandbox_config(), tools=UDEV_LATE),
        Scenario("disk-reinstall-stale", args=FORCE + ["-devices", "sda"], config=sandbox_config(),
                 tools=EFI_RECORD_STALE),
    ]

    def disk_commands(self, r) -> list:
        """The disk tools' calls up to the first mount of the target."""
        out = []
        for e in r.transcript:
            if e["tool"] == "mount":
                break
            if e["tool"] in DISK_TOOLS:
                out.append(" ".join([e["tool"]] + e["args"]))
        return out

    def assertPassphraseOnlyOnStdin(self, r, serials):
        """cryptsetup read each volume's passphrase on its standard input, and no passphrase
        is anywhere else: arguments, log or terminal output."""
        calls = [e for e in r.transcript if e["tool"] == "cryptsetup"]
        self.assertEqual([e["stdin"] for e in calls], [passphrase(s) for s in serials for _ in (0, 1)])
        for s in serials:
            phrase = passphrase(s)
            args = json.dumps([e["args"] for e in r.transcript])
            for where, text in (("arguments", args), ("log", r.log), ("stdout", r.stdout)):
                self.assertNotIn(phrase, text, where)

    def test_one_disk_exact_sequence(self):
        r = self.result("disk-one")
        self.assertEqual(r.status, 0, r.describe())
        self.assertEqual(self.disk_commands(r), [
            "lsblk --noheadings --output PATH,MOUNTPOINT --list",
            "lsblk --inverse --list --noheadings --output PATH,TYPE /dev/vda1",
            "lsblk --inverse --list --noheadings --output PATH,TYPE /dev/vda2",
            "lsblk --noheadings --list --output PATH,UUID",
            f"lsblk --nodeps --noheadings --output PATH,TYPE,SIZE,MODEL,SERIAL --include {MACHINE_MAJORS}",
            "lsblk -Jlpo name,type,maj:min,mountpoint /dev/sda",
            "findmnt --raw --noheadings --output MAJ:MIN,SOURCE,TARGET",
            "vgs --noheadings -o vg_name,pv_name",
            "sfdisk --delete /dev/sda",
            "wipefs --all --force /dev/sda",
            "lsblk /dev/sda --nodeps --noheadings --output MAJ:MIN",
            "parted --script /dev/sda select",
            "parted --script /dev/sda mktable gpt",
            "sfdisk -N 1 /dev/sda",
            "sfdisk --append /dev/sda",
            "mkfs.vfat /dev/sda1",
            "udevadm settle --timeout=5",
            "lsblk --output UUID --noheadings /dev/sda1",
            "blkid -p -s UUID -o value /dev/sda1",
            "udevadm settle --timeout=30",
            "lsblk -Jlo name,path,tran,type,fstype,serial,size,vendor,rm,uuid",
            "cryptsetup -q luksFormat -c=gost-ecb /dev/sda2 -",
            "cryptsetup luksOpen /dev/sda2 sda2brem-crypt -",
            "vgcreate brem /dev/mapper/sda2brem-crypt",
            "vgs",
            "vgs --noheadings --options vg_free --unit m brem",
            "lvcreate --size 2048m --yes --name swap brem",
            "mkswap -f /dev/brem/swap",
            "udevadm settle --timeout=5",
            "lsblk --output UUID --noheadings /dev/brem/swap",
            "blkid -p -s UUID -o value /dev/brem/swap",
            "vgs --noheadings --options vg_free --unit m brem",
            "lvcreate --size 20480m --yes --name root brem",
            "mkfs.ext4 -F /dev/brem/root",
            "udevadm settle --timeout=5",
            "lsblk --output UUID --noheadings /dev/brem/root",
            "blkid -p -s UUID -o value /dev/brem/root",
            "lvcreate --extents 100%FREE --yes --name home brem",
            "mkfs.ext4 -F /dev/brem/home",
            "udevadm settle --timeout=5",
            "lsblk --output UUID --noheadings /dev/brem/home",
            "blkid -p -s UUID -o value /dev/brem/home",
        ])
        self.assertEqual([e["stdin"] for e in r.transcript if e["tool"] == "sfdisk" and "stdin" in e],
                         ["", "2048,512M,U\n", ",,L\n"])
        for name, uuid in [("BOOT", "B007-0001")] + [(n.upper(), u) for n, u in VOLUME_UUIDS.items()]:
            self.assertIn(f"[ INFO ] - {name} UUID: {uuid}\n", r.log)
        self.assertPassphraseOnlyOnStdin(r, [""])
        named = {a for e in r.transcript if e["tool"] in DISK_TOOLS for a in e["args"] if a.startswith("/dev/")}
        self.assertEqual({a for a in named if not a.startswith(("/dev/sda", "/dev/brem/", "/dev/mapper/sda2"))},
                         {"/dev/vda1", "/dev/vda2"}, "only the probe of the live mounts names the live disk")
        fstab = (r.target_dir() / "etc/fstab").read_text()
        for uuid in ["B007-0001"] + list(VOLUME_UUIDS.values()):
            self.assertIn(f"UUID={uuid}", fstab)

    def test_second_disk_extends_the_group_whole(self):
        r = self.result("disk-two")
        self.assertEqual(r.status, 0, r.describe())
        cmds = self.disk_commands(r)
        wipe = [c for c in cmds if c.startswith(("sfdisk --delete", "wipefs"))]
        self.assertEqual(wipe, ["sfdisk --delete /dev/sda", "wipefs --all --force /dev/sda",
                                "sfdisk --delete /dev/sdb", "wipefs --all --force /dev/sdb"])
        self.assertEqual([c for c in cmds if c.startswith(("parted", "sfdisk -N", "sfdisk --append", "mkfs.vfat"))],
                         ["parted --script /dev/sda select", "parted --script /dev/sda mktable gpt",
                          "sfdisk -N 1 /dev/sda", "sfdisk --append /dev/sda", "mkfs.vfat /dev/sda1"],
                         "only the first disk is partitioned")
        self.assertEqual([c for c in cmds if c.startswith(("cryptsetup", "vgcreate", "vgextend"))], [
            "cryptsetup -q luksFormat -c=gost-ecb /dev/sda2 -",
            "cryptsetup luksOpen /dev/sda2 sda2brem-crypt -",
            "cryptsetup -q luksFormat -c=gost-ecb /dev/sdb -",
            "cryptsetup luksOpen /dev/sdb sdbbrem-crypt -",
            "vgcreate brem /dev/mapper/sda2brem-crypt",
            "vgextend brem /dev/mapper/sdbbrem-crypt",
        ])
        self.assertPassphraseOnlyOnStdin(r, ["", SDB.serial])

    def test_partition_names_by_driver(self):
        nvme = self.result("disk-nvme")
        self.assertEqual(nvme.status, 0, nvme.describe())
        cmds = self.disk_commands(nvme)
        for expected in ["mkfs.vfat /dev/nvme0n1p1", "lsblk --output UUID --noheadings /dev/nvme0n1p1",
                         "cryptsetup luksOpen /dev/nvme0n1p2 nvme0n1p2brem-crypt -",
                         "vgcreate brem /dev/mapper/nvme0n1p2brem-crypt"]:
            self.assertIn(expected, cmds)
        self.assertIn("mount /dev/nvme0n1p1 ", " | ".join(nvme.commands("mount")))

        emmc = self.result("disk-emmc")
        self.assertEqual(emmc.status, 0, emmc.describe())
        cmds = self.disk_commands(emmc)
        for expected in ["mkfs.vfat /dev/mmcblk0p1", "pvcreate -ff -y /dev/mmcblk0p2", "vgcreate brem /dev/mmcblk0p2"]:
            self.assertIn(expected, cmds)
        self.assertEqual([c for c in cmds if c.startswith("cryptsetup")], [], "Elvees boards are not encrypted")
        self.assertNotIn("boot0", json.dumps(emmc.transcript[3:]), "the eMMC boot areas are never touched")

    def test_sizes_that_leave_volumes_out(self):
        root_all = self.result("disk-root-all")
        self.assertEqual(root_all.status, 0, root_all.describe())
        lv = [c for c in self.disk_commands(root_all) if c.startswith("lvcreate")]
        self.assertEqual(lv, ["lvcreate --size 2048m --yes --name swap brem",
                              "lvcreate --extents 100%FREE --yes --name root brem"], "the group is full after root")
        self.assertIn("[ INFO ] - HOME UUID: \n", root_all.log)
        self.assertNotIn(VOLUME_UUIDS["home"], (root_all.target_dir() / "etc/fstab").read_text())

        no_home = self.result("disk-no-home")
        self.assertEqual(no_home.status, 0, no_home.describe())
        lv = [c for c in self.disk_commands(no_home) if c.startswith("lvcreate")]
        self.assertEqual(lv, ["lvcreate --size 2048m --yes --name swap brem",
                              "lvcreate --size 20480m --yes --name root brem"])
        fstab = (no_home.target_dir() / "etc/fstab").read_text()
        self.assertNotIn(VOLUME_UUIDS["home"], fstab)
        self.assertIn(VOLUME_UUIDS["root"], fstab)

    def test_manual_sizes_and_an_extra_volume(self):
        r = self.result("disk-manual")
        self.assertEqual(r.status, 0, r.describe())
        swap_boxes = [c for c in r.commands("dialog") if "--inputbox" in c and "SWAP" in c]
        self.assertEqual(len(swap_boxes), 2, "an invalid size is asked again")
        self.assertEqual(len([c for c in r.commands("dialog") if "Incorrect value" in c]), 1)
        self.assertEqual([c for c in self.disk_commands(r) if c.startswith(("lvcreate", "mkfs.ext4", "mkswap"))], [
            "lvcreate --size 1024m --yes --name swap brem", "mkswap -f /dev/brem/swap",
            "lvcreate --size 20480m --yes --name root brem", "mkfs.ext4 -F /dev/brem/root",
            "lvcreate --extents 30%FREE --yes --name home brem", "mkfs.ext4 -F /dev/brem/home",
            "lvcreate --extents 100%FREE --yes --name srv brem", "mkfs.ext4 -F /dev/brem/srv",
        ])
        self.assertIn("UUID=5e5e0000-0000-4000-8000-000000000004\t/srv/data\text4\tdefaults\t1\t2\n",
                      (r.target_dir() / "etc/fstab").read_text())
        self.assertEqual(len([c for c in r.commands("dialog") if "Make next partition?" in c]), 1,
                         "no further volume is offered once the group is full")

    def test_leftovers_torn_down_before_the_wipe(self):
        r = self.result("disk-leftovers")
        self.assertEqual(r.status, 0, r.describe())
        cmds = self.disk_commands(r)
        wipe = cmds.index("wipefs --all --force /dev/sda1")
        self.assertEqual(cmds[wipe:wipe + 4], ["wipefs --all --force /dev/sda1", "wipefs --all --force /dev/sda2",
                                               "sfdisk --delete /dev/sda", "wipefs --all --force /dev/sda"])
        self.assertEqual(cmds[cmds.index("lsblk -Jlpo name,type,maj:min,mountpoint /dev/sda"):wipe], [
            "lsblk -Jlpo name,type,maj:min,mountpoint /dev/sda",
            "findmnt --raw --noheadings --output MAJ:MIN,SOURCE,TARGET",
            "vgs --noheadings -o vg_name,pv_name",
            "umount --lazy /tmp/tmp.old/boot/efi",
            "umount --lazy /tmp/tmp.old/home",
            "umount --lazy /tmp/tmp.old",
            "swapoff /dev/mapper/oldvg-swap",
            "lvchange -an oldvg",
            "vgremove oldvg -ff -q -y",
            "cryptsetup --deferred close /dev/mapper/sda2old-crypt",
        ])
        self.assertNotIn("livevg", " ".join(cmds), "the live system's group is left alone")

    def test_reinstall_records_the_new_file_systems(self):
        r = self.result("disk-reinstall")
        self.assertEqual(r.status, 0, r.describe())
        fstab = (r.target_dir() / "etc/fstab").read_text()
        self.assertEqual(sorted(line.split("\t")[0] for line in fstab.splitlines()),
                         sorted("UUID=" + u for u in NEW_UUIDS.values()), fstab)
        grub = (r.target_dir() / "boot/efi/EFI/debian/grub.cfg").read_text()
        self.assertIn(f"\tsearch --fs-uuid --set root --no-floppy {NEW_UUIDS['/dev/sda1']}\n", grub)
        self.assertIn(f" root=UUID={NEW_UUIDS['/dev/brem/root']} ", grub)
        for text in (fstab, grub, r.log):
            for old in OLD_UUIDS.values():
                self.assertNotIn(old, text)
        # The passphrase holds the serial number that udev records for the partition.
        self.assertPassphraseOnlyOnStdin(r, [SDA.serial])

    def test_a_record_that_stays_stale_ends_the_run(self):
        r = self.result("disk-reinstall-stale")
        self.assertEqual(r.status, 21, r.describe())
        self.assertIn("[ ERROR ] - UUID boot partition: /dev/sda1 [ udev reports the UUID of another file system: "
                      f"lsblk gives {OLD_UUIDS['/dev/sda1']}, /dev/sda1 holds B007-0001 ]", r.log)
        self.assertNotIn("all completed", r.log)
        self.assertEqual(r.commands("pvcreate") + r.commands("cryptsetup") + r.commands("mount"), [])


if __name__ == "__main__":
    unittest.main()
