"""A tmux pane of our own (private server socket, 80x24) for tests that need a real terminal."""
import os
import subprocess
import time

TIMEOUT = 60.0  # bound of every wait; waits end as soon as the screen shows the text


class Pane:
    def __init__(self, workdir, name="main"):
        self.socket = "zorv-%s-%d-%d" % (name, os.getpid(), int(time.monotonic() * 1000))
        self.workdir = workdir

    def tmux(self, *args, check=True):
        return subprocess.run(["tmux", "-L", self.socket, "-f", "/dev/null"] + list(args),
                              check=check, capture_output=True, text=True, timeout=TIMEOUT)

    def start(self, shell_command, keep=True):
        """Runs shell_command in the pane; with keep the pane stays open after it ends."""
        # ESCDELAY: dialog takes a lone ESC after 100 ms instead of a second.
        script = "export ESCDELAY=100; cd '%s'; %s" % (self.workdir, shell_command)
        if keep:
            script += "; exec sleep 600"
        self.tmux("new", "-d", "-s", "main", "-x", "80", "-y", "24", script)

    def screen(self):
        return self.tmux("capture-pane", "-p", "-t", "main").stdout

    def keys(self, *keys):
        self.tmux("send-keys", "-t", "main", *keys)

    def wait_screen(self, *texts, timeout=TIMEOUT):
        deadline = time.monotonic() + timeout
        screen = ""
        while time.monotonic() < deadline:
            screen = self.screen()
            if all(t in screen for t in texts):
                return screen
            time.sleep(0.05)
        raise AssertionError("the screen never showed %r:\n%s" % (texts, screen))

    def stop(self):
        self.tmux("kill-server", check=False)
