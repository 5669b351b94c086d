#!/usr/bin/env python3
"""clang-tidy over the sources of src/, with the compile commands of a build folder.

  tools/tidy.py BUILD_DIR [--all]

A file that passes leaves a stamp in BUILD_DIR/tidy-stamps: a hash of its compile
command, the checks, its own text and the text of every header the build saw it
include. Without --all only the files whose stamp no longer matches are checked
again, so a run with nothing changed checks nothing; --all checks every file (and
renews the stamps). Exits non-zero on a finding.
"""
import concurrent.futures
import hashlib
import json
import os
import re
import shlex
import subprocess
import sys

TIDY = "clang-tidy-19"
NOISE = re.compile(r"^([0-9]+ warnings? generated\.|Suppressed [0-9]+ warnings|Use -header-filter=|clang-tidy-19 )")


def header_deps(build_dir):
    """The headers of every object, as ninja recorded them at its last build."""
    try:
        out = subprocess.run(["ninja", "-C", build_dir, "-t", "deps"], capture_output=True, text=True, check=True).stdout
    except (OSError, subprocess.CalledProcessError):
        return {}
    deps, target = {}, None
    for line in out.splitlines():
        if not line.strip():
            target = None
        elif not line.startswith(" "):
            target = line.split(":", 1)[0]
            # A stale entry is no knowledge: the file is checked again.
            deps[target] = None if "(STALE)" in line else []
        elif target is not None and deps[target] is not None:
            deps[target].append(line.strip())
    return deps


def read(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except OSError:
        return b"\0missing"


def stamp_key(entry, deps, checks, tidy_version):
    h = hashlib.sha256()
    for part in (tidy_version, checks, entry["command"].encode(), read(entry["file"])):
        h.update(part)
        h.update(b"\0")
    if deps is None:
        h.update(b"\0no deps")
    else:
        # System headers change only with a package upgrade, which a full run covers.
        for dep in sorted(d for d in deps if not d.startswith("/usr/")):
            h.update(dep.encode() + b"\0" + read(os.path.join(entry["directory"], dep)) + b"\0")
    return h.hexdigest()


def object_of(entry):
    args = shlex.split(entry["command"])
    return args[args.index("-o") + 1] if "-o" in args else None


def main():
    args = [a for a in sys.argv[1:] if a != "--all"]
    if len(args) != 1:
        print("usage: tools/tidy.py BUILD_DIR [--all]", file=sys.stderr)
        return 2
    everything = "--all" in sys.argv[1:]
    build_dir = os.path.abspath(args[0])
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    commands = os.path.join(build_dir, "compile_commands.json")
    if not os.path.isfile(commands):
        print(f"no {commands}: build first", file=sys.stderr)
        return 1
    with open(commands) as f:
        entries = [e for e in json.load(f) if e["file"].startswith(os.path.join(root, "src") + os.sep)]
    checks = read(os.path.join(root, ".clang-tidy"))
    tidy_version = subprocess.run([TIDY, "--version"], capture_output=True, check=True).stdout
    deps = header_deps(build_dir)
    stamps = os.path.join(build_dir, "tidy-stamps")

    work = []
    for entry in entries:
        key = stamp_key(entry, deps.get(object_of(entry)), checks, tidy_version)
        stamp = os.path.join(stamps, hashlib.sha256(entry["file"].encode()).hexdigest()[:32])
        if everything or read(stamp).decode(errors="replace") != key:
            work.append((entry["file"], stamp, key))
    print(f"clang-tidy: {len(work)} of {len(entries)} files{'' if everything else ' changed since their last check'}")
    if not work:
        return 0

    def check(item):
        file, stamp, key = item
        run = subprocess.run([TIDY, "-p", build_dir, "-quiet", file], capture_output=True, text=True)
        if run.returncode == 0:
            os.makedirs(stamps, exist_ok=True)
            with open(stamp + ".new", "w") as f:
                f.write(key)
            os.replace(stamp + ".new", stamp)
        text = "\n".join(l for l in (run.stdout + run.stderr).splitlines() if not NOISE.match(l))
        return run.returncode, file, text

    jobs = int(os.environ.get("TARNIVELL_JOBS") or os.cpu_count() or 1)
    failed = 0
    with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
        for status, file, text in pool.map(check, work):
            if status != 0:
                failed += 1
                print(f"--- {os.path.relpath(file, root)}")
            if text.strip():
                print(text, flush=True)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
