#!/usr/bin/python3
"""Runs a program with its standard error on a pseudo-terminal and its
standard output on a pipe, as a user's console with redirected output would.

Usage: stderr_tty.py PROGRAM ARGS...
Copies the program's standard output to ours and what it wrote to the
terminal to our standard error, and ends with the program's exit status.
"""
import os
import pty
import subprocess
import sys


def main():
    master, slave = pty.openpty()
    child = subprocess.Popen(sys.argv[1:], stdin=subprocess.DEVNULL,
                             stdout=subprocess.PIPE, stderr=slave)
    os.close(slave)
    terminal = bytearray()
    while True:
        try:
            chunk = os.read(master, 4096)
        except OSError:  # EIO once the program has closed the terminal
            break
        if not chunk:
            break
        terminal += chunk
    out = child.stdout.read()
    status = child.wait()
    os.close(master)
    sys.stdout.buffer.write(out)
    # The terminal turns LF into CR LF on output; give back what was written.
    sys.stderr.buffer.write(bytes(terminal).replace(b'\r\n', b'\n'))
    sys.exit(status if status >= 0 else 128 - status)


if __name__ == '__main__':
    main()
