"""The dialog boxes and the reboot countdown on a real terminal.

Each case starts dialog_probe in a tmux pane of 80 columns and 24 rows, reads the
screen with capture-pane, answers with send-keys and checks what the operation
returned (the probe writes it to a result file).

The probe binary is taken from $DIALOG_PROBE, else from the first build directory of
the repository that holds one. The module is skipped when tmux or dialog is missing.
"""

import glob
import os
import shlex
import shutil
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from tmux_pane import TIMEOUT, Pane  # noqa: E402

REPO = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..", ".."))
BACK = "Zorv Linux test"
PROBE = None


def find_probe():
    env = os.environ.get("DIALOG_PROBE")
    if env:
        return os.path.abspath(env)
    for candidate in sorted(glob.glob(os.path.join(REPO, "build*", "dialog_probe"))):
        if os.access(candidate, os.X_OK):
            return candidate
    return None


def setUpModule():
    global PROBE
    for tool in ("tmux", "dialog"):
        if shutil.which(tool) is None:
            raise unittest.SkipTest(tool + " is not installed")
    PROBE = find_probe()
    if PROBE is None:
        raise RuntimeError("dialog_probe is not built: build the target dialog_probe or set DIALOG_PROBE")


class DialogTmuxTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="zorv-tmux-")
        self.result = os.path.join(self.dir, "result")
        self.pane = Pane(self.dir)

    def tearDown(self):
        self.pane.stop()
        shutil.rmtree(self.dir, ignore_errors=True)

    def run_probe(self, op, *args):
        words = [PROBE, self.result, op] + list(args)
        # The terminal settings after the operation show whether raw mode was left.
        self.pane.start(" ".join(shlex.quote(w) for w in words) + "; stty -a > stty.txt")

    def wait_result(self):
        deadline = time.monotonic() + TIMEOUT
        while time.monotonic() < deadline:
            if os.path.exists(self.result):
                with open(self.result) as f:
                    lines = f.read().splitlines()
                return dict(line.split("=", 1) for line in lines)
            time.sleep(0.05)
        raise AssertionError("the probe wrote no result; screen:\n" + self.pane.screen())

    def terminal_settings(self):
        path = os.path.join(self.dir, "stty.txt")
        deadline = time.monotonic() + TIMEOUT
        while time.monotonic() < deadline:
            if os.path.exists(path) and os.path.getsize(path) > 0:
                time.sleep(0.05)
                with open(path) as f:
                    return f.read().split()
            time.sleep(0.05)
        raise AssertionError("no terminal settings after the probe")

    # ---- yes/no ----

    def yesno(self, *keys):
        self.run_probe("yesno", BACK, "Start the installation?")
        screen = self.pane.wait_screen("Start the installation?", "< Yes >", "< No  >", BACK)
        self.pane.keys(*keys)
        return screen, self.wait_result()

    def test_yesno_answered_yes(self):
        _, result = self.yesno("Enter")
        self.assertEqual(result["err"], "")

    def test_yesno_answered_no(self):
        _, result = self.yesno("Tab", "Enter")
        self.assertEqual(result["err"], "exit status 1")

    def test_yesno_left_with_esc(self):
        _, result = self.yesno("Escape")
        self.assertEqual(result["err"], "exit status 255")

    # ---- check list ----

    ITEMS = 'a "Item A" off b "Item B" off c "Item C" off'

    def test_checklist_nothing_chosen(self):
        self.run_probe("checklist", BACK, "Disks", "Choose the disks", self.ITEMS)
        self.pane.wait_screen("Item A", "Item C", "Choose the disks")
        self.pane.keys("Enter")
        result = self.wait_result()
        self.assertEqual(result, {"err": "", "out": ""})

    def test_checklist_two_chosen(self):
        self.run_probe("checklist", BACK, "Disks", "Choose the disks", self.ITEMS)
        screen = self.pane.wait_screen("Item A", "Item C")
        # --no-tags: the tags are not shown, only the texts
        self.assertNotIn(" a ", screen.replace("Item A", ""))
        self.pane.keys("Space", "Down", "Down", "Space")
        self.pane.wait_screen("[*] Item A", "[ ] Item B", "[*] Item C")
        self.pane.keys("Enter")
        result = self.wait_result()
        # dialog 1.3 prints the chosen tags unquoted, separated by one space
        self.assertEqual(result, {"err": "", "out": "a c"})

    def test_checklist_cancelled(self):
        self.run_probe("checklist", BACK, "Disks", "Choose the disks", self.ITEMS)
        self.pane.wait_screen("Item A", "<Cancel>")
        self.pane.keys("Space", "Tab", "Enter")
        result = self.wait_result()
        self.assertEqual(result["err"], "exit status 1")

    # ---- input box ----

    def test_inputbox_returns_the_typed_text(self):
        self.run_probe("inputbox", BACK, "Root size", "Size of the root volume", "20")
        self.pane.wait_screen("Size of the root volume", "20")
        self.pane.keys("-l", "G spare")
        self.pane.wait_screen("20G spare")
        self.pane.keys("Enter")
        self.assertEqual(self.wait_result(), {"err": "", "out": "20G spare"})

    # ---- hostile text ----

    def test_hostile_text_is_shown_literally_and_runs_nothing(self):
        x, y, z = (os.path.join(self.dir, n) for n in ("x", "y", "z"))
        title = '"; touch %s; "' % x
        text = "$(touch %s) `touch %s` \\ end" % (y, z)
        self.run_probe("msgbox", "$HOME", title, text)
        # each piece as given, unchanged by any shell (the box may wrap between them)
        self.pane.wait_screen("<  OK  >", title, "$(touch %s)" % y, "`touch %s`" % z, "\\ end", " $HOME")
        self.pane.keys("Enter")
        self.assertEqual(self.wait_result(), {"err": ""})
        for path in (x, y, z):
            self.assertFalse(os.path.exists(path), path)

    # ---- boxes fed by a command ----

    def test_progress_box_shows_the_command_output(self):
        gate = os.path.join(self.dir, "gate")
        command = ("echo first-line; echo second-line >&2; "
                   "while [ ! -e %s ]; do sleep 0.05; done; echo third-line; exit 5" % shlex.quote(gate))
        self.run_probe("exec", command, BACK, "Installing the base system")
        screen = self.pane.wait_screen("Installing the base system", "first-line", "second-line", BACK)
        self.assertNotIn("third-line", screen)
        self.assertFalse(os.path.exists(self.result), "returned while the command still ran")
        open(gate, "w").close()
        self.assertEqual(self.wait_result(), {"err": "exit status 5"})

    def test_progress_box_of_a_silent_command(self):
        self.run_probe("exec", "true", BACK, "Nothing to show")
        self.assertEqual(self.wait_result(), {"err": ""})

    def test_gauge_moves_with_the_numbers(self):
        gate = os.path.join(self.dir, "gate")
        command = "echo 10; echo 55; while [ ! -e %s ]; do sleep 0.05; done; echo 100" % shlex.quote(gate)
        self.run_probe("dialog", command, BACK, "Repository", "Copying files", "gauge")
        self.pane.wait_screen("Repository", "Copying files", "55%")
        open(gate, "w").close()
        self.assertEqual(self.wait_result(), {"err": ""})

    # ---- the reboot countdown ----

    def dialog_counter(self):
        self.run_probe("dialogcounter", "Press any key to continue or ESC to cancel", "reboot after", "", "15")
        screen = self.pane.wait_screen("reboot after 15..", "Press any key to continue or ESC to cancel")
        # the box is 10 rows high and 70 columns wide
        lines = screen.splitlines()
        top = next(i for i, l in enumerate(lines) if "reboot after 15.." in l)
        corner = lines[top].index("┌")
        self.assertEqual(len(lines[top].rstrip()) - corner, 70)
        self.assertEqual(lines[top + 9][corner], "└")
        self.pane.wait_screen("reboot after 14..")  # redrawn a second later
        return screen

    def test_dialog_counter_stopped_by_esc(self):
        self.dialog_counter()
        self.pane.keys("Escape")
        self.assertEqual(self.wait_result(), {"code": "27", "ch": "0", "err": ""})
        settings = self.terminal_settings()
        for flag in ("icanon", "echo", "isig"):
            self.assertIn(flag, settings)

    def test_dialog_counter_stopped_by_another_key(self):
        self.dialog_counter()
        self.pane.keys("-l", "y")
        self.assertEqual(self.wait_result(), {"code": "0", "ch": str(ord("y")), "err": ""})
        self.assertIn("icanon", self.terminal_settings())

    def test_dialog_counter_arrow_key_is_not_esc(self):
        self.dialog_counter()
        self.pane.keys("Up")
        result = self.wait_result()
        self.assertNotEqual(result["code"], "27")
        self.assertNotEqual(result["code"], "0")

    def test_console_counter_runs_to_the_end(self):
        self.run_probe("counter", "2")
        self.pane.wait_screen("2..1..0")
        self.assertEqual(self.wait_result(), {"code": "0", "ch": "0", "err": ""})
        self.assertIn("echo", self.terminal_settings())

    def counter_stopped_by(self, key, code):
        self.run_probe("counter", "15")
        self.pane.wait_screen("15..")
        self.pane.keys(key)
        self.assertEqual(self.wait_result(), {"code": str(code), "ch": "0", "err": ""})
        settings = self.terminal_settings()
        for flag in ("icanon", "echo", "isig"):
            self.assertIn(flag, settings)

    def test_console_counter_takes_ctrl_backslash_as_a_key(self):
        self.counter_stopped_by("C-\\", 28)  # not SIGQUIT: the installer lives on

    def test_console_counter_takes_ctrl_z_as_a_key(self):
        self.counter_stopped_by("C-z", 26)  # not SIGTSTP: the installer is not stopped

    def test_console_counter_stopped_by_a_key(self):
        self.run_probe("counter", "15")
        self.pane.wait_screen("15..14..")
        self.pane.keys("Enter")
        result = self.wait_result()
        self.assertEqual(result, {"code": "13", "ch": "0", "err": ""})
        screen = self.pane.screen()
        self.assertRegex(screen, r"15\.\.14\.\.(13\.\.)?0")
        self.assertIn("icanon", self.terminal_settings())


if __name__ == "__main__":
    unittest.main()
