"""Shared pieces of the scenarios: configurations and the known test secrets."""
import re
import unittest

import harness
from harness import EXAMPLE_CONFIG

USER_PASS = "Us3r-Secret-4711"
ROOT_PASS = "R00t-Secret-0815"
SECRET_ARGS = ["-p", USER_PASS, "-r", ROOT_PASS]

# The sandbox machine's one target disk, chosen on the command line (with -force).
ONE_DISK = ["-devices", "sda"]

ERROR_TAG = "[ \x1b[31m\x1b[1mERROR\x1b[0m ] - "

# NTP servers that are never reached from the sandbox (its own network has no route out).
LOCAL_NTP = 'serversntp: "127.0.0.1:1230"'


def config_with(*edits) -> str:
    """The example configuration with lines replaced: each edit is (regex, new text)."""
    text = EXAMPLE_CONFIG.read_text()
    for pattern, new in edits:
        text, n = re.subn(pattern, new, text, count=1, flags=re.M)
        assert n == 1, f"pattern {pattern!r} not found in the example configuration"
    return text


def sandbox_config(*edits) -> str:
    """The example configuration with the NTP servers on the sandbox's loopback, installing
    from the public repository (the sandbox cannot lay a /repo over the machine's root)."""
    return config_with((r"^serversntp:.*$", LOCAL_NTP), (r"^standalone:.*$", "standalone: false"), *edits)


class ScenarioCase(unittest.TestCase):
    """Runs the module's SCENARIOS once, in parallel, before its tests."""

    SCENARIOS: list = []
    results: dict = {}

    @classmethod
    def setUpClass(cls):
        reason = harness.sandbox_available()
        if reason:
            raise unittest.SkipTest(reason)
        cls.results = harness.run_all(cls.SCENARIOS)

    def result(self, name) -> "harness.Result":
        return self.results[name]

    def assertNoSecrets(self, r):
        """The test passwords appear nowhere: output, log, tool calls and their inputs, and the
        installer's own argument list as recorded by a tool called with "cmdline"."""
        transcript = (r.run_dir / "transcript.jsonl").read_text()
        for secret in (USER_PASS, ROOT_PASS):
            for where, text in (("stdout", r.stdout), ("stderr", r.stderr), ("log", r.log),
                                ("transcript", transcript)):
                self.assertNotIn(secret, text, f"{where}\n" + r.describe())
