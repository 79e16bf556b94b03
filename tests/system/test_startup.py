"""Start-up of the real binary: every way it ends before the installation begins."""
import re
import unittest

from harness import Scenario
from scenarios import ERROR_TAG, ScenarioCase, config_with, sandbox_config

OPTIONS = ["-version", "-c", "-H", "-u", "-p", "-r", "-ll", "-vg", "-defsize", "-repo-scope", "-devices", "-elvees",
           "-force", "-server", "-logdis", "-P", "-X", "-nohard", "-v", "-O", "-W", "-A", "-gr", "-check"]

# A run that starts up and is then stopped at the first command of the installation.
STOP_AT_CONSOLE = {"tool": "systemctl", "args": "restart console-setup", "signal": "SIGTERM", "sleep": 2}


class Startup(ScenarioCase):
    SCENARIOS = [
        Scenario("help", args=["-h"], config_place="none"),
        Scenario("help-dashes", args=["--help"], config_place="none"),
        Scenario("version", args=["-version"], config_place="none", env={"USER": None}),
        Scenario("unknown-option", args=["-bogus"]),
        Scenario("bad-flag-value", args=["-force=yes"]),
        Scenario("missing-value", args=["-u"]),
        Scenario("log-dir", env={"USER": "oper"}),
        Scenario("no-config", config_place="none"),
        Scenario("config-unreadable", config_is_dir=True),
        Scenario("config-cwd", config_place="cwd", config=sandbox_config(), args=["-v", "-force"],
                 tools=[STOP_AT_CONSOLE]),
        Scenario("config-decode", config=config_with((r"^standalone:.*$", "standalone: yes"))),
        Scenario("config-board", config=config_with((r"^  default: bm1000$", "  default: BM1000"))),
        Scenario("log-file", readonly_log=True),
        Scenario("tty-size", tools=[{"tool": "stty", "args": "size", "out": "garbage\n"}]),
        Scenario("tty-size-short", tools=[{"tool": "stty", "args": "size", "out": "24\n"}]),
        Scenario("tool-missing", omit_tools=["debootstrap"]),
        Scenario("kernel-entry", config=sandbox_config((r"^    default: bm1000$", "    default: bs1000"),
                                                       (r"^    bs1000: .*$", '    bs1000: "linux-image"'))),
        Scenario("started", args=["-v", "-force", "-ll", "trace"], config=sandbox_config(), tools=[STOP_AT_CONSOLE]),
        Scenario("ci-env", env={"CI_PROJECT_NAME": "zorv"}, args=["-force"], config=sandbox_config(),
                 tools=[STOP_AT_CONSOLE]),
        # A configuration under the size bound whose decoding needs more memory than allowed.
        Scenario("out-of-memory", config="arch: [" + ", ".join(["a"] * 300000) + "]\n", memory_limit=80 << 20),
        Scenario("config-device", args=["-c", "/dev/zero"]),
        Scenario("config-too-large", config="#" + "x" * (1 << 20) + "\n"),
        Scenario("config-empty-name", args=["-c", ""]),
        Scenario("config-empty-equals", args=["-c="], config_place="cwd", config=sandbox_config(),
                 tools=[STOP_AT_CONSOLE]),
        Scenario("left-over-arguments", args=["-v", "sda", "-force", "-ll", "debug"], config=sandbox_config(),
                 tools=[STOP_AT_CONSOLE]),
        # A password with an unquoted blank, then -check: the words after "my" are not options.
        Scenario("left-over-check", args=["-v", "-force", "-devices", "sda", "-p", "my", "pass", "-check"],
                 config=sandbox_config(), tools=[STOP_AT_CONSOLE]),
        Scenario("left-over-after-dashes", args=["-v", "-force", "-devices", "sda", "--", "-check"],
                 config=sandbox_config(), tools=[STOP_AT_CONSOLE]),
        # A run with encryption on and a board serial that firmware ships on every unit.
        Scenario("board-serial-filler", args=["-v", "-force", "-devices", "sda"], config=sandbox_config(),
                 files={"/sys/devices/virtual/dmi/id/board_serial": "To be filled by O.E.M.\n"}),
        Scenario("unknown-level", args=["-v", "-force", "-ll", "verbose"], config=sandbox_config(),
                 tools=[STOP_AT_CONSOLE]),
    ]

    def test_nothing_on_standard_error(self):
        # Every start-up form, usage list and fatal line is printed on standard output.
        for name, r in self.results.items():
            self.assertEqual(r.stderr, "", name)

    def test_help_lists_every_option(self):
        for name in ("help", "help-dashes"):
            r = self.result(name)
            self.assertEqual(r.status, 0, r.describe())
            for option in OPTIONS:
                self.assertRegex(r.stdout, rf"(?m)^\s+{option}\b", option)
            self.assertIn("set volume group name", r.stdout)
            self.assertEqual(r.commands("systemd-detect-virt"), ["systemd-detect-virt", "systemd-detect-virt -r"])

    def test_version_without_configuration_or_user(self):
        r = self.result("version")
        self.assertEqual(r.status, 0, r.describe())
        self.assertTrue(r.stdout.startswith("[ \x1b[33mWARN\x1b[0m ] - USER variable is not defined\n"), r.stdout)
        self.assertIn("zorv-installer version", r.stdout)

    def test_usage_errors_exit_2(self):
        for name in ("unknown-option", "bad-flag-value", "missing-value"):
            r = self.result(name)
            self.assertEqual(r.status, 2, r.describe())
            self.assertIn("-repo-scope", r.stdout)
            self.assertEqual(r.log, "")

    def test_log_directory_cannot_be_made(self):
        r = self.result("log-dir")
        self.assertEqual(r.status, 10, r.describe())
        self.assertEqual(r.stdout, ERROR_TAG + "mkdir /home/oper/.local/log: no such file or directory\n")

    def test_configuration_failures(self):
        r = self.result("no-config")
        self.assertEqual(r.status, 22, r.describe())
        self.assertEqual(r.stdout, ERROR_TAG + "stat /etc/zorv-installer.yml: no such file or directory")
        r = self.result("config-unreadable")
        self.assertEqual(r.status, 6, r.describe())
        self.assertTrue(r.stdout.startswith(ERROR_TAG), r.stdout)
        self.assertIn("is a directory", r.stdout)
        for name in ("config-decode", "config-board"):
            r = self.result(name)
            self.assertEqual(r.status, 19, r.describe())
            self.assertTrue(r.stdout.startswith(ERROR_TAG), r.stdout)
            self.assertFalse(r.stdout.endswith("\n"))
            self.assertEqual(r.log, "", "no log before the configuration decodes")
        self.assertIn("yes", self.result("config-decode").stdout)
        self.assertIn("BM1000", self.result("config-board").stdout)

    def test_internal_error_before_the_logger(self):
        r = self.result("out-of-memory")
        self.assertEqual(r.status, 21, r.describe())
        self.assertEqual(r.stdout, ERROR_TAG + "internal error: std::bad_alloc")
        self.assertEqual(r.log, "")

    def test_only_a_regular_file_of_bounded_size_is_read(self):
        cases = [("config-device", "read /dev/zero: not a regular file"),
                 ("config-too-large", "file too large (more than 1048576 bytes)")]
        for name, error in cases:
            with self.subTest(name):
                r = self.result(name)
                self.assertEqual(r.status, 6, r.describe())
                self.assertTrue(r.stdout.startswith(ERROR_TAG), r.stdout)
                self.assertTrue(r.stdout.endswith(error), r.stdout)
                self.assertLess(r.elapsed, 30)

    def test_empty_configuration_name_uses_the_fallbacks(self):
        # The file beside the program is not taken: the working directory, then /etc.
        r = self.result("config-empty-name")
        self.assertEqual(r.status, 22, r.describe())
        self.assertEqual(r.stdout, ERROR_TAG + "stat /etc/zorv-installer.yml: no such file or directory")
        r = self.result("config-empty-equals")
        self.assertEqual(r.status, 25, r.describe())
        self.assertIn("ConfigFile: zorv-installer.yml,", r.log)

    def test_left_over_arguments_stop_the_run(self):
        cases = [("left-over-arguments", "sda -force -ll debug"), ("left-over-check", "pass -check"),
                 ("left-over-after-dashes", "-check")]
        for name, named in cases:
            with self.subTest(name):
                r = self.result(name)
                self.assertEqual(r.status, 2, r.describe())
                self.assertTrue(r.stdout.startswith(f"arguments left over after the options: {named}\nUsage of "),
                                r.stdout[:300])
                self.assertEqual(r.commands("wipefs") + r.commands("parted") + r.commands("cryptsetup"), [],
                                 "nothing is written")
                self.assertEqual(r.log, "", "the run stops before its log is opened")

    def test_placeholder_board_serial_stops_before_anything_is_written(self):
        r = self.result("board-serial-filler")
        self.assertEqual(r.status, 21, r.describe())
        self.assertIn("board Serial Number is not filled", r.log + r.stdout)
        self.assertEqual([c for c in r.commands() if c.startswith(("systemctl", "wipefs", "parted", "cryptsetup",
                                                                   "date"))], [], "stopped at start-up")

    def test_dropped_intent_is_warned_about(self):
        r = self.result("unknown-level")
        self.assertEqual(r.status, 25, r.describe())
        self.assertTrue(r.stdout.startswith("[ \x1b[33mWARN\x1b[0m ] - unknown log level, no record will be logged: "
                                            "\"verbose\"\n"), r.stdout[:300])
        self.assertEqual(r.stdout.count("WARN"), 1, r.stdout)
        self.assertNotIn("] - ", r.log, "every record dropped, only command output is logged")

    def test_configuration_in_working_directory(self):
        r = self.result("config-cwd")
        self.assertEqual(r.status, 25, r.describe())
        self.assertIn("ConfigFile: zorv-installer.yml,", r.log)

    def test_log_file_cannot_be_opened(self):
        r = self.result("log-file")
        self.assertEqual(r.status, 4, r.describe())
        self.assertEqual(r.stdout, "create file: /var/log/zorv-installer.log [ \x1b[33mopen /var/log/zorv-installer.log:"
                                   " read-only file system\x1b[0m ]\n")

    def test_fatal_start_up_steps(self):
        cases = [("tty-size", 16, "convert tty size axis Y"), ("tty-size-short", 16, "convert tty size axis X"),
                 ("tool-missing", 22, "package DEBOOTSTRAP not found [ not found ]"),
                 ("kernel-entry", 19, "get kernel version")]
        for name, status, message in cases:
            with self.subTest(name):
                r = self.result(name)
                self.assertEqual(r.status, status, r.describe())
                self.assertRegex(r.log, rf"(?m)^\d\d:\d\d:\d\d \[ ERROR \] - {re.escape(message)}", r.describe())
                self.assertIn("\x1b[2J\x1b[H\x1b[?25h", r.stdout)
                self.assertEqual(r.commands("tput"), ["tput cnorm"])
                self.assertEqual(r.commands("systemctl"), [], "nothing of the installation ran")

    def test_completed_start_up(self):
        r = self.result("started")
        self.assertEqual(r.status, 25, r.describe())
        self.assertIn("[ DEBUG ] - linux-image-5.10.0-bm1000", r.log)
        self.assertIn("[ DEBUG ] - tty size: [24 80]", r.log)
        self.assertIn("[ DEBUG ] - tty size{axis X: 80, tty size Y: 24}", r.log)
        self.assertIn("KernelVer: 5.10.0", r.log)
        self.assertEqual(r.commands()[:5], ["systemd-detect-virt", "systemd-detect-virt -r", "stty size",
                                            "dmesg --console-off", "systemctl restart console-setup"])
        self.assertIn("[ TRACE ] - entering to function: frame::", r.log)

    def test_ci_environment_forces_stdout_mode_without_tty_query(self):
        r = self.result("ci-env")
        self.assertEqual(r.status, 25, r.describe())
        self.assertNotIn("stty size", r.commands())
        self.assertIn("Verbose: true", r.log)


if __name__ == "__main__":
    unittest.main()
