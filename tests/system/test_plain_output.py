"""What a reader sees: the unit tests' output and the demo's rendering of a run stay plain."""
import io
import subprocess
import threading
import unittest
from contextlib import redirect_stdout
from pathlib import Path
from tempfile import TemporaryDirectory

import demo
import harness


class PlainOutput(unittest.TestCase):
    def test_unit_tests_neither_clear_the_screen_nor_reach_a_terminal(self):
        binary = harness.BUILD_DIR / "unit_tests"
        if not binary.exists():
            self.skipTest(f"{binary} is not built")
        out = subprocess.run([str(binary), "--gtest_brief=1"], stdin=subprocess.DEVNULL, capture_output=True,
                             timeout=600).stdout.decode(errors="replace")
        self.assertIn("[  PASSED  ]", out)
        for noise in ("\x1b[2J", "\x1b[H", "tty-output"):
            self.assertNotIn(noise, out)

    def test_demo_streams_the_run_without_screen_control(self):
        with TemporaryDirectory() as d:
            path = Path(d) / "stdout"
            done = threading.Event()
            seen = io.StringIO()
            with redirect_stdout(seen):
                printer = threading.Thread(target=demo.follow, args=(path, done))
                printer.start()
                # Written the way the installer writes: the clear-screen code cut between writes.
                for piece in ("\x1b[2J\x1b[Hsettings\n", "\x1b[31mwarn\x1b[0m\n\x1b[2", "J\x1b[?25lbanner\n",
                              "\x1b[?25h5 4 3\n"):
                    with path.open("a") as f:
                        f.write(piece)
                    threading.Event().wait(0.3)
                done.set()
                printer.join()
        self.assertEqual(seen.getvalue(), "settings\n\x1b[31mwarn\x1b[0m\nbanner\n5 4 3\n")


if __name__ == "__main__":
    unittest.main()
