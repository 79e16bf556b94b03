#!/usr/bin/env python3
"""Figure 1: the installer's own overhead in a whole unattended run in the sandbox.

One recording run puts a bash in front of the real one that keeps every command line the
installer itself hands to `bash -c`. Then, taking turns, timed installer runs (-v -force
-devices sda -ll trace, the desktop branch of the example configuration, the default
sandbox machine) and timed replays of the recorded lines by bench/replay. The fixed waits
are the "pause N ms" trace records of each run's own log. Ratio per pair:
(installer - its fixed waits) / replay. Goal: at most 1.2.
Usage: bench/overhead.py [RUNS]   (default 3)
"""
import re
import statistics
import sys

import sandbox_bench as sb
from harness import Scenario

ARGS = ["-v", "-force", "-devices", "sda", "-ll", "trace"]
RECORDER = r"""#!/usr/bin/bash
# Keeps the command lines the installer itself runs (its processes are named ZORV_PROG).
if [[ $1 == -c ]] && read -r parent </proc/$PPID/comm && [[ $parent == "$ZORV_PROG" ]]; then
  printf '%s\0' "$2" >>"$ZORV_FAKE_DIR/bench-lines"
fi
export ZORV_BENCH_VIA_BASH=1
exec /usr/bin/bash "$@"
"""
# Tools the installer starts itself without bash (a command with input: cryptsetup, gpg):
# kept as a shell line with the same arguments, standard input empty.
DIRECT = r"""#!/usr/bin/bash
if [[ -z $ZORV_BENCH_VIA_BASH ]] && read -r parent </proc/$PPID/comm && [[ $parent == "$ZORV_PROG" ]]; then
  printf '%s\0' "$(printf '%q ' "${0##*/}" "$@")</dev/null" >>"$ZORV_FAKE_DIR/bench-lines"
fi
exec "$ZORV_FAKE_DIR/fakebin/${0##*/}" "$@"
"""
PAUSE = re.compile(r"pause (\d+) ms")


def scenario(name, **kw):
    return Scenario(name, args=ARGS, config=sb.scenarios.sandbox_config(), timeout=600, **kw)


def main():
    runs = int(sys.argv[1]) if len(sys.argv) > 1 else 3
    print(f"== 1. own overhead: whole -force run in the sandbox ({sb.load()})")
    tools = {"bash": RECORDER, **{t: DIRECT for t in sb.harness.FAKE_TOOLS}}
    sb.extra_tools("bench-record", tools, fakebin=True)
    rec, _ = sb.run(scenario("bench-record"))
    if rec.status != 0:
        print(f"recording run failed with status {rec.status}:\n{rec.describe()}")
        return 1
    lines = (rec.run_dir / "bench-lines").read_bytes()
    count = lines.count(b"\0")
    tmpdir = rec.target_dir().name
    print(f"recorded {count} command lines; target directory /tmp/{tmpdir}")
    where = "/usr/local/libexec/assets/bench-lines"
    inst, pauses, replay, ratios = [], [], [], []
    for i in range(runs):
        r, t = sb.run(scenario("bench-installer"))
        if r.status != 0:
            print(f"installer run failed with status {r.status}:\n{r.describe()}")
            return 1
        p = sum(int(m) for m in PAUSE.findall(r.log)) / 1000
        f, tf = sb.run(scenario("bench-replay", files={where: lines},
                                env={"ZORV_BENCH_LINES": where, "ZORV_BENCH_TMPDIR": tmpdir}),
                       binary=sb.ROOT / "bench" / "replay")
        inst.append(t)
        pauses.append(p)
        replay.append(tf)
        ratios.append((t - p) / tf)
        print(f"  pair {i + 1}: installer {t:.3f} s, fixed waits {p:.3f} s "
              f"({len(PAUSE.findall(r.log))} records), replay {tf:.3f} s, ratio {ratios[-1]:.3f}  [{sb.load()}]")
    own = [a - b for a, b in zip(inst, pauses)]
    print(f"installer run      {sb.spread(inst)}")
    print(f"fixed waits        {sb.spread(pauses)}")
    print(f"installer - waits  {sb.spread(own)}")
    print(f"floor (bash replay) {sb.spread(replay)}")
    print(f"ratio              {sb.spread(ratios, unit='')}   goal <= 1.2")
    print(f"result: overhead ratio median {statistics.median(ratios):.3f} "
          f"({'meets' if statistics.median(ratios) <= 1.2 else 'misses'} the goal)  [{sb.load()}]")
    return 0


if __name__ == "__main__":
    sys.exit(main())
