"""A target disk that takes the time a board's own storage takes: an nbdkit plugin (nbdkit's
Python plugin) over the raw disk file, which the machine reaches as an NBD disk.

    nbdkit --unix SOCKET python tests/vm/storage.py file=DISK class=emmc|sd [stats=FILE]

The device serves one request at a time, as an eMMC or SD card without a command queue does:
each request takes its turn on the device's clock and keeps it busy for the time the class
gives it, so that requests the machine sends together queue as they would on the device:
- a write that continues the previous one costs its length at the sequential rate; any other
  write pays the device's per-request cost first (page programming, mapping update), so that
  4 KiB writes at random places come to the class's random write rate;
- a write with FUA, and a flush, cost the commit of the device's cache and mapping;
- reads likewise, at the read rates.
A request is answered when its turn on the clock ends; the file's own time and the plugin's
overhead overlap with the turns of the requests before it. What it leaves out: garbage
collection and wear levelling (a device's slow spells), the faster writes of an empty
device, and discards (QEMU drops them: the suite's disks have discard=ignore).
With stats=FILE it writes its counts and the time the device was busy to FILE, every 10
seconds and when the machine lets go of the disk.
"""
import builtins
import os
import threading
import time

# The classes, from public measurements of the boards' storage:
#   emmc: eMMC 5.1 of the boards: about 2,000 random 4 KiB writes a second, 60 MB/s
#         sequential writes (40 to 90 in the field), 250 MB/s reads, a cache flush of 15 ms.
#   sd:   an SD card of class 10 / A1: a few hundred random writes a second, 20 MB/s
#         sequential writes, 80 MB/s reads, a flush of 40 ms.
CLASSES = {
    "emmc": {"write_request": 0.43e-3, "write_rate": 60e6, "read_request": 0.15e-3, "read_rate": 250e6,
             "flush": 15e-3},
    "sd": {"write_request": 3.0e-3, "write_rate": 20e6, "read_request": 0.6e-3, "read_rate": 80e6,
           "flush": 40e-3},
}


class Device:
    """The time model of one device, apart from any file: cost() says how long a request keeps
    the device busy and counts it."""

    def __init__(self, kind):
        if kind not in CLASSES:
            raise ValueError(f"unknown storage class {kind!r}: one of {', '.join(CLASSES)}")
        self.kind = kind
        self.p = CLASSES[kind]
        self.next_write = None  # where a sequential write would start
        self.next_read = None
        self.counts = {"writes": 0, "random_writes": 0, "write_bytes": 0, "reads": 0, "read_bytes": 0,
                       "flushes": 0, "fua_writes": 0}
        self.busy = 0.0  # seconds of modelled device time

    def cost(self, op, offset=0, length=0, fua=False):
        p, c = self.p, self.counts
        if op == "write":
            t = length / p["write_rate"]
            c["writes"] += 1
            c["write_bytes"] += length
            if offset != self.next_write:
                t += p["write_request"]
                c["random_writes"] += 1
            self.next_write = offset + length
            if fua:
                t += p["flush"]
                c["fua_writes"] += 1
        elif op == "read":
            t = length / p["read_rate"]
            c["reads"] += 1
            c["read_bytes"] += length
            if offset != self.next_read:
                t += p["read_request"]
            self.next_read = offset + length
        elif op == "flush":
            t = p["flush"]
            c["flushes"] += 1
        else:
            raise ValueError(f"unknown request {op!r}")
        self.busy += t
        return t

    def report(self):
        lines = [f"class {self.kind}", f"busy {self.busy:.3f}"]
        lines += [f"{k} {v}" for k, v in self.counts.items()]
        return "\n".join(lines) + "\n"


# The plugin: nbdkit calls these by name.
API_VERSION = 2
_conf = {"file": None, "class": "emmc", "stats": None}
_state = {}


def config(key, value):
    if key not in _conf:
        raise RuntimeError(f"unknown parameter {key}")
    _conf[key] = value


def config_complete():
    if not _conf["file"]:
        raise RuntimeError("file=DISK is required")
    _state["device"] = Device(_conf["class"])
    _state["written"] = time.monotonic()
    _state["free"] = 0.0  # when the device's clock is free for the next request
    _state["lock"] = threading.Lock()


def cleanup():
    with _state["lock"]:
        _write_stats(force=True)


def thread_model():
    import nbdkit
    return nbdkit.THREAD_MODEL_PARALLEL


def open(readonly):
    return {"fd": os.open(_conf["file"], os.O_RDONLY if readonly else os.O_RDWR)}


def close(h):
    os.close(h["fd"])
    with _state["lock"]:
        _write_stats(force=True)


def get_size(h):
    return os.fstat(h["fd"]).st_size


def can_flush(h):
    return True


def can_fua(h):
    import nbdkit
    return nbdkit.FUA_NATIVE


def can_trim(h):
    return False


def can_zero(h):
    return False


def can_multi_conn(h):
    return False


def _turn(op, offset=0, length=0, fua=False):
    """Takes the request's turn on the device's clock: when that turn ends."""
    with _state["lock"]:
        start = max(time.monotonic(), _state["free"])
        _state["free"] = start + _state["device"].cost(op, offset, length, fua)
        return _state["free"]


def _answer(end):
    rest = end - time.monotonic()
    if rest > 0:
        time.sleep(rest)
    with _state["lock"]:
        _write_stats()


def _write_stats(force=False):
    if not _conf["stats"] or "device" not in _state:
        return
    now = time.monotonic()
    if not force and now - _state["written"] < 10:
        return
    _state["written"] = now
    tmp = _conf["stats"] + ".tmp"
    with builtins.open(tmp, "w") as f:  # this module's open() is the plugin's
        f.write(_state["device"].report())
    os.replace(tmp, _conf["stats"])


def pread(h, buf, offset, flags):
    end = _turn("read", offset, len(buf))
    view = memoryview(buf)
    done = 0
    while done < len(buf):
        n = os.preadv(h["fd"], [view[done:]], offset + done)
        if n == 0:
            raise RuntimeError("read past the end of the disk")
        done += n
    _answer(end)


def pwrite(h, buf, offset, flags):
    import nbdkit
    end = _turn("write", offset, len(buf), bool(flags & nbdkit.FLAG_FUA))
    view = memoryview(buf)
    done = 0
    while done < len(buf):
        done += os.pwrite(h["fd"], view[done:], offset + done)
    _answer(end)


def flush(h, flags):
    _answer(_turn("flush"))
