#!/usr/bin/env python3
"""Figures of real installations in the QEMU machine (tests/vm), from their run directories.

  vm_speed.py ratio RUNS_DIR        figure 6: a timed installer run (RUNS_DIR/timed) against
                                    plain bash, beside it, redoing the command lines and the
                                    installer's own writes of an earlier record run onto the same
                                    blank disk from the same live image (RUNS_DIR/replay)
  vm_speed.py breakdown RUN_DIR...  where the time of the bootstrap, the package groups and the
                                    kernel went, by what dpkg in the target spent it on
  vm_speed.py storage RUN_DIR...    runs on the model of the boards' storage (ZORV_VM_STORAGE):
                                    the installer's time, what the modelled device did, the work
                                    done more than once, and each run's saving against the first
  vm_speed.py same RUN_A RUN_B      whether two installations left the same system: package
                                    list and every file under /etc, less those that carry a
                                    run's own identifiers, keys or dates

A run directory holds live-log/zorv-installer.log (the live system's installer log) and, from
the second boot, dpkg.log, packages.txt and etc-sha256.txt (tests/vm/vmtest.py).
"""
import datetime
import re
import sys
from pathlib import Path

PAUSE = re.compile(r"\] - pause (\d+) ms")
# "Debootstraping: completed [ 22m11.89307024s ]", "install base pack: completed [ 4m11.5s ]"
DONE = re.compile(r"^(\d\d:\d\d:\d\d) \[ [^]]+ \] - (.+?):? completed \[ ([0-9hms.µ]+) \]", re.M)
# Files whose contents are a run's own: identifiers of its disks and volumes, host keys made
# at installation, the clock's drift, the machine's identity, the password hashes (a random
# salt each), what the cpuinfo service measured at the boot, the account files' backups.
OWN = re.compile(r"^/etc/(fstab|crypttab|machine-id|adjtime|shadow|cpuinfo|ssh/ssh_host_.*|initramfs-tools/conf\.d/resume"
                 r"|\.pwd\.lock|(passwd|group|shadow|gshadow|subuid|subgid)-|ld\.so\.cache|lvm/(backup|archive)/.*"
                 r"|apt/trusted\.gpg\.d/.*~|dpkg/.*\.(old|bak))$")


def load(path):
    return Path(path).read_text(errors="replace")


def value(path, default):
    """A run's one-line file (its disk cache mode, the replay's source), or default without it."""
    return load(path).strip() if Path(path).is_file() else default


def seconds(text):
    """Go duration text ("22m11.89s", "7.2s", "1h2m3s", "850ms") in seconds."""
    total = 0.0
    for number, unit in re.findall(r"([0-9.]+)(h|ms|µs|m|s)", text):
        total += float(number) * {"h": 3600, "m": 60, "s": 1, "ms": 1e-3, "µs": 1e-6}[unit]
    return total


def busy(spans):
    """Seconds covered by at least one of the (start, end) spans: the repository's copy runs
    beside the lines that show its gauge."""
    total, reach = 0.0, None
    for start, end in sorted(spans):
        if reach is None or start > reach:
            total += end - start
            reach = end
        elif end > reach:
            total += end - reach
            reach = end
    return total


def in_run(record, inst, waits):
    """The question inside one recorded run, which no load of other machines can tilt: the
    lines' own times (as the recording bash saw them) and the fixed waits, against the run's
    whole time."""
    spans = line_spans(record / "live-log" / "zorv-record.times")
    if spans:
        inside = busy(spans) + waits
        print(f"in the run: lines {busy(spans):.1f} s + fixed waits {waits:.1f} s = {inside:.1f} s of {inst:.1f} s; "
              f"ratio {inst / inside:.3f}; the installer's own {inst - inside:.1f} s")


def ratio(runs):
    """Figure 6: the timed run (RUNS/timed; else a record run, RUNS/record) against the replay
    beside it (RUNS/replay), which redid the command lines and the installer's own writes of
    a record run made before it (its directory in RUNS/replay/replay-from)."""
    record, replay = Path(runs) / "timed", Path(runs) / "replay"
    if not (record / "installer-time").is_file():
        record = Path(runs) / "record"
    inst = float(load(record / "installer-time"))
    waits = sum(int(ms) for ms in PAUSE.findall(load(record / "live-log" / "zorv-installer.log"))) / 1000
    lines = (record / "live-log" / "zorv-record.lines").read_bytes().count(b"\0")
    print(f"== 6. the installer against plain bash in the machine ({lines} command lines, fixed waits {waits:.1f} s;"
          f" disk cache {value(record / 'disk-cache', '?')})")
    print(f"installer, start to end  {inst:9.1f} s   ({record})")
    if (replay / "replay-time").is_file():
        rep = float(load(replay / "replay-time"))
        own = float(value(replay / "replay-own-writes-time", 0.0))
        source = value(replay / "replay-from", "?")
        print(f"bash replay              {rep:9.1f} s   (of {source}; the installer's own writes redone in {own:.1f} s)")
        print(f"ratio                    {inst / rep:9.3f}   goal <= 1.03: {'met' if inst / rep <= 1.03 else 'missed'}")
        print(f"installer less replay    {inst - rep:9.1f} s")
        compare_lines(record, replay)
    else:
        print("bash replay              none")
    in_run(record, inst, waits)
    return 0


def line_spans(path):
    """Each line's (start, end) in the order the lines started."""
    spans = [tuple(map(float, line.split())) for line in load(path).splitlines() if len(line.split()) == 2]
    return sorted(spans)


# The names the installer draws at random for its temporary directories.
RANDOM_NAME = re.compile(rb"(/tmp/tmp\.|/tmp/repo-copy\.|zorv-failed-)[A-Za-z0-9]{6}")


def compare_lines(record, replay):
    """Where the two runs' lines differ most: each line of the timed run against the same
    line of the replay (the record run it replayed drew other temporary names, and the
    repository's copy and its gauge may have started in another order)."""
    times = replay / "live-log" / "zorv-replay.times"
    source = value(replay / "replay-from", None)
    if not times.is_file() or source is None:
        return
    source = Path(source)
    ours = list(zip((record / "live-log" / "zorv-record.lines").read_bytes().split(b"\0")[:-1],
                    line_spans(record / "live-log" / "zorv-record.times")))
    theirs = list(zip((source / "live-log" / "zorv-record.lines").read_bytes().split(b"\0")[:-1], line_spans(times)))
    if len(ours) != len(theirs):
        print(f"lines: {len(ours)} in the timed run, {len(theirs)} in the replay: not compared")
        return
    pending = {}
    for line, span in theirs:
        pending.setdefault(RANDOM_NAME.sub(rb"\1X", line), []).append(span)
    pairs = []
    for line, span in ours:
        other = pending.get(RANDOM_NAME.sub(rb"\1X", line))
        if not other:
            print("lines: the two runs ran other lines: not compared")
            return
        pairs.append((line, span, other.pop(0)))
    print(f"the same lines: {busy([p[1] for p in pairs]):.1f} s in the timed run, {busy([p[2] for p in pairs]):.1f} s "
          "in the replay; the largest differences:")
    pairs.sort(key=lambda p: (p[1][1] - p[1][0]) - (p[2][1] - p[2][0]))
    # the three where the installer took longest against the replay, the two where it took least
    for line, a, b in (pairs[::-1] if len(pairs) <= 5 else pairs[-3:][::-1] + pairs[:2]):
        text = line.decode(errors="replace").strip().replace("\n", " ")
        print(f"  {a[1] - a[0]:8.1f} s against {b[1] - b[0]:8.1f} s  {text[:80]}")


def windows(log):
    """The installer's timed steps that install packages: name -> (start, end) as datetimes.
    The log has times of day only: the day is the dpkg log's."""
    found = {}
    for clock, name, took in DONE.findall(log):
        end = datetime.datetime.strptime(clock, "%H:%M:%S")
        found[name] = (end - datetime.timedelta(seconds=seconds(took)), end)
    return found


def dpkg_intervals(text):
    """Splits the dpkg log's time into what dpkg was doing: [(start, end, activity, package)]. Each
    interval runs from one record to the next. The time before a dpkg run starts is outside
    dpkg (debootstrap, apt). dpkg writes local time: once the installer has set the target's
    time zone, the log jumps by its offset, which is taken out again."""
    records = []
    shift = datetime.timedelta()
    for line in text.splitlines():
        parts = line.split()
        if len(parts) < 4:
            continue
        try:
            when = datetime.datetime.strptime(parts[0] + " " + parts[1], "%Y-%m-%d %H:%M:%S") - shift
        except ValueError:
            continue
        if records and abs((when - records[-1][0]).total_seconds()) > 1800:
            jump = round((when - records[-1][0]).total_seconds() / 900) * 900
            shift += datetime.timedelta(seconds=jump)
            when -= datetime.timedelta(seconds=jump)
        records.append((when, parts[2:]))
    out = []
    action = ""
    for i, (when, words) in enumerate(records):
        kind = words[0]
        if kind in ("install", "upgrade", "configure", "trigproc", "remove", "purge"):
            action = kind
        if i + 1 == len(records):
            break
        end, following = records[i + 1][0], records[i + 1][1][0]
        state = words[1] if kind == "status" else ""
        if following == "startup":
            activity = "outside dpkg (debootstrap, apt)"
        elif kind == "startup":
            activity = "dpkg start-up, its database"
        elif action in ("remove", "purge") and kind != "status" or state in ("config-files", "not-installed"):
            activity = "removing (prerm, postrm)"
        elif kind in ("install", "upgrade") or state == "half-installed" or \
                state == "unpacked" and following in ("install", "upgrade"):
            # the archive read, preinst, the files written and synced, the next archive opened
            activity = "unpacking (preinst, files, fsync)"
        elif action == "trigproc" and (kind == "trigproc" or state == "half-configured"):
            activity = "trigger " + (words[1] if kind == "trigproc" else words[2]).split(":")[0]
        elif kind == "configure" or state == "half-configured":
            activity = "configuring (postinst)"
        else:
            activity = "dpkg between packages"
        package = words[1] if kind != "status" else words[2] if len(words) > 2 else ""
        out.append((when, end, activity, package.split(":")[0]))
    return out


def breakdown(run):
    run = Path(run)
    log = load(run / "live-log" / "zorv-installer.log")
    dpkg = dpkg_intervals(load(run / "dpkg.log"))
    if not dpkg:
        print(f"{run}: empty dpkg log")
        return 1
    day = dpkg[0][0].date()
    steps = {k: (datetime.datetime.combine(day, a.time()), datetime.datetime.combine(day, b.time()))
             for k, (a, b) in windows(log).items()}
    total = re.search(r"all completed \[ ([^ ]+) \]", log)
    cache = value(run / "disk-cache", "unsafe")
    print(f"== {run.name}: installation {seconds(total.group(1)) if total else 0:.0f} s, disk cache mode {cache}")
    groups = [k for k in steps if k.startswith("install ") and k != "install kernel pack"]
    parts = [("bootstrap", ["Debootstraping"]), ("package groups", groups), ("kernel", ["install kernel pack"])]
    for title, names in parts:
        spans = [steps[n] for n in names if n in steps]
        if not spans:
            continue
        length = sum((b - a).total_seconds() for a, b in spans)
        spent, steps_of = {}, {}
        for start, end, activity, package in dpkg:
            for a, b in spans:
                overlap = (min(end, b) - max(start, a)).total_seconds()
                if overlap > 0:
                    spent[activity] = spent.get(activity, 0) + overlap
                    if not activity.startswith(("outside", "dpkg")):
                        key = f"{activity.split(' (')[0]} {package}"
                        steps_of[key] = steps_of.get(key, 0) + overlap
        outside = "outside dpkg (debootstrap, apt)"
        spent[outside] = spent.get(outside, 0) + length - sum(spent.values())
        print(f"  {title}: {length:.0f} s")
        for activity, secs in sorted(spent.items(), key=lambda kv: -kv[1]):
            if secs >= 0.5:
                print(f"    {activity:40s} {secs:7.0f} s  {100 * secs / length:5.1f} %")
        slow = sorted(steps_of.items(), key=lambda kv: -kv[1])[:6]
        print("    slowest: " + ", ".join(f"{k} {v:.0f} s" for k, v in slow))
    return 0


def device_counts(run, machine="install"):
    """What the modelled storage did during the installation: the counts of each target disk
    (tests/vm/storage.py), summed."""
    total = {}
    for path in sorted(Path(run).glob(f"{machine}-*.storage")):
        for line in load(path).splitlines():
            key, _, val = line.partition(" ")
            if key != "class":
                total[key] = total.get(key, 0) + float(val)
    return total


def repeats(run):
    """Work an installation does more than once, or may: trigger runs per package (the
    target's dpkg log), initramfs generations and locale generations (the installer's log)."""
    run = Path(run)
    dpkg = load(run / "dpkg.log") if (run / "dpkg.log").is_file() else ""
    log = load(run / "live-log" / "zorv-installer.log")
    triggers = {}
    for line in dpkg.splitlines():
        words = line.split()
        if len(words) > 3 and words[2] == "trigproc":
            name = words[3].split(":")[0]
            triggers[name] = triggers.get(name, 0) + 1
    return {"trigger runs": triggers,
            "initramfs generations": len(re.findall(r"update-initramfs: Generating ", log)),
            "locale generations": len(re.findall(r"^Generating locales", log, re.M))}


def installer_seconds(run):
    took = value(Path(run) / "installer-time", "")
    if took:
        return float(took)
    total = re.search(r"all completed \[ ([^ ]+) \]", load(Path(run) / "live-log" / "zorv-installer.log"))
    return seconds(total.group(1)) if total else 0.0


def storage(runs):
    first = None
    for run in map(Path, runs):
        took = installer_seconds(run)
        kind = value(run / "storage", "host")
        line = f"== {run.parent.name}/{run.name}: storage {kind}, installer {took:.1f} s"
        if first is None:
            first = took
        elif first:
            line += f", {100 * (first - took) / first:+.1f} % against the first"
        print(line)
        dev = device_counts(run)
        if dev:
            print(f"  device busy {dev.get('busy', 0):.0f} s ({100 * dev.get('busy', 0) / took if took else 0:.0f} % of the "
                  f"installer's time): {dev.get('writes', 0):.0f} writes ({dev.get('random_writes', 0):.0f} not "
                  f"sequential, {dev.get('write_bytes', 0) / 1e6:.0f} MB), {dev.get('flushes', 0):.0f} flushes, "
                  f"{dev.get('fua_writes', 0):.0f} FUA writes, {dev.get('reads', 0):.0f} reads "
                  f"({dev.get('read_bytes', 0) / 1e6:.0f} MB)")
        rep = repeats(run)
        trig = ", ".join(f"{k} {v}" for k, v in sorted(rep["trigger runs"].items(), key=lambda kv: -kv[1]))
        print(f"  trigger runs: {trig or 'none'}; initramfs generations {rep['initramfs generations']}; "
              f"locale generations {rep['locale generations']}")
    return 0


def same(a, b):
    a, b = Path(a), Path(b)
    ok = True
    pa, pb = load(a / "packages.txt").splitlines(), load(b / "packages.txt").splitlines()
    only_a, only_b = sorted(set(pa) - set(pb)), sorted(set(pb) - set(pa))
    print(f"packages: {len(pa)} and {len(pb)}; only in {a.name}: {only_a or 'none'}; only in {b.name}: {only_b or 'none'}")
    ok &= not only_a and not only_b

    def sums(run):
        found = {}
        for line in load(run / "etc-sha256.txt").splitlines():
            digest, _, path = line.partition("  ")
            if path:
                found[path] = digest
        return found

    sa, sb = sums(a), sums(b)
    own = sorted(p for p in set(sa) | set(sb) if OWN.match(p))
    differ = sorted(p for p in set(sa) | set(sb) if not OWN.match(p) and sa.get(p) != sb.get(p))
    print(f"/etc: {len(sa)} and {len(sb)} files; left out as the run's own: {len(own)} ({' '.join(own)})")
    print(f"/etc: files that differ or stand in one only: {differ or 'none'}")
    ok &= not differ
    print(f"result: {'the same system' if ok else 'DIFFERENT'}")
    return 0 if ok else 1


def main(argv):
    if len(argv) >= 3 and argv[1] == "ratio":
        return ratio(argv[2])
    if len(argv) >= 3 and argv[1] == "breakdown":
        return max(breakdown(r) for r in argv[2:])
    if len(argv) >= 3 and argv[1] == "storage":
        return storage(argv[2:])
    if len(argv) == 4 and argv[1] == "same":
        return same(argv[2], argv[3])
    print(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
