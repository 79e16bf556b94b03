"""The secrets watch of the live system (zorv-watch) run on this host against real processes,
and the suite's verdict on its account: a secret in a process's arguments or environment is
found, however long the watch was held up (a loaded machine), and the verdict depends on
what it found, not on how often it could sample."""
import os
import signal
import subprocess
import sys
import tempfile
import time
import unittest
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
import vmtest  # noqa: E402
from inspect_target import Inspection  # noqa: E402

WATCH = HERE / "live/rootfs/usr/local/sbin/zorv-watch"
SECRET = "Watch-Test-Secret-5k2"


class SecretsWatch(unittest.TestCase):
    def setUp(self):
        tmp = tempfile.TemporaryDirectory()
        self.addCleanup(tmp.cleanup)
        self.dir = Path(tmp.name)
        (self.dir / "secrets").write_text(SECRET + "\n")
        self.procs = []
        self.addCleanup(self.end_all)

    def end_all(self):
        for p in self.procs:
            if p.poll() is None:
                p.kill()
                p.wait()

    def start(self, argv, env=None):
        p = subprocess.Popen(argv, env=env, start_new_session=True)
        self.procs.append(p)
        return p

    def watch(self):
        env = dict(os.environ, ZORV_WATCH_SECRETS=str(self.dir / "secrets"),
                   ZORV_WATCH_LOG=str(self.dir / "zorv-watch.log"))
        return self.start(["bash", str(WATCH)], env)

    def control(self):
        """As the live system starts it: the secret in its arguments and its environment."""
        return self.start(["bash", "-c", 'ZORV_WATCH_CONTROL=$1 exec -a "zorv-watch-control $1" sleep 30', "-", SECRET])

    def found(self, pid, files=("cmdline", "environ"), within=20):
        deadline = time.monotonic() + within
        while time.monotonic() < deadline:
            text = (self.dir / "zorv-watch.log").read_text() if (self.dir / "zorv-watch.log").exists() else ""
            if all(f"/proc/{pid}/{f} " in text for f in files):
                return True
            time.sleep(0.1)
        return False

    def verdict(self, watch, control_pid):
        watch.send_signal(signal.SIGTERM)
        watch.wait(10)
        ins = Inspection({})
        vmtest.check_watch(ins, self.dir, str(control_pid))
        return {name: (ok, detail) for name, ok, detail in ins.results}

    def test_a_held_up_watch_still_finds_its_control_and_passes(self):
        watch = self.watch()
        time.sleep(0.5)
        # A loaded machine: the watch gets no processor for three seconds.
        os.killpg(watch.pid, signal.SIGSTOP)
        control = self.control()
        time.sleep(3)
        os.killpg(watch.pid, signal.SIGCONT)
        self.assertTrue(self.found(control.pid), (self.dir / "zorv-watch.log").read_text())
        # The live system ends the control once found; the watch may note it again, dying.
        control.kill()
        time.sleep(0.5)
        results = self.verdict(watch, control.pid)
        self.assertTrue(all(ok for ok, _ in results.values()), results)
        ran = next(d for n, (_, d) in results.items() if "sampled during the whole run" in n)
        gap = float(ran.split("largest gap ")[1].split()[0])
        self.assertGreaterEqual(gap, 2.9, ran)

    def test_a_secret_in_another_process_fails_and_a_missing_control_fails(self):
        watch = self.watch()
        leak = self.start(["bash", "-c", "exec -a \"$1\" sleep 30", "-", f"tool --password={SECRET}"])
        self.assertTrue(self.found(leak.pid, ("cmdline",)))
        results = self.verdict(watch, 999999)
        self.assertEqual([n for n, (ok, _) in results.items() if not ok],
                         ["secrets watch: its control process found (a secret in its arguments and in its environment)",
                          "secrets watch: no password or passphrase in any other process's arguments or environment"])
        self.assertIn(f"/proc/{leak.pid}/cmdline (sleep)", results[
            "secrets watch: no password or passphrase in any other process's arguments or environment"][1])
        self.assertNotIn(SECRET, str(results))

    def test_a_watch_that_never_ran_fails(self):
        ins = Inspection({})
        vmtest.check_watch(ins, self.dir, "1")
        self.assertEqual([(n, ok) for n, ok, _ in ins.results], [("secrets watch ran", False)])


if __name__ == "__main__":
    unittest.main()
