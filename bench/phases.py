#!/usr/bin/env python3
"""Figure 5: where a run's time goes, from its own log (the log file, or a console capture
of a -v run: colour codes are skipped). Prints the time per phase, the ten slowest steps
that carry a measured duration ("... completed [ D ]"), the fixed waits ("pause N ms"
trace records; a log below -ll trace has none) and the rest: the installer itself and the
commands without a duration record. With gnuplot, also writes an SVG bar chart.
Usage: bench/phases.py LOG [SVG]
Phase times come from the log's one-second timestamps: each is good to about a second.
"""
import re
import shutil
import subprocess
import sys
from pathlib import Path

RECORD = re.compile(r"^(\d\d):(\d\d):(\d\d) \[ ?(\w+) ?\] - (.*)$")
ANSI = re.compile(r"\x1b\[[0-9;=?]*[A-Za-z]")
DURATION = re.compile(r"^(.*?):? completed \[ ((?:[\d.]+(?:h|ms|m|s|µs|us|ns))+) \]")
PART = re.compile(r"([\d.]+)(h|ms|m|s|µs|us|ns)")
UNITS = {"h": 3600, "m": 60, "s": 1, "ms": 1e-3, "µs": 1e-6, "us": 1e-6, "ns": 1e-9}


def seconds(text):
    """A duration as the log prints it ("2m10.81s", "1h0m3s", "734.2ms") in seconds."""
    return sum(float(n) * UNITS[u] for n, u in PART.findall(text))
# The driver's phases, as trace records name them; the info records that mark the same
# places when the log has no trace records. A package group is logged only when it ends
# ("install X pack: completed [ D ]"): its record marks the moment it began, D earlier.
PHASES = [
    ("start-up and clock", r"entering to function: frame::.*Driver::Entry|^ConfigFile: "),
    ("clock synchronisation", r"entering to function: clocksync::SyncClock|^NTP synchronization"),
    ("disk selection", r"entering to function: disk::SelectDisks|^preparation completed"),
    ("partitioning", r"entering to function: disk::PartitionDisks|^no mounted partitions found|^correct close"),
    ("bootstrap", r"entering to function: target::ChoosePackages|^Mounting ROOT partition"),
    ("mounts, users, keyboard, SSH", r"entering to function: target::ConfigureTarget|^Preconfiguration|^tar: home"),
    ("package groups", r"entering to function: target::InstallPackageGroups|^install (base|desktop) pack"),
    ("system files, kernel, boot", r"entering to function: target::WriteSystemFiles|^install Zorv pack"),
    ("finish", r"entering to function: target::Autoremove|^Autoremove|^remove file: .*/etc/apt/sources\.list$"),
    ("countdown and reboot", r"^all completed"),
]


def parse(path):
    records = []
    day = 0
    last = None
    for raw in Path(path).read_text(errors="replace").splitlines():
        m = RECORD.match(ANSI.sub("", raw).strip())
        if not m:
            continue
        t = int(m[1]) * 3600 + int(m[2]) * 60 + int(m[3]) + day
        if last is not None and t < last - 3600:  # past midnight
            day += 86400
            t += 86400
        last = t
        records.append((t, m[4].upper(), m[5]))
    return records


def main():
    if len(sys.argv) < 2:
        print(__doc__)
        return 2
    log, svg = sys.argv[1], sys.argv[2] if len(sys.argv) > 2 else None
    records = parse(log)
    if not records:
        print(f"{log}: no log records")
        return 1
    start, end = records[0][0], records[-1][0]
    print(f"== 5. where the time goes: {log}")
    print(f"records {len(records)}, from first to last record {end - start} s")
    # Phases: each starts at the first record matching its marker.
    starts = []
    for i, (name, pattern) in enumerate(PHASES):
        rx = re.compile(pattern)
        t = next((t - round(seconds(d[2])) if (d := DURATION.match(msg)) and " pack" in d[1] else t
                  for t, _, msg in records if rx.search(msg)), None)
        if t is not None:
            starts.append((t, i, name))
    starts.sort()  # by time, then in the driver's order (records of one second tie)
    starts = [(t, name) for t, _, name in starts]
    rows = []
    for i, (t, name) in enumerate(starts):
        nxt = starts[i + 1][0] if i + 1 < len(starts) else end
        rows.append((name, nxt - t))
    print("\nphase                            seconds (+-1)")
    for name, secs in rows:
        print(f"  {name:30s} {secs:6d}")
    steps = []
    for _, _, msg in records:
        m = DURATION.match(msg)
        if m and m[1] not in ("preparation", "all"):
            steps.append((seconds(m[2]), m[1]))
    steps.sort(reverse=True)
    print("\nten slowest measured steps        seconds")
    for secs, what in steps[:10]:
        print(f"  {what[:30]:30s} {secs:8.3f}")
    pauses = [int(m[1]) for _, _, msg in records for m in [re.match(r"pause (\d+) ms", msg)] if m]
    total = None
    for _, _, msg in records:
        m = DURATION.match(msg)
        if m and m[1] == "all":
            total = seconds(m[2])
    waits = sum(pauses) / 1000
    measured = sum(s for s, _ in steps)
    print("\nsummary                          seconds")
    if total is not None:
        print(f"  {'run up to the countdown':30s} {total:8.3f}   (the 'all completed' record)")
    print(f"  {'measured steps':30s} {measured:8.3f}   ({len(steps)} steps)")
    if pauses:
        print(f"  {'fixed waits':30s} {waits:8.3f}   ({len(pauses)} pause records, countdown included)")
    else:
        print(f"  {'fixed waits':30s} {'-':>8s}   (no pause records: the log is below -ll trace)")
    if total is not None:
        countdown = sum(int(m[1]) for _, _, msg in records
                        for m in [re.match(r"pause (\d+) ms \(countdown\)", msg)] if m) / 1000
        rest = total - measured - (waits - countdown)
        print(f"  {'installer and other commands':30s} {rest:8.3f}   (up to the countdown, less steps and waits; a step that holds a pause counts it twice, so this is a lower bound)")
    if svg and shutil.which("gnuplot"):
        data = Path(svg).with_suffix(".dat")
        data.write_text("".join(f'"{n}" {s}\n' for n, s in rows))
        subprocess.run(["gnuplot"], input=(
            f"set terminal svg size 800,420 font 'sans,11'\nset output '{svg}'\n"
            "set style data histogram\nset style fill solid 0.8\nset boxwidth 0.7\nset xtics rotate by -30\n"
            f"set ylabel 'seconds'\nset title 'time per phase: {Path(log).name}'\nunset key\n"
            f"plot '{data}' using 2:xtic(1) lc rgb '#3b6ea8'\n"), text=True, check=True)
        print(f"\nbar chart: {svg}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
