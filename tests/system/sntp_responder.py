#!/usr/bin/python3
"""A small NTP server for the sandbox: answers client requests on 127.0.0.1:PORT.

Usage: sntp_responder.py PORT OFFSET_SECONDS [MODE]
MODE "good" (default) answers as a stratum-2 server whose clock is OFFSET seconds ahead
of this machine's; "garbage" answers with bytes that are no NTP reply; "silent" never
answers.
"""
import socket
import struct
import sys
import time

NTP_EPOCH = 2208988800


def ntp_time(t: float) -> bytes:
    secs = int(t) + NTP_EPOCH
    frac = int((t - int(t)) * (1 << 32)) & 0xFFFFFFFF
    return struct.pack("!II", secs, frac)


def main():
    port, offset = int(sys.argv[1]), float(sys.argv[2])
    mode = sys.argv[3] if len(sys.argv) > 3 else "good"
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.bind(("127.0.0.1", port))
    while True:
        data, peer = sock.recvfrom(512)
        received = time.time() + offset
        if mode == "silent" or len(data) < 48:
            continue
        if mode == "garbage":
            sock.sendto(b"not an ntp reply", peer)
            continue
        # LI 0, version 4, mode 4 (server); stratum 2; poll 6; precision -20.
        header = struct.pack("!BBbb", (0 << 6) | (4 << 3) | 4, 2, 6, -20)
        reply = header + struct.pack("!II", 0, 0) + b"LOCL" + ntp_time(received) + data[40:48] + ntp_time(received)
        reply += ntp_time(time.time() + offset)
        sock.sendto(reply, peer)


if __name__ == "__main__":
    main()
