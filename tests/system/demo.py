#!/usr/bin/python3
"""A whole installation in the sandbox with the example configuration, for a first look."""
import re
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

import harness  # noqa: E402


def main():
    reason = harness.sandbox_available()
    if reason:
        print(f"cannot run the demo: {reason}")
        return 1
    args = ["-v", "-force", "-devices", "sda"] + sys.argv[1:]
    print(f"running zorv-installer {' '.join(args)} in the sandbox (about 25 s: NTP wait and reboot countdown)...")
    # The live system's NTP defaults, as the installer finds them on a fresh live image.
    files = {"/etc/default/ntpsec": 'NTPD_OPTS="-g -N"\nIGNORE_DHCP=no\n'}
    r = harness.run(harness.Scenario("demo", args=args, files=files, timeout=300))
    print(r.stdout)
    log_path = r.run_dir / "varlog" / "zorv-installer.log"
    print("=" * 72)
    print(f"exit status:        {r.status}")
    print(f"log file:           {log_path}")
    print(f"command transcript: {r.run_dir / 'transcript.jsonl'}")
    print(f"target directory:   {r.run_dir / 'tmp'}/{', '.join(r.tmp_dirs())}")
    print(f"NTP defaults after: {r.live_file('/etc/default/ntpsec')}")
    steps = [m.group(1) for m in re.finditer(r"\[ INFO \] - (.*?) \[ [^\]]*s \]$", r.log, re.M)]
    print(f"timed steps:        {', '.join(steps)}")
    commands = r.commands()
    print(f"commands run:       {len(commands)} calls of live-system tools")
    for c in commands:
        print(f"    {c[:110]}")
    return 0 if r.status == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
