#!/usr/bin/python3
"""Runs a command while name lookups wait on a name server that never answers.

Meant to run inside private mount and network namespaces (start it with
`unshare --mount --net`): brings up loopback, holds UDP port 53 on 127.0.0.1
without ever answering (so no "port unreachable" ends a lookup early), lays
a resolv.conf that points there, with long timeouts and retries, and an
nsswitch.conf that asks only files and DNS over /etc by bind mounts, then
runs the command and exits with its status. How long the command itself
ran, in seconds, goes to WORK_DIR/elapsed.

usage: silent_name_server.py WORK_DIR COMMAND [ARGUMENT...]
"""

import fcntl
import os
import socket
import struct
import subprocess
import sys
import time

SIOCGIFFLAGS = 0x8913
SIOCSIFFLAGS = 0x8914
IFF_UP = 0x1


def bring_up_loopback():
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as control:
        request = struct.pack("16sH22x", b"lo", 0)
        flags = struct.unpack("16sH22x", fcntl.ioctl(control, SIOCGIFFLAGS, request))[1]
        fcntl.ioctl(control, SIOCSIFFLAGS, struct.pack("16sH22x", b"lo", flags | IFF_UP))


def lay_over(work_dir, name, text):
    path = os.path.join(work_dir, name)
    with open(path, "w", encoding="ascii") as file:
        file.write(text)
    subprocess.run(["mount", "--bind", path, "/etc/" + name], check=True)


def main():
    work_dir, command = sys.argv[1], sys.argv[2:]
    bring_up_loopback()
    silent = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    silent.bind(("127.0.0.1", 53))
    lay_over(work_dir, "resolv.conf", "nameserver 127.0.0.1\noptions timeout:30 attempts:3\n")
    lay_over(work_dir, "nsswitch.conf", "hosts: files dns\n")
    start = time.monotonic()
    status = subprocess.run(command).returncode
    with open(os.path.join(work_dir, "elapsed"), "w", encoding="ascii") as file:
        file.write("%.3f\n" % (time.monotonic() - start))
    return status


if __name__ == "__main__":
    sys.exit(main())
