"""The steps of a bash replay of a recorded installer run.

A record run keeps three things in the live system's /var/log:
  zorv-record.lines   every command line the installer handed to bash, NUL-separated, in the
                      order they started;
  zorv-record.times   "START END" ($EPOCHREALTIME) of each line, in the order they ended;
  zorv-record.writes  strace of the installer's main thread (-ttt -y -xx), cut down to the
                      calls that change files outside pipes, terminals, /proc, /sys and the logs.

The replay must do the same work without the installer: the lines in order and, between
them, what the installer wrote itself (its temporary directories, the files it writes into
the target). `steps` turns the record into NUL-separated items: "L" + a command line for bash,
or "O" + shell commands that redo the installer's own writes, placed before the first line
that started after them.
"""
import re
import shlex

CALL = re.compile(r"^(\d+\.\d+) (\w+)\((.*)\) += (-?\d+)(?:<(.*?)>)?(?: .*)?$")
HEX = re.compile(r"(?:\\x[0-9a-f]{2})*")
# The umask the installer runs with: mkdir's mode is the requested one less these bits.
UMASK = 0o022


class RecordError(Exception):
    """The record holds something the replay cannot redo."""


def unhex(text):
    """The bytes of an strace -xx string or fd path (\\xHH only)."""
    if not HEX.fullmatch(text):
        raise RecordError(f"not an -xx string: {text[:60]}")
    return bytes.fromhex(text.replace("\\x", ""))


def split_args(text):
    """Top-level arguments: with -xx, strings hold no commas, quotes or brackets of their own."""
    out, depth, cur = [], 0, ""
    for ch in text:
        if ch in "[{":
            depth += 1
        elif ch in "]}":
            depth -= 1
        if ch == "," and depth == 0:
            out.append(cur.strip())
            cur = ""
        else:
            cur += ch
    if cur.strip():
        out.append(cur.strip())
    return out


def string_arg(arg):
    if arg.endswith('"...'):
        raise RecordError("a string cut short: record with a larger strace -s")
    m = re.fullmatch(r'"(.*)"', arg)
    if not m:
        raise RecordError(f"not a string argument: {arg[:60]}")
    return unhex(m.group(1))


def fd_path(arg):
    """The path strace -y shows beside a descriptor (AT_FDCWD<cwd> included)."""
    m = re.fullmatch(r"(?:-?\d+|AT_FDCWD)<(.*)>", arg)
    if not m:
        raise RecordError(f"no path beside the descriptor: {arg[:60]}")
    return unhex(m.group(1))


# What the replay leaves alone: the live system's logs and the kernel's file systems.
IGNORED = (b"/var/log/", b"/proc/", b"/sys/", b"/dev/")


class Ignored(Exception):
    """A call on a path the replay leaves alone."""


def checked(path):
    if path.startswith(IGNORED):
        raise Ignored()
    return path


def path_arg(arg):
    return checked(string_arg(arg))


def fd_target(arg):
    """The file a descriptor argument stands for, as a path the replay writes to."""
    return checked(fd_path(arg))


def at_path(dirfd, arg):
    path = string_arg(arg)
    if not path.startswith(b"/"):
        path = fd_path(dirfd).rstrip(b"/") + b"/" + path
    return checked(path)


def mode_arg(arg):
    return int(arg, 8)


def q(path):
    return shlex.quote(path.decode("utf-8", "surrogateescape"))


SAFE = set(b"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789 ,./_:=+-@#")


def printf_arg(data):
    """A printf format that prints exactly these bytes (NUL included)."""
    return "'" + "".join(chr(b) if b in SAFE else f"\\x{b:02x}" for b in data) + "'"


def owner(uid, gid):
    u, g = int(uid), int(gid)
    return ("" if u < 0 else str(u)) + ("" if g < 0 else f":{g}")


def op(name, args, ret_path):
    """The shell command that redoes one call, or None for a call that changes nothing."""
    if name in ("openat", "open", "creat"):
        if name == "openat":
            args = args[1:]
        flags = "O_WRONLY|O_TRUNC|O_CREAT" if name == "creat" else args[1]
        if not re.search(r"O_WRONLY|O_RDWR|O_CREAT|O_TRUNC", flags):
            return None
        if ret_path is None:
            raise RecordError(f"{name} without the opened path")
        path = checked(unhex(ret_path))
        return f": >{q(path)}" if "O_TRUNC" in flags else f": >>{q(path)}"
    if name == "write":
        return f"printf {printf_arg(string_arg(args[1]))} >>{q(fd_target(args[0]))}"
    if name == "writev":
        data = b"".join(string_arg(s) for s in re.findall(r'iov_base=("(?:\\x[0-9a-f]{2})*"(?:\.\.\.)?)', args[1]))
        return f"printf {printf_arg(data)} >>{q(fd_target(args[0]))}"
    if name == "mkdir":
        return f"mkdir -m {mode_arg(args[1]) & ~UMASK:o} -- {q(path_arg(args[0]))}"
    if name == "mkdirat":
        return f"mkdir -m {mode_arg(args[2]) & ~UMASK:o} -- {q(at_path(args[0], args[1]))}"
    if name == "rename":
        return f"mv -f -T -- {q(path_arg(args[0]))} {q(path_arg(args[1]))}"
    if name in ("renameat", "renameat2"):
        return f"mv -f -T -- {q(at_path(args[0], args[1]))} {q(at_path(args[2], args[3]))}"
    if name == "unlink":
        return f"rm -f -- {q(path_arg(args[0]))}"
    if name == "rmdir":
        return f"rmdir -- {q(path_arg(args[0]))}"
    if name == "unlinkat":
        path = at_path(args[0], args[1])
        return f"rmdir -- {q(path)}" if "AT_REMOVEDIR" in args[2] else f"rm -f -- {q(path)}"
    if name == "symlink":
        return f"ln -s -- {q(string_arg(args[0]))} {q(path_arg(args[1]))}"
    if name == "symlinkat":
        return f"ln -s -- {q(string_arg(args[0]))} {q(at_path(args[1], args[2]))}"
    if name == "link":
        return f"ln -- {q(path_arg(args[0]))} {q(path_arg(args[1]))}"
    if name == "linkat":
        return f"ln -- {q(at_path(args[0], args[1]))} {q(at_path(args[2], args[3]))}"
    if name == "chmod":
        return f"chmod {mode_arg(args[1]):o} -- {q(path_arg(args[0]))}"
    if name == "fchmod":
        return f"chmod {mode_arg(args[1]):o} -- {q(fd_target(args[0]))}"
    if name == "fchmodat":
        return f"chmod {mode_arg(args[2]):o} -- {q(at_path(args[0], args[1]))}"
    if name in ("chown", "lchown"):
        h = "-h " if name == "lchown" else ""
        return f"chown {h}{owner(args[1], args[2])} -- {q(path_arg(args[0]))}"
    if name == "fchown":
        return f"chown {owner(args[1], args[2])} -- {q(fd_target(args[0]))}"
    if name == "fchownat":
        h = "-h " if "AT_SYMLINK_NOFOLLOW" in (args[4] if len(args) > 4 else "") else ""
        return f"chown {h}{owner(args[2], args[3])} -- {q(at_path(args[0], args[1]))}"
    if name == "truncate":
        return f"truncate -s {int(args[1])} -- {q(path_arg(args[0]))}"
    if name == "ftruncate":
        return f"truncate -s {int(args[1])} -- {q(fd_target(args[0]))}"
    raise RecordError(f"a call the replay cannot redo: {name}")


def writes(text):
    """(time, shell command) for each call of the record that changed a file."""
    out = []
    for line in text.splitlines():
        if not line.strip():
            continue
        m = CALL.match(line)
        if not m:
            raise RecordError(f"not a call of the record: {line[:80]}")
        stamp, name, args, ret, ret_path = m.groups()
        if int(ret) < 0:
            continue
        try:
            command = op(name, split_args(args), ret_path)
        except Ignored:
            continue
        if command is not None:
            out.append((float(stamp), command))
    return out


# Commands that take many paths: a run of them in a row becomes one process, as the
# installer's own loop over a tree (removing the repository's copy) is one.
MERGEABLE = re.compile(r"^((?:rm -f|rmdir|mkdir -m [0-7]+|chmod [0-7]+) --) (\S.*)$")
MAX_MERGED = 500


def merged(commands):
    out, runs = [], 0
    for command in commands:
        m = MERGEABLE.match(command)
        if m and out and runs < MAX_MERGED and out[-1].startswith(m.group(1) + " "):
            out[-1] += " " + m.group(2)
            runs += 1
        else:
            out.append(command)
            runs = 1
    return out


def steps(lines_blob, times_text, writes_text):
    """The replay's items, NUL-separated, and how many of the installer's own writes they redo."""
    lines = lines_blob.split(b"\0")
    if lines and lines[-1] == b"":
        lines.pop()
    starts = sorted(float(t.split()[0]) for t in times_text.split("\n") if t.strip())
    if len(starts) != len(lines):
        raise RecordError(f"{len(lines)} recorded lines but {len(starts)} times")
    ops = writes(writes_text)
    items, at = [], 0
    for start, line in zip(starts, lines):
        block = []
        while at < len(ops) and ops[at][0] < start:
            block.append(ops[at][1])
            at += 1
        if block:
            items.append(b"O" + "\n".join(merged(block)).encode())
        items.append(b"L" + line)
    if at < len(ops):
        items.append(b"O" + "\n".join(merged([c for _, c in ops[at:]])).encode())
    return b"".join(i + b"\0" for i in items), len(ops)
