"""Disk selection in whole runs on the sandbox machine: the live system on /dev/vda, the
target disk /dev/sda (see harness.MACHINE_RULES)."""
import unittest

from harness import LISTING, MACHINE_MAJORS, MOUNT_PROBE, Scenario
from scenarios import ONE_DISK, ScenarioCase, sandbox_config

YES = {"tool": "dialog", "args": r".*--yesno.*", "status": 0}
CALENDAR = {"tool": "dialog", "args": r".*--calendar.*", "out": "05/12/2026\n"}
MANUAL = {"tool": "dialog", "args": r".*--yesno Use default settings\? .*", "status": 1}
REFUSE_PARTITIONED = {"tool": "dialog", "args": r".*already partitioned.*", "status": 1}
PARTITIONED_SDA = {"tool": "lsblk", "args": r"--noheadings /dev/sda",
                   "out": "sda 8:0 0 64G 0 disk\nsda1 8:1 0 512M 0 part\nsda2 8:2 0 63G 0 part\n"}

# A disk whose model and serial hold everything a shell would act on.
HOSTILE_LABEL = 'Evil"Disk $(touch /tmp/pwned) `touch /tmp/pwned2` back\\slash SN$HOME'
HOSTILE_LISTING = {"tool": "lsblk", "args": LISTING, "out": f"/dev/sda disk 1T {HOSTILE_LABEL}\n/dev/vda disk 16G\n"}
PICK_SDA = {"tool": "dialog", "args": r".*--checklist.*", "out": "/dev/sda\n"}

# A live image: the root is an overlay; the medium /dev/sdb (a USB stick) is mounted below
# /run/live and the squashfs sits on /dev/loop0.
LIVE_IMAGE = [
    {"tool": "lsblk", "args": MOUNT_PROBE,
     "out": "/dev/sda\n/dev/sdb\n/dev/sdb1 /run/live/medium\n/dev/loop0 /run/live/rootfs/filesystem.squashfs\n"},
    {"tool": "lsblk", "args": r"--inverse --list --noheadings --output PATH,TYPE /dev/sdb1",
     "out": "/dev/sdb1 part\n/dev/sdb  disk\n"},
    {"tool": "lsblk", "args": r"--inverse --list --noheadings --output PATH,TYPE /dev/loop0", "out": "/dev/loop0 loop\n"},
    {"tool": "lsblk", "args": LISTING,
     "out": "/dev/sda disk 64G QEMU HARDDISK QM00001\n/dev/sdb disk 8G USB Stick 0001\n/dev/loop0 loop 1.2G\n"},
]

DISCOVERY = ["lsblk --noheadings --output PATH,MOUNTPOINT --list",
             "lsblk --inverse --list --noheadings --output PATH,TYPE /dev/vda1",
             "lsblk --inverse --list --noheadings --output PATH,TYPE /dev/vda2",
             "lsblk --noheadings --list --output PATH,UUID",
             f"lsblk --nodeps --noheadings --output PATH,TYPE,SIZE,MODEL,SERIAL --include {MACHINE_MAJORS}"]


class DiskSelection(ScenarioCase):
    SCENARIOS = [
        Scenario("disk-force", args=["-force"] + ONE_DISK, config=sandbox_config(), tools=[YES, CALENDAR]),
        Scenario("disk-live-refused", args=["-v", "-force", "-devices", "/dev/vda"], config=sandbox_config()),
        Scenario("disk-live-medium", args=["-v", "-force", "-devices", "sda,sdb"], config=sandbox_config(),
                 tools=LIVE_IMAGE),
        Scenario("disk-live-image-list", config=sandbox_config(), tools=LIVE_IMAGE + [YES, CALENDAR]),
        Scenario("disk-hostile-devices", args=["-v", "-force", "-devices", "sda;touch /tmp/x"], config=sandbox_config()),
        Scenario("disk-hostile-model", config=sandbox_config(), tools=[HOSTILE_LISTING, PICK_SDA, YES, CALENDAR]),
        Scenario("disk-partitioned-refused", config=sandbox_config(),
                 tools=[MANUAL, REFUSE_PARTITIONED, PARTITIONED_SDA, YES, CALENDAR]),
    ]

    def test_one_disk_in_force_mode(self):
        r = self.result("disk-force")
        self.assertEqual(r.status, 0, r.describe())
        self.assertEqual(r.commands("lsblk")[:5], DISCOVERY)
        self.assertNotIn("lsblk --noheadings /dev/sda", r.commands("lsblk"), "no partition count in force mode")
        self.assertEqual([b for b in r.commands("dialog") if "--checklist" in b or "default settings" in b], [])
        self.assertEqual(r.commands("reboot"), ["reboot"])

    def test_live_disk_refused(self):
        r = self.result("disk-live-refused")
        self.assertEqual(r.status, 25, r.describe())
        self.assertIn("[ ERROR ] - disk of the running system: /dev/vda [ option -devices ]\n", r.log)
        self.assertEqual(r.commands("lsblk"), DISCOVERY, "the stdout mode still examines the machine")
        self.assertEqual(r.commands("dialog") + r.commands("reboot"), [])
        self.assertEqual(r.commands("tput"), ["tput cnorm"])

    def test_live_image_medium_never_offered(self):
        r = self.result("disk-live-medium")
        self.assertEqual(r.status, 25, r.describe())
        self.assertIn("[ ERROR ] - disk of the running system: /dev/sdb [ option -devices ]\n", r.log)
        self.assertEqual([c for c in r.commands() if c.startswith(("sfdisk", "wipefs", "parted"))], [])
        r = self.result("disk-live-image-list")
        self.assertEqual(r.status, 0, r.describe())
        [box] = [e["args"] for e in r.transcript if e["tool"] == "dialog" and "--checklist" in e["args"]]
        self.assertIn("/dev/sda", box)
        self.assertNotIn("/dev/sdb", box)
        self.assertNotIn("/dev/loop0", box)

    def test_hostile_devices_value_runs_nothing(self):
        r = self.result("disk-hostile-devices")
        self.assertEqual(r.status, 25, r.describe())
        # Refused at start-up, before the log and before any command of the installation.
        self.assertIn("option -devices: not a plain device name: sda;touch /tmp/x", r.stdout)
        self.assertEqual(r.log, "")
        self.assertEqual(r.commands("lsblk") + r.commands("systemctl") + r.commands("reboot"), [])
        self.assertNotIn("x", r.tmp_dirs(), "the value did not run")

    def test_hostile_model_reaches_the_check_list_literally(self):
        r = self.result("disk-hostile-model")
        self.assertEqual(r.status, 0, r.describe())
        boxes = [e["args"] for e in r.transcript if e["tool"] == "dialog" and "--checklist" in e["args"]]
        self.assertEqual(len(boxes), 1, r.commands("dialog"))
        self.assertEqual(boxes[0][-3:], ["/dev/sda", "1T " + HOSTILE_LABEL, "on"], "the live disk /dev/vda is not offered")
        self.assertEqual([d for d in r.tmp_dirs() if d.startswith("pwned")], [], "nothing in the label ran")
        defaults = [b for b in r.commands("dialog") if "Use default settings?" in b]
        self.assertEqual(len(defaults), 1, "Yes to the default sizes: no partition question follows")
        self.assertNotIn("lsblk --noheadings /dev/sda", r.commands("lsblk"))

    def test_partitioned_disk_refused_in_manual_mode(self):
        r = self.result("disk-partitioned-refused")
        self.assertEqual(r.status, 25, r.describe())
        self.assertEqual(r.commands("lsblk")[5:], ["lsblk --noheadings /dev/sda"])
        asked = [b for b in r.commands("dialog") if "already partitioned" in b]
        self.assertEqual(len(asked), 1)
        self.assertIn("The selected disk /dev/sda is already partitioned, continue?", asked[0])
        self.assertIn("[ ERROR ] - Terminated by user [ exit status 1 ]\n", r.log)
        self.assertEqual(r.commands("reboot"), [])


if __name__ == "__main__":
    unittest.main()
