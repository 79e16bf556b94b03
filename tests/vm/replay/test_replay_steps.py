"""The replay's steps: the installer's own writes, recorded by strace through the live system's
filter, redone by bash in the right place among the recorded command lines."""
import os
import shutil
import subprocess
import sys
import tempfile
import textwrap
import unittest
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
import replay_steps  # noqa: E402

FILTER = HERE.parent / "live" / "rootfs" / "usr" / "local" / "sbin" / "zorv-record-writes"
AUTORUN = HERE.parent / "live" / "rootfs" / "usr" / "local" / "sbin" / "zorv-autorun"
# The record run's own list of traced calls.
CALLS = "".join(line.split("=", 1)[1] for line in AUTORUN.read_text().splitlines()
                if line.startswith(("traced=", "traced+=")))

# What an installer does by itself: a temporary directory, files made, appended to, renamed,
# linked and removed, modes changed, a file it only reads, and a secret handed to a child
# through a pipe.
WRITER = textwrap.dedent(r"""
    import os, sys, tempfile
    top = sys.argv[1]
    root = tempfile.mkdtemp(dir=top)
    os.makedirs(root + "/etc/default", 0o755)
    fd = os.open(root + "/etc/fstab.new", os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
    os.write(fd, b"UUID=1 / ext4 defaults 0 1\n")
    os.write(fd, b"odd: 100% \\ 'quote' \"dq\" \x00\xff\n")
    os.close(fd)
    os.rename(root + "/etc/fstab.new", root + "/etc/fstab")
    with open(root + "/etc/default/locale", "a") as f:
        f.write("LANG=ru_RU.UTF-8\n")
    with open(root + "/etc/default/locale", "a") as f:
        f.write("LC_ALL=ru_RU.UTF-8\n")
    os.symlink("../etc/fstab", root + "/etc/default/link")
    os.chmod(root + "/etc/default/locale", 0o600)
    open(root + "/gone", "w").close()
    os.unlink(root + "/gone")
    os.open(root + "/etc/fstab", os.O_RDONLY)
    r, w = os.pipe()
    os.write(w, b"root:Secret-Pass-42\n")
    os.write(os.open("/dev/null", os.O_WRONLY), b"console output")
    print(root)
""")


def tree(top):
    """Every path under top with its kind, mode and contents."""
    out = {}
    for dirpath, dirs, files in os.walk(top):
        for name in dirs + files:
            p = Path(dirpath) / name
            rel = str(p.relative_to(top))
            st = p.lstat()
            if p.is_symlink():
                out[rel] = ("link", os.readlink(p))
            elif p.is_dir():
                out[rel] = ("dir", oct(st.st_mode & 0o7777))
            else:
                out[rel] = ("file", oct(st.st_mode & 0o7777), p.read_bytes())
    return out


@unittest.skipUnless(shutil.which("strace"), "strace is not installed")
class RecordedWrites(unittest.TestCase):
    def test_recorded_writes_are_redone_by_the_replay_and_no_secret_is_kept(self):
        with tempfile.TemporaryDirectory() as top:
            record = Path(top) / "writes"
            made = Path(top) / "made"
            made.mkdir()
            env = dict(os.environ, PYTHONDONTWRITEBYTECODE="1")
            subprocess.run(["strace", "-qq", "-ttt", "-y", "-xx", "-s", "4194304", "-e", "signal=none",
                            "-e", f"trace={CALLS}", "-o", f"|{FILTER} >{record}",
                            sys.executable, "-S", "-c", WRITER, str(made)],
                           check=True, env=env, umask=0o022, stdout=subprocess.DEVNULL)
            text = record.read_text()
            self.assertNotIn("Secret", text)
            self.assertNotIn("".join(f"\\x{b:02x}" for b in b"Secret"), text)

            expected = tree(made)
            self.assertEqual(expected[next(k for k in expected if k.endswith("/etc/default/locale"))][1], "0o600")
            shutil.rmtree(made)
            made.mkdir()
            items, count = replay_steps.steps(b"", "", text)
            self.assertGreater(count, 0)
            self.assertEqual(items.count(b"\0"), 1)
            self.assertTrue(items.startswith(b"O"))
            subprocess.run(["bash", "-e", "-c", items[1:-1].decode()], check=True, umask=0o022)
            self.assertEqual(tree(made), expected)


class Interleaving(unittest.TestCase):
    # Two lines run 10.0-11.0 and 20.0-25.0; the installer makes its directory before the
    # first, writes a file between them and removes the directory after the last.
    WRITES = "\n".join([
        '9.5 mkdir("\\x2f\\x74\\x2f\\x64", 0700) = 0',
        '9.6 openat(AT_FDCWD<\\x2f>, "\\x2f\\x74\\x2f\\x64\\x2f\\x66", O_WRONLY|O_CREAT|O_TRUNC|O_CLOEXEC, 0644)'
        ' = 3<\\x2f\\x74\\x2f\\x64\\x2f\\x66>',
        '12.0 write(3<\\x2f\\x74\\x2f\\x64\\x2f\\x66>, "\\x61\\x0a", 2) = 2',
        '13.0 mkdir("\\x2f\\x74\\x2f\\x64", 0755) = -1 EEXIST (File exists)',
        '30.0 unlinkat(AT_FDCWD<\\x2f>, "\\x74\\x2f\\x64", AT_REMOVEDIR) = 0',
    ]) + "\n"

    def test_writes_go_before_the_first_line_that_started_after_them(self):
        items, count = replay_steps.steps(b"first\0second\0", "20.0 25.0\n10.0 11.0\n", self.WRITES)
        self.assertEqual(count, 4)
        self.assertEqual(items.split(b"\0")[:-1], [
            b"Omkdir -m 700 -- /t/d\n: >/t/d/f",
            b"Lfirst",
            b"Oprintf 'a\\x0a' >>/t/d/f",
            b"Lsecond",
            b"Ormdir -- /t/d",
        ])

    def test_a_run_of_removals_is_one_process_in_order(self):
        path = {name: "".join(f"\\x{b:02x}" for b in f"/t/{name}".encode()) for name in ("a", "b c", "d")}
        writes = "\n".join([
            f'1.0 unlink("{path["a"]}") = 0',
            f'1.1 unlinkat(AT_FDCWD<\\x2f>, "{path["b c"]}", 0) = 0',
            f'1.2 unlinkat(AT_FDCWD<\\x2f>, "{path["d"]}", AT_REMOVEDIR) = 0',
            f'1.3 unlink("{path["a"]}") = 0',
        ]) + "\n"
        self.assertEqual(replay_steps.steps(b"", "", writes),
                         (b"Orm -f -- /t/a '/t/b c'\nrmdir -- /t/d\nrm -f -- /t/a\0", 4))

    def test_a_record_the_replay_cannot_redo_is_refused(self):
        cases = {
            "cut short": '1.0 write(3<\\x2f\\x66>, "\\x61"..., 4096) = 4096',
            "unknown call": '1.0 mknodat(AT_FDCWD<\\x2f>, "\\x2f\\x66", S_IFIFO|0600) = 0',
            "not strace": "garbage",
        }
        for what, line in cases.items():
            with self.subTest(what), self.assertRaises(replay_steps.RecordError):
                replay_steps.steps(b"", "", line + "\n")
        with self.assertRaises(replay_steps.RecordError):
            replay_steps.steps(b"a\0b\0", "1.0 2.0\n", "")

    def test_logs_and_kernel_file_systems_are_left_alone(self):
        logroll = '1.0 rename("\\x2f\\x76\\x61\\x72\\x2f\\x6c\\x6f\\x67\\x2f\\x61", "\\x2f\\x76\\x61\\x72\\x2f\\x6c\\x6f\\x67\\x2f\\x62") = 0'
        self.assertEqual(replay_steps.steps(b"", "", logroll + "\n"), (b"", 0))


if __name__ == "__main__":
    unittest.main()
