"""The GOST 28147-89 core of the test machines' cipher module, compiled for user space:
published vectors of the CryptoPro-A parameter set, and agreement with libgcrypt's own
implementation of that parameter set on random keys and blocks, both directions."""
import ctypes
import ctypes.util
import os
import subprocess
import tempfile
import unittest
from pathlib import Path

HERE = Path(__file__).resolve().parent
CRYPTOPRO_A = b"1.2.643.2.2.31.1"


class Core:
    def __init__(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.exe = os.path.join(self.tmp.name, "gost-check")
        subprocess.run(["gcc", "-O2", "-Wall", "-Wextra", "-Werror", "-o", self.exe, str(HERE / "gost-check.c")],
                       check=True)

    def run(self, lines):
        """lines: (op, key, data) with op "e" or "d"; returns the outputs as bytes."""
        text = "".join(f"{op} {key.hex()} {data.hex()}\n" for op, key, data in lines)
        out = subprocess.run([self.exe], input=text, capture_output=True, text=True, check=True).stdout
        return [bytes.fromhex(line) for line in out.split()]


def libgcrypt_ecb(lib, key, data, decrypt=False):
    handle = ctypes.c_void_p()
    gost28147, mode_ecb, set_sbox = 315, 1, 73
    assert lib.gcry_cipher_open(ctypes.byref(handle), gost28147, mode_ecb, 0) == 0
    try:
        assert lib.gcry_cipher_ctl(handle, set_sbox, ctypes.c_char_p(CRYPTOPRO_A), 0) == 0
        assert lib.gcry_cipher_setkey(handle, key, len(key)) == 0
        out = ctypes.create_string_buffer(len(data))
        fn = lib.gcry_cipher_decrypt if decrypt else lib.gcry_cipher_encrypt
        assert fn(handle, out, len(data), data, len(data)) == 0
        return out.raw
    finally:
        lib.gcry_cipher_close(handle)


class GostCoreTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.core = Core()

    def test_published_cfb_vector_of_paramset_a(self):
        # The OpenSSL GOST engine's test of gost89 in CFB mode with paramset A (key
        # 0123456789ABCDEF four times, IV zero): each cipher block is the plain block XOR the
        # encryption of the previous cipher block, so five encryptions are checked.
        key = bytes.fromhex("0123456789ABCDEF" * 4)
        plain = b"The quick brown fox jumps over the lazy dog\n"
        cipher = bytes.fromhex("07f4102c6185c4a09e676e269bfa4bc9c5df6575916b879bd13a893a2285ee66"
                               "90107cdeef7a315d2eb54bfa")
        prev = [bytes(8)] + [cipher[i:i + 8] for i in range(0, 32, 8)]
        stream = self.core.run([("e", key, b) for b in prev])
        for i, ks in enumerate(stream):
            lo, hi = 8 * i, min(8 * i + 8, len(plain))
            self.assertEqual(bytes(a ^ b for a, b in zip(plain[lo:hi], ks)), cipher[lo:hi], f"block {i}")
        self.assertEqual(stream[0].hex(), "539c750c10f0adc3")

    def test_agrees_with_libgcrypt_and_decrypts(self):
        name = ctypes.util.find_library("gcrypt")
        if not name:
            self.skipTest("libgcrypt is not installed")
        lib = ctypes.CDLL(name)
        lib.gcry_check_version(None)
        cases = [(os.urandom(32), os.urandom(64)) for _ in range(200)]
        cases.append((bytes(32), bytes(8)))
        cases.append((b"\xff" * 32, b"\xff" * 8))
        enc = self.core.run([("e", k, d) for k, d in cases])
        dec = self.core.run([("d", k, c) for (k, _), c in zip(cases, enc)])
        for (key, data), c, p in zip(cases, enc, dec):
            self.assertEqual(c, libgcrypt_ecb(lib, key, data), key.hex())
            self.assertEqual(p, data)
            self.assertNotEqual(c, data)


if __name__ == "__main__":
    unittest.main()
