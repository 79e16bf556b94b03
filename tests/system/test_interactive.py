"""Whole runs on a real terminal: the real dialog in a tmux pane, answered with keys."""
import datetime
import shutil
import unittest

import harness
from harness import Scenario, TtyRun
from scenarios import sandbox_config


SRV_UUID = {"tool": "lsblk", "args": r"--output UUID --noheadings /dev/brem/srv",
            "out": "5e5e0000-0000-4000-8000-000000000004\n"}


def interactive(name):
    return Scenario(name, tty=True, real_tools=["dialog"], config=sandbox_config(), tools=[SRV_UUID])


class Interactive(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        reason = harness.sandbox_available()
        if reason is None and (shutil.which("tmux") is None or shutil.which("dialog") is None):
            reason = "tmux and dialog are needed"
        if reason:
            raise unittest.SkipTest(reason)

    def start(self, name):
        run = TtyRun(interactive(name))
        self.addCleanup(run.pane.stop)
        run.pane.wait_screen("Start Zorv Linux installation", "Codename: zorv", "Kernel: linux-image-5.10.0-bm1000",
                             "< Yes >", "Zorv Systems | https://zorv.example")
        return run

    def test_signal_while_a_box_is_open(self):
        for sig, name in (("TERM", "terminated"), ("HUP", "hangup")):
            with self.subTest(sig=sig):
                run = self.start("tty-sig" + sig.lower())
                run.signal(sig)
                r = run.finish()
                self.assertEqual(r.status, 25, r.describe())
                self.assertIn(name, r.stdout)
                self.assertNotIn("Start Zorv Linux installation", r.stdout, "the box is gone from the screen")
                self.assertIn("[ INFO ] - Terminated by user", r.log)
                settings = (r.run_dir / "stty.txt").read_text().split()
                for flag in ("icanon", "echo", "isig"):
                    self.assertIn(flag, settings, "the terminal is the operator's again")
                processes = (r.run_dir / "processes.txt").read_text().split()
                self.assertNotIn("dialog", processes, "no box is left running")

    def test_start_question_answered_no(self):
        run = self.start("tty-no")
        run.pane.keys("Tab", "Enter")
        r = run.finish()
        self.assertEqual(r.status, 25, r.describe())
        self.assertIn("[ INFO ] - Terminated by user", r.log)
        self.assertEqual(r.commands("date"), [])

    def accept_start_date_and_disk(self, run):
        run.pane.keys("Enter")
        run.pane.wait_screen("Check date...")
        run.pane.keys("Enter")  # the calendar opens on today's date
        run.pane.wait_screen("List avaliable disks", "64G QEMU HARDDISK QM00001")
        run.pane.keys("Enter")  # the sandbox machine's one disk, pre-selected
        run.pane.wait_screen("Use default settings?")
        run.pane.keys("Enter")
        screen = run.pane.wait_screen("reboot after", "Press any key to continue or ESC to cancel")
        self.assertRegex(screen, r"reboot after 1?\d\.\.")

    def type_into_box(self, run, title, text):
        """Replaces the value of the input box with title by text and confirms it."""
        run.pane.wait_screen(title, "<Cancel>")
        run.pane.keys(*(["BSpace"] * 12))
        run.pane.keys("-l", text)
        run.pane.keys("Enter")

    def test_volumes_sized_by_the_operator(self):
        run = self.start("tty-manual")
        run.pane.keys("Enter")
        run.pane.wait_screen("Check date...")
        run.pane.keys("Enter")
        run.pane.wait_screen("List avaliable disks", "64G QEMU HARDDISK QM00001")
        run.pane.keys("Enter")
        run.pane.wait_screen("Use default settings?")
        run.pane.keys("Tab", "Enter")  # No: every size is asked
        run.pane.wait_screen("Make SWAP partition?")
        run.pane.keys("Enter")
        self.type_into_box(run, "SWAP", "1024")
        self.type_into_box(run, "ROOT", "20480")
        run.pane.wait_screen("Make HOME partition?")
        run.pane.keys("Enter")
        self.type_into_box(run, "HOME", "30%")
        run.pane.wait_screen("Make next partition?")
        run.pane.keys("Enter")
        self.type_into_box(run, "name:", "srv")
        self.type_into_box(run, "specify mount point:", "/srv")
        self.type_into_box(run, "SRV", "100%")
        run.pane.wait_screen("List avaliable packages")
        run.pane.keys("Enter")
        run.pane.wait_screen("reboot after", "Press any key to continue or ESC to cancel")
        run.pane.keys("Escape")
        r = run.finish()
        self.assertEqual(r.status, 0, r.describe())
        self.assertEqual([c for c in r.commands("lvcreate")], [
            "lvcreate --size 1024m --yes --name swap brem", "lvcreate --size 20480m --yes --name root brem",
            "lvcreate --extents 30%FREE --yes --name home brem", "lvcreate --extents 100%FREE --yes --name srv brem"])
        fstab = (r.target_dir() / "etc/fstab").read_text()
        self.assertIn("UUID=5e5e0000-0000-4000-8000-000000000004\t/srv\text4\tdefaults\t1\t2\n", fstab)

    def test_start_calendar_and_countdown_stopped_by_esc(self):
        run = self.start("tty-esc")
        self.accept_start_date_and_disk(run)
        run.pane.keys("Escape")
        r = run.finish()
        self.assertEqual(r.status, 0, r.describe())
        self.assertEqual(r.commands("reboot"), [], "ESC keeps the machine running")
        today = datetime.date.today()
        dates = [c for c in r.commands("date") if c.startswith("date -s")]
        self.assertEqual(len(dates), 1, r.commands())
        self.assertRegex(dates[0], rf"^date -s {today:%m/%d/%Y} \d\d:\d\d:\d\d$")
        self.assertIn("[ INFO ] - set date/time: date -s \"" + f"{today:%m/%d/%Y}" + " $(date +%T)\"", r.log)

    def test_countdown_stopped_by_another_key_reboots(self):
        run = self.start("tty-key")
        self.accept_start_date_and_disk(run)
        run.pane.keys("x")
        r = run.finish()
        self.assertEqual(r.status, 0, r.describe())
        self.assertEqual(r.commands("reboot"), ["reboot"])


if __name__ == "__main__":
    unittest.main()
