"""Runs a program with a small tmpfs mounted on a folder, seen by it alone.

    unshare --mount --propagation private -- python3 in_tmpfs.py FOLDER SIZE PROGRAM [ARG...]

Started inside a private mount namespace, this mounts the tmpfs there and then becomes
the program (same process id), so a test can fill the file system, make it read-only
and free it again through nsenter while the program runs.
"""
import os
import subprocess
import sys


def main() -> None:
    folder, size, program = sys.argv[1], sys.argv[2], sys.argv[3:]
    subprocess.run(["mount", "-t", "tmpfs", "-o", f"size={size},mode=0755", "tmpfs", folder], check=True)
    os.execv(program[0], program)


if __name__ == "__main__":
    main()
