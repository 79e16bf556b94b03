"""-check: the start-up's judgement of options, environment and configuration, with every
problem listed and the status a run would end with, and nothing changed on the machine."""
import re
import unittest

from harness import Scenario
from scenarios import ScenarioCase, config_with, sandbox_config

# The only tools a check may run: the virtualisation probe and the terminal size, which
# read and change nothing.
READ_ONLY = {"systemd-detect-virt", "systemd-detect-virt -r", "stty size"}
RECORD = re.compile(r"^\d\d:\d\d:\d\d \[ (\w+) \] - (.*)$")
ANSI = re.compile(r"\x1b\[[0-9;?]*[A-Za-z]")

# A run beside which a check is started: it pauses at its first command of the
# installation, after its own start-up, and is stopped at its next one.
PAUSE_AT_CONSOLE = {"tool": "systemctl", "args": "restart console-setup", "effect": "sleep 5"}
STOP_AT_NTP = {"tool": "systemctl", "args": r"--quiet is-active ntp\.service", "signal": "SIGTERM", "sleep": 2}
NEXT_COMMAND = "systemctl --quiet is-active ntp.service"

# Broken set-ups: name, scenario settings, the status a run would end with, and the problems
# listed, in the order a run meets them (each the start of one record).
BROKEN = [
    ("check-options-and-keys",
     dict(args=["-defsize", "4G,,", "-vg", "my/vg", "-u", "operator", "-r", "a\nb"],
          config=config_with((r"^cryptname:.*$", 'cryptname: "a b"'), (r"^bootpath:.*$", "bootpath: /boot/efi"),
                             (r"^zorvlabel:.*$", 'zorvlabel: ".."'), (r'^  root: "20480"$', '  root: "0"'))),
     2, ['option -vg: "my/vg" is not a volume group name',
         'option -defsize: "4G" is not a size: "0", 1 to 3 digits followed by "%" or "%FREE", or whole MiB (swap)',
         'key "bootpath": "/boot/efi" begins with "/": the path is relative to the target\'s root',
         'key "zorvlabel": ".." does not make a directory name',
         'key "cryptname": "a b" is not a mapping',
         'key "partsize" "root": "0" leaves the new system without a root volume',
         "option -u: invalid user name: operator [ a user or group of the base system ]",
         "option -r: invalid password: root [ contains a line feed ]"]),
    ("check-no-config", dict(config_place="none", args=["-u", "root"]),
     22, ["option -c: stat /etc/zorv-installer.yml: no such file or directory",
          "option -u: invalid user name: root [ a user or group of the base system ]"]),
    ("check-decode", dict(config=config_with((r"^standalone:.*$", "standalone: yes"))),
     19, ['configuration line 16, column 13: key "standalone": cannot decode "yes" as a boolean']),
    ("check-boards", dict(config=config_with((r"^    default: bm1000$", "    default: BM1000"),
                                             (r"^  default: bm1000$", "  default: elpitech"))),
     19, ['pack.kernel: default "BM1000" names no board entry', 'cmdline: default "elpitech" names no board entry']),
    ("check-kernel-entry", dict(config=config_with((r"^    default: bm1000$", "    default: bs1000"),
                                                   (r"^    bs1000: .*$", '    bs1000: "linux-image"'))),
     19, ['key "pack.kernel": get kernel version [ the kernel package entry has fewer than three "-" fields: '
          '"linux-image" ]']),
    ("check-machine", dict(env={"USER": "oper"}, omit_tools=["debootstrap", "cryptsetup"],
                           tools=[{"tool": "stty", "args": "size", "out": "garbage\n"}]),
     10, ["variable USER: mkdir /home/oper/.local/log: no such file or directory",
          'convert tty size axis Y [ invalid number "garbage" ]',
          "variable PATH: package DEBOOTSTRAP not found [ not found ]",
          "variable PATH: package CRYPTSETUP not found [ not found ]"]),
    ("check-log-file", dict(readonly_log=True),
     4, ["create file: /var/log/zorv-installer.log [ open /var/log/zorv-installer.log: read-only file system ]"]),
    # Values that only the tools of the installation would refuse, after the disks are wiped.
    ("check-unsettable", dict(args=["-vg", "pts", "-p", "", "-r", "r" * 512],
                              config=config_with((r"^zorvlabel:.*$", 'zorvlabel: "Zorv: Linux"'))),
     2, ['option -vg: "pts" is taken by a directory of the system\'s devices: /dev/pts',
         'key "zorvlabel": "Zorv: Linux" contains ":" or a line break',
         "option -p: invalid password: user [ empty: chpasswd sets no empty password",
         "option -r: invalid password: root [ longer than 511 bytes, which PAM refuses ]"]),
    # The receipt's extra copy on a stick that is not mounted.
    ("check-report", dict(args=["-report", "/media/no-stick/receipt.json"]),
     2, ["option -report: no directory to write the receipt in: /media/no-stick"]),
    # A hash cut short in a copy: chpasswd -e would set it, and nobody could log in.
    ("check-hash", dict(args=["-p", "$6$QiaFIfFHuDqEvwsy$ooMzQRou2N.iFq.p4X1Iskk0JWEi0ZlD9aHHc5zE7qchuOh5auqm"]),
     2, ["option -p: invalid password: user [ begins as a crypt(3) hash ($y$, $6$, $5$ or $2b$) but is not one in "
         "that method's form ]"]),
    # ntpsec's maintainer script runs "addgroup --system ntpsec", which fails on the user's group.
    ("check-package-user", dict(args=["-u", "ntpsec"]),
     2, ["option -u: invalid user name: ntpsec [ the system user or group of a package that will be installed: "
         "ntpsec ]"]),
    ("check-devices", dict(args=["-force", "-devices", "sdz9,/dev/sdz8"]),
     25, ["option -devices: no block device of that name: /dev/sdz9",
          "option -devices: no block device of that name: /dev/sdz8"]),
    ("check-devices-form", dict(args=["-force", "-devices", "sdz9,sdz9"]),
     25, ["option -devices: disk given twice: /dev/sdz9"]),
    # Encryption is on: a serial that firmware leaves the same on every unit makes no passphrase.
    ("check-board-serial", dict(files={"/sys/devices/virtual/dmi/id/board_serial": "Default string\n"}),
     21, ["board serial: disk encryption is on, but the board's serial number cannot make a passphrase "
          "[ board Serial Number is not filled ]"]),
    ("check-log-disabled", dict(readonly_log=True, args=["-logdis"]), 0, []),
    ("check-example", dict(), 0, []),
    ("check-ci", dict(env={"CI_PROJECT_NAME": "zorv"}), 0, []),
]


def report(r) -> list:
    """The check's records as (level, text), colours and times left out."""
    out = []
    for line in ANSI.sub("", r.stdout).splitlines():
        m = RECORD.match(line)
        if m:
            out.append(m.groups())
    return out


class Check(ScenarioCase):
    SCENARIOS = [Scenario(name, **dict(settings, args=["-check"] + settings.get("args", [])))
                 for name, settings, _, _ in BROKEN] + [
        Scenario("check-bad-option", args=["-check", "-bogus"]),
        Scenario("check-beside-a-run", args=["-v", "-force"], config=sandbox_config(), second=["-check"],
                 second_after="ConfigFile: ", tools=[PAUSE_AT_CONSOLE, STOP_AT_NTP]),
        Scenario("check-force-beside-a-run", args=["-v", "-force"], config=sandbox_config(),
                 second=["-check", "-force"], second_after="ConfigFile: ", tools=[PAUSE_AT_CONSOLE, STOP_AT_NTP]),
    ]

    def test_every_problem_and_the_status_a_run_would_end_with(self):
        for name, _, status, problems in BROKEN:
            with self.subTest(name):
                r = self.result(name)
                self.assertEqual(r.status, status, r.describe())
                records = report(r)
                found = [text for level, text in records if level == "ERROR"]
                self.assertEqual(len(found), len(problems), "\n".join(found))
                for line, problem in zip(found, problems):
                    self.assertTrue(line.startswith(problem), f"{line!r} does not start with {problem!r}")
                self.assertEqual(records[0][0], "INFO")
                self.assertTrue(records[0][1].startswith("ConfigFile: "), records[0])
                verdict = ("no problem found, a run would start" if status == 0 else
                           f"a run would end with exit status: {status}")
                self.assertEqual(records[-1], ("INFO", verdict))
        self.assertNotIn("a\nb", self.result("check-options-and-keys").stdout, "a password stays hidden")

    def test_nothing_is_changed(self):
        for name, settings, _, _ in BROKEN:
            with self.subTest(name):
                r = self.result(name)
                self.assertEqual(r.stderr, "")
                self.assertLessEqual(set(r.commands()), READ_ONLY, "only tools that change nothing ran")
                self.assertEqual(r.log, "", "no log file")
                self.assertEqual(list((r.run_dir / "varlog").iterdir()), [], "no log file rolled or made")
                self.assertEqual(r.tmp_dirs(), [], "no target directory")

    def test_settings_dump(self):
        r = self.result("check-example")
        dump = report(r)[0][1]
        self.assertRegex(dump, r"^ConfigFile: \S+/zorv-installer\.yml, BaseDir: \S+, HostName: be-m1k, UserName: user, "
                               r"UserPass: \*+, RootPass: \*+, Force: false, .*Standalone: true, .*"
                               r"PartSize: \{2048 20480 100%\}, .*Verbose: false, AutoLogin: false, KernelVer: 5\.10\.0$")
        self.assertIn("stty size", r.commands())
        r = self.result("check-ci")
        self.assertIn("Verbose: true", report(r)[0][1])
        self.assertNotIn("stty size", r.commands(), "the terminal is not asked in CI, as in a run")
        self.assertTrue(report(self.result("check-no-config"))[0][1].endswith(", KernelVer: "))

    def test_options_that_cannot_be_read_end_the_check_as_they_end_a_run(self):
        r = self.result("check-bad-option")
        self.assertEqual(r.status, 2, r.describe())
        self.assertTrue(r.stdout.startswith("flag provided but not defined: -bogus\nUsage of "), r.stdout[:200])
        self.assertIn("  -check\n", r.stdout)
        self.assertEqual(set(r.commands()), {"systemd-detect-virt", "systemd-detect-virt -r"})

    def test_a_running_installer(self):
        # Without -force the run would be refused; with it, it would take over, which a check
        # foresees without signalling the running copy.
        cases = [("check-beside-a-run", 1, "second instance launched"),
                 ("check-force-beside-a-run", 0, "no problem found, a run would start")]
        for name, status, line in cases:
            with self.subTest(name):
                r = self.result(name)
                self.assertEqual(r.status2, status, r.stdout2)
                self.assertIn(line, ANSI.sub("", r.stdout2))
                self.assertEqual(r.status, 25, r.describe())
                self.assertIn(NEXT_COMMAND, r.commands(), "the running copy went on after the check")


if __name__ == "__main__":
    unittest.main()
