"""The receipt of a run, whatever its end: a success, a failing step in the disk, bootstrap,
package and boot phases, a signal. Every receipt is validated against the schema in docs/
and must name what happened, and none holds a password or a passphrase."""
import hashlib
import json
from pathlib import Path

import jsonschema

from harness import KERNEL_VERSION, Scenario
from scenarios import ONE_DISK, ROOT_PASS, SECRET_ARGS, USER_PASS, ScenarioCase, sandbox_config
from test_disk_runs import SDA, TEST_CRYPT_SECRET, passphrase
from test_target_runs import NO_SCRIPT

FORCE = ["-v", "-force"] + ONE_DISK + SECRET_ARGS
SCHEMA = json.loads((Path(__file__).resolve().parents[2] / "docs" / "receipt.schema.json").read_text())
# A factory line's stick, mounted beside the live system's folders.
REPORT = "/var/lib/zorv-stick/receipt.json"

BASE_GROUP_STOPPED = {"tool": "chroot", "args": r"(?s).*for ix in 'sudo'.*", "signal": "SIGTERM", "sleep": 5}


class Receipts(ScenarioCase):
    SCENARIOS = [
        Scenario("receipt-ok", args=FORCE + ["-report", REPORT], config=sandbox_config(),
                 files={"/var/lib/zorv-stick/.keep": "", "/sys/devices/virtual/dmi/id/board_serial": "ZB-2612-0042\n"}),
        Scenario("receipt-disk-fails", args=FORCE, config=sandbox_config(),
                 tools=[{"tool": "parted", "args": r".* mktable gpt", "status": 1}]),
        Scenario("receipt-bootstrap-fails", args=FORCE, config=sandbox_config(),
                 tools=[{"tool": "debootstrap", "status": 1}]),
        Scenario("receipt-packages-fail", args=FORCE, config=sandbox_config(),
                 tools=[{"tool": "chroot", "args": r"(?s).*for ix in 'sudo'.*", "status": 100}]),
        # Neither startup.nsh nor the firmware entry: no way to start the system.
        Scenario("receipt-boot-fails", args=FORCE, config=sandbox_config(),
                 tools=[NO_SCRIPT, {"tool": "mkefimenu", "status": 1}]),
        Scenario("receipt-signal", args=FORCE, config=sandbox_config(), tools=[BASE_GROUP_STOPPED]),
        # Refused at start-up: the run never began.
        Scenario("receipt-start-up-refused", args=FORCE + ["-vg", "my/vg", "-report", REPORT],
                 config=sandbox_config(), files={"/var/lib/zorv-stick/.keep": ""}),
    ]

    def receipts(self, r):
        """The copies of the run's receipt: next to the log, in the target, at -report."""
        out = {"log": r.run_dir / "varlog" / "zorv-installer-receipt.json"}
        targets = [d for d in r.tmp_dirs() if d.startswith("tmp.")]
        if targets:
            out["target"] = r.run_dir / "tmp" / targets[0] / "var/log/zorv-installer/receipt.json"
        out["report"] = r.live_file(REPORT)
        return {k: json.loads(p.read_text()) for k, p in out.items() if p.exists()}

    def receipt(self, name, where=("log",)):
        r = self.result(name)
        found = self.receipts(r)
        self.assertEqual(sorted(found), sorted(where), r.describe())
        for kind, doc in found.items():
            jsonschema.validate(doc, SCHEMA)
            text = json.dumps(doc)
            for secret in (USER_PASS, ROOT_PASS, passphrase(SDA.serial), TEST_CRYPT_SECRET,
                           hashlib.sha512(b"").hexdigest()):
                self.assertNotIn(secret, text, kind)
        return r, found["log"], found

    def test_a_completed_run(self):
        r, doc, copies = self.receipt("receipt-ok", ("log", "target", "report"))
        self.assertEqual(r.status, 0, r.describe())
        self.assertEqual((doc["exit_status"], doc["ending"], doc["failure"]), (0, "completed", None))
        self.assertEqual([p["result"] for p in doc["phases"]], ["ok"] * len(doc["phases"]))
        self.assertEqual([p["name"] for p in doc["phases"]][:3], ["preparation", "disk selection", "partitioning"])
        self.assertEqual(doc["phases"][-1]["name"], "finish")
        self.assertEqual(doc["machine"]["board_serial"], "ZB-2612-0042")
        self.assertEqual(doc["machine"]["board_serial_source"], "board_serial")
        self.assertEqual([d["path"] for d in doc["disks"]], ["/dev/sda"])
        fstab = (r.target_dir() / "etc/fstab").read_text()
        for v in doc["volume_group"]["volumes"]:
            self.assertIn(f"UUID={v['uuid']}\t", fstab, v)
        self.assertEqual(sorted(v["name"] for v in doc["volume_group"]["volumes"]), ["home", "root", "swap"])
        self.assertIn(f"UUID={doc['efi_partition']['uuid']}\t", fstab)
        self.assertEqual(doc["kernel"], KERNEL_VERSION)
        self.assertEqual(doc["encryption"], {"enabled": True, "cipher": "gost-ecb"})
        self.assertIn("base", doc["package_groups"])
        self.assertEqual(doc["configuration"]["sha256"], hashlib.sha256(sandbox_config().encode()).hexdigest())
        self.assertEqual((doc["host_name"], doc["user_name"]), ("be-m1k", "user"))
        # The copies: the one in the installed system was written before its root was
        # unmounted; the other two are the same receipt.
        self.assertEqual(copies["report"], doc)
        self.assertEqual(copies["target"]["volume_group"], doc["volume_group"])
        self.assertIn(f"receipt: {REPORT}", r.log)

    def test_failing_steps_are_named_with_their_phase(self):
        cases = {
            "receipt-disk-fails": ("partitioning", "Make table gpt: /dev/sda", ("log",)),
            "receipt-bootstrap-fails": ("bootstrap", "Debootstrap", ("log", "target")),
            "receipt-packages-fail": ("package groups", "install base pack", ("log", "target")),
            "receipt-boot-fails": ("boot set-up", "boot set-up", ("log", "target")),
        }
        for name, (phase, message, where) in cases.items():
            with self.subTest(name):
                r, doc, _ = self.receipt(name, where)
                self.assertEqual((doc["exit_status"], doc["ending"]), (21, "failed"), r.describe())
                self.assertEqual(doc["failure"]["step"], phase)
                self.assertIn(message, doc["failure"]["message"])
                self.assertEqual(doc["phases"][-1], {**doc["phases"][-1], "name": phase, "result": "failed"})
                self.assertTrue(all(p["result"] == "ok" for p in doc["phases"][:-1]), doc["phases"])

    def test_a_signal(self):
        r, doc, _ = self.receipt("receipt-signal", ("log", "target"))
        self.assertEqual(r.status, 25, r.describe())
        self.assertEqual((doc["exit_status"], doc["ending"], doc["failure"]), (25, "signal SIGTERM", None))
        self.assertEqual(doc["phases"][-1]["name"], "package groups")
        self.assertEqual(doc["phases"][-1]["result"], "stopped")
        # What the run got done before the signal is there.
        self.assertEqual(sorted(v["name"] for v in doc["volume_group"]["volumes"]), ["home", "root", "swap"])

    def test_a_run_refused_at_start_up_writes_none(self):
        r = self.result("receipt-start-up-refused")
        self.assertEqual(r.status, 2, r.describe())
        self.assertEqual(self.receipts(r), {})
