"""A QEMU test machine driven through its serial console: amd64 (q35, OVMF) or arm64 (virt,
AAVMF, emulated).

The serial console is QEMU's standard input and output: everything the guest prints goes
to a log file as it comes and into a buffer that `expect` searches (with terminal control
sequences removed); `send` types into it. A hard time-out kills a hung guest.
"""

import os
import re
import select
import shutil
import subprocess
import tempfile
import threading
import time

# UEFI firmware per guest architecture: the code (read-only) and the variables' template.
FIRMWARE = {
    "amd64": ("/usr/share/OVMF/OVMF_CODE_4M.fd", "/usr/share/OVMF/OVMF_VARS_4M.fd"),
    "arm64": ("/usr/share/AAVMF/AAVMF_CODE.fd", "/usr/share/AAVMF/AAVMF_VARS.fd"),
}

_CONTROL = re.compile(rb"\x1b\[[0-9;?]*[A-Za-z]|\x1b[()][A-Za-z0-9]|\x1b[=>]|\r")


class MachineError(Exception):
    pass


# Where the probe looks for KVM, and how long it lets the firmware take to reach its boot manager.
KVM_DEVICE = "/dev/kvm"
KVM_PROBE_SECONDS = 20
# What the machines' firmware prints when its boot manager starts: every phase before it ran.
KVM_PROBE_MARK = b"BdsDxe: "
# What QEMU prints on its console when KVM cannot run the guest's instructions.
KVM_FAILURE = b"KVM internal error"


def kvm_probe(timeout=None, accel="kvm"):
    """(works, why): whether QEMU with KVM runs the machines' own firmware on this machine.
    A /dev/kvm that opens is not enough, nor is a guest that runs a few instructions: a
    paravirtual KVM can run a boot sector's real-mode code and still stop at the firmware's
    first floating-point instruction. So the probe starts the machines' firmware, CPU and
    machine type, with no disk, and waits, within a bounded time, for the line its boot
    manager prints."""
    if not os.access(KVM_DEVICE, os.R_OK | os.W_OK):
        return False, f"{KVM_DEVICE} is missing or not usable"
    timeout = KVM_PROBE_SECONDS if timeout is None else timeout
    code, template = FIRMWARE["amd64"]
    with tempfile.TemporaryDirectory(prefix="zorv-kvm-probe-") as tmp:
        vars_file = os.path.join(tmp, "vars.fd")
        try:
            shutil.copyfile(template, vars_file)
        except OSError as e:
            return False, f"the firmware's variables cannot be copied: {e}"
        cmd = ["qemu-system-x86_64", "-accel", accel, "-machine", "q35", "-m", "256", "-display", "none",
               "-nodefaults", "-no-user-config", "-no-reboot", "-monitor", "none", "-serial", "stdio",
               "-nic", "none",
               "-drive", f"if=pflash,format=raw,unit=0,readonly=on,file={code}",
               "-drive", f"if=pflash,format=raw,unit=1,file={vars_file}"]
        if accel == "kvm":
            cmd += ["-cpu", "host"]
        try:
            proc = subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                    stderr=subprocess.STDOUT, start_new_session=True)
        except OSError as e:
            return False, f"QEMU did not start: {e}"
        out = b""
        deadline = time.monotonic() + timeout
        try:
            while True:
                if KVM_PROBE_MARK in out:
                    return True, "the machines' firmware ran under KVM"
                if KVM_FAILURE in out:
                    line = out[out.index(KVM_FAILURE):].split(b"\n")[0].decode("utf-8", "replace").strip()
                    return False, f"KVM does not run the machines' firmware here ({line})"
                left = deadline - time.monotonic()
                if left <= 0:
                    return False, f"the machines' firmware printed nothing under KVM within {timeout} s"
                ready, _, _ = select.select([proc.stdout], [], [], min(left, 0.5))
                if ready:
                    chunk = os.read(proc.stdout.fileno(), 65536)
                    if not chunk:
                        proc.wait()
                        last = out.decode("utf-8", "replace").strip().splitlines()[-1:] or [""]
                        return False, f"QEMU with KVM ended with status {proc.returncode}: {last[0]}"
                    out += chunk
        finally:
            if proc.poll() is None:
                proc.kill()
            proc.wait()
            proc.stdout.close()


_KVM_CHOICE = {}


def kvm_works(arch, say=print):
    """Whether machines of arch run under KVM: ZORV_VM_ACCEL=kvm or tcg forces the choice,
    otherwise the probe decides, once per process, and a fallback to TCG is said with its
    reason."""
    if arch != "amd64" or os.uname().machine != "x86_64":
        return False
    choice = os.environ.get("ZORV_VM_ACCEL", "")
    if choice in ("tcg", "kvm"):
        return choice == "kvm"
    if "result" not in _KVM_CHOICE:
        works, why = kvm_probe()
        _KVM_CHOICE["result"] = works
        if not works:
            say(f"KVM not used, the machines run under TCG: {why}")
    return _KVM_CHOICE["result"]


class Disk:
    """A disk of the machine: virtio (the default), or a live medium that the firmware boots
    first: "cdrom" (a SATA CD-ROM drive on amd64, SCSI on arm64: /dev/sr0) or "usb" (a USB
    stick behind an xHCI controller: an sdX disk)."""

    def __init__(self, path, serial, snapshot=False, kind="virtio", storage=None):
        self.path, self.serial, self.snapshot, self.kind = path, serial, snapshot, kind
        # "emmc" or "sd": the disk takes the time that class of the boards' storage takes
        # (tests/vm/storage.py, served by nbdkit); None: the host file's own speed
        self.storage = storage


STORAGE_PLUGIN = os.path.join(os.path.dirname(os.path.abspath(__file__)), "storage.py")


def storage_class():
    """The boards' storage the target disks model: ZORV_VM_STORAGE=emmc or sd, or none."""
    kind = os.environ.get("ZORV_VM_STORAGE", "") or None
    if kind not in (None, "emmc", "sd"):
        raise MachineError(f"ZORV_VM_STORAGE: unknown storage class {kind}: emmc or sd")
    return kind


def disk_cache(disk):
    """QEMU's cache mode of a disk. The suite's default, "unsafe", drops the guest's flushes:
    an fsync in the machine costs nothing. ZORV_VM_DISK_CACHE=writeback (or none, directsync)
    passes them to the host's file for the target disks, so that they cost what a real disk's
    do; the live medium stays a snapshot either way."""
    mode = os.environ.get("ZORV_VM_DISK_CACHE", "unsafe")
    if mode not in ("unsafe", "writeback", "none", "directsync", "writethrough"):
        raise MachineError(f"ZORV_VM_DISK_CACHE: unknown cache mode {mode}")
    if disk.storage:
        return "writeback"  # the modelled device's flushes are its own: every one must reach it
    return "unsafe" if disk.snapshot else mode


RUNNING = set()  # machines started and not yet ended, for kill_all


def kill_all():
    """Ends every machine still running (the suite itself is being stopped)."""
    for machine in list(RUNNING):
        machine.kill()


class Machine:
    def __init__(self, name, run_dir, disks, vars_file, kernel=None, initrd=None, append=None,
                 memory_mib=3072, cpus=2, hard_timeout=3600, echo=None, arch="amd64", params=None, network=False,
                 files=None, board_serial=None):
        self.name = name
        self.run_dir = run_dir
        self.disks = disks
        self.vars_file = vars_file
        self.kernel, self.initrd, self.append = kernel, initrd, append
        self.memory_mib, self.cpus = memory_mib, cpus
        self.hard_timeout = hard_timeout
        self.echo = echo  # called with each complete console line (control sequences removed)
        self.arch = arch
        self.params = params  # the text the guest reads as opt/zorv/params (firmware configuration)
        self.network = network  # a network card on QEMU's user network, cut off from the host
        self.files = files or {}  # name under opt/zorv/ -> host file, also through the firmware configuration
        # the serial number of the board (SMBIOS type 2) that the firmware reports, as a real
        # board's does; without one, the machine has no board information at all
        self.board_serial = board_serial
        self.kvm = kvm_works(arch)
        self.log_path = os.path.join(run_dir, f"{name}-console.log")
        self._buf = b""
        self._cursor = 0
        self._lock = threading.Condition()
        self._proc = None
        self._timed_out = False
        self._partial = b""
        self._held = b""
        self._fatal = None  # why the machine was ended at once (KVM could not run it)
        self._servers = []  # the nbdkit processes of the disks that model the boards' storage

    @staticmethod
    def fresh_vars(path, arch="amd64"):
        shutil.copyfile(FIRMWARE[arch][1], path)

    def command(self):
        code = FIRMWARE[self.arch][0]
        common = ["-m", str(self.memory_mib), "-smp", str(self.cpus), "-no-user-config", "-nodefaults",
                  "-display", "none", "-no-reboot", "-serial", "stdio",
                  # a machine identity, as firmware gives every board: the disk encryption's
                  # passphrase is derived from it
                  "-uuid", "7d4f3c2a-5b1e-4a69-9c1d-2e8f0a6b3c57", "-monitor", "none",
                  "-drive", f"if=pflash,format=raw,unit=0,readonly=on,file={code}",
                  "-drive", f"if=pflash,format=raw,unit=1,file={self.vars_file}"]
        if self.arch == "arm64":
            # Pointer authentication emulated the cheap way: the default costs almost twice
            # the time. The machine has a single serial port.
            cmd = ["qemu-system-aarch64", "-machine", "virt", "-cpu", "max,pauth-impdef=on",
                   "-accel", "tcg,thread=multi"] + common
        else:
            cmd = ["qemu-system-x86_64", "-machine", "q35"] + common + [
                "-serial", f"unix:{os.path.join(self.run_dir, self.name + '-debug.sock')},server=on,wait=off"]
            if self.kvm:
                cmd += ["-accel", "kvm", "-cpu", "host"]
            else:
                cmd += ["-accel", "tcg"]  # the default CPU model: no AVX for TCG to emulate
        if self.board_serial is not None:
            cmd += ["-smbios", "type=2,manufacturer=Zorv Test Boards,product=ZTB-1,serial="
                    + self.board_serial.replace(",", ",,")]
        cmd += ["-nic", "user,model=virtio-net-pci,restrict=on" if self.network else "none"]
        for i, d in enumerate(self.disks):
            source = (f"file.driver=nbd,file.server.type=unix,file.server.path={self.storage_socket(d)}"
                      if d.storage else f"file={d.path}")
            opts = f"{source},if=none,id=disk{i},format=raw,cache={disk_cache(d)}"
            if d.snapshot:
                opts += ",snapshot=on"
            if d.kind == "cdrom":
                cmd += ["-drive", opts + ",media=cdrom,readonly=on"]
                if self.arch == "arm64":
                    cmd += ["-device", "virtio-scsi-pci,id=scsi0",
                            "-device", f"scsi-cd,drive=disk{i},bus=scsi0.0,serial={d.serial},bootindex=0"]
                else:
                    cmd += ["-device", f"ide-cd,drive=disk{i},bus=ide.0,serial={d.serial},bootindex=0"]
            elif d.kind == "usb":
                cmd += ["-drive", opts, "-device", "qemu-xhci,id=xhci",
                        "-device", f"usb-storage,bus=xhci.0,drive=disk{i},serial={d.serial},bootindex=0"]
            else:
                cmd += ["-drive", opts, "-device", f"virtio-blk-pci,drive=disk{i},serial={d.serial}"]
        if self.params is not None:
            cmd += ["-fw_cfg", "name=opt/zorv/params,string=" + self.params.replace(",", ",,")]
        for name, path in self.files.items():
            cmd += ["-fw_cfg", f"name=opt/zorv/{name},file={path.replace(',', ',,')}"]
        if self.kernel:
            cmd += ["-kernel", self.kernel, "-initrd", self.initrd, "-append", self.append]
        return cmd

    def storage_socket(self, disk):
        return os.path.join(self.run_dir, f"{self.name}-{disk.serial}.nbd")

    def _serve_storage(self):
        """Starts an nbdkit for each disk that models the boards' storage; its counts go to
        <machine>-<serial>.storage in the run directory."""
        for d in self.disks:
            if not d.storage:
                continue
            sock = self.storage_socket(d)
            if os.path.exists(sock):
                os.unlink(sock)
            stats = os.path.join(self.run_dir, f"{self.name}-{d.serial}.storage")
            log = open(os.path.join(self.run_dir, f"{self.name}-{d.serial}.nbdkit.log"), "wb")
            proc = subprocess.Popen(["nbdkit", "--foreground", "--exit-with-parent", "--unix", sock, "python",
                                     STORAGE_PLUGIN, f"file={d.path}", f"class={d.storage}", f"stats={stats}"],
                                    stdout=log, stderr=subprocess.STDOUT, start_new_session=True)
            log.close()
            self._servers.append(proc)
            deadline = time.monotonic() + 30
            while not os.path.exists(sock):
                if proc.poll() is not None or time.monotonic() > deadline:
                    self._stop_storage()
                    raise MachineError(f"{self.name}: nbdkit did not serve {d.path} (see its log beside it)")
                time.sleep(0.1)

    def _stop_storage(self):
        for proc in self._servers:
            if proc.poll() is None:
                proc.terminate()
                try:
                    proc.wait(timeout=30)
                except subprocess.TimeoutExpired:
                    proc.kill()
                    proc.wait()
        self._servers = []

    def start(self):
        self._serve_storage()
        self._log = open(self.log_path, "wb")
        self._started = time.monotonic()
        self._proc = subprocess.Popen(self.command(), stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                      stderr=subprocess.STDOUT, start_new_session=True)
        RUNNING.add(self)
        threading.Thread(target=self._reader, daemon=True).start()
        threading.Thread(target=self._watchdog, daemon=True).start()
        return self

    def _reader(self):
        out = self._proc.stdout
        while True:
            chunk = os.read(out.fileno(), 65536)
            if not chunk:
                break
            self._log.write(chunk)
            self._log.flush()
            # A control sequence cut between two reads waits for the rest of it.
            data = self._held + chunk
            cut = data.rfind(b"\x1b")
            if cut != -1 and len(data) - cut < 32 and not _CONTROL.match(data, cut):
                data, self._held = data[:cut], data[cut:]
            else:
                self._held = b""
            clean = _CONTROL.sub(b"", data)
            with self._lock:
                self._buf += clean
                # KVM stops the guest and QEMU waits for ever: end the machine and say why.
                if self._fatal is None and KVM_FAILURE in self._buf:
                    tail = self._buf[self._buf.index(KVM_FAILURE):]
                    self._fatal = tail.split(b"\n")[0].decode("utf-8", "replace").strip()
                    self.kill()
                self._lock.notify_all()
            if self.echo:
                self._partial += clean
                *lines, self._partial = self._partial.split(b"\n")
                for line in lines:
                    self.echo(line.decode("utf-8", "replace"))
        self._proc.wait()
        self._stop_storage()
        RUNNING.discard(self)
        with self._lock:
            self._lock.notify_all()

    def _watchdog(self):
        try:
            self._proc.wait(timeout=self.hard_timeout)
        except subprocess.TimeoutExpired:
            self._timed_out = True
            self.kill()

    def kill(self):
        if self._proc and self._proc.poll() is None:
            self._proc.kill()
            self._proc.wait()

    @property
    def timed_out(self):
        return self._timed_out

    def running(self):
        return self._proc is not None and self._proc.poll() is None

    def elapsed(self):
        return time.monotonic() - self._started

    def text(self):
        with self._lock:
            return self._buf.decode("utf-8", "replace")

    def text_from(self, offset):
        """What the console printed from offset (a match's end) on, control sequences removed."""
        with self._lock:
            return self._buf[offset:].decode("utf-8", "replace")

    def expect(self, pattern, timeout):
        """Waits for pattern (a regular expression) after the last match; returns the match."""
        rx = re.compile(pattern.encode() if isinstance(pattern, str) else pattern)
        deadline = time.monotonic() + timeout
        with self._lock:
            while True:
                if self._fatal is not None:
                    raise MachineError(f"{self.name}: {self._fatal}: KVM cannot run this machine; "
                                       "ZORV_VM_ACCEL=tcg runs it without KVM")
                m = rx.search(self._buf, self._cursor)
                if m:
                    self._cursor = m.end()
                    return m
                left = deadline - time.monotonic()
                if left <= 0 or not self.running():
                    tail = self._buf[-600:].decode("utf-8", "replace")
                    why = "the machine stopped" if not self.running() else f"{timeout} s passed"
                    raise MachineError(f"{self.name}: {pattern!r} not seen ({why}); console ends with:\n{tail}")
                self._lock.wait(min(left, 1.0))

    def send(self, text):
        self._proc.stdin.write(text.encode())
        self._proc.stdin.flush()

    def wait_exit(self, timeout):
        try:
            status = self._proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.kill()
            raise MachineError(f"{self.name}: did not power off within {timeout} s")
        if self._fatal is not None:
            raise MachineError(f"{self.name}: {self._fatal}: KVM cannot run this machine")
        return status


class Shell:
    """Commands typed at a logged-in shell on the console; returns their output and status."""

    def __init__(self, machine, timeout=120):
        self.m = machine
        self.timeout = timeout
        self.n = 0

    def run(self, command, timeout=None, line=None):
        """line: typed after the command for it to read (a secret that must stand on no
        command line: the console does not echo it)."""
        self.n += 1
        n = self.n
        typed = f"{line}\n" if line is not None else ""
        # The markers are written split in two so that the echo of the typed line never matches.
        self.m.send(f"echo '@@BE''GIN {n}@@'; {command}; echo \"@@E\"\"ND {n} $?@@\"\n{typed}")
        self.m.expect(rf"@@BEGIN {n}@@\n", timeout or self.timeout)
        m = self.m.expect(rf"(?s)(.*?)@@END {n} (\d+)@@", timeout or self.timeout)
        return m.group(1).decode("utf-8", "replace"), int(m.group(2))
