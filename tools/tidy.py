#!/usr/bin/env python3
"""clang-tidy over the sources of src/, with the compile commands of a build folder.

  tools/tidy.py BUILD_DIR [--all]

A file that passes leaves a stamp in BUILD_DIR/tidy-stamps: a hash of its compile
command, the checks, its own text and the text of every header the build saw it
include. Without --all only the files whose stamp no longer matches are checked
again, so a run with nothing changed checks nothing; --all checks every file (and
renews the stamps). Exits non-zero on a finding.

Most of a file's check is spent on the headers it includes, the same for every file.
So files that share a compile command are checked together, a few translation units
each made of their #includes, one per core: a whole run costs what a handful of
files would. A unit with a finding is checked again file by file, so what is
reported, and which files pass, is what checking them alone would say.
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
DIAGNOSTIC = re.compile(r"^(/[^:\n]+):[0-9]+:[0-9]+: (?:error|warning):", re.MULTILINE)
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

    jobs = int(os.environ.get("TARNIVELL_JOBS") or len(os.sched_getaffinity(0)) or 1)
    results = check_all(work, entries, build_dir, jobs)
    failed = 0
    for status, file, text in results:
        if status != 0:
            failed += 1
            print(f"--- {os.path.relpath(file, root)}")
        if text.strip():
            print(text, flush=True)
    return 1 if failed else 0


def pass_stamp(stamp, key):
    os.makedirs(os.path.dirname(stamp), exist_ok=True)
    with open(stamp + ".new", "w") as f:
        f.write(key)
    os.replace(stamp + ".new", stamp)


def run_tidy(database_dir, file):
    run = subprocess.run([TIDY, "-p", database_dir, "-quiet", file], capture_output=True, text=True)
    text = "\n".join(l for l in (run.stdout + run.stderr).splitlines() if not NOISE.match(l))
    return run.returncode, text


def command_without_file(entry):
    """The compile command without its source and object: what a unit of files shares."""
    args = shlex.split(entry["command"])
    if "-o" in args:
        at = args.index("-o")
        del args[at : at + 2]
    return tuple(a for a in args if a != entry["file"])


def check_all(work, entries, build_dir, jobs):
    """Checks the files of work; answers (status, file, text) for every file."""
    by_file = {e["file"]: e for e in entries}
    groups = {}
    for item in work:
        groups.setdefault(command_without_file(by_file[item[0]]), []).append(item)

    # Units of at least min_unit files, as many as there are cores for the run.
    min_unit = 4
    tasks = []
    for items in groups.values():
        count = max(1, min(jobs, len(items) // min_unit))
        tasks += [items[i::count] for i in range(count)]
    # The largest units first, so the last to finish is a small one.
    tasks.sort(key=len, reverse=True)
    units = os.path.join(build_dir, "tidy-units")

    def unit(index, items):
        file = os.path.join(units, f"unit-{index}.cpp")
        first = by_file[items[0][0]]
        os.makedirs(os.path.join(units, str(index)), exist_ok=True)
        with open(file, "w") as f:
            for path, _, _ in items:
                f.write(f'#include "{path}"  // NOLINT(bugprone-suspicious-include)\n')
        command = shlex.join(command_without_file(first) + ("-o", file + ".o", file))
        with open(os.path.join(units, str(index), "compile_commands.json"), "w") as f:
            json.dump([{"directory": first["directory"], "command": command, "file": file}], f)
        return os.path.join(units, str(index)), file

    def check(index_items):
        index, items = index_items
        if len(items) == 1:
            file, stamp, key = items[0]
            status, text = run_tidy(build_dir, file)
            if status == 0:
                pass_stamp(stamp, key)
            return [(status, file, text)]
        database, file = unit(index, items)
        status, text = run_tidy(database, file)
        if status == 0:
            for _, stamp, key in items:
                pass_stamp(stamp, key)
            return [(0, path, text if i == 0 else "") for i, (path, _, _) in enumerate(items)]
        # Again alone: the files the unit's findings name, or every file of the unit when
        # a finding lies outside them (in a header, or the unit itself).
        named = set(DIAGNOSTIC.findall(text))
        paths = {path for path, _, _ in items}
        again = named & paths if named and named <= paths else paths
        answers = []
        for path, stamp, key in items:
            if path in again:
                one_status, one_text = run_tidy(build_dir, path)
            else:
                one_status, one_text = 0, ""
            if one_status == 0:
                pass_stamp(stamp, key)
            answers.append((one_status, path, one_text))
        return answers

    with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
        return [answer for answers in pool.map(check, enumerate(tasks)) for answer in answers]


if __name__ == "__main__":
    sys.exit(main())
