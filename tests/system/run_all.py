#!/usr/bin/python3
"""Runs every sandbox scenario module and ends with one summary line."""
import os
import sys
import time
import unittest
from pathlib import Path

HERE = Path(__file__).resolve().parent


def main():
    sys.path.insert(0, str(HERE))
    import harness

    os.environ.setdefault("DIALOG_PROBE", str(harness.BUILD_DIR / "dialog_probe"))
    started = time.monotonic()
    suite = unittest.TestSuite()
    # The sandbox scenarios, then the real dialog in tmux, then the test machines' GOST cipher
    # core against published vectors and libgcrypt, the machines' choice of accelerator, then
    # the bench replay's steps.
    for folder in (HERE, HERE / "tmux", HERE.parent / "vm" / "gost", HERE.parent / "vm",
                   HERE.parent / "vm" / "replay"):
        suite.addTests(unittest.defaultTestLoader.discover(str(folder), pattern="test_*.py", top_level_dir=str(folder)))
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    failed = len(result.failures) + len(result.errors)
    skipped = len(result.skipped)
    passed = result.testsRun - failed - skipped
    print(f"system tests took {time.monotonic() - started:.1f}s")
    print(f"system: {passed} passed, {failed} failed, {skipped} skipped")
    return 0 if failed == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
