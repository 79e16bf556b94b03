"""Whole installations of the real binary in the sandbox, from start-up to the reboot decision."""
import re
import unittest

from harness import BUILD_DIR, Scenario
from scenarios import ONE_DISK, SECRET_ARGS, ScenarioCase, sandbox_config

YES = {"tool": "dialog", "args": r".*--yesno.*", "status": 0}
NO = {"tool": "dialog", "args": r".*--yesno.*", "status": 1}
TERM_AT_NTP_START = {"tool": "systemctl", "args": r"start ntp\.service", "signal": "SIGTERM", "sleep": 2}
HUP_AT_NTP_START = dict(TERM_AT_NTP_START, signal="SIGHUP")
SHOW_CMDLINE = {"tool": "systemctl", "args": "restart console-setup", "cmdline": True}
TERM_AT_NTP_STOP = {"tool": "systemctl", "args": r"--quiet is-active ntp\.service", "signal": "SIGTERM", "sleep": 2}
CALENDAR = {"tool": "dialog", "args": r".*--calendar.*", "out": "05/12/2026\n"}
NO_NETWORK = [{"tool": "systemctl", "args": r"--quiet is-active NetworkManager\.service", "status": 3},
              {"tool": "pidof", "args": "dhclient", "status": 1}]
RUSSIAN_CATALOGUE = BUILD_DIR / "locale" / "ru" / "LC_MESSAGES" / "zorv-installer.mo"
NTP_DEFAULTS = 'NTPD_OPTS="-g -N"\nIGNORE_DHCP=no\n# end\n'


class WholeRuns(ScenarioCase):
    SCENARIOS = [
        Scenario("run-verbose", args=["-v", "-force"] + SECRET_ARGS + ONE_DISK, config=sandbox_config(),
                 tools=[SHOW_CMDLINE]),
        Scenario("run-debug", args=["-v", "-force"] + ONE_DISK + ["-ll", "debug"], config=sandbox_config()),
        Scenario("run-dialogs", args=["-force"] + SECRET_ARGS, config=sandbox_config(), tools=[YES, CALENDAR]),
        Scenario("run-russian", args=["-v", "-force"] + ONE_DISK, config=sandbox_config(), env={"LANG": "ru_RU.UTF-8"},
                 files={"/usr/share/locale/ru/LC_MESSAGES/zorv-installer.mo": RUSSIAN_CATALOGUE.read_bytes()}),
        Scenario("run-clock", args=["-v", "-force"] + ONE_DISK + ["-ll", "trace"],
                 config=sandbox_config((r"^serversntp:.*$", 'serversntp: "127.0.0.1:1230 127.0.0.1:1231"')),
                 sntp=[(1231, 2.5, "good")], files={"/etc/default/ntpsec": NTP_DEFAULTS}),
        Scenario("dhclient-fails", config=sandbox_config(),
                 tools=[YES, {"tool": "dhclient", "status": 1}] + NO_NETWORK),
        Scenario("dhclient-starts", config=sandbox_config(),
                 tools=[YES, {"tool": "dialog", "args": r".*--calendar.*", "status": 1}] + NO_NETWORK),
        Scenario("start-refused", args=["-force"], config=sandbox_config(), tools=[NO]),
        Scenario("no-address", args=["-v", "-force"], config=sandbox_config(), host_ip=None, tools=[TERM_AT_NTP_STOP]),
        Scenario("no-temp-dir", args=["-v", "-force"], config=sandbox_config(), readonly_tmp=True),
        Scenario("sigterm", args=["-v", "-force"], config=sandbox_config(), tools=[TERM_AT_NTP_START]),
        Scenario("sighup", args=["-v", "-force"], config=sandbox_config(), tools=[HUP_AT_NTP_START]),
        Scenario("second-refused", args=["-v", "-force"] + ONE_DISK, second=["-v"], config=sandbox_config()),
        Scenario("second-forced", args=["-v", "-force"] + ONE_DISK, second=["-v", "-force", "-logdis"] + ONE_DISK,
                 config=sandbox_config()),
    ]

    def test_verbose_run_to_reboot(self):
        r = self.result("run-verbose")
        self.assertEqual(r.status, 0, r.describe())
        self.assertEqual(r.commands("reboot"), ["reboot"])
        self.assertEqual(r.commands("dialog"), [], "stdout mode shows no box")
        self.assertRegex(r.log, r"\[ INFO \] - ConfigFile: .*zorv-installer\.yml, BaseDir: .*, UserPass: \*+, "
                                r"RootPass: \*+, Force: true, .*KernelVer: 5\.10\.0\n")
        self.assertRegex(r.log, r"\[ INFO \] - preparation completed \[ \d[\d.]*m?s \]")
        self.assertRegex(r.log, r"\[ INFO \] - all completed \[ [\dms.]+ \]")
        self.assertIn("[ INFO ] - reboot\n", r.log)
        self.assertIn("####", r.stdout)
        self.assertIn("Press any key to continue or ESC to cancel: 15..14..13..", r.stdout)
        self.assertIn("1..0\n", r.stdout)
        self.assertTrue(r.stdout.endswith("\x1b[2J\x1b[H\x1b[?25h"), repr(r.stdout[-40:]))
        self.assertEqual(len(r.tmp_dirs()), 1)
        self.assertRegex(r.tmp_dirs()[0], r"^tmp\.\w{6}$")
        self.assertNotIn("XXX", r.tmp_dirs()[0])
        cmdlines = [e["installer_cmdline"] for e in r.transcript if "installer_cmdline" in e]
        # Seen at the start and again when the target's console is set up.
        self.assertEqual(len(cmdlines), 2)
        for [shown] in cmdlines:
            # One text with a fixed mask for each password: neither the value nor its length shows.
            self.assertEqual(shown[1:], [""], cmdlines)
            self.assertRegex(shown[0], r"^/\S+/zorv-installer -v -force -p xxx -r xxx -devices sda$", cmdlines)
        self.assertNoSecrets(r)

    def test_russian_messages_and_banner(self):
        r = self.result("run-russian")
        self.assertEqual(r.status, 0, r.describe())
        self.assertRegex(r.log, r"\[ INFO \] - всё завершено \[ [\dms.]+ \]")
        self.assertIn("\x1b[32m\x1b[1mИНФО\x1b[0m ] - подготовка завершена", r.stdout)
        self.assertIn("Нажмите любую клавишу для продолжения или ESC для отмены: 15..", r.stdout)
        self.assertNotIn("####   ####", r.stdout, "the English banner")
        self.assertIn(" ###     ####", r.stdout, "the Russian banner")

    def test_debug_threshold_never_reboots(self):
        r = self.result("run-debug")
        self.assertEqual(r.status, 0, r.describe())
        self.assertIn("[ INFO ] - reboot\n", r.log)
        self.assertEqual(r.commands("reboot"), [])

    def test_dialog_run_shows_banner_and_boxed_countdown(self):
        r = self.result("run-dialogs")
        self.assertEqual(r.status, 0, r.describe())
        boxes = r.commands("dialog")
        banner = [b for b in boxes if "--yesno" in b]
        self.assertEqual(len(banner), 1, boxes)
        self.assertIn("Start Zorv Linux installation", banner[0])
        self.assertIn("Kernel: linux-image-5.10.0-bm1000", banner[0])
        self.assertIn("IP address: 192.0.2.10", banner[0])
        self.assertRegex(banner[0], r"\w{3}, \d\d \w{3} \d{4} \d\d:\d\d:\d\d \w+")
        counts = [re.search(r"--title reboot after (\d+)\.\.", b) for b in boxes]
        self.assertEqual([int(m.group(1)) for m in counts if m], list(range(15, 0, -1)))
        self.assertIn("--backtitle Press any key to continue or ESC to cancel", boxes[-1])
        self.assertTrue(boxes[-1].endswith(" 10 70"), boxes[-1])
        self.assertEqual(r.commands("reboot"), ["reboot"])
        self.assertNoSecrets(r)

    def test_clock_synchronisation(self):
        r = self.result("run-clock")
        self.assertEqual(r.status, 0, r.describe())
        self.assertIn("[ WARN ] - server not available [ 127.0.0.1:1230 ]\n", r.log)
        self.assertIn("[ INFO ] - sync w/ server: 127.0.0.1:1231\n", r.log)
        self.assertRegex(r.log, r"\[ INFO \] - ClockOffset: 2\.[45]\d*s\n", "the responder's clock is 2.5 s ahead")
        self.assertLess(r.log.index("starting ntp synchronization"), r.log.index("server not available"))
        self.assertEqual(r.commands("systemctl")[1:4], [
            "systemctl --quiet is-active ntp.service", "systemctl --quiet is-active ntpsec.service",
            "systemctl start ntp.service"])
        written = r.live_file("/etc/default/ntpsec")
        self.assertEqual(written.read_text(), NTP_DEFAULTS.replace("IGNORE_DHCP=no", 'IGNORE_DHCP="yes"'))
        self.assertEqual(written.stat().st_mode & 0o777, 0o644)
        self.assertEqual(r.commands("dhclient") + r.commands("pidof"), [], "no network check in stdout mode")

    def test_date_confirmation(self):
        r = self.result("run-dialogs")
        self.assertEqual(r.commands("systemctl")[4], "systemctl --quiet is-active NetworkManager.service")
        dates = [c for c in r.commands("date") if c.startswith("date -s")]
        self.assertEqual(len(dates), 1, r.commands())
        self.assertRegex(dates[0], r"^date -s 12/05/2026 \d\d:\d\d:\d\d$")
        self.assertIn('[ INFO ] - set date/time: date -s "12/05/2026 $(date +%T)"', r.log)

    def test_network_check(self):
        r = self.result("dhclient-fails")
        self.assertEqual(r.status, 21, r.describe())
        self.assertIn("[ ERROR ] - starting dhclient [ exit status 1 ]", r.log)
        self.assertEqual(r.commands("tput"), ["tput cnorm"])
        r = self.result("dhclient-starts")
        self.assertEqual(r.status, 0, r.describe())
        self.assertEqual(r.commands("pidof") + r.commands("dhclient"), ["pidof dhclient", "dhclient"])
        self.assertEqual([c for c in r.commands("date") if c.startswith("date -s")], [], "a cancelled calendar")

    def test_start_question_refused(self):
        r = self.result("start-refused")
        self.assertEqual(r.status, 25, r.describe())
        self.assertIn("[ INFO ] - Terminated by user\n", r.log)
        self.assertEqual(r.commands("reboot"), [])
        self.assertEqual(r.commands("tput"), [], "a refused start is no fatal stop")

    def test_signal_ends_run_with_25(self):
        for scenario, name in (("sigterm", "terminated"), ("sighup", "hangup")):
            with self.subTest(scenario):
                r = self.result(scenario)
                self.assertEqual(r.status, 25, r.describe())
                # In stdout mode the log record follows the printed line on the terminal.
                self.assertRegex(r.stdout, r"\x1b\[2J\x1b\[H\x1b\[\?25h" + name + r"\n.*Terminated by user\n$")
                self.assertIn("[ INFO ] - Terminated by user\n", r.log)
                self.assertEqual(r.commands("reboot"), [])

    def test_driver_entry_failures(self):
        r = self.result("no-address")
        self.assertEqual(r.status, 25, r.describe())
        self.assertIn("[ WARN ] - resolve host ip [ not found interfaces ]\n", r.log)
        r = self.result("no-temp-dir")
        self.assertEqual(r.status, 10, r.describe())
        self.assertRegex(r.log, r"\[ ERROR \] - making temp dir:  \[ .*read-only file system \]\n")
        self.assertEqual(r.commands("tput"), ["tput cnorm"])
        self.assertNotIn("systemctl restart console-setup", r.commands())

    def test_second_instance(self):
        r = self.result("second-refused")
        self.assertEqual(r.status2, 1, r.describe())
        self.assertEqual(r.stdout2, "[ \x1b[31m\x1b[1mERROR\x1b[0m ] - second instance launched")
        self.assertEqual(r.status, 0, "the running copy goes on unharmed\n" + r.describe())
        self.assertEqual(r.commands("reboot"), ["reboot"])
        r = self.result("second-forced")
        # Nothing but the second copy signals the first one in this scenario.
        self.assertEqual(r.status, 25, "the older copy was terminated\n" + r.describe())
        self.assertIn("\x1b[?25hterminated\n", r.stdout)
        self.assertEqual(r.status2, 0, r.stdout2)


if __name__ == "__main__":
    unittest.main()
