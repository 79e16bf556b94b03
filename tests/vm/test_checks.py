"""Pieces of the suite's verdicts that read what a machine left: the firmware's boot entries
as efivarfs gives them, and a disk image that must still be blank."""
import os
import struct
import sys
import tempfile
import unittest
import uuid
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import vmtest  # noqa: E402


def variable(description, partition=None, attributes=7):
    """A Boot#### variable as efivarfs shows it: attributes, then an EFI load option whose
    device path is a GPT hard-drive node (when partition is given), a file and the end."""
    path = b""
    if partition:
        path += struct.pack("<BBHIQQ16sBB", 4, 1, 42, 1, 2048, 1048576, uuid.UUID(partition).bytes_le, 2, 2)
    name = "\\EFI\\zorv\\grubx64.efi\0".encode("utf-16-le")
    path += struct.pack("<BBH", 4, 4, 4 + len(name)) + name + struct.pack("<BBH", 0x7F, 0xFF, 4)
    option = struct.pack("<IH", 1, len(path)) + (description + "\0").encode("utf-16-le") + path
    return struct.pack("<I", attributes) + option


class BootEntries(unittest.TestCase):
    def test_description_and_partition_guid(self):
        part = "4d1c2b3a-6f5e-4a7b-9c8d-0e1f2a3b4c5d"
        for desc, guid in (("Zorv Linux", part), ("UEFI Shell", None), ("Ж", part.upper())):
            with self.subTest(desc=desc):
                self.assertEqual(vmtest.boot_entries(variable(desc, guid)), (desc, guid.lower() if guid else None))


class Blank(unittest.TestCase):
    def test_holes_zeros_and_one_byte(self):
        with tempfile.TemporaryDirectory() as tmp:
            disk = Path(tmp, "d.raw")
            with open(disk, "wb") as f:
                f.truncate(64 << 20)
            self.assertTrue(vmtest.blank(disk))
            with open(disk, "r+b") as f:
                f.seek(3 << 20)
                f.write(bytes(1 << 20))  # zeros written are still blank
            self.assertTrue(vmtest.blank(disk))
            with open(disk, "r+b") as f:
                f.seek((64 << 20) - 1)
                f.write(b"\1")
                os.fsync(f.fileno())
            self.assertFalse(vmtest.blank(disk))


if __name__ == "__main__":
    unittest.main()
