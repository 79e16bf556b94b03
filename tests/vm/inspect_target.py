"""The operator's look at an installed system: log in on the serial console, become root,
run ordinary commands and check what they show against the installation's plan."""

import json
import re

from machine import MachineError, Shell

MIB = 1024 * 1024
ESP_TYPE = "C12A7328-F81F-11D2-BA4B-00A0C93EC93B"
LINUX_TYPE = "0FC63DAF-8483-4772-8E79-3D69D8477DE4"  # the physical volume's partition: type "L"


class Inspection:
    def __init__(self, expect):
        self.expect = expect  # dict: arch, user, user_pass, root_pass, host, vg, swap, root, disks, key_fpr
        self.results = []  # (name, ok, detail)

    def check(self, name, ok, detail=""):
        self.results.append((name, bool(ok), detail))

    def passed(self):
        return all(ok for _, ok, _ in self.results)

    def summary(self):
        lines = []
        for name, ok, detail in self.results:
            lines.append(f"  {'PASS' if ok else 'FAIL'}  {name}" + (f": {detail}" if detail else ""))
        good = sum(ok for _, ok, _ in self.results)
        lines.append(f"inspection: {good} passed, {len(self.results) - good} failed")
        return "\n".join(lines)


def log_in(m, e, timeout):
    """Logs in as the configured user, then becomes root with su -; returns a root Shell."""
    m.expect(rf"{re.escape(e['host'])} login: ", timeout)
    m.send(e["user"] + "\n")
    # The bounds only tell a hung machine from a slow one: a loaded host may take minutes.
    m.expect(r"(?:Password|Пароль): ", 300)
    m.send(e["user_pass"] + "\n")
    m.expect(rf"{re.escape(e['user'])}@{re.escape(e['host'])}:~\$ ", 300)
    m.send("stty -echo cols 250; export TERM=dumb SYSTEMD_COLORS=0 SYSTEMD_PAGER=; id -un\n")
    m.expect(rf"\n{re.escape(e['user'])}\n", 300)
    m.send("su -\n")
    m.expect(r"(?:Password|Пароль): ", 300)
    m.send(e["root_pass"] + "\n")
    m.expect(rf"root@{re.escape(e['host'])}:~# ", 300)
    sh = Shell(m, timeout=300)
    # Kernel messages on the console would fall into the commands' output (a loaded host
    # makes the kernel complain about slow timers): only emergencies from now on.
    sh.run("export TERM=dumb SYSTEMD_COLORS=0 SYSTEMD_PAGER= PAGER=cat; dmesg -n 1")
    return sh


def inspect(sh, e, ins):
    def out(command, timeout=None):
        text, status = sh.run(command, timeout)
        return text.strip(), status

    who, _ = out("id -un")
    ins.check("login as the user with its password, then su - with root's password", who == "root", who)

    arch, _ = out("dpkg --print-architecture; uname -m")
    machine = {"amd64": "x86_64", "arm64": "aarch64"}.get(e["arch"], "?")
    ins.check(f"an {e['arch']} system", arch.split() == [e["arch"], machine], arch.replace("\n", " "))

    # Disks: GPT, the EFI partition of 512 MiB from sector 2048, the LVM partition after it.
    disks = e["disks"]
    text, st = out(f"sfdisk --json /dev/{disks[0]}")
    try:
        table = json.loads(text)["partitiontable"]
        parts = table["partitions"]
        esp, lvm = parts[0], parts[1]
        ok = (table["label"] == "gpt" and len(parts) == 2 and esp["type"] == ESP_TYPE and esp["start"] == 2048
              and esp["size"] * 512 == 512 * MIB and lvm["type"] == LINUX_TYPE
              and lvm["start"] >= esp["start"] + esp["size"])
        detail = (f"{table['label']}; {esp['node']} {esp['size'] * 512 // MIB} MiB EFI; "
                  f"{lvm['node']} {lvm['size'] * 512 // MIB} MiB Linux")
    except (ValueError, KeyError, IndexError) as err:
        ok, detail = False, f"{err}: {text[:200]}"
    ins.check("GPT with a 512 MiB EFI system partition and a Linux partition holding the physical volume", ok, detail)

    text, _ = out(f"pvs --noheadings --reportformat json -o pv_name,vg_name")
    try:
        pvs = {p["pv_name"]: p["vg_name"] for p in json.loads(text)["report"][0]["pv"]}
    except (ValueError, KeyError, IndexError):
        pvs = {}
    want_pvs = [f"/dev/{disks[0]}2"] + [f"/dev/{d}" for d in disks[1:]]
    if e.get("cryptname"):
        # Encrypted: every physical volume is the mapping of its partition or disk, opened by
        # the product's start-up with the derived passphrase.
        want_pvs = [f"/dev/mapper/{p.removeprefix('/dev/')}{e['cryptname']}" for p in want_pvs]
        table, _ = out("dmsetup table --target crypt | awk '{print $1, $5}'")
        cmdline, _ = out("cat /proc/cmdline")
        ciphers = dict(line.split()[:2] for line in table.splitlines() if len(line.split()) >= 2)
        ins.check("volumes opened at start-up (iscrypt=true): every physical volume a gost-ecb mapping",
                  "iscrypt=true" in cmdline.split()
                  and sorted(f"/dev/mapper/{n.rstrip(':')}" for n in ciphers) == sorted(want_pvs)
                  and set(ciphers.values()) == {"gost-ecb"}, table.replace("\n", " | "))
    ins.check(f"volume group {e['vg']} over {', '.join(want_pvs)}",
              sorted(pvs) == sorted(want_pvs) and set(pvs.values()) == {e["vg"]}, json.dumps(pvs))

    text, _ = out(f"lvs --noheadings --reportformat json --units b --nosuffix -o lv_name,lv_size {e['vg']}")
    vgtext, _ = out(f"vgs --noheadings --reportformat json --units b --nosuffix -o vg_size,vg_free {e['vg']}")
    try:
        lvs = {v["lv_name"]: int(v["lv_size"]) // MIB for v in json.loads(text)["report"][0]["lv"]}
        vg = json.loads(vgtext)["report"][0]["vg"][0]
        vg_size, vg_free = int(vg["vg_size"]) // MIB, int(vg["vg_free"]) // MIB
    except (ValueError, KeyError, IndexError):
        lvs, vg_size, vg_free = {}, 0, -1
    if e.get("operator"):
        # The operator's answers: swap 1024 MiB, root 40 % and home 50 % of what was free
        # after the volumes before them, data the rest (an extent, 4 MiB, of rounding).
        rest = vg_size - 1024
        root_want = rest * 40 // 100
        home_want = (rest - lvs.get("root", 0)) * 50 // 100
        ok = (set(lvs) == {"swap", "root", "home", "data"} and lvs["swap"] == 1024
              and abs(lvs["root"] - root_want) <= 4 and abs(lvs["home"] - home_want) <= 4 and vg_free == 0)
        ins.check("volumes as the operator sized them: swap 1024, root 40%, home 50%, data the rest", ok,
                  f"{lvs} in {vg_size} MiB, {vg_free} MiB free (root ~{root_want}, home ~{home_want})")
        data, _ = out("grep -E '^UUID=[^ ]+[[:space:]]+/srv/data[[:space:]]' /etc/fstab; findmnt -n -o SOURCE /srv/data")
        ins.check("extra volume data in fstab and mounted on /srv/data",
                  len(data.splitlines()) == 2 and data.splitlines()[1] in (f"/dev/mapper/{e['vg']}-data",
                                                                            f"/dev/{e['vg']}/data"),
                  data.replace("\n", " | "))
        pkgs, _ = out("dpkg-query -W -f='${Package} ${Status}\\n' tree htop 2>&1")
        ins.check("the optional package chosen (tree) installed, the other (htop) not",
                  "tree install ok installed" in pkgs and "htop install ok installed" not in pkgs,
                  pkgs.replace("\n", " | "))
    else:
        home_want = vg_size - e["swap"] - e["root"]
        ins.check("volumes swap, root and home of the plan's sizes (home takes the rest)",
                  lvs == {"swap": e["swap"], "root": e["root"], "home": home_want} and vg_free == 0,
                  f"{lvs} in {vg_size} MiB, {vg_free} MiB free")

    swaps, _ = out("swapon --show=NAME --noheadings")
    swapdev, _ = out(f"readlink -f /dev/{e['vg']}/swap")
    ins.check("swap volume in use", swapdev and swapdev in swaps.split(), f"{swaps or 'none'} ({swapdev})")

    # fstab: every UUID is a file system of the machine and is mounted (or swapped on) there.
    fstab, _ = out("grep -v '^#' /etc/fstab")
    blkid, _ = out("blkid -o export")
    devices = {}
    for block in blkid.split("\n\n"):
        f = dict(line.split("=", 1) for line in block.splitlines() if "=" in line)
        if "UUID" in f:
            devices[f["UUID"]] = f
    # Mounts are matched by device number: findmnt names a volume /dev/VG/LV, blkid
    # /dev/mapper/VG-LV.
    mounts, _ = out("findmnt --json --list -o MAJ:MIN,TARGET")
    try:
        mounted = {(m["maj:min"], m["target"]) for m in json.loads(mounts)["filesystems"]}
    except (ValueError, KeyError):
        mounted = set()
    problems, rows = [], 0
    for line in fstab.splitlines():
        f = line.split()
        if len(f) < 3:
            continue
        rows += 1
        uuid = f[0].removeprefix("UUID=")
        dev = devices.get(uuid)
        if not f[0].startswith("UUID=") or dev is None:
            problems.append(f"{f[0]} matches no device")
            continue
        real, _ = out(f"readlink -f {dev['DEVNAME']}")
        number, _ = out(f"lsblk -dno MAJ:MIN {dev['DEVNAME']}")
        target = "/" + f[1].strip("/") if f[1] != "none" else "none"
        if f[2] == "swap":
            if real not in swaps.split():
                problems.append(f"{dev['DEVNAME']} not swapped on")
        elif (number.strip(), target) not in mounted:
            problems.append(f"{dev['DEVNAME']} not mounted on {target}")
        if dev.get("TYPE") != f[2]:
            problems.append(f"{dev['DEVNAME']} is {dev.get('TYPE')}, fstab says {f[2]}")
    want_rows = 5 if e.get("operator") else 4  # the operator's extra volume has its own line
    ins.check(f"fstab: {want_rows} lines whose UUIDs match blkid, each mounted or swapped on",
              rows == want_rows and not problems, "; ".join(problems) or fstab.replace("\t", " ").replace("\n", " | "))

    host, _ = out("hostname")
    ins.check("host name", host == e["host"], host)

    sources, _ = out("cat /etc/apt/sources.list.d/zorv.sources")
    want = ("Types: deb\nURIs: http://repo.zorv.example/public\nSuites: bookworm\nComponents: main\n"
            "Signed-By: /usr/share/keyrings/zorv-archive-bookworm.gpg")
    _, has_list = out("test -e /etc/apt/sources.list")
    ins.check("package sources: zorv.sources names the public repository, sources.list removed",
              sources == want and has_list != 0, sources.replace("\n", " | "))

    keys, _ = out("gpg --show-keys --with-colons /etc/apt/trusted.gpg.d/zorv-archive-bookworm.asc "
                  "/usr/share/keyrings/zorv-archive-bookworm.gpg 2>/dev/null | grep ^fpr")
    fprs = [l.split(":")[9] for l in keys.splitlines() if l.startswith("fpr")]
    ins.check("repository key installed as .asc and as keyring",
              fprs == [e["key_fpr"], e["key_fpr"]], " ".join(fprs))

    ident, _ = out(f"id {e['user']}")
    home, _ = out(f"stat -c '%U' /home/{e['user']} /home/{e['user']}/.ssh/authorized_keys")
    ins.check("user with its home, the sudo group and the operator's SSH key",
              "(sudo)" in ident and home.split() == [e["user"], e["user"]], f"{ident} | owners {home.split()}")

    sftp, _ = out("grep -E '^[[:space:]]*Subsystem' /etc/ssh/sshd_config; sshd -t && echo sshd-config-valid")
    key, _ = out(f"cat /home/{e['user']}/.ssh/authorized_keys")
    ins.check("SSH: sshd_config edited (sftp internal-sftp) and valid, the operator's key installed",
              sftp.split("\n") == ["Subsystem sftp internal-sftp", "sshd-config-valid"]
              and key.strip() == e["operator_key"].strip(), f"{sftp.replace(chr(10), ' | ')} | key {key[:40]}")

    loc, _ = out("cat /etc/locale.conf; locale -a")
    ins.check("locale ru_RU.UTF-8 set, ru_RU and en_US generated",
              'LANG="ru_RU.UTF-8"' in loc and "ru_RU.utf8" in loc and "en_US.utf8" in loc,
              loc.replace("\n", " "))

    kbd, _ = out("grep -E '^XKB(LAYOUT|OPTIONS)' /etc/default/keyboard")
    ins.check("keyboard us,ru with Alt+Shift", 'XKBLAYOUT="us,ru"' in kbd and "grp:alt_shift_toggle" in kbd,
              kbd.replace("\n", " "))

    motd, _ = out("stat -c '%A %n' /etc/update-motd.d/30-zorv-style; stat -c '%s' /etc/motd")
    ins.check("message of the day script executable, static motd empty",
              motd.startswith("-rwx") and motd.endswith("\n0"), motd.replace("\n", " "))

    cpu, _ = out("systemctl is-active cpuinfo.service")
    extra, st = out("grep -c '^vendor_id' /etc/cpuinfo")
    ins.check("cpuinfo service ran at boot and wrote /etc/cpuinfo", cpu == "active" and st == 0,
              f"{cpu}, {extra} vendor_id lines")

    marker, _ = out("cat /boot/efi/EFI/zorv_linux/.notrm; ls /boot/efi/EFI/zorv_linux")
    ins.check("marker and the kernel in the product's EFI directory",
              marker.startswith("do not delete this system file") and "vmlinuz-" in marker, marker.replace("\n", " "))

    nsh, _ = out("cat /boot/efi/startup.nsh")
    cmdline, _ = out("cat /proc/cmdline")
    # The installer drops earlycon on a virtual machine only (a machine it takes for a
    # physical one keeps the configuration's command line as it is).
    ins.check("booted through startup.nsh (kernel from the EFI directory, root on the volume group)",
              f"root=/dev/{e['vg']}/root" in cmdline and "zorv_linux" in cmdline
              and ("earlycon" in nsh) == e.get("physical", False),
              cmdline)

    _, repo = out("test -e /repo")
    ins.check("copied repository /repo removed", repo != 0)

    state = start_up_state(sh)
    ins.check("system running", state.split("\n")[0] in ("running", "degraded"), state.replace("\n", " "))
    return ins


# A loaded host starts the machine slowly: systemd gets up to 15 minutes to end its start-up
# jobs, and a start-up still not ended then names the jobs it waits for.
START_UP_WAIT = 900


def start_up_state(sh, extra=""):
    """systemctl is-system-running once the start-up has ended, then the failed units, each on
    a line; then extra's output."""
    text, _ = sh.run(f"timeout {START_UP_WAIT} systemctl is-system-running --wait; "
                     "systemctl is-system-running -q || systemctl list-jobs --no-legend --plain | head -n 5; "
                     f"systemctl --failed --no-legend --plain | awk '{{print $1}}'; {extra or ':'}",
                     START_UP_WAIT + 120)
    return text.strip()


def check_live_log(log_text, secrets, ins):
    ins.check("installer log kept on the live system, run completed",
              "all completed" in log_text, f"{len(log_text.splitlines())} lines")
    leaked = [s for s in secrets if s in log_text]
    ins.check("no password in the installer log", not leaked)
    skipped = [line for line in log_text.splitlines() if "sshd_config" in line and "WARN" in line]
    ins.check("SSH edits made on the bootstrapped sshd_config, not skipped", not skipped, "; ".join(skipped)[:200])
