"""The built mkefimenu on a sandboxed machine: an NVMe disk that was just installed to,
beside an eMMC holding an earlier installation of the same label.

The tool runs in a private mount namespace where its inputs are fixtures: /proc (a
directory holding only self/mounts, the mount table it reads), /sys/class/block (the
partition of the EFI mount and its disk) and the target tree. efibootmgr and lsblk are fake
tools that record every call, so the firmware's boot entries are never touched."""
import json
import os
import shutil
import subprocess
import unittest

from harness import BUILD_DIR, FAKE_TOOL, RUNS

MKEFIMENU = BUILD_DIR / "mkefimenu"
VERSION = "6.1.0-zorv1-arm64"
NVME_ESP = "4e7e0003-8a2b-4f6c-b1d0-2c9e00000003"
NVME_LVM = "4e7e0004-8a2b-4f6c-b1d0-2c9e00000004"
EMMC_ESP = "0e3c0001-5b1a-4c2e-9d41-6a7f00000001"
GONE = "9a9a0001-0000-4000-8000-00000000dead"
PARTITIONS = "".join(f'NAME="{n}" PKNAME="{p}" PARTUUID="{u}"\n' for n, p, u in [
    ("/dev/mmcblk0", "", ""), ("/dev/mmcblk0p1", "/dev/mmcblk0", EMMC_ESP),
    ("/dev/nvme0n1", "", ""), ("/dev/nvme0n1p3", "/dev/nvme0n1", NVME_ESP),
    ("/dev/nvme0n1p4", "/dev/nvme0n1", NVME_LVM), ("/dev/mapper/brem-root", "/dev/nvme0n1p4", "")])
# The firmware's entries as efibootmgr -v lists them: the label on the eMMC (another
# system), on a partition that is gone, on the new system's disk, and another label.
LISTING = (
    "BootCurrent: 0003\nTimeout: 1 seconds\nBootOrder: 0003,0001,0002,0004\n"
    f"Boot0001* Zorv Linux\tHD(1,GPT,{GONE},0x800,0x100000)/File(\\EFI\\zorv_linux\\vmlinuz-5.10.0)\n"
    f"Boot0002* Zorv Linux\tHD(3,GPT,{NVME_ESP.upper()},0x800,0x100000)/File(\\EFI\\zorv_linux\\vmlinuz-5.10.0)\n"
    f"Boot0003* Zorv Linux\tHD(1,GPT,{EMMC_ESP},0x800,0x100000)/File(\\EFI\\zorv_linux\\vmlinuz-5.10.0)\n"
    f"Boot0004* Other\tHD(3,GPT,{NVME_ESP},0x800,0x100000)/File(\\EFI\\other\\grubaa64.efi)\n")
RULES = [
    {"tool": "efibootmgr", "args": r"(-v)?", "out": LISTING},
    {"tool": "lsblk", "args": r"--pairs --paths --output NAME,PKNAME,PARTUUID", "out": PARTITIONS},
    {"tool": "efibootmgr", "args": r"-b [0-9A-F]{4} -B|--create .*"},
]


def q(text) -> str:
    return "'" + str(text).replace("'", "'\\''") + "'"


def run_mkefimenu(name: str) -> tuple[int, str, list]:
    """Runs mkefimenu -c for the group brem; gives its status, its messages and the calls
    of the fake tools ("tool arg ...")."""
    run = RUNS / "mkefimenu" / name
    subprocess.run(["rm", "-rf", "--one-file-system", str(run)], check=True)
    root = run / "root"
    product = root / "boot" / "efi" / "EFI" / "zorv_linux"
    product.mkdir(parents=True)
    (product / f"vmlinuz-{VERSION}").write_bytes(b"MZ\x90\x00")
    (product / f"initrd.img-{VERSION}").write_bytes(b"070701")
    (run / "proc" / "self").mkdir(parents=True)
    (run / "proc" / "self" / "mounts").write_text(
        f"/dev/mapper/brem-root {root} ext4 rw 0 0\n/dev/nvme0n1p3 {root}/boot/efi vfat rw 0 0\n")
    (run / "bin").mkdir()
    for tool in ("efibootmgr", "lsblk"):
        (run / "bin" / tool).symlink_to(FAKE_TOOL)
    (run / "scenario.json").write_text(json.dumps({"tools": RULES}))
    sys_part = "/sys/class/block/devices/nvme0n1/nvme0n1p3"
    script = "\n".join([
        "set -e", "mount --make-rprivate /",
        "mount -t tmpfs zorv-sys /sys/class/block", f"mkdir -p {sys_part}", f"echo 3 >{sys_part}/partition",
        "ln -s devices/nvme0n1/nvme0n1p3 /sys/class/block/nvme0n1p3",
        f"mount --bind {q(run / 'proc')} /proc",
        f"exec env -i PATH={q(run / 'bin')} ZORV_FAKE_DIR={q(run)} {q(MKEFIMENU)} -vg brem -k {VERSION} -ll info -c "
        f"--cmdline 'console=ttyS0 iscrypt=false' 2>{q(run / 'stderr')}"]) + "\n"
    proc = subprocess.run(["unshare", "--mount", "bash", "-c", script], stdin=subprocess.DEVNULL, timeout=60)
    transcript = run / "transcript.jsonl"
    calls = [" ".join([e["tool"]] + e["args"]) for e in map(json.loads, transcript.read_text().splitlines())] \
        if transcript.exists() else []
    return proc.returncode, (run / "stderr").read_text(), calls


class EarlierEntries(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if os.geteuid() != 0 or shutil.which("unshare") is None:
            raise unittest.SkipTest("the sandbox needs root and unshare (mount namespaces)")
        if not MKEFIMENU.exists():
            raise unittest.SkipTest(f"{MKEFIMENU} is not built")

    def test_another_disks_entry_of_the_label_stays(self):
        status, err, calls = run_mkefimenu("another-disk")
        self.assertEqual(status, 0, err)
        self.assertEqual([c for c in calls if c.endswith(" -B")], ["efibootmgr -b 0001 -B", "efibootmgr -b 0002 -B"],
                         "\n".join(calls))
        self.assertTrue(calls[-1].startswith("efibootmgr --create --disk /dev/nvme0n1 --part 3 --label Zorv Linux "),
                        calls)
        self.assertIn('mkefimenu: kept the boot entry Boot0003 "Zorv Linux": its partition /dev/mmcblk0p1 is on '
                      "/dev/mmcblk0, not on the disk of the new entry\n", err)
        self.assertIn('mkefimenu: removed the earlier boot entry Boot0001 "Zorv Linux": no partition of this machine '
                      f"has its partition GUID {GONE}\n", err)
        self.assertIn('mkefimenu: removed the earlier boot entry Boot0002 "Zorv Linux": its partition /dev/nvme0n1p3 '
                      "is on /dev/nvme0n1, the disk of the new entry\n", err)


if __name__ == "__main__":
    unittest.main()
