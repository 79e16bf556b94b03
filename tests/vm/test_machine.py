"""The machines' choice of accelerator, against a stand-in QEMU on PATH: a /dev/kvm that
opens but does not run the machines' firmware must not be chosen, and a machine that KVM
stops ends at once."""
import os
import shutil
import stat
import sys
import tempfile
import time
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import machine  # noqa: E402

# Stand-in QEMUs: each prints what a real one prints on that kind of machine.
FAKES = {
    "runs": 'printf "\\033[2JBdsDxe: loading Boot0001 \\"EFI Internal Shell\\"\\r\\n"; exec sleep 60',
    "internal-error": 'printf "KVM internal error. Suberror: 1\\nemulation failure\\n" >&2; exec sleep 60',
    "silent": "exec sleep 60",
    "refused": 'echo "qemu-system-x86_64: failed to initialize kvm: Operation not permitted" >&2; exit 1',
}


class KvmProbe(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.addCleanup(self.tmp.cleanup)
        self.device = Path(self.tmp.name, "kvm")
        self.device.write_text("")
        self.saved = (machine.KVM_DEVICE, os.environ.get("PATH"), os.environ.pop("ZORV_VM_ACCEL", None),
                      machine.FIRMWARE["amd64"])
        machine.KVM_DEVICE = str(self.device)
        # The stand-ins read no firmware; the probe still copies the variables it would start with.
        if not os.path.exists(machine.FIRMWARE["amd64"][1]):
            vars_file = Path(self.tmp.name, "vars.fd")
            vars_file.write_bytes(b"\0" * 4096)
            machine.FIRMWARE["amd64"] = (str(Path(self.tmp.name, "code.fd")), str(vars_file))
        machine._KVM_CHOICE.clear()

    def tearDown(self):
        machine.KVM_DEVICE, path, accel, machine.FIRMWARE["amd64"] = self.saved
        os.environ["PATH"] = path
        if accel is not None:
            os.environ["ZORV_VM_ACCEL"] = accel
        machine._KVM_CHOICE.clear()

    def fake_qemu(self, behaviour):
        bindir = Path(self.tmp.name, "bin")
        bindir.mkdir(exist_ok=True)
        qemu = bindir / "qemu-system-x86_64"
        qemu.write_text("#!/bin/sh\n" + FAKES[behaviour] + "\n")
        qemu.chmod(qemu.stat().st_mode | stat.S_IXUSR)
        os.environ["PATH"] = f"{bindir}:{self.saved[1]}"

    def test_probe_needs_the_guest_to_run(self):
        cases = [("runs", True, "firmware ran under KVM"),
                 ("internal-error", False, "KVM internal error. Suberror: 1"),
                 ("silent", False, "printed nothing under KVM within 2 s"),
                 ("refused", False, "ended with status 1: qemu-system-x86_64: failed to initialize kvm")]
        for behaviour, works, why in cases:
            with self.subTest(behaviour):
                self.fake_qemu(behaviour)
                started = time.monotonic()
                got, reason = machine.kvm_probe(timeout=2)
                self.assertEqual(got, works)
                self.assertIn(why, reason)
                self.assertLess(time.monotonic() - started, 10, "the probe is bounded")

    @unittest.skipUnless(shutil.which("qemu-system-x86_64") and os.path.exists(machine.FIRMWARE["amd64"][0]),
                         "QEMU or its UEFI firmware is not installed")
    def test_probe_firmware_runs_under_emulation(self):
        # The real QEMU and firmware, under TCG: the mark the probe waits for is what they print.
        os.environ["PATH"] = self.saved[1]
        self.assertEqual(machine.kvm_probe(timeout=120, accel="tcg"), (True, "the machines' firmware ran under KVM"))

    def test_missing_device_and_forced_choice(self):
        self.device.unlink()
        self.assertEqual(machine.kvm_probe(timeout=2), (False, f"{self.device} is missing or not usable"))
        if os.uname().machine != "x86_64":
            self.skipTest("KVM is only chosen on an x86_64 host")
        self.fake_qemu("internal-error")
        os.environ["ZORV_VM_ACCEL"] = "kvm"
        self.assertTrue(machine.kvm_works("amd64"), "ZORV_VM_ACCEL=kvm forces KVM")
        os.environ.pop("ZORV_VM_ACCEL")
        said = []
        self.device.write_text("")
        self.assertFalse(machine.kvm_works("amd64", say=said.append))
        self.assertEqual(len(said), 1)
        self.assertIn("TCG: KVM does not run the machines' firmware here (KVM internal error", said[0])

    def test_machine_stopped_by_kvm_ends_at_once(self):
        self.fake_qemu("internal-error")
        m = machine.Machine("probe", self.tmp.name, [], os.devnull)
        m.kvm = True
        m.start()
        self.addCleanup(m.kill)
        started = time.monotonic()
        with self.assertRaises(machine.MachineError) as raised:
            m.expect("login:", timeout=60)
        self.assertLess(time.monotonic() - started, 10)
        self.assertIn("KVM internal error. Suberror: 1", str(raised.exception))
        self.assertFalse(m.running(), "the stopped machine is ended, not left waiting")


if __name__ == "__main__":
    unittest.main()
