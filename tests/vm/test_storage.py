"""The model of the boards' storage: the rates its classes come to, and the device served by
nbdkit to a real NBD client (qemu-io), where both are installed."""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
from unittest import mock
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import machine  # noqa: E402
import storage  # noqa: E402


class Rates(unittest.TestCase):
    def test_classes_come_to_their_rates(self):
        # class, random 4 KiB writes a second, sequential MB/s in 1 MiB writes, one flush (ms)
        for kind, random_iops, seq_mbs, flush_ms in (("emmc", (1800, 2400), (55, 65), 15),
                                                     ("sd", (250, 400), (18, 22), 40)):
            with self.subTest(kind=kind):
                d = storage.Device(kind)
                t = sum(d.cost("write", (i * 7919 % 5000) * 8192, 4096) for i in range(1000))
                self.assertTrue(random_iops[0] <= 1000 / t <= random_iops[1], 1000 / t)
                d = storage.Device(kind)
                t = sum(d.cost("write", i << 20, 1 << 20) for i in range(100))
                self.assertTrue(seq_mbs[0] <= 100 * (1 << 20) / t / 1e6 <= seq_mbs[1], t)
                self.assertAlmostEqual(d.cost("flush"), flush_ms / 1000)

    def test_what_counts_as_sequential_fua_and_reads(self):
        d = storage.Device("emmc")
        first = d.cost("write", 0, 4096)
        after = d.cost("write", 4096, 4096)        # continues the last write
        back = d.cost("write", 0, 4096)            # not where the last one ended
        self.assertAlmostEqual(first - after, storage.CLASSES["emmc"]["write_request"])
        self.assertAlmostEqual(back, first)
        fua = d.cost("write", 4096, 4096, fua=True)
        self.assertAlmostEqual(fua - after, storage.CLASSES["emmc"]["flush"])
        self.assertLess(d.cost("read", 1 << 30, 4096), first)  # reads are cheaper than writes
        c = d.counts
        self.assertEqual((c["writes"], c["random_writes"], c["fua_writes"], c["reads"], c["write_bytes"]),
                         (4, 2, 1, 1, 4 * 4096))
        report = d.report()
        self.assertIn("class emmc\n", report)
        self.assertRegex(report, r"busy 0\.0\d\d\n")

    def test_unknown_class_and_request(self):
        with self.assertRaises(ValueError):
            storage.Device("nvme")
        with self.assertRaises(ValueError):
            storage.Device("sd").cost("trim", 0, 4096)


def nbdkit_python():
    """Whether nbdkit and its Python plugin are installed, on whatever architecture."""
    return shutil.which("nbdkit") is not None and subprocess.run(
        ["nbdkit", "python", "--version"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0


@unittest.skipUnless(nbdkit_python() and shutil.which("qemu-io"),
                     "nbdkit with its Python plugin, or qemu-io, is not installed")
class Served(unittest.TestCase):
    """The device through nbdkit: what is written reaches the file, and flushes take their time."""

    def test_writes_reach_the_file_and_flushes_cost(self):
        with tempfile.TemporaryDirectory() as tmp:
            disk, sock, stats = Path(tmp, "d.raw"), Path(tmp, "d.sock"), Path(tmp, "d.storage")
            with open(disk, "wb") as f:
                f.truncate(64 << 20)
            server = subprocess.Popen(["nbdkit", "--foreground", "--unix", str(sock), "python", storage.__file__,
                                       f"file={disk}", "class=sd", f"stats={stats}"],
                                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            try:
                for _ in range(100):
                    if sock.exists():
                        break
                    time.sleep(0.1)
                io = ["qemu-io", "-t", "writeback", "--image-opts",
                      f"driver=nbd,server.type=unix,server.path={sock}"]
                t0 = time.monotonic()
                out = subprocess.run(io + ["-c", "write -P 0x5a 1M 8k"] + ["-c", "flush"] * 20,
                                     capture_output=True, text=True, timeout=60)
                took = time.monotonic() - t0
                self.assertEqual(out.returncode, 0, out.stdout + out.stderr)
            finally:
                server.terminate()
                server.wait(timeout=30)
            with open(disk, "rb") as f:
                f.seek(1 << 20)
                self.assertEqual(f.read(8192), b"\x5a" * 8192)
            self.assertGreaterEqual(took, 20 * storage.CLASSES["sd"]["flush"])
            counts = dict(line.split(" ", 1) for line in stats.read_text().splitlines())
            self.assertEqual(counts["class"], "sd")
            self.assertEqual((counts["writes"], counts["write_bytes"]), ("1", "8192"))
            self.assertGreaterEqual(int(counts["flushes"]), 20)
            self.assertTrue(re.fullmatch(r"\d+\.\d{3}", counts["busy"]))


class Figures(unittest.TestCase):
    """bench/vm_speed.py storage: what it reads from a run directory."""

    def test_counts_and_repeated_work(self):
        sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "bench"))
        import vm_speed
        with tempfile.TemporaryDirectory() as tmp:
            run = Path(tmp, "timed")
            (run / "live-log").mkdir(parents=True)
            (run / "live-log" / "zorv-installer.log").write_text(
                "update-initramfs: deferring update (trigger activated)\n"
                "update-initramfs: Generating /boot/initrd.img-6.1.0-58-amd64\n"
                "Generating locales (this might take a while)...\n"
                "12:00:00 [ INFO ] - all completed [ 40m10.5s ]\n")
            (run / "dpkg.log").write_text(
                "2026-12-18 01:00:01 trigproc libc-bin:amd64 2.36 <none>\n"
                "2026-12-18 01:00:02 status half-configured libc-bin:amd64 2.36\n"
                "2026-12-18 01:05:01 trigproc libc-bin:amd64 2.36 <none>\n"
                "2026-12-18 01:06:01 trigproc initramfs-tools:all 0.142 <none>\n")
            for disk, busy in (("target0", "100.250"), ("target1", "20.000")):
                (run / f"install-{disk}.storage").write_text(f"class emmc\nbusy {busy}\nwrites 10\nflushes 4\n")
            (run / "install-target0.nbdkit.log").write_text("")
            self.assertEqual(vm_speed.repeats(run), {"trigger runs": {"libc-bin": 2, "initramfs-tools": 1},
                                                     "initramfs generations": 1, "locale generations": 1})
            self.assertEqual(vm_speed.device_counts(run), {"busy": 120.25, "writes": 20, "flushes": 8})
            self.assertAlmostEqual(vm_speed.installer_seconds(run), 2410.5)
            (run / "installer-time").write_text("2400.125\n")
            self.assertAlmostEqual(vm_speed.installer_seconds(run), 2400.125)


class CacheMode(unittest.TestCase):
    """The cache mode a disk gets, which the run also records: a modelled disk's flushes must
    reach the model whatever ZORV_VM_DISK_CACHE says, a snapshot drops them."""

    def test_modes(self):
        cases = [  # ZORV_VM_DISK_CACHE, storage class, snapshot, mode
            (None, None, False, "unsafe"),
            ("writeback", None, False, "writeback"),
            (None, "emmc", False, "writeback"),
            ("unsafe", "sd", False, "writeback"),
            ("writeback", None, True, "unsafe"),
        ]
        for env, kind, snapshot, want in cases:
            with self.subTest(env=env, kind=kind, snapshot=snapshot), mock.patch.dict(os.environ):
                os.environ.pop("ZORV_VM_DISK_CACHE", None)
                if env:
                    os.environ["ZORV_VM_DISK_CACHE"] = env
                self.assertEqual(machine.disk_cache(machine.Disk("", "", snapshot=snapshot, storage=kind)), want)


if __name__ == "__main__":
    unittest.main()
