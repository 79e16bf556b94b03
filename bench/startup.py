#!/usr/bin/env python3
"""Figure 4: start-up. In the sandbox, with quick shell stubs in place of the fake tools
(the tools' own start-up is not the installer's): `-version`, `-h`, and a run up to its
first box (-logdis; the stub dialog notes the time it started and ends the run with
SIGTERM), against build/bench/bench_trivial, a C++ program that only starts (and, for the
box, starts the same dialog through bash). Each time is taken around the program's own
process inside the sandbox. Goal: at most 10 ms added.
Usage: bench/startup.py [RUNS]   (default 7)
"""
import statistics
import sys
from pathlib import Path

import sandbox_bench as sb
from harness import Scenario

STUB = r"""#!/usr/bin/bash
case "${0##*/} $*" in
  "stty size") echo "24 80" ;;
  systemd-detect-virt*) exit 1 ;;
  dialog*)
    echo "$EPOCHREALTIME" >"$ZORV_FAKE_DIR/bench-box"
    for p in /proc/[0-9]*; do
      read -r c <"$p/comm" 2>/dev/null && [[ $c == "$ZORV_PROG" ]] && kill -TERM "${p#/proc/}"
    done
    exit 1 ;;
esac
exit 0
"""
TRIVIAL = sb.ROOT / "build" / "bench" / "bench_trivial"


def timed(name, args, binary=None, box=False):
    sb.extra_tools(name, {t: STUB for t in sb.harness.FAKE_TOOLS})
    r, t = sb.run(Scenario(name, args=args, config=sb.scenarios.sandbox_config(), timeout=60), binary)
    if box:
        start = float((r.run_dir / "bench-time").read_text().split()[0])
        return float((r.run_dir / "bench-box").read_text()) - start
    return t


def main():
    runs = int(sys.argv[1]) if len(sys.argv) > 1 else 7
    print(f"== 4. start-up, in the sandbox ({sb.load()})")
    cases = [
        ("floor: trivial C++ program", lambda: timed("bench-trivial", [], TRIVIAL)),
        ("-version", lambda: timed("bench-version", ["-version"])),
        ("-h", lambda: timed("bench-help", ["-h"])),
        ("floor: trivial program starting the box", lambda: timed("bench-trivial-box", ["dialog --yesno x 0 0"], TRIVIAL, True)),
        ("up to the first box (-logdis)", lambda: timed("bench-first-box", ["-logdis"], None, True)),
    ]
    times = {name: [] for name, _ in cases}
    for _ in range(runs):  # taking turns, so a change of load hits every case alike
        for name, fn in cases:
            times[name].append(fn() * 1000)
    for name, t in times.items():
        print(f"{name:42s} {sb.spread(t, 'ms', 1)}")
    med = {name: statistics.median(t) for name, t in times.items()}
    for name, floor in (("-version", "floor: trivial C++ program"), ("-h", "floor: trivial C++ program"),
                        ("up to the first box (-logdis)", "floor: trivial program starting the box")):
        added = med[name] - med[floor]
        print(f"added by {name:32s} {added:7.1f} ms (medians; ratio {med[name] / med[floor]:.2f})   goal <= 10 ms"
              f" beyond reading the configuration")
    instructions(runs)
    print(f"[{sb.load()}]")


def instructions(runs):
    """Instructions executed by the process itself (valgrind's callgrind, children not
    followed): a figure the machine's load does not move. Tools are the quick stubs."""
    import os
    import re
    import shutil
    import subprocess
    import tempfile
    if not shutil.which("valgrind"):
        print("(valgrind missing: no instruction counts)")
        return
    with tempfile.TemporaryDirectory() as d:
        for t in sb.harness.FAKE_TOOLS:
            Path(d, t).write_text(STUB)
            Path(d, t).chmod(0o755)
        env = dict(os.environ, PATH=f"{d}:/usr/bin:/bin", ZORV_FAKE_DIR=d, ZORV_PROG="none", USER="root")
        counts = {}
        for name, cmd in (("trivial C++ program", [str(TRIVIAL)]),
                          ("-version", [str(sb.ROOT / "build" / "zorv-installer"), "-version"]),
                          ("-h", [str(sb.ROOT / "build" / "zorv-installer"), "-h"])):
            out = Path(d, "cg.out")
            subprocess.run(["valgrind", "--tool=callgrind", f"--callgrind-out-file={out}"] + cmd, env=env,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, cwd=d)
            m = re.search(r"^summary: (\d+)", out.read_text(), re.M)
            counts[name] = int(m.group(1)) if m else 0
        for name, n in counts.items():
            print(f"instructions {name:30s} {n / 1e6:8.2f} M")
        print(f"added by -version {(counts['-version'] - counts['trivial C++ program']) / 1e6:.2f} M instructions, "
              f"by -h {(counts['-h'] - counts['trivial C++ program']) / 1e6:.2f} M "
              f"(about 1 ms per 3 M on an idle core of this class)")


if __name__ == "__main__":
    main()
