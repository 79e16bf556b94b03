"""The sandboxed live system: runs the real installer binary against fake tools.

Each scenario gets a run directory under build/system-runs/<name>. The installer runs
in a private mount and pid namespace (unshare) where:
  - PATH holds only bin/ (fake tools, links to fake_tool.py) and realbin/ (links to real
    tools that only read or edit files), so an unknown command is "not found";
  - live-system files the scenario provides are laid over their real directories with
    overlayfs whose upper layer is in the run directory, so the installer's writes land
    there and the host's files are never changed; files of /proc are bound one by one;
  - /tmp and /var/log are bind mounts of run-directory folders, /home an empty tmpfs;
  - /proc belongs to the namespace, so the installer sees and signals only its own kind.
The sandbox has its own network namespace (loopback and one veth address), so no
traffic leaves the machine. The installer is started as a child of a shell (not as the namespace's init), so signals
reach it as on a live system.
"""
import concurrent.futures
import json
import os
import shutil
import signal
import subprocess
import time
from dataclasses import dataclass, field
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
BINARY = Path(os.environ.get("ZORV_BINARY", ROOT / "build" / "zorv-installer"))
BUILD_DIR = BINARY.resolve().parent  # the build that made the binary: catalogues, test programs
RUNS = Path(os.environ.get("ZORV_RUNS", ROOT / "build" / "system-runs"))
EXAMPLE_CONFIG = ROOT / "examples" / "zorv-installer.yml"
HERE = Path(__file__).resolve().parent
FAKE_TOOL = HERE / "fake_tool.py"
SNTP_RESPONDER = HERE / "sntp_responder.py"

# Tools of the live system that act on disks, services, the clock, processes or the
# machine: always faked.
FAKE_TOOLS = [
    "systemd-detect-virt", "stty", "tput", "dmesg", "systemctl", "reboot", "pidof", "dhclient",
    "date", "dialog", "lsblk", "parted", "sfdisk", "wipefs", "mkfs.vfat", "mkfs.ext4", "mkswap",
    "pvcreate", "vgs", "vgcreate", "vgextend", "vgremove", "lvcreate", "lvchange", "cryptsetup",
    "debootstrap", "chroot", "mount", "umount", "swapoff", "sync", "gpg", "mknsh", "mkefimenu", "findmnt",
    "udevadm", "blkid",
]

# Tools that only read or edit files stay real.
REAL_TOOLS = [
    "bash", "sh", "cat", "grep", "awk", "sed", "tar", "gzip", "cp", "ln", "find", "wc", "ls", "basename",
    "dirname", "chmod", "chown", "rm", "touch", "mkdir", "sleep", "seq", "head", "tail", "sort",
    "cut", "tr", "env", "true", "false", "readlink", "mktemp", "stat", "printf", "echo", "test",
]

# The machine every scenario runs on: the live system on /dev/vda (root on /dev/vda2), one
# empty target disk /dev/sda, and the block drivers' major numbers in /proc/devices.
PROC_DEVICES = """Character devices:
  1 mem
  4 tty
  5 /dev/tty
 10 misc
Block devices:
  7 loop
  8 sd
 65 sd
179 mmc
253 device-mapper
254 virtblk
259 blkext
"""
MACHINE_MAJORS = "7,8,65,179,253,254,259"
MOUNT_PROBE = r"--noheadings --output PATH,MOUNTPOINT --list"
LISTING = rf"--nodeps --noheadings --output PATH,TYPE,SIZE,MODEL,SERIAL --include {MACHINE_MAJORS}"
MACHINE_RULES = [
    {"tool": "lsblk", "args": MOUNT_PROBE,
     "out": "/dev/sda  \n/dev/vda  \n/dev/vda1 /boot/efi\n/dev/vda2 /\n"},
    {"tool": "lsblk", "args": r"--inverse --list --noheadings --output PATH,TYPE /dev/vda1",
     "out": "/dev/vda1 part\n/dev/vda  disk\n"},
    {"tool": "lsblk", "args": r"--inverse --list --noheadings --output PATH,TYPE /dev/vda2",
     "out": "/dev/vda2 part\n/dev/vda  disk\n"},
    {"tool": "lsblk", "args": LISTING,
     "out": "/dev/sda  disk 64G QEMU HARDDISK QM00001\n/dev/vda  disk 16G\n"},
    {"tool": "lsblk", "args": r"--noheadings /dev/sda", "out": "sda 8:0 0 64G 0 disk\n"},
    {"tool": "dialog", "args": r".*--checklist.*", "out": "/dev/sda\n"},
]

# The target disk /dev/sda as the partitioning finds and leaves it: empty at first, then
# sda1 (EFI), sda2 (the physical volume, opened as an encrypted mapping when encryption
# is on) and the volumes of the group "brem" with their file-system UUIDs.
BLOCK_DEVICES = {"blockdevices": [
    {"name": "sda", "path": "/dev/sda", "tran": "sata", "type": "disk", "fstype": None, "serial": "QM00001",
     "size": "64G", "vendor": "ATA", "rm": False, "uuid": None},
    {"name": "sda1", "path": "/dev/sda1", "tran": None, "type": "part", "fstype": "vfat", "serial": None,
     "size": "512M", "vendor": None, "rm": False, "uuid": "B007-0001"},
    {"name": "sda2", "path": "/dev/sda2", "tran": None, "type": "part", "fstype": None, "serial": None,
     "size": "63.5G", "vendor": None, "rm": False, "uuid": None},
    {"name": "vda", "path": "/dev/vda", "tran": None, "type": "disk", "fstype": None, "serial": None,
     "size": "16G", "vendor": "0x1af4", "rm": False, "uuid": None},
]}
# The live system's mounts as findmnt lists them (the sandbox machine's root on /dev/vda2).
MOUNT_TABLE = r"--raw --noheadings --output MAJ:MIN,SOURCE,TARGET"
LIVE_MOUNTS = "254:2 /dev/vda2 /\n254:1 /dev/vda1 /boot/efi\n0:22 proc /proc\n"
VOLUME_UUIDS = {"swap": "5a5a0000-0000-4000-8000-000000000001", "root": "7007a000-0000-4000-8000-000000000002",
                "home": "4043e000-0000-4000-8000-000000000003"}
BOARD_SERIAL = "BM1000-SN-0042"
DISK_RULES = [
    {"tool": "lsblk", "args": r"-Jlpo name,type,maj:min,mountpoint /dev/sda",
     "out": json.dumps({"blockdevices": [{"name": "/dev/sda", "type": "disk", "maj:min": "8:0", "mountpoint": None}]})},
    {"tool": "findmnt", "args": MOUNT_TABLE, "out": LIVE_MOUNTS},
    {"tool": "vgs", "args": r"--noheadings -o vg_name,pv_name", "out": ""},
    {"tool": "lsblk", "args": r"/dev/sda --nodeps --noheadings --output MAJ:MIN", "out": "  8:0\n"},
    {"tool": "lsblk", "args": r"--output UUID --noheadings /dev/sda1", "out": "B007-0001\n"},
    {"tool": "lsblk", "args": r"-Jlo name,path,tran,type,fstype,serial,size,vendor,rm,uuid",
     "out": json.dumps(BLOCK_DEVICES)},
    {"tool": "cryptsetup", "stdin": True},
    {"tool": "vgs", "args": r"--noheadings --options vg_free --unit m brem", "out": "  <65024,00m\n"},
] + [{"tool": "lsblk", "args": rf"--output UUID --noheadings /dev/brem/{name}", "out": uuid + "\n"}
     for name, uuid in VOLUME_UUIDS.items()] + [
    # udev has nothing left to do, and a file system's device holds the UUID that lsblk
    # reports of it.
    {"tool": "udevadm", "args": r"settle --timeout=\d+"},
    {"tool": "blkid", "args": r"-p -s UUID -o value \S+", "answer_of": ["lsblk", "--output UUID --noheadings {-1}"]},
]
# The target system as the bootstrap leaves it and the package groups complete it: the
# files that the later steps read or edit. The fake debootstrap lays it into its target
# directory (its last but one argument).
KERNEL_VERSION = "6.1.0-zorv1-arm64"
TARGET_SKELETON = r"""
t="${@: -2:1}"
mkdir -p "$t"/etc/apt/sources.list.d "$t"/etc/ssh "$t"/etc/default "$t"/etc/gdm3 "$t"/etc/profile.d \
  "$t"/home/user/.config "$t"/tmp "$t"/usr/lib/systemd/system "$t"/lib/firmware \
  "$t"/etc/systemd/system/graphical.target.wants "$t"/etc/systemd/system/multi-user.target.wants \
  "$t"/boot/efi/EFI/zorv_linux "$t"/usr/share/keyrings "$t"/usr/share/zoneinfo/Europe "$t"/usr/local/bin \
  "$t"/lib/systemd/system/multi-user.target.wants "$t"/etc/update-motd.d
echo "deb http://deb.example/ 1.5 main" >"$t"/etc/apt/sources.list
printf '# sshd\nSubsystem\tsftp\t/usr/lib/openssh/sftp-server\nUsePAM yes\n' >"$t"/etc/ssh/sshd_config
printf '%s\n' '[daemon]' '#WaylandEnable=false' '# AutomaticLoginEnable = true' '# AutomaticLogin = user1' >"$t"/etc/gdm3/daemon.conf
printf '%s\n' 'NTPD_OPTS="-g -N"' 'IGNORE_DHCP=no' >"$t"/etc/default/ntpsec
printf '%s\n' '# en_US.UTF-8 UTF-8' '# ru_RU.UTF-8 UTF-8' >"$t"/etc/locale.gen
touch "$t"/home/user/.bashrc "$t"/usr/share/zoneinfo/Europe/Moscow "$t"/usr/lib/systemd/system/phosh.service
touch "$t"/boot/efi/EFI/zorv_linux/vmlinuz-KERNEL "$t"/boot/efi/EFI/zorv_linux/initrd.img-KERNEL
""".replace("KERNEL", KERNEL_VERSION)
TARGET_RULES = [
    {"tool": "debootstrap", "effect": TARGET_SKELETON},
]

# The live system's files: block drivers, installer assets, profile scripts.
DEFAULT_FILES = {
    "/proc/devices": PROC_DEVICES,
    "/sys/devices/virtual/dmi/id/board_serial": BOARD_SERIAL + "\n",
    "/usr/local/libexec/assets/pub.zorv.brem.key": "-----BEGIN PGP PUBLIC KEY BLOCK-----\nzorv\n",
    "/usr/local/libexec/assets/pub.hard.brem.key": "-----BEGIN PGP PUBLIC KEY BLOCK-----\nhard\n",
    "/usr/local/libexec/assets/bootaa64.efi": "MZ boot",
    "/usr/local/libexec/assets/shellaa64.efi": "MZ shell",
    "/usr/local/libexec/assets/rtl8168h-2.fw": "firmware",
    "/etc/profile.d/color.sh": "# colours\n",
    "/etc/profile.d/aliases.sh": "# aliases\n",
    "/etc/profile.d/prompt.sh": "# prompt\n",
}

# Answers every scenario starts from; a scenario's own rules come first and win.
DEFAULT_RULES = MACHINE_RULES + DISK_RULES + TARGET_RULES + [
    {"tool": "stty", "args": "size", "out": "24 80\n"},
    {"tool": "systemd-detect-virt", "status": 1},
    {"tool": "date", "args": r"\+.*", "real": "/usr/bin/date"},
    {"tool": "systemctl", "args": r"--quiet is-active NetworkManager\.service", "status": 0},
    {"tool": "systemctl", "args": r"--quiet is-active .*", "status": 3},
]


@dataclass
class Scenario:
    name: str
    args: list = field(default_factory=list)
    env: dict = field(default_factory=dict)
    config: str | None = None  # YAML text; None: the example configuration
    config_place: str = "beside"  # "beside" the invocation path, "cwd", or "none"
    config_is_dir: bool = False  # the configuration name exists but is a directory
    prog: str = "zorv-installer"  # the invocation's base name
    tools: list = field(default_factory=list)  # rules before DEFAULT_RULES
    omit_tools: list = field(default_factory=list)  # fake tools absent from PATH
    files: dict = field(default_factory=dict)  # live path -> content (None: a directory); over DEFAULT_FILES
    readonly_log: bool = False
    readonly_tmp: bool = False
    second: list | None = None  # arguments of a second copy started during the run
    second_after: str = "NTP synchronization"  # the second copy starts once the first printed this
    host_ip: str | None = "192.0.2.10"  # the sandbox's one network address (None: loopback only)
    sntp: list = field(default_factory=list)  # (port, offset seconds, mode) NTP responders on 127.0.0.1
    timeout: float = 120
    real_tools: list = field(default_factory=list)  # tools linked real instead of faked (dialog on a tty)
    tty: bool = False  # run on a real terminal (a tmux pane) instead of with no standard input
    memory_limit: int | None = None  # address-space limit of the installer (and its children), bytes


@dataclass
class Result:
    scenario: Scenario
    run_dir: Path
    status: int | None
    stdout: str
    status2: int | None = None
    stdout2: str = ""
    elapsed: float = 0.0
    stderr: str = ""

    @property
    def log(self) -> str:
        path = self.run_dir / "varlog" / f"{self.scenario.prog.split('.')[0].lower()}.log"
        return path.read_text(errors="replace") if path.exists() else ""

    @property
    def transcript(self) -> list:
        path = self.run_dir / "transcript.jsonl"
        if not path.exists():
            return []
        return [json.loads(line) for line in path.read_text().splitlines() if line.strip()]

    def commands(self, tool=None) -> list:
        """The recorded calls as "tool arg arg ..." texts, in order."""
        return [" ".join([e["tool"]] + e["args"]) for e in self.transcript if tool in (None, e["tool"])]

    def live_file(self, path: str) -> Path:
        """Where a file the scenario laid over the live system ended up."""
        return overlaid_path(self.run_dir, Path(path))

    def target_dir(self) -> Path:
        """The run's target directory (ChrootDir) as the host sees it."""
        dirs = [d for d in self.tmp_dirs() if d.startswith("tmp.")]
        assert len(dirs) == 1, f"target directories: {dirs}"
        return self.run_dir / "tmp" / dirs[0]

    def tmp_dirs(self) -> list:
        return sorted(p.name for p in (self.run_dir / "tmp").iterdir())

    def describe(self) -> str:
        return (f"scenario {self.scenario.name}: status {self.status}\n--- stdout\n{self.stdout[-3000:]}"
                f"\n--- log\n{self.log[-3000:]}\n--- transcript\n" + "\n".join(self.commands()[-40:]))


def live_files(sc: Scenario) -> dict:
    """The files laid over the live system: the default machine's, then the scenario's."""
    return {**DEFAULT_FILES, **sc.files}


def is_kernel_file(live: str) -> bool:
    """Files of /proc and /sys are bound one by one: an overlay cannot lie over the process
    table or sysfs."""
    return live.startswith(("/proc/", "/sys/"))


def _kernel_file_lines(run_dir: Path, files: list, q) -> list:
    """Binds each kernel file over its live path. Where the folder of a /sys file does not
    exist (sysfs refuses new folders), a tmpfs goes over its nearest existing ancestor first,
    holding binds of everything that was there, plus the missing folders."""
    lines, done = [], set()
    for live in files:
        parent = Path(live).parent
        base = parent
        while not base.exists():
            base = base.parent
        if base != parent and base not in done:
            done.add(base)
            orig = f"{STAGE}/sysorig/{len(done)}"
            lines += [f"mkdir -p {orig}", f"mount --bind {q(base)} {orig}", f"mount -t tmpfs zorv-sys {q(base)}",
                      f"for e in {orig}/*; do n={q(base)}/${{e##*/}}; "
                      "if [ -L \"$e\" ]; then ln -s \"$(readlink \"$e\")\" \"$n\"; "
                      "elif [ -d \"$e\" ]; then mkdir \"$n\" && mount --bind \"$e\" \"$n\"; "
                      "else touch \"$n\" && mount --bind \"$e\" \"$n\"; fi; done"]
        if base != parent:
            lines += [f"mkdir -p {q(parent)}", f"touch {q(live)}"]
        lines.append(f"mount --bind {q(bound_file(run_dir, live))} {q(live)}")
    return lines


def bound_file(run_dir: Path, live: str) -> Path:
    return run_dir / "binds" / live.strip("/").replace("/", "%")


def overlay_upper(run_dir: Path, live_dir: Path) -> Path:
    return run_dir / "overlay" / str(live_dir).strip("/").replace("/", "%") / "upper"


def overlay_base(live_dir: Path) -> Path:
    """The host folder an overlay lies over for files of live_dir: live_dir itself, or its
    nearest existing ancestor when the host lacks it (the overlay's upper layer then holds
    the missing folders, as for /usr/local/libexec/assets)."""
    d = live_dir
    while not d.exists():
        d = d.parent
    if d == Path("/"):
        raise ValueError(f"{live_dir}: the sandbox cannot lay files over the root folder")
    return d


def overlaid_path(run_dir: Path, live: Path) -> Path:
    """Where the file live of the sandbox lies in the run directory."""
    base = overlay_base(live.parent)
    return overlay_upper(run_dir, base) / live.relative_to(base)


def _stage() -> Path:
    """Where the sandbox sees the run directory and the test tools: a tmpfs mounted on a
    host folder that holds none of them, so that binding over /tmp or /var/log can hide
    nothing the sandbox needs (the checkout itself may lie below /tmp)."""
    used = [RUNS.resolve(), HERE, BINARY.resolve()]
    for base in ("/mnt", "/media", "/srv", "/opt"):
        if Path(base).is_dir() and not any(p == Path(base) or Path(base) in p.parents for p in used):
            return Path(base)
    raise RuntimeError("no folder for the sandbox stage")


STAGE = None  # set on first use


def inner(run_dir: Path, path: Path) -> Path:
    """The sandbox's name for a path below run_dir."""
    return STAGE / "run" / path.relative_to(run_dir)


def _link_tools(run_dir: Path, sc: Scenario):
    bin_dir, real_dir = run_dir / "bin", run_dir / "realbin"
    bin_dir.mkdir()
    real_dir.mkdir()
    for tool in FAKE_TOOLS:
        if tool not in sc.omit_tools and tool not in sc.real_tools:
            (bin_dir / tool).symlink_to(STAGE / "tools" / FAKE_TOOL.name)
    for tool in REAL_TOOLS + sc.real_tools:
        real = shutil.which(tool, path="/usr/bin:/bin")
        if real:
            (real_dir / tool).symlink_to(real)


def _sandbox_script(run_dir: Path, sc: Scenario, invocation: Path) -> str:
    q = lambda s: "'" + str(s).replace("'", "'\\''") + "'"
    real_run_dir = run_dir
    run_dir = STAGE / "run"  # from here on, names as the sandbox sees them
    lines = ["set -e", "mount --make-rprivate /", f"mount -t tmpfs zorv-stage {STAGE}",
             f"mkdir {STAGE}/run {STAGE}/tools",
             f"mount --bind {q(real_run_dir)} {STAGE}/run", f"mount --bind {q(HERE)} {STAGE}/tools",
             f"mount --bind {q(BINARY.resolve())} {q(invocation)}"]
    files = live_files(sc)
    lines += _kernel_file_lines(run_dir, sorted(p for p in files if is_kernel_file(p)), q)
    dirs = sorted({str(overlay_base(Path(p).parent)) for p in files if not is_kernel_file(p)})
    for d in dirs:
        upper = overlay_upper(run_dir, Path(d))
        work = upper.parent / "work"
        lines.append(f"mount -t overlay overlay -o lowerdir={d},upperdir={q(upper)},workdir={q(work)} {d}")
    lines.append(f"mount --bind {q(run_dir / 'varlog')} /var/log")
    lines.append("mount -t tmpfs zorv-home /home")
    lines.append(f"mount --bind {q(run_dir / 'tmp')} /tmp")
    if sc.readonly_tmp:
        lines.append("mount -o remount,bind,ro /tmp")
    if sc.readonly_log:
        lines.append("mount -o remount,bind,ro /var/log")
    # The sandbox has its own network: loopback and one address on a veth pair. Nothing
    # the installer sends can leave the machine.
    lines.append("ip link set lo up")
    if sc.host_ip:
        lines.append("ip link add zorv0 type veth peer name zorv1")
        lines.append(f"ip addr add {sc.host_ip}/24 dev zorv0")
        lines.append("ip link set zorv0 up")
    for port, offset, mode in sc.sntp:
        lines.append(f"/usr/bin/python3 {STAGE}/tools/{SNTP_RESPONDER.name} {port} {offset} {mode} &")
    if sc.sntp:
        lines.append("sleep 0.3")
    lines.append("set +e")
    env = {"PATH": f"{run_dir / 'bin'}:{run_dir / 'realbin'}", "USER": "root", "HOME": "/root",
           "ZORV_FAKE_DIR": str(run_dir), "ZORV_PROG": sc.prog.split(".")[0][:15]}
    if sc.tty:
        env.update({"TERM": "screen", "ESCDELAY": "100"})
    env.update(sc.env)
    # A variable set to None in the scenario is left out of the installer's environment.
    exports = " ".join(f"{k}={q(v)}" for k, v in env.items() if v is not None)
    run = f"env -i {exports} {q(invocation)}"
    if sc.memory_limit:
        run = f"prlimit --as={sc.memory_limit} {run}"
    args = " ".join(q(a) for a in sc.args)
    lines.append(f"cd {q(run_dir / 'cwd')}")
    if sc.tty:
        # TtyRun.signal: a signal named in the file "signal" goes to the installer.
        prog = env["ZORV_PROG"]
        lines.append(f"(while [ ! -s {q(run_dir / 'signal')} ]; do sleep 0.05; done; "
                     f"for p in /proc/[0-9]*; do [ \"$(cat $p/comm 2>/dev/null)\" = {q(prog)} ] && "
                     f"kill -s \"$(cat {q(run_dir / 'signal')})\" \"${{p#/proc/}}\"; done) &")
        lines.append(f"{run} {args}")
        lines.append("status=$?")
        # What the installer left behind: the terminal's settings and the processes.
        lines.append(f"/usr/bin/stty -a >{q(run_dir / 'stty.txt')} 2>&1")
        lines.append(f"cat /proc/[0-9]*/comm >{q(run_dir / 'processes.txt')} 2>/dev/null")
        lines.append(f"echo $status >{q(run_dir / 'status')}")
    elif sc.second is None:
        lines.append(f"{run} {args} </dev/null >{q(run_dir / 'stdout')} 2>{q(run_dir / 'stderr')}")
        lines.append(f"echo $? >{q(run_dir / 'status')}")
    else:
        args2 = " ".join(q(a) for a in sc.second)
        lines.append(f"{run} {args} </dev/null >{q(run_dir / 'stdout')} 2>{q(run_dir / 'stderr')} &")
        lines.append("first=$!")
        # The first copy has passed its own instance check once it prints this (bounded wait).
        lines.append(f"for i in $(seq 600); do grep -qF {q(sc.second_after)} {q(run_dir / 'stdout')} && break; "
                     "sleep 0.1; done")
        lines.append(f"{run} {args2} </dev/null >{q(run_dir / 'stdout2')} 2>/dev/null")
        lines.append(f"echo $? >{q(run_dir / 'status2')}")
        lines.append("wait $first")
        lines.append(f"echo $? >{q(run_dir / 'status')}")
    return "\n".join(lines) + "\n"


def prepare(sc: Scenario) -> tuple[Path, Path]:
    """Lays out the run directory; returns it and the invocation path inside the sandbox."""
    global STAGE
    if STAGE is None:
        STAGE = _stage()
    run_dir = RUNS / sc.name
    if run_dir.exists():
        subprocess.run(["rm", "-rf", "--one-file-system", str(run_dir)], check=True)
    for sub in ("tmp", "varlog", "cwd", "inst"):
        (run_dir / sub).mkdir(parents=True)
    _link_tools(run_dir, sc)
    (run_dir / "scenario.json").write_text(json.dumps({"tools": sc.tools + DEFAULT_RULES}, indent=1))
    for live, content in live_files(sc).items():
        if is_kernel_file(live):
            bound_file(run_dir, live).parent.mkdir(exist_ok=True)
            bound_file(run_dir, live).write_text(content)
            continue
        target = overlaid_path(run_dir, Path(live))
        upper = overlay_upper(run_dir, overlay_base(Path(live).parent))
        (upper.parent / "work").mkdir(parents=True, exist_ok=True)
        target.parent.mkdir(parents=True, exist_ok=True)
        if content is None:
            target.mkdir()
        elif isinstance(content, bytes):
            target.write_bytes(content)
        else:
            target.write_text(content)
    (run_dir / "inst" / sc.prog).touch()  # the binary is bound over it inside the sandbox
    config = EXAMPLE_CONFIG.read_text() if sc.config is None else sc.config
    place = {"beside": run_dir / "inst", "cwd": run_dir / "cwd"}.get(sc.config_place)
    if place is not None:
        if sc.config_is_dir:
            (place / f"{sc.prog}.yml").mkdir()
        else:
            (place / f"{sc.prog}.yml").write_text(config)
    return run_dir, inner(run_dir, run_dir / "inst" / sc.prog)


def run(sc: Scenario) -> Result:
    run_dir, invocation = prepare(sc)
    script = _sandbox_script(run_dir, sc, invocation)
    (run_dir / "sandbox.sh").write_text(script)
    started = time.monotonic()
    proc = subprocess.Popen(["unshare", "--mount", "--pid", "--net", "--fork", "--mount-proc", "bash", str(run_dir / "sandbox.sh")],
                            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                            start_new_session=True)
    try:
        out, _ = proc.communicate(timeout=sc.timeout)
    except subprocess.TimeoutExpired:
        os.killpg(proc.pid, signal.SIGKILL)
        out, _ = proc.communicate()
    elapsed = time.monotonic() - started
    if proc.returncode != 0:
        raise RuntimeError(f"sandbox of {sc.name} failed ({proc.returncode}): {out.decode(errors='replace')}")

    def read(name):
        p = run_dir / name
        return p.read_text(errors="replace") if p.exists() else ""

    def status(name):
        text = read(name).strip()
        return int(text) if text else None

    return Result(sc, run_dir, status("status"), read("stdout"), status("status2"), read("stdout2"), elapsed,
                  read("stderr"))


class TtyRun:
    """A scenario on a real terminal: the installer runs in a tmux pane, the test reads the
    screen and types; finish() waits for the end and gives the Result."""

    def __init__(self, sc: Scenario):
        from tmux_pane import Pane

        self.sc = sc
        self.run_dir, invocation = prepare(sc)
        (self.run_dir / "sandbox.sh").write_text(_sandbox_script(self.run_dir, sc, invocation))
        self.pane = Pane(str(self.run_dir), sc.name)
        self.started = time.monotonic()
        self.pane.start(f"unshare --mount --pid --net --fork --mount-proc bash {self.run_dir / 'sandbox.sh'}")

    def signal(self, name):
        """Sends the installer the signal name ("TERM", "HUP", ...)."""
        (self.run_dir / "signal").write_text(name)

    def finish(self, timeout=60) -> Result:
        status_file = self.run_dir / "status"
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline and not status_file.exists():
            time.sleep(0.1)
        time.sleep(0.1)
        screen = self.pane.screen()
        self.pane.stop()
        text = status_file.read_text().strip() if status_file.exists() else ""
        return Result(self.sc, self.run_dir, int(text) if text else None, screen,
                      elapsed=time.monotonic() - self.started)


def run_all(scenarios, workers=16) -> dict:
    """Runs scenarios in parallel (most of a run is the installer's fixed waits)."""
    with concurrent.futures.ThreadPoolExecutor(max_workers=workers) as pool:
        futures = {pool.submit(run, sc): sc.name for sc in scenarios}
        out = {}
        for fut in concurrent.futures.as_completed(futures):
            out[futures[fut]] = fut.result()
    return out


def sandbox_available() -> str | None:
    """None when whole-binary runs can happen here, else the reason they cannot."""
    if os.geteuid() != 0:
        return "the sandbox needs root (mount namespaces)"
    if not BINARY.exists():
        return f"{BINARY} is not built"
    if shutil.which("unshare") is None:
        return "unshare (util-linux) is missing"
    return None
