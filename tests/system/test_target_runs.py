"""Whole force-mode runs through the target phases: bootstrap, package sources, users,
package groups, system files, boot set-up and the final sources, in the sandbox."""
import re
import unittest

from harness import KERNEL_VERSION, TARGET_SKELETON, Scenario
from scenarios import ONE_DISK, ROOT_PASS, SECRET_ARGS, USER_PASS, ScenarioCase, sandbox_config

FORCE = ["-v", "-force"] + ONE_DISK + SECRET_ARGS
EFI = "boot/efi/EFI"
# What chpasswd reads on its standard input, kept by the fake chroot outside the transcript.
KEEP_SECRETS = {"tool": "chroot", "args": r"\S+ /sbin/chpasswd", "effect": 'cat >"$ZORV_FAKE_DIR"/chpasswd.seen'}
# The kernel in the EFI partition mounted at /boot.
KERNEL_AT_BOOT = {"tool": "debootstrap", "effect": TARGET_SKELETON +
                  'mkdir -p "$t"/boot/EFI && cp -r "$t"/boot/efi/EFI/zorv_linux "$t"/boot/EFI/ && rm -r "$t"/boot/efi\n'}
USERADD_FAILS = {"tool": "chroot", "args": r"(?s).*useradd .*", "status": 9}
NO_SCRIPT = {"tool": "mknsh", "status": 1, "err": "mknsh: the command line holds the character %\n"}
# mknsh as the live system's tool leaves it: a start-up script with an earlycon word.
MKNSH = {"tool": "mknsh", "effect": 'printf "vmlinuz console=ttyS0 earlycon=uart8250,mmio32,0x1 root=x\\n" '
                                    '>"$2"/boot/efi/startup.nsh'}
NO_KERNEL = {"tool": "debootstrap", "effect": TARGET_SKELETON + f'rm "$t"/{EFI}/zorv_linux/vmlinuz-*\n'}
# Secrets and a user name that a shell would act on if they ever reached a command line.
HOSTILE_USER = "ops.x-1$"
HOSTILE_PASS = "pa's\"s $(touch /tmp/pw1) `touch /tmp/pw2` \\ ; ё"
HOSTILE_ROOT = "r00t' ; touch /tmp/pw3 #"
KERNEL_GROUP_FAILS = {"tool": "chroot", "args": r".*'linux-image-.*", "status": 100}
# Passwords given as crypt(3) hashes (openssl passwd -6, mkpasswd -m yescrypt): chpasswd -e
# reads them as they stand.
USER_HASH = "$6$QiaFIfFHuDqEvwsy$ooMzQRou2N.iFq.p4X1Iskk0JWEi0ZlD9aHHc5zE7qchuOh5auqmsAGj1wiCiIy5pkNZtg41o/esXzZ3AGlI0."
ROOT_HASH = "$y$j9T$F5Jx5fExrKuPp53xLKQ..1$qQ2mIOBeMLoAsikrTDgq7W/RfjyYtbCBB0F3tpDTgR2"
KEEP_HASHES = {"tool": "chroot", "args": r"\S+ /sbin/chpasswd -e", "effect": 'cat >"$ZORV_FAKE_DIR"/chpasswd-e.seen'}


def group_words(command: str) -> list:
    """The package names of an install or purge script."""
    m = re.search(r"for ix in (.*?); do", command)
    return re.findall(r"'([^']*)'", m.group(1)) if m else []


class TargetRuns(ScenarioCase):
    SCENARIOS = [
        Scenario("desktop", args=FORCE + ["-W", "-A"], config=sandbox_config(),
                 files={"/root/.ssh/authorized_keys": "ssh-ed25519 AAAA operator\n"}, tools=[KEEP_SECRETS]),
        Scenario("server", args=FORCE + ["-server", "-W", "-A"], config=sandbox_config()),
        Scenario("internal", args=FORCE + ["-repo-scope", "internal"], config=sandbox_config()),
        Scenario("vm", args=FORCE + ["-gr"], config=sandbox_config(), env={"VIRTIO": "1"}, tools=[MKNSH]),
        Scenario("elvees", args=FORCE + ["-elvees"], config=sandbox_config()),
        Scenario("grub", args=FORCE + ["-gr"], config=sandbox_config()),
        Scenario("no-kernel", args=FORCE, config=sandbox_config(), tools=[NO_KERNEL]),
        Scenario("kernel-group-fails", args=FORCE, config=sandbox_config(), tools=[KERNEL_GROUP_FAILS]),
        Scenario("hostile-account", args=["-v", "-force", "-A"] + ONE_DISK + ["-u", HOSTILE_USER, "-p", HOSTILE_PASS,
                                                                             "-r", HOSTILE_ROOT],
                 config=sandbox_config(), tools=[KEEP_SECRETS]),
        Scenario("hashed-account", args=["-v", "-force"] + ONE_DISK + ["-p", USER_HASH, "-r", ROOT_HASH],
                 config=sandbox_config(), tools=[KEEP_SECRETS, KEEP_HASHES]),
        Scenario("base-system-user", args=FORCE + ["-u", "operator"], config=sandbox_config()),
        Scenario("useradd-fails", args=FORCE, config=sandbox_config(), tools=[USERADD_FAILS]),
        Scenario("efi-at-boot", args=FORCE, config=sandbox_config((r"^bootpath:.*$", "bootpath: boot")),
                 tools=[KERNEL_AT_BOOT]),
        Scenario("vm-without-script", args=FORCE, config=sandbox_config(), env={"VIRTIO": "1"}, tools=[NO_SCRIPT]),
        Scenario("physical-without-script", args=FORCE, config=sandbox_config(), tools=[NO_SCRIPT]),
    ]

    def completed(self, name):
        r = self.result(name)
        self.assertEqual(r.status, 0, r.describe())
        self.assertIn("[ INFO ] - all completed [ ", r.log)
        self.assertNoSecrets(r)
        return r, r.target_dir()

    def test_desktop_installation(self):
        r, t = self.completed("desktop")
        [boot] = [e["args"] for e in r.transcript if e["tool"] == "debootstrap"]
        self.assertEqual(boot, ["--arch=arm64", "--include=apt-transport-https,ca-certificates,gnupg,locales,lvm2,"
                                "cryptsetup", "1.5", str(t).replace(str(r.run_dir / "tmp"), "/tmp"),
                                "http://repo.zorv.example/public"])
        self.assertEqual((t / "etc/hostname").read_text(), "be-m1k\n")
        self.assertEqual((t / "etc/apt/sources.list.d/zorv.sources").read_text(),
                         "Types: deb\nURIs: http://repo.zorv.example/public\nSuites: 1.5\nComponents: main\n"
                         "Signed-By: /usr/share/keyrings/zorv-archive-1.5.gpg\n")
        self.assertIn("zorv", (t / "etc/apt/trusted.gpg.d/zorv-archive-1.5.asc").read_text())
        self.assertTrue((t / "usr/share/keyrings/zorv-archive-1.5.gpg").exists())
        self.assertFalse((t / "etc/apt/sources.list").exists())
        for script in ("color.sh", "aliases.sh", "prompt.sh"):
            self.assertTrue((t / "etc/profile.d" / script).exists(), script)
        self.assertEqual((t / "home/user/.ssh/authorized_keys").read_text(), "ssh-ed25519 AAAA operator\n")
        self.assertEqual((t / "etc/ssh/sshd_config").read_text(), "# sshd\nSubsystem sftp internal-sftp\nUsePAM yes\n")
        self.assertFalse((t / "tmp/kbd.conf").exists())
        # Users and passwords: the secrets reach chpasswd exactly, on its input only, and no
        # file of the target holds them.
        self.assertEqual((r.run_dir / "chpasswd.seen").read_text(), f"user:{USER_PASS}\nroot:{ROOT_PASS}\n")
        for path in t.rglob("*"):
            if path.is_file() and not path.is_symlink():
                data = path.read_bytes()
                for secret in (USER_PASS, ROOT_PASS):
                    self.assertNotIn(secret.encode(), data, path)
        # Package groups in their order, the desktop steps between them.
        groups = [group_words(c) for c in r.commands("chroot") if "for ix in" in c]
        self.assertEqual([g[0] for g in groups], ["sudo", "cryptsetup", "zorv-utils", "xserver-xorg", "xterm",
                                                  "zorv-base-files", "linux-image-5.10.0-bm1000"])
        self.assertTrue((t / "etc/systemd/system/graphical.target.wants/phosh.service").is_symlink())
        gdm = (t / "etc/gdm3/daemon.conf").read_text()
        self.assertIn("WaylandEnable=false\nDefaultSession=gnome-xorg.desktop\n", gdm)
        self.assertIn("AutomaticLoginEnable = true\nAutomaticLogin = user\n", gdm)
        # System files and services.
        self.assertEqual((t / "boot/EFI").resolve(), (t / EFI).resolve())
        self.assertTrue(re.search(r'IGNORE_DHCP="yes"', (t / "etc/default/ntpsec").read_text()))
        self.assertEqual((t / "etc/motd").read_text(), "")
        self.assertTrue((t / "lib/systemd/system/multi-user.target.wants/cpuinfo.service").is_symlink())
        self.assertTrue((t / "etc/update-motd.d/30-zorv-style").stat().st_mode & 0o111)
        # Boot set-up of a physical machine without GRUB: the marker, mknsh, the firmware menu.
        self.assertEqual((t / EFI / "zorv_linux/.notrm").read_text(), "do not delete this system file\n")
        cmdline = "console=ttyS0,115200 rw quiet iscrypt=true"
        self.assertEqual(r.commands("mknsh"), [f"mknsh -p {boot[3]} -vg brem -k {KERNEL_VERSION} -ll info "
                                               f"--cmdline {cmdline}"])
        self.assertEqual(r.commands("mkefimenu"), [f"mkefimenu -vg brem -k {KERNEL_VERSION} -ll info -c "
                                                   f"--cmdline {cmdline} --label Zorv Linux"])
        self.assertFalse((t / EFI / "debian/grub.cfg").exists())
        # The end: virtual file systems detached, file systems flushed, then the reboot.
        # The volumes, filled without write barriers, get them back before the flush.
        chroot = str(t).replace(str(r.run_dir / "tmp"), "/tmp")
        mounts = r.commands("mount")
        self.assertIn(f"mount -o nobarrier /dev/brem/root {chroot}/", mounts)
        self.assertIn(f"mount -o nobarrier /dev/brem/home {chroot}/home", mounts)
        tail = [c for c in r.commands() if c.split()[0] in ("sync", "reboot") or "remount" in c]
        self.assertEqual(tail, [f"mount -o remount,barrier {chroot}/", f"mount -o remount,barrier {chroot}/home",
                                "sync --file-system", "reboot"])
        # dpkg's installation-only setting is not left in the installed system.
        self.assertTrue((t / "etc/dpkg/dpkg.cfg.d").is_dir())
        self.assertFalse((t / "etc/dpkg/dpkg.cfg.d/zorv-installer-unsafe-io").exists())

    def test_hashed_passwords_are_set_as_they_stand(self):
        r = self.result("hashed-account")
        self.assertEqual(r.status, 0, r.describe())
        self.assertEqual((r.run_dir / "chpasswd-e.seen").read_text(), f"user:{USER_HASH}\nroot:{ROOT_HASH}\n")
        self.assertFalse((r.run_dir / "chpasswd.seen").exists(), "no clear chpasswd call")
        calls = [c for c in r.commands("chroot") if "chpasswd" in c]
        self.assertEqual(len(calls), 1, calls)
        self.assertTrue(calls[0].endswith(" /sbin/chpasswd -e"), calls)
        transcript = (r.run_dir / "transcript.jsonl").read_text(encoding="utf-8")
        for secret in (USER_HASH, ROOT_HASH):
            for where, text in (("stdout", r.stdout), ("log", r.log), ("transcript", transcript)):
                self.assertNotIn(secret, text, where)

    def test_hostile_account_reaches_the_target_unchanged(self):
        r = self.result("hostile-account")
        self.assertEqual(r.status, 0, r.describe())
        t = r.target_dir()
        self.assertEqual((r.run_dir / "chpasswd.seen").read_text(),
                         f"{HOSTILE_USER}:{HOSTILE_PASS}\nroot:{HOSTILE_ROOT}\n")
        self.assertEqual([d for d in r.tmp_dirs() if d.startswith("pw")], [], "nothing in the secrets ran")
        transcript = (r.run_dir / "transcript.jsonl").read_text(encoding="utf-8")
        for secret in (HOSTILE_PASS, HOSTILE_ROOT, "touch /tmp/pw"):
            for where, text in (("stdout", r.stdout), ("log", r.log), ("transcript", transcript)):
                self.assertNotIn(secret, text, where)
        [useradd] = [c for c in r.commands("chroot") if "useradd" in c]
        self.assertIn(f"--home-dir /home/'{HOSTILE_USER}' --create-home --groups sudo --shell /bin/bash "
                      f"'{HOSTILE_USER}'", useradd)
        self.assertIn(f"AutomaticLoginEnable = true\nAutomaticLogin = {HOSTILE_USER}\n",
                      (t / "etc/gdm3/daemon.conf").read_text())

    def test_server_installation(self):
        r, t = self.completed("server")
        groups = [group_words(c)[0] for c in r.commands("chroot") if "for ix in" in c]
        self.assertEqual(groups, ["sudo", "cryptsetup", "zorv-utils", "sudo", "zorv-base-files",
                                  "linux-image-5.10.0-bm1000"])
        self.assertIn("rsyslog", [w for c in r.commands("chroot") for w in group_words(c)])
        self.assertFalse((t / "etc/systemd/system/graphical.target.wants/phosh.service").exists())
        self.assertEqual((t / "etc/gdm3/daemon.conf").read_text(),
                         "[daemon]\n#WaylandEnable=false\n# AutomaticLoginEnable = true\n# AutomaticLogin = user1\n")

    def test_internal_scope_final_sources(self):
        r, t = self.completed("internal")
        self.assertIn("URIs: http://repo.zorv.example/internal\n", (t / "etc/apt/sources.list.d/zorv.sources").read_text())
        self.assertEqual((t / "etc/apt/sources.list.d/snapshot.sources").read_text(),
                         "Types: deb\nURIs: http://repo.zorv.example/snapshot/1.5\nSuites: 1.5\nComponents: main\n"
                         "Signed-By: /usr/share/keyrings/zorv-archive-1.5.gpg\n")
        self.assertIn("hard", (t / "etc/apt/trusted.gpg.d/zorv-archive-1.5.asc").read_text())

    def test_boot_branches(self):
        r, t = self.completed("vm")
        self.assertEqual(r.commands("mkefimenu"), [], "no firmware menu on a virtual machine")
        self.assertFalse((t / EFI / "debian/grub.cfg").exists(), "no GRUB configuration on a virtual machine")
        self.assertEqual((t / "lib/firmware/ast_dp501_fw.bin").read_text(), "\n")
        self.assertEqual((t / "boot/efi/startup.nsh").read_text(), "vmlinuz console=ttyS0 root=x\n")

        r, t = self.completed("elvees")
        self.assertEqual(r.commands("mkefimenu"), [])
        self.assertEqual((t / EFI / "boot/bootaa64.efi").read_text(), "MZ boot")
        self.assertEqual((t / EFI / "boot/grubaa64.efi").read_text(), "MZ shell")
        self.assertTrue(list((t / "lib/firmware/rtl_nic").glob("*.fw")))

        r, t = self.completed("grub")
        self.assertEqual(len(r.commands("mkefimenu")), 1)
        grub = (t / EFI / "debian/grub.cfg").read_text()
        self.assertIn(f"\tlinux ($root)/EFI/zorv_linux/vmlinuz-{KERNEL_VERSION} root=UUID=", grub)
        self.assertTrue((t / EFI / "boot/bootaa64.efi").exists())

    def test_accounts_nobody_could_log_into_stop_the_run(self):
        r = self.result("base-system-user")
        self.assertEqual(r.status, 2, r.describe())
        self.assertIn("invalid user name: operator [ a user or group of the base system ]", r.log)
        self.assertEqual(r.commands("lsblk") + r.commands("sfdisk"), [], "before any disk is touched")
        r = self.result("useradd-fails")
        self.assertEqual(r.status, 21, r.describe())
        self.assertIn("[ ERROR ] - account step: useradd user [ exit status 9 ]", r.log)
        self.assertEqual([c for c in r.commands("chroot") if "chpasswd" in c], [])
        self.assertNotIn("all completed", r.log)

    def test_efi_partition_at_boot(self):
        r, t = self.completed("efi-at-boot")
        self.assertEqual([c for c in r.commands() if c.startswith("ln ") and "EFI" in c], [])
        self.assertTrue((t / "boot/EFI").is_dir())

    def test_boot_paths(self):
        r = self.result("vm-without-script")
        self.assertEqual(r.status, 21, r.describe())
        self.assertIn("[ ERROR ] - boot set-up [ not made: [startup.nsh] ]", r.log)
        self.assertEqual(r.commands("reboot"), [])
        r, t = self.completed("physical-without-script")
        self.assertIn("[ ERROR ] - boot set-up: not made: [startup.nsh]; the machine starts through: "
                      "[firmware boot entry]\n", r.log)
        self.assertIn("boot set-up: not made: [startup.nsh]", r.stdout, "on the terminal in the stdout mode")

    def test_failures_end_the_run_with_21(self):
        for name, message in (("no-kernel", "[ ERROR ] - get kernel version"),
                              ("kernel-group-fails", "[ ERROR ] - install kernel pack [ exit status 100 ]")):
            r = self.result(name)
            self.assertEqual(r.status, 21, r.describe())
            self.assertIn(message, r.log)
            self.assertEqual(r.commands("reboot"), [])


if __name__ == "__main__":
    unittest.main()
