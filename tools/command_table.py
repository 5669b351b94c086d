#!/usr/bin/env python3
"""The table of commands in ARCHITECTURE.md, made from `tarnivell-ipc --list-commands`.

    python3 tools/command_table.py            prints the table
    python3 tools/command_table.py --write    puts it into ARCHITECTURE.md
    python3 tools/command_table.py --check    fails when ARCHITECTURE.md holds another

The runner is build/tarnivell-ipc unless --runner names another, so run `./dev build`
first. The table stands between two marker lines; the rest of the file is left alone.
"""
import argparse
import difflib
import json
import subprocess
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
BEGIN = "<!-- command table: made by tools/command_table.py from tarnivell-ipc --list-commands -->"
END = "<!-- end of the command table -->"
REGENERATE = "python3 tools/command_table.py --write"

WHERE = {
    "sync": "the calling thread (the window's GUI thread)",
    "async": "a worker of the task runtime",
    "blocking": "the pool for blocking work",
    "ordered": "the pool for blocking work",
}


def listed_commands(runner):
    out = subprocess.run([str(runner), "--list-commands"], check=True, capture_output=True, text=True).stdout
    return json.loads(out)["commands"]


def where(command):
    text = WHERE[command["runs"]]
    if command["runs"] == "ordered":
        text += f', lane "{command["lane"]}"'
    if command.get("joins"):
        text += "; a call made while one is pending gets its answer"
    return text


def arguments(command):
    keys = [f"`{a['key']}`" if a["required"] else f"[`{a['key']}`]" for a in command["args"]]
    return ", ".join(keys) if keys else "none"


def table(commands):
    lines = [
        BEGIN,
        "",
        f"{len(commands)} commands in table order; optional argument keys in brackets.",
        "",
        "| command | arguments | runs | where it runs |",
        "|---|---|---|---|",
    ]
    for command in commands:
        lines.append(f"| `{command['name']}` | {arguments(command)} | {command['runs']} | {where(command)} |")
    lines += ["", END]
    return "\n".join(lines) + "\n"


def split(text, path):
    begin = text.find(BEGIN + "\n")
    end = text.find(END + "\n", begin + 1)
    if begin < 0 or end < 0:
        sys.exit(f"{path}: no command table between the lines\n{BEGIN}\n{END}")
    return text[:begin], text[begin : end + len(END) + 1], text[end + len(END) + 1 :]


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--runner", default=ROOT / "build" / "tarnivell-ipc", help="the tarnivell-ipc to ask")
    mode = parser.add_mutually_exclusive_group()
    mode.add_argument("--write", action="store_true", help="replace the table in the file")
    mode.add_argument("--check", action="store_true", help="fail when the file's table differs")
    parser.add_argument("file", nargs="?", default=ROOT / "ARCHITECTURE.md")
    args = parser.parse_args()

    made = table(listed_commands(args.runner))
    if not (args.write or args.check):
        sys.stdout.write(made)
        return 0
    path = Path(args.file)
    before, held, after = split(path.read_text(encoding="utf-8"), path)
    if args.write:
        if held != made:
            path.write_text(before + made + after, encoding="utf-8")
        return 0
    if held == made:
        return 0
    sys.stdout.writelines(
        difflib.unified_diff(
            held.splitlines(keepends=True),
            made.splitlines(keepends=True),
            f"{path.name} (as it stands)",
            f"{path.name} (from --list-commands)",
        )
    )
    print(f"\nThe command table in {path.name} is not the runner's. Make it again with:\n    {REGENERATE}")
    return 1


if __name__ == "__main__":
    sys.exit(main())
