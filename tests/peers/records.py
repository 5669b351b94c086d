"""The record files the peers hand to tests: each write replaces the file whole (a
temporary name in the same folder, then a rename), so a reader that sees the file
sees every line of it complete, never a record cut in the middle."""
import os
import tempfile
import threading

_lock = threading.Lock()


def append_line(path, line):
    with _lock:
        try:
            with open(path, "r", encoding="utf-8") as f:
                text = f.read()
        except FileNotFoundError:
            text = ""
        fd, temporary = tempfile.mkstemp(dir=os.path.dirname(os.path.abspath(path)), prefix=".record-")
        try:
            with os.fdopen(fd, "w", encoding="utf-8") as f:
                f.write(text + line + "\n")
            os.replace(temporary, path)
        except BaseException:
            os.unlink(temporary)
            raise
