#!/usr/bin/python3
"""A stand-in for a live-system tool inside the sandbox.

Every tool name in the sandbox's bin/ is a link to this script. A call appends one
record (tool, argument list, optionally standard input) to the run's transcript and
answers from the first matching rule of the scenario: output, error output, exit status,
a pause, a side effect on the sandbox's files, or a signal to the installer. A rule marked
"once" answers only the first call it matches, so a list of such rules answers calls in turn.
A rule with "answer_of" [tool, args] answers as that tool's first rule (not a "once" one) for
those arguments answers, "{-1}" standing for this call's last argument: blkid probing a device
reports what the scenario's lsblk reports of it once udev has settled.
"""
import json
import os
import re
import signal
import subprocess
import sys
import time

RUN = os.environ["ZORV_FAKE_DIR"]


def record(entry):
    line = json.dumps(entry, ensure_ascii=False) + "\n"
    fd = os.open(os.path.join(RUN, "transcript.jsonl"), os.O_WRONLY | os.O_APPEND | os.O_CREAT, 0o644)
    try:
        os.write(fd, line.encode())
    finally:
        os.close(fd)


def claim(index):
    """A rule marked "once" answers one call only: the first call claims it."""
    try:
        os.close(os.open(os.path.join(RUN, f"once-{index}"), os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o644))
        return True
    except FileExistsError:
        return False


def answer_of(rules, tool, args):
    """The output and status that tool's first standing rule gives for the text args."""
    for r in rules:
        if r["tool"] == tool and not r.get("once") and re.fullmatch(r.get("args", ".*"), args, re.S):
            return r.get("out", ""), r.get("status", 0)
    return "", 2


def installer_pids():
    """The installer processes in this sandbox's pid namespace."""
    pids = []
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open(f"/proc/{name}/comm") as f:
                comm = f.read().strip()
        except OSError:
            continue
        if comm == os.environ.get("ZORV_PROG", "zorv-installer"):
            pids.append(int(name))
    return pids


def main():
    tool = os.path.basename(sys.argv[0])
    args = sys.argv[1:]
    with open(os.path.join(RUN, "scenario.json")) as f:
        rules = json.load(f)["tools"]
    joined = " ".join(args)
    rule = {}
    for i, r in enumerate(rules):
        if r["tool"] == tool and re.fullmatch(r.get("args", ".*"), joined, re.S):
            if r.get("once") and not claim(i):
                continue
            rule = r
            break
    entry = {"tool": tool, "args": args}
    if rule.get("stdin"):
        entry["stdin"] = sys.stdin.read()
    if rule.get("cmdline"):
        # What any user of the machine sees of the installer in the process list.
        entry["installer_cmdline"] = []
        for pid in installer_pids():
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                entry["installer_cmdline"].append(f.read().decode(errors="replace").split("\0"))
    record(entry)
    if rule.get("real"):
        os.execv(rule["real"], [rule["real"]] + args)
    if rule.get("effect"):
        # The effect sees the tool's arguments as $1, $2, ...
        subprocess.run(["bash", "-c", rule["effect"], tool] + args, check=False)
    if rule.get("signal"):
        for pid in installer_pids():
            os.kill(pid, getattr(signal, rule["signal"]))
    if rule.get("sleep"):
        time.sleep(rule["sleep"])
    out, status = rule.get("out", ""), rule.get("status", 0)
    if rule.get("answer_of"):
        other, other_args = rule["answer_of"]
        out, status = answer_of(rules, other, other_args.replace("{-1}", args[-1] if args else ""))
    sys.stdout.write(out)
    sys.stderr.write(rule.get("err", ""))
    sys.stdout.flush()
    sys.exit(status)


if __name__ == "__main__":
    main()
