#!/usr/bin/python3
"""A whole installation in the sandbox with the example configuration, for a first look."""
import re
import sys
import threading
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

import harness  # noqa: E402
from scenarios import config_with  # noqa: E402

# Screen control that would erase what the run printed before: clearing, homing, cursor
# visibility. Colours stay.
SCREEN_CONTROL = re.compile(r"\x1b\[(?:2J|H|\?25[lh])")


def readable(text: str) -> str:
    return SCREEN_CONTROL.sub("", text)


def follow(path: Path, done: threading.Event):
    """Prints what the run writes to its standard output as it comes."""
    pos = 0
    pending = ""
    while True:
        finished = done.is_set()
        if path.exists():
            with path.open("rb") as f:
                f.seek(pos)
                chunk = f.read()
            pos += len(chunk)
            text = pending + chunk.decode(errors="replace")
            # An escape sequence cut at the end of a chunk waits for its rest.
            cut = text.rfind("\x1b")
            pending, text = (text[cut:], text[:cut]) if cut >= 0 and len(text) - cut < 8 and not finished else ("", text)
            sys.stdout.write(readable(text))
            sys.stdout.flush()
        if finished:
            return
        time.sleep(0.2)


def main():
    reason = harness.sandbox_available()
    if reason:
        print(f"cannot run the demo: {reason}")
        return 1
    args = ["-v", "-force", "-devices", "sda"] + sys.argv[1:]
    print(f"running zorv-installer {' '.join(args)} in the sandbox (about 25 s: NTP wait and reboot countdown)")
    print("=" * 72)
    # The live system's NTP defaults, as the installer finds them on a fresh live image.
    files = {"/etc/default/ntpsec": 'NTPD_OPTS="-g -N"\nIGNORE_DHCP=no\n'}
    # The example configuration, installing from the public repository: the sandbox cannot
    # lay a local repository at /repo over this machine's root folder.
    config = config_with((r"^standalone:.*$", "standalone: false"))
    sc = harness.Scenario("demo", args=args, files=files, config=config, timeout=300)
    stdout = harness.RUNS / sc.name / "stdout"
    stdout.unlink(missing_ok=True)  # an earlier demo's output is not this run's
    done = threading.Event()
    printer = threading.Thread(target=follow, args=(stdout, done))
    printer.start()
    try:
        r = harness.run(sc)
    finally:
        done.set()
        printer.join()
    log_path = r.run_dir / "varlog" / "zorv-installer.log"
    print()
    print("=" * 72)
    steps = [m.group(1) for m in re.finditer(r"\[ INFO \] - (.*?) \[ [^\]]*s \]$", r.log, re.M)]
    print(f"timed steps:        {', '.join(steps)}")
    commands = r.commands()
    print(f"commands run:       {len(commands)} calls of live-system tools")
    for c in commands:
        print(f"    {' '.join(c.split())[:110]}")
    print(f"exit status:        {r.status}")
    print(f"log file:           {log_path}")
    print(f"command transcript: {r.run_dir / 'transcript.jsonl'}")
    print(f"target directory:   {r.target_dir()}")
    print(f"NTP defaults after: {r.live_file('/etc/default/ntpsec')}")
    return 0 if r.status == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
