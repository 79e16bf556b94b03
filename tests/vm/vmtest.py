#!/usr/bin/python3
"""Installs Zorv Linux in a QEMU machine and boots the result.

  vmtest.py LIVE_DIR SCENARIO...     scenarios: one-disk, two-disks, stop-rerun, crypt, crypt-rerun,
                                     crypt-placeholder, reinstall, entries, dirty, powercut-luks,
                                     powercut-bootstrap, powercut-packages, powercut-boot, cdrom,
                                     usb, operator; record, timed, replay
                                     (bench/vm-speed)
  vmtest.py --boot-only SCENARIO...  the second boot again, on the disks of an earlier run
  vmtest.py --open-only LIVE_DIR SCENARIO...  the fresh live boot that opens an encrypted
                                     scenario's volumes, again on the disks of an earlier run

LIVE_DIR holds live.img, vmlinuz and initrd.img (tests/vm/build-live). The guest's
architecture is settings.sh's (ZORV_VM_ARCH). For each scenario: first boot: the live
system (kernel and initrd given to QEMU, UEFI firmware, blank disks, no network) runs the
installer unattended; it ends with its countdown and reboots, which ends QEMU (-no-reboot).
In the reinstall scenario the live system then starts once more on the same disks and
installs again over the first installation.
Second boot: the installed disks alone with the firmware (OVMF on amd64, AAVMF on arm64),
whose UEFI shell runs the installed startup.nsh; the console login, su - and an operator's
inspection follow, and the installed package list, the checksums of every file under /etc
and the target's dpkg log are kept (packages.txt, etc-sha256.txt, dpkg.log). Run directories (console logs, disks, the installer's log) stay in
build/vm-runs/<scenario> (build/vm-runs-arm64/<scenario> for arm64).
"""

import base64
import gzip
import hashlib
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tarfile
import time
import uuid
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
sys.path.insert(0, str(Path(__file__).resolve().parent / "replay"))

from inspect_target import Inspection, check_live_log, inspect, log_in, start_up_state  # noqa: E402
from machine import Disk, Machine, MachineError, Shell, disk_cache, storage_class  # noqa: E402
from replay_steps import RecordError, steps  # noqa: E402

HERE = Path(__file__).resolve().parent
REPO_ROOT = HERE.parent.parent


def settings():
    """The suite's shared settings, as settings.sh sets them."""
    names = ("VM_USER VM_USER_PASS VM_ROOT_PASS VM_HOST VM_VG PART_SWAP PART_ROOT DISK_GIB VM_CACHE VM_RUNS"
             " ARCH CONSOLE VM_CRYPT_SECRET VM_CRYPTNAME")
    out = subprocess.run(["bash", "-c", f". {HERE}/settings.sh; for n in {names}; do printf '%s=%s\\n' $n \"${{!n}}\"; done"],
                         check=True, capture_output=True, text=True).stdout
    return dict(line.split("=", 1) for line in out.splitlines())


S = settings()
RECORD = re.compile(r"^\[ (INFO|WARN|ERROR|ОШИБКА|ИНФО) \] - |^ZORV-AUTORUN|^\d\d:\d\d:\d\d ")


def stamp(t0):
    s = int(time.monotonic() - t0)
    return f"{s // 60:3d}:{s % 60:02d}"


def say(text):
    print(text, flush=True)


class Scenario:
    """medium: how the live system starts: "kernel" (QEMU starts its kernel, the root is the
    ext4 image on a virtio disk), "cdrom" or "usb" (the firmware boots the live ISO from a
    virtual CD-ROM drive or a USB stick)."""

    def __init__(self, name, disks_gib, params="", expect_status=0, medium="kernel", crypt=False, reinstall=False,
                 board_serial=None, refusal=None, dirty=False, cut=None, installs=None, foreign_entry=False):
        self.name = name
        # how many installations one after the other on the same disks (a reinstall's: 2)
        self.installs = installs or (2 if reinstall else 1)
        # before the first installation, a firmware boot entry of the installer's label that
        # points at the EFI partition of another disk: every installation must leave it
        self.foreign_entry = foreign_entry
        # the machine switched off (QEMU killed) once a process of the installation whose
        # command line holds this pattern has run for the seconds after "@"; the live
        # system then starts again on the same disks and a full run follows
        self.cut = cut
        # the target disks first made to look like disks of other systems (zorv-dirty), with a
        # disk beside them that carries a group of the installer's group name
        self.dirty = dirty
        # the board's serial number in the firmware's tables (SMBIOS type 2), for every boot
        self.board_serial = board_serial
        # a run expected to stop at start-up: what the console must show (the disks stay blank)
        self.refusal = refusal
        self.crypt = crypt  # encryption on: a fresh live boot opens the volumes afterwards
        # a second live boot installs again over the first installation before the disks boot
        self.reinstall = reinstall
        self.disks_gib = disks_gib
        self.params = params
        self.expect_status = expect_status
        self.medium = medium


SCENARIOS = {
    "one-disk": Scenario("one-disk", [int(S["DISK_GIB"])]),
    "two-disks": Scenario("two-disks", [4, 4]),
    # apt's line as the log has it ("+" for a blank): the package groups, not the copy of
    # the repository, whose file list names the package file too.
    "stop-rerun": Scenario("stop-rerun", [int(S["DISK_GIB"])], "zorv.stop=unselected+package+sudo."),
    # Encryption on, over two disks. A fresh boot of the live system first derives the
    # passphrases itself and opens the volumes; then the installed system starts, its volumes
    # opened by the test product's start-up (unlocking is the product's boot set-up, not the
    # installer's).
    # The board reports its own serial number, as real boards do: the passphrases derive from
    # it, not from the product UUID (crypt-rerun's machine has no board serial: the fallback).
    "crypt": Scenario("crypt", [4, 4], "zorv.env=ENABLE_CRYPT", crypt=True, board_serial="ZTB1-2612-004173"),
    # Firmware that leaves its filler in the board serial, encryption on: the run stops at
    # start-up with the encryption step's status, before anything is written.
    "crypt-placeholder": Scenario("crypt-placeholder", [4], "zorv.env=ENABLE_CRYPT", expect_status=21,
                                  board_serial="Default string",
                                  refusal="board Serial Number is not filled"),
    "crypt-rerun": Scenario("crypt-rerun", [4, 4], "zorv.env=ENABLE_CRYPT zorv.stop=unselected+package+sudo.",
                            crypt=True),
    # A complete installation, then the same live system started again on the same disk
    # installs once more: the new EFI partition and volumes lie where the old ones were, and
    # the live system's udev knows the old file systems when the new ones are made. The
    # installed system must name the new ones in fstab and start without emergency mode.
    "reinstall": Scenario("reinstall", [int(S["DISK_GIB"])], reinstall=True),
    # Three installations onto the same disk with the firmware's variables kept, beside an
    # entry of the same label that another disk's system owns: afterwards the firmware has
    # exactly one entry of the label for the target disk, and the other disk's is still there.
    # The installer makes firmware entries on physical machines only: here it is told that
    # the machine is one (zorv.physical).
    "entries": Scenario("entries", [int(S["DISK_GIB"])], "zorv.physical=1", reinstall=True, installs=3,
                        foreign_entry=True),
    # Disks that held other systems: a first live boot makes them (an md RAID1 member, the
    # physical volume of another group, a LUKS volume, NTFS, btrfs and ext4, a GPT of which
    # only the backup is left) and a disk beside them that carries a group named as the
    # installer's; the second live boot assembles and activates what it finds, the LUKS
    # volume is opened, a first run must stop before it writes anything, and once the
    # other disk's group is renamed the run goes through.
    "dirty": Scenario("dirty", [4, 4], "zorv.other=other0", dirty=True),
    # Power cuts: the machine switched off in the middle of a step, then the live system
    # again on the same disks and a full run, which must succeed and boot.
    "powercut-luks": Scenario("powercut-luks", [4, 4], "zorv.env=ENABLE_CRYPT", crypt=True, cut="luksFormat"),
    "powercut-bootstrap": Scenario("powercut-bootstrap", [int(S["DISK_GIB"])], cut="debootstrap@90"),
    "powercut-packages": Scenario("powercut-packages", [int(S["DISK_GIB"])], cut="apt-get+install@60"),
    # The boot set-up: the installed kernel's initramfs half made (mknsh, after it, takes a
    # fraction of a second: too short to be caught).
    "powercut-boot": Scenario("powercut-boot", [int(S["DISK_GIB"])], cut="mkinitramfs@15"),
    "cdrom": Scenario("cdrom", [int(S["DISK_GIB"])], medium="cdrom"),
    "usb": Scenario("usb", [int(S["DISK_GIB"])], medium="usb"),
    # The operator's way: dialog boxes on the serial console, answered by operate(); the
    # live system on a USB stick, which the disk list must not offer; a network card, so
    # that the installer's network step finds a DHCP server (QEMU's, cut off from the host).
    "operator": Scenario("operator", [10], "zorv.mode=operator", medium="usb"),
    # one-disk with the installer's command lines and its own writes recorded and its time
    # taken (-ll trace); timed: the same without strace, the installer as it runs, timed;
    # replay: plain bash redoes a record run's lines and writes onto the same blank disk from
    # the same live image (the record run's directory: ZORV_VM_REPLAY_FROM, default the
    # suite's record run).
    "record": Scenario("record", [int(S["DISK_GIB"])], "zorv.record=writes"),
    "timed": Scenario("timed", [int(S["DISK_GIB"])], "zorv.record=lines"),
    "replay": Scenario("replay", [int(S["DISK_GIB"])], "zorv.mode=replay"),
}
PAUSE = re.compile(r"\] - pause (\d+) ms")
# The file systems' UUIDs as an installation records them at the end of its disk phase.
UUID_RECORD = re.compile(r"\] - (BOOT|SWAP|ROOT|HOME) UUID: (\S*)")

BACKSPACES = "\b" * 16
# How long a machine may take to start (the live system to its autorun, the firmware to the
# installed startup.nsh, the installed system to its login prompt): twice to three times
# what a loaded host takes, so that only a machine that hangs fails.
LIVE_UP = 1800
# How long one installation may take: a crypt run on a loaded host took 68 minutes.
INSTALL_BOUND = 3 * 3600
# The last button of a dialog box: "<Cancel>" after OK, "< No  >" after Yes.
DIALOG_BUTTONS = r"<Cancel>|< No +>"


def key_fingerprint():
    out = subprocess.run(["gpg", "--show-keys", "--with-colons", f"{S['VM_CACHE']}/keys/pub.asc"],
                         capture_output=True, text=True).stdout
    return next(l.split(":")[9] for l in out.splitlines() if l.startswith("fpr"))


def run_scenario(sc, live):
    run = Path(S["VM_RUNS"]) / sc.name
    run.mkdir(parents=True, exist_ok=True)
    for old in run.glob("*"):
        if old.is_file():
            old.unlink()
    # the target disks' cache mode as QEMU gets it (the storage model's is always writeback)
    (run / "disk-cache").write_text(disk_cache(Disk("", "", storage=storage_class())) + "\n")
    (run / "storage").write_text((storage_class() or "host") + "\n")
    shutil.rmtree(run / "earlier-live-log", ignore_errors=True)  # a reinstall's, from an earlier run
    t0 = time.monotonic()
    timings = {}
    ins_first = Inspection({})
    serials = [f"target{i}" for i in range(len(sc.disks_gib))]
    targets = []
    for serial, gib in zip(serials, sc.disks_gib):
        path = run / f"{serial}.raw"
        with open(path, "wb") as f:
            f.truncate(gib << 30)
        targets.append(Disk(str(path), serial, storage=storage_class()))
    logdisk = run / "zorvlog.raw"
    with open(logdisk, "wb") as f:
        f.truncate(16 << 20)
    others = []
    if sc.dirty or sc.foreign_entry:
        with open(run / "other0.raw", "wb") as f:
            f.truncate((256 if sc.dirty else 64) << 20)
        others = [Disk(str(run / "other0.raw"), "other0")]
    vars_file = str(run / "UEFI_VARS.fd")
    Machine.fresh_vars(vars_file, S["ARCH"])

    def echo(line):
        line = line.rstrip()
        if RECORD.search(line):
            say(f"[{stamp(t0)}] {line}")

    params = f"zorv.disks={','.join(serials)} {sc.params}".strip()
    logs = [Disk(str(logdisk), "zorvlog")]
    files = {}
    if sc.name == "replay":
        source = Path(os.environ.get("ZORV_VM_REPLAY_FROM", Path(S["VM_RUNS"]) / "record")) / "live-log"
        try:
            waits = sum(int(ms) for ms in PAUSE.findall((source / "zorv-installer.log").read_text(errors="replace")))
            items, own = steps((source / "zorv-record.lines").read_bytes(), (source / "zorv-record.times").read_text(),
                               (source / "zorv-record.writes").read_text())
        except (OSError, RecordError) as err:
            say(f"FAIL replay: no recorded run to replay from {source} ({err}): run the record scenario first")
            return False, timings
        (run / "replay-steps").write_bytes(items)
        (run / "replay-from").write_text(f"{source.parent}\n")
        say(f"== replay: {own} writes of the installer's own between the recorded lines")
        files = {"replay-steps": str(run / "replay-steps"), "replay-env": str(source / "zorv-record.env")}
        params += f" zorv.waits={waits / 1000:.3f}"

    def live_machine(name, extra=""):
        """The live system (a fresh snapshot of its image every time) with the target disks."""
        given = f"{params} {extra}".strip()
        if sc.medium == "kernel":
            append = f"root=LABEL=zorvlive rw console={S['CONSOLE']},115200 quiet {given}"
            return Machine(name, str(run),
                           [Disk(f"{live}/live.img", "zorvlive", snapshot=True)] + targets + others + logs,
                           vars_file, kernel=f"{live}/vmlinuz", initrd=f"{live}/initrd.img", append=append,
                           hard_timeout=4 * 3600, echo=echo, arch=S["ARCH"], params=given, files=files,
                           board_serial=sc.board_serial)
        medium = Disk(f"{live}/live.iso", "ZORVLIVE", snapshot=True, kind=sc.medium)
        return Machine(name, str(run), [medium] + targets + others + logs, vars_file, hard_timeout=4 * 3600,
                       echo=echo, arch=S["ARCH"], params=given, network=sc.name == "operator",
                       board_serial=sc.board_serial)

    if sc.dirty and not prepare_dirty(sc, live_machine("prepare", "zorv.mode=dirty"), timings):
        return False, timings

    m = live_machine("install", f"zorv.cut={sc.cut}" if sc.cut else "zorv.entry=other0" if sc.foreign_entry else "")
    say(f"== {sc.name}: first boot, live system ({sc.medium}) installs onto {len(targets)} disk(s) of "
        f"{'+'.join(str(g) for g in sc.disks_gib)} GiB ({S['ARCH']}, {'KVM' if m.kvm else 'TCG'}); console: {m.log_path}")
    m.start()
    statuses = []
    earlier_console = ""
    cut_during = None
    try:
        # (a replay announces its lines instead of the installer)
        m.expect(r"ZORV-AUTORUN: (?:start|replay of)", LIVE_UP)
        timings["live system up"] = m.elapsed()
        runs = 2 if "zorv.stop=" in sc.params or sc.dirty else 1
        if sc.name == "operator":
            operate(m, ins_first, serials)
        if sc.name == "replay":
            return replayed(sc, m, run, timings)
        if sc.cut:
            cut = m.expect(r"ZORV-AUTORUN: power cut (during|after): ([^\r\n]*)\r?\n", INSTALL_BOUND)
            m.kill()
            timings["to the power cut"] = m.elapsed() - timings["live system up"]
            cut_during = cut.group(1) == b"during"
            earlier_console = m.text()
            m = live_machine("after-cut")
            say(f"== {sc.name}: switched off {cut.group(1).decode()} {cut.group(2).decode()}; the live system "
                f"again on the same disks; console: {m.log_path}")
            m.start()
            m.expect(r"ZORV-AUTORUN: start", LIVE_UP)
            timings["live system up"] = m.elapsed()
        for i in range(runs):
            # A run that succeeds ends with the reboot, which may stop the machine before
            # the script prints the status: the installer's own "reboot" record stands for 0.
            # The status counts once its line has ended: "25" may come in two reads.
            end = m.expect(r"ZORV-AUTORUN: exit status (\d+)\r?\n|\] - reboot\n", INSTALL_BOUND)
            statuses.append(int(end.group(1)) if end.group(1) else 0)
        timings["installation"] = m.elapsed() - timings["live system up"]
        m.wait_exit(600)
        took = re.search(r"ZORV-AUTORUN: installer time ([0-9.]+) s", m.text())
        if took:
            (run / "installer-time").write_text(took.group(1) + "\n")
        while sc.reinstall and statuses == [0] * len(statuses) and len(statuses) < sc.installs:
            # The earlier installation's log is kept aside; the live system starts again, on
            # the same disk and a blank log disk, and installs once more.
            earlier_console = (earlier_console if len(statuses) > 1 else "") + m.text()
            saved_logs(run, "earlier-live-log")
            with open(logdisk, "wb") as f:
                f.truncate(16 << 20)
            m = live_machine("reinstall" + (str(len(statuses)) if len(statuses) > 1 else ""))
            say(f"== {sc.name}: the live system again, installation {len(statuses) + 1} over the earlier one; "
                f"console: {m.log_path}")
            m.start()
            m.expect(r"ZORV-AUTORUN: start", LIVE_UP)
            started = m.elapsed()
            end = m.expect(r"ZORV-AUTORUN: exit status (\d+)\r?\n|\] - reboot\n", INSTALL_BOUND)
            statuses.append(int(end.group(1)) if end.group(1) else 0)
            timings[f"reinstallation {len(statuses) - 1}"] = m.elapsed() - started
            m.wait_exit(600)
    except MachineError as err:
        m.kill()
        say(f"FAIL {sc.name}: {err}")
        return False, timings
    timings["first boot total"] = m.elapsed()
    console = earlier_console + m.text()
    ins = ins_first
    check_built_installer(ins)
    want = ([21 if sc.dirty else 25] if runs == 2 else []) + [0] * (sc.installs - 1) + [sc.expect_status]
    ins.check(f"installer exit status {' then '.join(map(str, want))}", statuses == want, " then ".join(map(str, statuses)))
    if sc.cut:
        ins.check(f"the machine was switched off while {sc.cut.split('@')[0].replace('+', ' ')} ran", cut_during is True)
    log_text = ""
    if saved_logs(run):
        try:
            log_text = (run / "live-log" / "zorv-installer.log").read_text(errors="replace")
        except OSError as err:
            say(f"no installer log saved from the live system: {err}")
    secrets = [S["VM_USER_PASS"], S["VM_ROOT_PASS"]]
    if sc.medium != "kernel":
        # The installer ran from the booted ISO: the medium is mounted where live-boot puts it.
        want = "/dev/sr0" if sc.medium == "cdrom" else "/dev/sd"
        got = re.search(r"ZORV-AUTORUN: live medium: (\S+)", console)
        ins.check(f"live system booted from the ISO, medium {want}*", got is not None and got.group(1).startswith(want),
                  got.group(1) if got else "no medium")
    if sc.refusal:
        ins.check(f"the run stopped at start-up: \"{sc.refusal}\"", sc.refusal in console)
        written = [Path(d.path).name for d in targets if not blank(d.path)]
        ins.check("nothing written to the target disks (every byte still zero)", not written, " ".join(written))
    else:
        check_live_log_for(sc, ins, log_text, console, secrets)
    if sc.reinstall:
        check_new_file_systems(ins, run)
    if sc.dirty:
        check_dirty_runs(ins, console, log_text, others[0].path)
        check_old_marks(ins, targets)
    # The watch whose account is kept is the last live run's (a reinstall's second one).
    controls = re.findall(r"ZORV-AUTORUN: watch control (\d+)", console)
    check_watch(ins, run / "live-log", controls[-1] if controls else None)
    if sc.name == "record":
        # strace saw the passwords go to chpasswd through a pipe; the live system's filter
        # must have dropped that call before anything reached the disk.
        writes = run / "live-log" / "zorv-record.writes"
        text = writes.read_text(errors="replace") if writes.is_file() else ""
        kept = [s for s in secrets if s in text or "".join(f"\\x{b:02x}" for b in s.encode()) in text]
        ins.check("the record of the installer's own writes is there and holds no password", text != "" and not kept,
                  "no record" if not text else f"{len(kept)} password(s) found")
    # The passwords reach chpasswd on its input only, the passphrase cryptsetup on its input:
    # no block of the target disks holds them, not even a file's that was removed.
    found = secrets_on_disks([d.path for d in targets], vm_secrets())
    ins.check("no password or passphrase on the raw target disks", not found,
              "; ".join(f"{Path(d).name} at {o}" for d, _, o in found))
    if statuses and statuses[-1] == 0:
        ins.check("the installer rebooted the machine after its countdown",
                  re.search(r"\] - reboot\s*$", log_text, re.M) is not None)
        if sc.crypt:
            t = time.monotonic()
            open_encrypted(sc, run, live, targets, vars_file, ins)
            timings["opening boot"] = time.monotonic() - t
        second_boot(sc, run, targets, vars_file, ins, t0, timings)
    summarise(sc, ins, timings)
    return ins.passed(), timings


# What each kind of old system leaves, as lsblk names the file-system types.
DIRTY_KINDS = ("ntfs", "btrfs", "ext4", "linux_raid_member", "crypto_LUKS", "LVM2_member")


def prepare_dirty(sc, m, timings):
    """The first live boot of the dirty scenario: zorv-dirty makes the disks, then the machine
    powers off. False (and the scenario's failure said) when it did not."""
    say(f"== {sc.name}: a live boot makes the disks look like other systems'; console: {m.log_path}")
    m.start()
    try:
        done = m.expect(r"ZORV-DIRTY: prepared: ([^\r\n]*)\r?\n", LIVE_UP)
        m.wait_exit(600)
    except MachineError as err:
        m.kill()
        say(f"FAIL {sc.name}: the dirty disks were not made: {err}")
        return False
    kinds = set(f.split(":", 1)[1] for f in done.group(1).decode().split() if ":" in f)
    missing = [k for k in DIRTY_KINDS if k not in kinds]
    timings["dirty disks made"] = m.elapsed()
    if missing:
        say(f"FAIL {sc.name}: the dirty disks lack {' '.join(missing)}: {done.group(1).decode()}")
        return False
    say(f"== {sc.name}: made: {done.group(1).decode()}")
    return True


def check_dirty_runs(ins, console, log_text, other):
    """The live boot found the old systems active; the run refused while another disk held a
    group of its group's name, and wrote nothing there, then or later."""
    opened = re.search(r"ZORV-DIRTY: open: ([^\r\n]*)", console)
    kinds = {f.split(":", 1)[1] for f in (opened.group(1).split() if opened else []) if ":" in f}
    ins.check("the live system assembled the old md array and activated the old group; the old LUKS volume opened",
              "raid1" in kinds and "crypt" in kinds and "lvm" in kinds, opened.group(1) if opened else "no report")
    refused = f"volume group already exists {S['VM_VG']}: "
    ins.check(f"the first run stopped before writing: \"{refused}...\"", refused in console + log_text)
    sums = dict(re.findall(r"ZORV-AUTORUN: other disk sha256 (before the refused run|after the refused run|"
                           r"before the run) ([0-9a-f]{64})", console))
    ins.check("the refused run left the disk beside the targets as it was (checksums before and after)",
              len(sums) == 3 and sums["before the refused run"] == sums["after the refused run"], str(sums))
    with open(other, "rb") as f:
        now = hashlib.file_digest(f, "sha256").hexdigest()
    ins.check("the installation wrote nothing to the disk beside the targets (its checksum before the run "
              "and after the machine's power-off)", sums.get("before the run") == now,
              f"{sums.get('before the run', '?')[:12]} then {now[:12]}")


MIB = 1 << 20
# Where zorv-dirty's partitions began on the first disk, and the mark each one's own
# signature leaves there: (disk index, partition start, offset of the mark, mark). The
# second disk's old partitions are not among them: with its primary GPT header zeroed, the
# kernel never knew them as devices, so no tool that probes devices can find what they hold.
OLD_MARKS = [
    (0, 1 * MIB, 3, b"NTFS    "), (0, 257 * MIB, 0x10040, b"_BHRfS_M"), (0, 769 * MIB, 0x438, b"\x53\xef"),
    (0, 1025 * MIB, 0x1000, b"\xfc\x4e\x2b\xa9"), (0, 1537 * MIB, 0, b"LUKS\xba\xbe"),
    (0, 2049 * MIB, 0x218, b"LVM2 001"),
]


def check_old_marks(ins, targets):
    """On the raw disks after the installation: none of the old partitions' own signatures is
    left where it began, not even where the new layout wrote nothing (inside a volume's
    unwritten space), and the second disk's backup GPT header is gone."""
    left = []
    for disk, start, at, mark in OLD_MARKS:
        with open(targets[disk].path, "rb") as f:
            f.seek(start + at)
            if f.read(len(mark)) == mark:
                left.append(f"{Path(targets[disk].path).name}@{start // MIB}MiB")
    with open(targets[1].path, "rb") as f:
        f.seek(-512, os.SEEK_END)
        if f.read(8) == b"EFI PART":
            left.append(f"{Path(targets[1].path).name}: backup GPT header")
    ins.check("dirty disks: no old partition's signature left on the raw disks (NTFS, btrfs, ext4, md, LUKS, "
              "LVM at the old partitions' starts; the backup GPT)", not left, " ".join(left))


def check_dirty_target(sh, ins, e):
    """The installed system on the disks of old systems: every signature on each disk, its
    partitions and the volumes is the new layout's; no old array, group or LUKS volume."""
    text, _ = sh.run("for d in $(lsblk -lnpo PATH); do for t in $(wipefs --noheadings --output TYPE \"$d\"); do "
                     "echo \"$d $t\"; done; done", 300)
    found = {}
    for line in text.strip().splitlines():
        dev, _, kind = line.strip().partition(" ")
        found.setdefault(dev, set()).add(kind)
    vg = e["vg"]
    want = {"/dev/vda": {"PMBR", "gpt"}, "/dev/vda1": {"vfat"}, "/dev/vda2": {"LVM2_member"},
            "/dev/vdb": {"LVM2_member"}, f"/dev/mapper/{vg}-swap": {"swap"}, f"/dev/mapper/{vg}-root": {"ext4"},
            f"/dev/mapper/{vg}-home": {"ext4"}}
    wrong = {d: sorted(k) for d, k in found.items() if want.get(d, set()) != k}
    missing = sorted(set(want) - set(found))
    ins.check("dirty disks: wipefs finds only the new layout's signatures on the disks, partitions and volumes",
              not wrong and not missing, f"unexpected {wrong}; missing {missing}" if wrong or missing
              else " ".join(f"{Path(d).name}:{'+'.join(sorted(k))}" for d, k in sorted(found.items())))
    left, _ = sh.run("lsblk -lno TYPE | grep -c -e raid -e md -e crypt; vgs --noheadings -o vg_name | tr -d ' '; "
                     "blkid -o value -s TYPE | sort -u | tr '\\n' ' '", 120)
    lines = left.strip().splitlines()
    ins.check("dirty disks: no old md array, LUKS volume or group; blkid knows only the new types",
              lines[:2] == ["0", vg] and set(lines[2].split()) <= {"vfat", "LVM2_member", "swap", "ext4"}
              if len(lines) == 3 else False, " | ".join(lines))


def saved_logs(run, into="live-log"):
    """The live system's logs, which it wrote onto the small log disk at its power-off, into
    RUN/live-log (or RUN/into); False when there are none."""
    try:
        with tarfile.open(run / "zorvlog.raw") as tar:
            tar.extractall(run / into)
        return True
    except (tarfile.TarError, OSError) as err:
        say(f"no log saved from the live system: {err}")
        return False


def recorded_uuids(log_path):
    """The UUIDs of boot, swap, root and home as an installation's log records them."""
    try:
        return dict(UUID_RECORD.findall(log_path.read_text(errors="replace")))
    except OSError:
        return {}


def check_new_file_systems(ins, run):
    """The installation over an earlier one recorded new file systems: udev still held the
    first installation's when the second made its own in the same places."""
    first = recorded_uuids(run / "earlier-live-log" / "zorv-installer.log")
    second = recorded_uuids(run / "live-log" / "zorv-installer.log")
    names = {"BOOT", "SWAP", "ROOT", "HOME"}
    ins.check("the second installation recorded UUIDs of its own for boot, swap, root and home, "
              "none of the first installation's",
              set(first) == names and set(second) == names and all(second.values())
              and not set(first.values()) & set(second.values()),
              f"first {first}; second {second}")


# The installer's label for its firmware entries, as the live system's configuration has it.
LABEL = re.search(r'^zorvlabel: "([^"]*)"', (HERE / "live/zorv-installer.yml.in").read_text(), re.M).group(1)
GLOBAL_VARIABLE = "8be4df61-93ca-11d2-aa0d-00e098032b8c"


def boot_entries(raw):
    """(description, GPT partition GUID or None) of a firmware Boot#### variable as efivarfs
    gives it: 4 bytes of attributes, then the load option (attributes, the length of its
    device path, the UTF-16 description, the device path's nodes)."""
    option = raw[4:]
    path_len = int.from_bytes(option[4:6], "little")
    end = 6
    while option[end:end + 2] != b"\0\0":
        end += 2
    description = option[6:end].decode("utf-16-le")
    path, guid = option[end + 2:end + 2 + path_len], None
    while len(path) >= 4:
        kind, sub, length = path[0], path[1], int.from_bytes(path[2:4], "little")
        if kind == 4 and sub == 1 and length >= 42 and path[41] == 2:  # hard drive node, GPT
            guid = str(uuid.UUID(bytes_le=bytes(path[24:40])))
        if length < 4:
            break
        path = path[length:]
    return description, guid


def check_entries(sh, ins, e, foreign):
    """The firmware's entries of the label after the installations: one for the installed
    EFI partition, and the other disk's entry still there."""
    text, _ = sh.run(f"for f in /sys/firmware/efi/efivars/Boot[0-9A-F][0-9A-F][0-9A-F][0-9A-F]-{GLOBAL_VARIABLE}; do "
                     "echo \"${f##*/} $(base64 -w 0 \"$f\")\"; done; echo \"efi $(lsblk -no PARTUUID /dev/vda1)\"", 120)
    entries, efi = [], ""
    for line in text.strip().splitlines():
        name, _, value = line.strip().partition(" ")
        if name == "efi":
            efi = value.strip().lower()
        elif value:
            entries.append((name[:8], *boot_entries(base64.b64decode(value))))
    mine = [(n, g) for n, d, g in entries if d == e["label"]]
    ours = [n for n, g in mine if g == efi]
    kept = [n for n, g in mine if g == foreign]
    ins.check(f"firmware entries of \"{e['label']}\" after the installations: exactly one for the installed EFI "
              "partition, and the other disk's entry kept", len(ours) == 1 and len(kept) == 1 and len(mine) == 2,
              " ".join(f"{n}:{g}" for n, g in mine) + f"; efi {efi}; other disk's {foreign}")


SCHEMA = json.loads((REPO_ROOT / "docs" / "receipt.schema.json").read_text())


def check_receipt(sh, ins, e, secrets, run=None):
    """The installer's receipt in the installed system against the system itself: valid by
    its schema, the run completed; each volume's and the EFI partition's UUID what blkid
    reads, each volume of a fixed size that size, the disks by serial number and size, the
    kernel the one running; no password or hash of one."""
    text, status = sh.run("cat /var/log/zorv-installer/receipt.json")
    if run is not None:
        (run / "receipt.json").write_text(text.strip() + "\n")
    try:
        doc = json.loads(text)
    except ValueError as err:
        ins.check("receipt in the installed system", False, f"status {status}: {err}")
        return
    try:
        import jsonschema
        jsonschema.validate(doc, SCHEMA)
        valid = ""
    except ImportError:
        valid = "jsonschema is missing on the host (python3-jsonschema)"
    except Exception as err:  # jsonschema.ValidationError
        valid = str(err).splitlines()[0]
    ins.check("receipt in the installed system: valid by docs/receipt.schema.json, the run completed with 0",
              not valid and doc.get("exit_status") == 0 and doc.get("ending") == "completed",
              valid or f"{doc.get('ending')} {doc.get('exit_status')}")
    vg = e["vg"]
    # (the installed system's locale writes "3072,00": the C locale's numbers are read)
    probe, _ = sh.run(f"for v in $(lvs --noheadings -o lv_name {vg}); do echo \"$v $(blkid -s UUID -o value /dev/{vg}/$v) "
                      f"$(LC_ALL=C lvs --noheadings --nosuffix --units m -o lv_size {vg}/$v | tr -d ' ')\"; done; "
                      "echo \"efi $(findmnt -no UUID /boot/efi)\"; echo \"kernel $(uname -r)\"; "
                      "for d in $(lsblk -dnpo PATH); do echo \"disk $(lsblk -dno SERIAL $d) $(lsblk -bdno SIZE $d)\"; done",
                      120)
    have = {}
    disks = {}
    for line in probe.strip().splitlines():
        f = line.split()
        if f and f[0] == "disk" and len(f) == 3:
            disks[f[1]] = int(f[2])
        elif len(f) >= 2:
            have[f[0]] = f[1:]
    wrong = []
    for v in doc.get("volume_group", {}).get("volumes", []):
        got = have.get(v["name"])
        if not got or got[0] != v["uuid"]:
            wrong.append(f"{v['name']} uuid {v['uuid']} vs {got}")
        elif re.fullmatch(r"[0-9]+m?", v.get("size") or "") and len(got) > 1 and \
                float(got[1].replace(",", ".")) != float(v["size"].rstrip("m")):  # MiB, LVM's unit
            wrong.append(f"{v['name']} size {v['size']} vs {got[1]}m")
    if set(v["name"] for v in doc.get("volume_group", {}).get("volumes", [])) != {n for n in have
                                                                                   if n not in ("efi", "kernel")}:
        wrong.append(f"volumes {sorted(have)}")
    if have.get("efi", [""])[0] != doc.get("efi_partition", {}).get("uuid"):
        wrong.append(f"efi {doc.get('efi_partition')} vs {have.get('efi')}")
    if have.get("kernel", [""])[0] != doc.get("kernel"):
        wrong.append(f"kernel {doc.get('kernel')} vs {have.get('kernel')}")
    for d in doc.get("disks", []):
        if disks.get(d.get("serial")) != d.get("size_bytes"):
            wrong.append(f"disk {d.get('serial')} {d.get('size_bytes')} vs {disks}")
    if len(doc.get("disks", [])) != len(e["disks"]):
        wrong.append(f"{len(doc.get('disks', []))} disks")
    ins.check("receipt against the disk: volumes' and EFI partition's UUIDs and sizes, disks by serial and size, "
              "the running kernel", not wrong, "; ".join(wrong)[:300] or
              f"{len(doc['volume_group']['volumes'])} volumes, kernel {doc.get('kernel')}")
    leaked = [s for s in secrets if s in text]
    ins.check("receipt holds no password or hash of one", not leaked, f"{len(leaked)} found")


def check_reinstalled(sh, ins, run, e):
    """The installed system of the second installation: every fstab UUID is a file system
    on the target disks, as its device's superblock says (blkid -p), the second
    installation's and none of the first's; the start-up went without emergency mode and
    the system is running."""
    first = set(recorded_uuids(run / "earlier-live-log" / "zorv-installer.log").values())
    second = set(recorded_uuids(run / "live-log" / "zorv-installer.log").values())
    text, _ = sh.run("for u in $(awk '$1 ~ /^UUID=/ {print substr($1, 6)}' /etc/fstab); do d=$(blkid -U \"$u\"); "
                     "echo \"$u ${d:-none} $(blkid -p -s UUID -o value \"${d:-/dev/null}\" 2>/dev/null || echo -) "
                     "$(lsblk -snlo NAME \"${d:-/dev/null}\" 2>/dev/null | tail -n 1)\"; done")
    rows = [line.split() for line in text.strip().splitlines()]
    problems = [" ".join(r) for r in rows
                if len(r) != 4 or r[2] != r[0] or r[3] not in e["disks"] or r[0] in first]
    ins.check("reinstalled: every fstab UUID is a file system on the target disks (blkid -p on its device), "
              "the second installation's",
              rows and not problems and {r[0] for r in rows} == second,
              "; ".join(problems) or f"{len(rows)} file systems")
    state = start_up_state(sh, "echo emergency rescue; "
                           "systemctl show -P ActiveEnterTimestampMonotonic emergency.target rescue.target")
    # systemctl show puts a blank line between the units' values
    lines = [line.strip() for line in state.splitlines() if line.strip()]
    ins.check("reinstalled: the system is running, never in emergency or rescue mode",
              lines[0] == "running" and lines[-3:] == ["emergency rescue", "0", "0"], " ".join(lines))


def check_no_emergency(ins, console):
    """What the installed system's start-up printed on its console: no device waited for in
    vain, no emergency mode."""
    found = [t for t in ("Timed out waiting for device", "emergency mode", "Dependency failed for Local File Systems")
             if t in console]
    ins.check("reinstalled: start-up without a missing file system or emergency mode", not found, "; ".join(found))


def replayed(sc, m, run, timings):
    """The replay's end: its time, printed by the live system, and the machine's power-off."""
    try:
        done = m.expect(r"ZORV-AUTORUN: replay time ([0-9.]+) s, of which the installer's own writes ([0-9.]+) s\r?\n",
                      2 * 3600)
        took, own = done.group(1).decode(), done.group(2).decode()
        timings["replay"] = float(took)
        m.wait_exit(600)
    except MachineError as err:
        m.kill()
        say(f"FAIL {sc.name}: {err}")
        return False, timings
    saved_logs(run)  # the replay's console log and each line's times
    (run / "replay-time").write_text(took + "\n")
    (run / "replay-own-writes-time").write_text(own + "\n")
    say(f"== replay: {took} s, of which the installer's own writes {own} s")
    return True, timings


def operate(m, ins, serials):
    """The operator at the console: answers each dialog box as it comes (its text seen on
    the console), as the scenario's operator does; checks what the disk list offers."""
    def box(pattern, keys, timeout=LIVE_UP, settle=2.0):
        found = m.expect(pattern, timeout)
        # dialog draws its buttons last but for the text of a yes/no box and the field of an
        # input box: once they are there, the box is a moment away from reading, however
        # slowly a loaded host lets it draw.
        m.expect(DIALOG_BUTTONS, timeout)
        time.sleep(settle)
        m.send(keys)
        return found

    box(r"Start Zorv Linux installation", "\r")  # Yes
    box(r"Check date", "\r")  # the calendar: OK
    found = m.expect(r"Choose an disks", LIVE_UP)
    m.expect(DIALOG_BUTTONS, LIVE_UP)
    time.sleep(3)
    listing = m.text_from(found.end())
    offered = offered_disks(listing)
    where = {name: listing.find(name) for name in serials + ["zorvlog"]}
    # Each item is "size model serial": the machine's virtio disks show their serial numbers;
    # the stick (QEMU's model and the serial ZORVLIVE) or the squashfs loop device would show
    # something else.
    ins.check("disk list offers the target disks and nothing of the live system (USB medium, squashfs loop)",
              sorted(item.split()[-1] for item in offered) == sorted(serials + ["zorvlog"]), " | ".join(offered))
    # Every disk comes checked: the log disk of the test machine is unchecked.
    order = sorted((at, name) for name, at in where.items() if at >= 0)
    index = [name for _, name in order].index("zorvlog") if where["zorvlog"] >= 0 else -1
    keys = ("\x1b[B" * index + " " if index >= 0 else "") + "\r"
    m.send(keys)
    box(r"Use default settings\?", "\t\r", settle=2.5)  # No: the operator sizes the volumes
    box(r"Make SWAP partition\?", "\r")
    box(r"Choise size partition", BACKSPACES + "1024\r")
    box(r"Choise size partition", BACKSPACES + "40%\r")  # root
    box(r"Make HOME partition\?", "\r")
    box(r"Choise size partition", BACKSPACES + "50%\r")
    box(r"Make next partition\?", "\r")
    box(r"Specify the partition name", "data\r")
    box(r"specify mount point", "/srv/data\r")
    box(r"Choise size partition", BACKSPACES + "100%FREE\r")
    box(r"Choose an packages", " \r")  # the first: tree
    # Then nothing more to answer: the countdown runs out and the machine reboots.


def offered_disks(screen):
    """The items of a check list as dialog drew it (control sequences removed; the box's
    lines are drawn with "x"): the texts after "[*]" or "[ ]"."""
    screen = screen[:screen.find("<Cancel>")] if "<Cancel>" in screen else screen
    return [m.group(1) for m in re.finditer(r"\[[* ]\] +(.+?) +x", re.sub(r"  +", " ", screen))]


def installer_bytes():
    """The installer as the suite built it: the binaries of build/vm-installer (this
    architecture) or the files of the cross-built package."""
    deb = os.environ.get("ZORV_VM_INSTALLER_DEB")
    if deb:
        return subprocess.run(["dpkg-deb", "--fsys-tarfile", deb], check=True, capture_output=True).stdout
    build = Path(os.environ.get("ZORV_VM_INSTALLER_BUILD", REPO_ROOT / "build/vm-installer"))
    return b"".join((build / name).read_bytes() for name in ("zorv-installer", "mknsh", "mkefimenu"))


def vm_password_hashes():
    """The hashes of both passwords that the suite builds the installer with (settings.sh)."""
    return subprocess.run(["bash", "-c", f". {HERE}/settings.sh; vm_password_hash \"$VM_USER_PASS\"; "
                           "vm_password_hash \"$VM_ROOT_PASS\""], check=True, capture_output=True,
                          text=True).stdout.split()


def check_built_installer(ins):
    """The build's default passwords are hashes: the installer holds them and neither clear
    password."""
    try:
        data = installer_bytes()
    except (OSError, subprocess.CalledProcessError) as err:
        ins.check("the installer as built holds the passwords' hashes and neither clear password", False, str(err))
        return
    hashes = vm_password_hashes()
    clear = [S["VM_USER_PASS"], S["VM_ROOT_PASS"]]
    ins.check("the installer as built holds the passwords' hashes and neither clear password",
              all(h.encode() in data for h in hashes) and not any(c.encode() in data for c in clear),
              f"{sum(h.encode() in data for h in hashes)} of 2 hashes, "
              f"{sum(c.encode() in data for c in clear)} clear password(s), in {len(data)} bytes")


def vm_secrets():
    """The secrets of settings.sh's vm_secrets: both passwords and the common end of every
    encryption passphrase of the test build."""
    out = subprocess.run(["bash", "-c", f". {HERE}/settings.sh; vm_secrets"], check=True, capture_output=True,
                         text=True).stdout
    return [line for line in out.split("\n") if line]


def check_watch(ins, saved, control):
    """The secrets watch's account, saved from the live system: it sampled the processes'
    argument lists and environments during the whole run, found its control process (the
    secret in its arguments and its environment: the watch does see) and nothing else.
    How often it sampled depends on the host's load: the largest gap between two samples is
    reported, as what a process living shorter than that could have escaped, not judged."""
    try:
        count = (saved / "zorv-watch.log.count").read_text().split()
        finds = (saved / "zorv-watch.log").read_text().splitlines()
    except OSError as err:
        ins.check("secrets watch ran", False, str(err))
        return
    # samples N since T0 until T1 finds F maxgap G at T
    fields = dict(zip(count[0::2], count[1::2]))
    samples, secs = int(fields["samples"]), float(fields["until"]) - float(fields["since"])
    gap = float(fields.get("maxgap", "nan"))
    ins.check("secrets watch: processes' argument lists and environments sampled during the whole run",
              samples > 0 and secs > 0,
              f"{samples} samples in {int(secs)} s ({samples / secs if secs > 0 else 0:.1f}/s), "
              f"largest gap {gap:.1f} s")
    # find TIME /proc/PID/FILE (COMM)
    own = [f for f in finds if control and f.split()[2] in (f"/proc/{control}/cmdline", f"/proc/{control}/environ")]
    others = [f for f in finds if f not in own]
    # (a find is noted once per file and command name: a dying control may be noted again)
    seen = {f.split()[2].rsplit("/", 1)[1] for f in own}
    ins.check("secrets watch: its control process found (a secret in its arguments and in its environment)",
              seen == {"cmdline", "environ"}, f"control {control}: {' and '.join(sorted(seen)) or 'nothing'} found")
    ins.check("secrets watch: no password or passphrase in any other process's arguments or environment",
              not others, "; ".join(others[:5]))


def blank(path, chunk=16 << 20):
    """Whether a disk image holds nothing but zeros (its holes skipped)."""
    with open(path, "rb") as f:
        fd, size, at = f.fileno(), os.fstat(f.fileno()).st_size, 0
        while at < size:
            try:
                at = os.lseek(fd, at, os.SEEK_DATA)
            except OSError:  # no data after at: holes to the end
                return True
            end = os.lseek(fd, at, os.SEEK_HOLE)
            f.seek(at)
            while at < end:
                block = f.read(min(chunk, end - at))
                if block.count(0) != len(block):
                    return False
                at += len(block)
    return True


def secrets_on_disks(paths, secrets, chunk=64 << 20):
    """Where any secret's bytes lie on the raw disks: (disk, secret, offset) of each first find."""
    found = []
    needles = [x.encode() for x in secrets]
    keep = max(len(n) for n in needles) - 1
    for path in paths:
        with open(path, "rb") as f:
            offset, tail = 0, b""
            while True:
                block = f.read(chunk)
                if not block:
                    break
                data = tail + block
                for needle, secret in zip(needles, secrets):
                    at = data.find(needle)
                    if at >= 0 and not any(d == path and s == secret for d, s, _ in found):
                        found.append((path, secret, offset - len(tail) + at))
                tail = data[-keep:] if keep else b""
                offset += len(block)
    return found


def check_live_log_for(sc, ins, log_text, console, secrets):
    if sc.crypt:
        # The log is the last run's: every physical volume formatted and opened.
        formatted = len(re.findall(r"\] - luksFormat.*Ok", log_text))
        opened = len(re.findall(r"\] - luksOpen.*Ok", log_text))
        # (a log that a stopped run began holds that run's too)
        ins.check(f"luksFormat and luksOpen of {len(sc.disks_gib)} volumes logged as Ok",
                  formatted == opened and formatted in (len(sc.disks_gib), 2 * len(sc.disks_gib)),
                  f"{formatted} formatted, {opened} opened")
    if "zorv.stop=" in sc.params:
        stop = console.find("sending SIGTERM")
        bootstrap = console.find("Debootstraping: completed")
        ins.check("first run stopped by SIGTERM during the package groups, with status 25",
                  0 <= bootstrap < stop and "exit status 25" in console[stop:])
        if sc.crypt:
            # The stopped run leaves its mappings open and the group on them: the next run's
            # teardown must close and remove them before it wipes the disks.
            left = re.search(r"left open: crypt mappings \[([^]\r\n]*)\] volume groups \[([^]\r\n]*)\]", console)
            maps = left.group(1).split(",") if left and left.group(1) else []
            groups = left.group(2).split(",") if left and left.group(2) else []
            ins.check(f"the stopped run left {len(sc.disks_gib)} crypt mappings and the volume group open; "
                      "the re-run took them down without a warning",
                      len(maps) == len(sc.disks_gib) and S["VM_VG"] in groups
                      and "close crypt partitions" not in log_text and "close Volume Group" not in log_text,
                      left.group(0) if left else "no report")
    check_live_log(log_text, secrets, ins)
    ins.check("no password on the console", not any(s in console for s in secrets))


# The OpenSSL GOST engine's CFB vector of the CryptoPro-A parameter set, as ECB pairs:
# key 0123456789ABCDEF four times; the encryptions of the zero IV and of the cipher blocks.
GOST_KAT_KEY = "0123456789abcdef" * 4
GOST_KAT = [("0000000000000000", "539c750c10f0adc3"), ("07f4102c6185c4a0", "f5470c54f48d25e9"),
            ("9e676e269bfa4bc9", "a3b01d55fb1eeaeb"), ("c5df6575916b879b", "a21ae64c47f7ce12"),
            ("d13a893a2285ee66", "f8755cb28e00487d")]


def passphrase(board, serial, secret):
    """The disk passphrase as the product derives it: board serial, a blank, the device's
    serial and the build's secret, followed by the SHA-512 digest of empty input; all of it
    in lowercase hexadecimal."""
    return ((board + " " + serial + secret).encode() + hashlib.sha512(b"").digest()).hex()


def open_encrypted(sc, run, live, targets, vars_file, ins):
    """A fresh boot of the live system with the installed disks: the GOST cipher in the
    kernel and dm-crypt against published vectors; then each LUKS volume opened with the
    passphrase derived here from what the firmware and the disks report (a wrong secret
    must not open it), the volume group activated, the root mounted and looked at."""
    m = Machine("open", str(run), [Disk(f"{live}/live.img", "zorvlive", snapshot=True)] + targets, vars_file,
                kernel=f"{live}/vmlinuz", initrd=f"{live}/initrd.img",
                append=f"root=LABEL=zorvlive rw console={S['CONSOLE']},115200 quiet", hard_timeout=2 * 3600,
                arch=S["ARCH"], params="zorv.mode=shell", board_serial=sc.board_serial)
    say(f"== {sc.name}: a fresh live boot opens the encrypted volumes; console: {m.log_path}")
    m.start()
    try:
        m.expect(r"ZORV-AUTORUN: shell", LIVE_UP)
        time.sleep(1)
        m.send("stty -echo cols 250; export TERM=dumb SYSTEMD_COLORS=0 PAGER=cat; dmesg -n 1\n")
        sh = Shell(m, timeout=300)
        check_open(sh, ins, sc)
        sh.run("umount /run/efi /mnt/home /mnt; vgchange -an " + S["VM_VG"] + " >/dev/null; "
               "for d in /dev/mapper/*-open; do cryptsetup close \"$d\"; done")
        m.send("poweroff\n")
        m.wait_exit(300)
    except MachineError as err:
        ins.check("fresh live boot opens the encrypted volumes", False, str(err).splitlines()[0])
        m.kill()


def check_open(sh, ins, sc):
    def out(command, timeout=None):
        text, status = sh.run(command, timeout)
        return text.strip(), status

    crypto, _ = out("grep -A12 '^name *: gost$' /proc/crypto")
    selftest, _ = out("dmesg | grep -c 'gost: .*self-test passed'")
    ins.check("GOST cipher in the live kernel (module loaded at boot, its self-test passed)",
              "gost-generic" in crypto and re.search(r"blocksize\s*:\s*8\b", crypto) and selftest == "1",
              f"self-test lines {selftest}")
    # The user-space crypto interface (AF_ALG), where cryptsetup checks a cipher.
    bench, status = out("cryptsetup benchmark -c gost-ecb -s 256 2>&1 | tail -n 1", 600)
    ins.check("gost-ecb through the kernel's user-space crypto interface (cryptsetup benchmark)",
              status == 0 and re.search(r"gost-ecb\s+256b\s+[\d.]+ \w+/s", bench) is not None, bench)
    # dm-crypt with ecb(gost) over a loop device: the raw blocks under the vectors' inputs
    # must be their published outputs, and the mapping must read the inputs back.
    plain = "".join(i for i, _ in GOST_KAT)
    printf = "".join(f"\\x{plain[k:k + 2]}" for k in range(0, len(plain), 2))
    raw, status = out(
        "f=$(mktemp) && truncate -s 1M $f && l=$(losetup -f --show $f) && "
        f"dmsetup create gostkat --table \"0 8 crypt gost-ecb {GOST_KAT_KEY} 0 $l 0\" && "
        f"printf '{printf}' | dd of=/dev/mapper/gostkat bs=512 count=1 conv=sync oflag=direct status=none && "
        "echo raw=$(dd if=$l bs=512 count=1 iflag=direct status=none | head -c 40 | od -An -v -tx1 | tr -d ' \\n') && "
        "echo back=$(dd if=/dev/mapper/gostkat bs=512 count=1 iflag=direct status=none | head -c 40 | od -An -v -tx1 | tr -d ' \\n'); "
        "dmsetup remove gostkat; losetup -d $l; rm -f $f")
    got = dict(line.split("=", 1) for line in raw.splitlines() if "=" in line)
    ins.check("dm-crypt gost-ecb gives the published CryptoPro-A vectors and reads them back",
              got.get("raw") == "".join(o for _, o in GOST_KAT) and got.get("back") == plain,
              f"raw {got.get('raw', '')[:32]}...")

    # What the firmware reports: the board serial, or the product UUID when the board has none.
    dmi = "/sys/devices/virtual/dmi/id"
    board, status = out(f"cat {dmi}/board_serial 2>/dev/null || cat {dmi}/product_uuid")
    board = board.strip()
    uuid, _ = out(f"cat {dmi}/product_uuid")
    if sc.board_serial is not None:
        ins.check("the firmware reports the machine's board serial", board == sc.board_serial, board)
    listing, _ = out("lsblk -Jlo name,path,serial,fstype,type")
    devices = json.loads(listing)["blockdevices"]
    luks = [d for d in devices if d.get("fstype") == "crypto_LUKS"]
    ins.check(f"{len(luks)} LUKS volumes on the installed disks", len(luks) == 2,
              ", ".join(d["path"] for d in luks))
    secret = S["VM_CRYPT_SECRET"]
    wrong = secret[:-1] + ("x" if secret[-1] != "x" else "y")
    opened = []
    for d in luks:
        dump, _ = out(f"cryptsetup luksDump {d['path']} | grep -E '^\\s*cipher:' | sort -u")
        serial = d.get("serial") or ""
        # The passphrase is typed to read, never put on a command line.
        bad = sh.run(f"read -rs P; printf %s \"$P\" | cryptsetup luksOpen --test-passphrase {d['path']} -",
                     line=passphrase(board, serial, wrong))
        if sc.board_serial is not None:
            # The product UUID is only the fallback of a board without a serial.
            by_uuid = sh.run(f"read -rs P; printf %s \"$P\" | cryptsetup luksOpen --test-passphrase {d['path']} -",
                             line=passphrase(uuid.strip(), serial, secret))
            ins.check(f"{d['path']}: the passphrase derived from the product UUID does not open it", by_uuid[1] != 0,
                      f"status {by_uuid[1]}")
        good = sh.run(f"read -rs P; printf %s \"$P\" | cryptsetup luksOpen {d['path']} {d['name']}-open -",
                      line=passphrase(board, serial, secret))
        ins.check(f"{d['path']}: LUKS with gost-ecb; a wrong secret does not open it, the derived passphrase does",
                  "gost-ecb" in dump and bad[1] != 0 and good[1] == 0,
                  f"cipher {dump.split()[-1] if dump else '?'}; wrong {bad[1]}, derived {good[1]}")
        if good[1] == 0:
            opened.append(d)
    if len(opened) != len(luks) or not luks:
        return
    vg = S["VM_VG"]
    lvs, status = out(f"vgchange -ay {vg} >/dev/null && lvs --noheadings -o lv_name {vg} | tr -s ' \\n' ' '")
    ins.check("volume group active over the opened volumes", status == 0 and "root" in lvs.split(), lvs)
    # The EFI partition: the one vfat file system of the listing (the live image has none).
    efi = next((d["path"] for d in devices if d.get("fstype") == "vfat"), "/dev/missing-efi")
    text, status = out(f"mount -o ro /dev/{vg}/root /mnt && mkdir -p /run/efi && mount -o ro {efi} /run/efi && "
                       "cat /mnt/etc/hostname && awk '$1 !~ /^#/ && NF {print $2}' /mnt/etc/fstab | tr '\\n' ' '")
    lines = text.splitlines()
    points = set(" ".join(lines[1:]).split())
    ins.check("root mounted: host name and fstab (/, /home, swap)",
              status == 0 and lines and lines[0] == S["VM_HOST"] and {"/", "/home"} <= points
              and bool(points & {"none", "swap"}), " | ".join(lines)[:160])
    files, status = out(f"mount -o ro /dev/{vg}/home /mnt/home && ls /mnt/home; "
                        "test -x /mnt/usr/sbin/cryptsetup && echo cryptsetup-installed; "
                        "ls /mnt/boot | grep -c '^vmlinuz-'")
    kernels = files.splitlines()[-1] if files else ""
    ins.check("installed files: the user's home on the home volume, cryptsetup, a kernel",
              S["VM_USER"] in files.split() and "cryptsetup-installed" in files and kernels.isdigit()
              and int(kernels) >= 1, files.replace("\n", " "))
    boot, _ = out("grep -rl 'iscrypt=true' /run/efi /mnt/boot 2>/dev/null | head -n 3; "
                  "grep -rl 'iscrypt=false' /run/efi /mnt/boot 2>/dev/null | wc -l")
    found = boot.splitlines()
    ins.check("iscrypt=true in the boot files (and no iscrypt=false)",
              len(found) >= 2 and found[-1] == "0", " ".join(found))


def second_boot(sc, run, targets, vars_file, ins, t0, timings):
    e = {"arch": S["ARCH"], "user": S["VM_USER"], "user_pass": S["VM_USER_PASS"], "root_pass": S["VM_ROOT_PASS"],
         "host": S["VM_HOST"], "vg": S["VM_VG"], "swap": int(S["PART_SWAP"]), "root": int(S["PART_ROOT"]),
         "disks": [f"vd{chr(ord('a') + i)}" for i in range(len(targets))], "key_fpr": key_fingerprint(),
         "operator_key": Path(S["VM_CACHE"], "keys", "operator.pub").read_text(), "operator": sc.name == "operator",
         "cryptname": S["VM_CRYPTNAME"] if sc.crypt else None, "label": LABEL,
         "physical": "zorv.physical=1" in sc.params}
    m = Machine("boot", str(run), targets, vars_file, hard_timeout=2 * 3600, arch=S["ARCH"],
                board_serial=sc.board_serial)
    say(f"== {sc.name}: second boot, the installed disk(s) alone through the UEFI firmware; console: {m.log_path}")
    m.start()
    try:
        # A physical machine's installation makes a firmware entry, which the firmware tries
        # first: it starts the kernel itself, without the shell's startup.nsh.
        m.expect(r"startup\.nsh|BdsDxe: starting Boot[0-9A-F]{4} \"" + re.escape(LABEL) + '"', LIVE_UP)
        timings["firmware to the boot loader"] = m.elapsed()
        sh = log_in(m, e, LIVE_UP)
        timings["power-on to login"] = m.elapsed()
        say(f"[{stamp(t0)}] logged in as {e['user']}, root through su -; inspecting")
        inspect(sh, e, ins)
        check_receipt(sh, ins, e, [S["VM_USER_PASS"], S["VM_ROOT_PASS"]] + vm_password_hashes(), run)
        if sc.reinstall:
            check_reinstalled(sh, ins, run, e)
        if sc.dirty:
            check_dirty_target(sh, ins, e)
        if sc.foreign_entry:
            foreign = re.search(r"ZORV-AUTORUN: foreign entry on ([0-9a-f-]{36})",
                                (run / "install-console.log").read_text(errors="replace"))
            check_entries(sh, ins, e, foreign.group(1) if foreign else "none")
        keep_evidence(sh, run)
        m.send("systemctl poweroff\n")
        m.wait_exit(300)
    except MachineError as err:
        ins.check("second boot", False, str(err).splitlines()[0])
        say(str(err))
        m.kill()
    if sc.reinstall:
        check_no_emergency(ins, m.text())


def keep_evidence(sh, run):
    """What an installation left, for comparing two runs (bench/vm-speed): the package list,
    the checksums of every file under /etc, the dpkg log."""
    text, _ = sh.run("dpkg-query -W -f='${Package} ${Version} ${Architecture} ${db:Status-Abbrev}\\n' | sort", 300)
    (run / "packages.txt").write_text(text.strip() + "\n")
    text, _ = sh.run("find /etc -xdev -type f -print0 | sort -z | xargs -0 sha256sum", 300)
    (run / "etc-sha256.txt").write_text(text.strip() + "\n")
    text, _ = sh.run("gzip -c /var/log/dpkg.log | base64 -w 0", 300)
    try:
        (run / "dpkg.log").write_bytes(gzip.decompress(base64.b64decode(text.strip())))
    except (ValueError, OSError) as err:
        say(f"dpkg log not kept: {err}")


def summarise(sc, ins, timings=None):
    say(f"== {sc.name}: summary")
    say(ins.summary())
    if timings:
        say("   durations: " + ", ".join(f"{k} {int(v) // 60}m{int(v) % 60:02d}s" for k, v in timings.items()))


def earlier_run(sc):
    """The run directory of an earlier run of the scenario and its target disks."""
    run = Path(S["VM_RUNS"]) / sc.name
    return run, [Disk(str(run / f"target{i}.raw"), f"target{i}", storage=storage_class())
                 for i in range(len(sc.disks_gib))]


def open_only(sc, live):
    """The fresh live boot of an encrypted scenario alone, on the disks an earlier run installed."""
    run, targets = earlier_run(sc)
    ins = Inspection({})
    open_encrypted(sc, run, live, targets, str(run / "UEFI_VARS.fd"), ins)
    summarise(sc, ins)
    return ins.passed()


def boot_only(sc):
    """The second boot alone, on the disks that an earlier run of the scenario installed."""
    run, targets = earlier_run(sc)
    ins = Inspection({})
    t0 = time.monotonic()
    timings = {}
    second_boot(sc, run, targets, str(run / "UEFI_VARS.fd"), ins, t0, timings)
    summarise(sc, ins, timings)
    return ins.passed(), timings


def stopped(signum, _frame):
    """A time-out or an operator stops the suite: its machines go with it."""
    from machine import kill_all
    kill_all()
    say(f"== vm suite stopped by signal {signum}")
    sys.exit(128 + signum)


def main(argv):
    signal.signal(signal.SIGTERM, stopped)
    signal.signal(signal.SIGINT, stopped)
    if len(argv) >= 4 and argv[1] == "--open-only":
        return 0 if all(open_only(SCENARIOS[n], argv[2]) for n in argv[3:]) else 1
    if len(argv) >= 3 and argv[1] == "--boot-only":
        return 0 if all(boot_only(SCENARIOS[n])[0] for n in argv[2:]) else 1
    if len(argv) < 3:
        print(__doc__)
        return 2
    live = argv[1]
    names = argv[2:]
    unknown = [n for n in names if n not in SCENARIOS]
    if unknown:
        print(f"unknown scenario(s): {' '.join(unknown)}; known: {' '.join(SCENARIOS)}")
        return 2
    results = {}
    for name in names:
        t = time.monotonic()
        ok, _ = run_scenario(SCENARIOS[name], live)
        results[name] = (ok, time.monotonic() - t)
    say("== vm suite")
    for name, (ok, secs) in results.items():
        say(f"  {'PASS' if ok else 'FAIL'}  {name}  ({int(secs) // 60}m{int(secs) % 60:02d}s)")
    return 0 if all(ok for ok, _ in results.values()) else 1


if __name__ == "__main__":
    try:
        sys.exit(main(sys.argv))
    finally:
        # A fault of the suite itself must not leave its machines running (they hold the
        # disk images' locks).
        from machine import kill_all
        kill_all()
